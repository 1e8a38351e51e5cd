/*
 * Reads a file piece by piece with overlapped I/O, each read started by Begin and finished through
 * a completion. Begin opens the file on first use and starts the inner reader; ReadCompletion
 * passes its end to OnReadComplete, which records the result and calls the caller's completion,
 * after which End reports an abort or error. SetBuffer comes before Begin. m_mutex guards
 * m_pending and m_aborted, which Abort shares with the reading side.
 */
#include "webapi/transport/AsyncFileRead.h"

#include <stdexcept>
#include <thread>

#include "common/File.h"

namespace HVXClient {

// Hands the inner reader's completion to its AsyncFileRead, until the reader goes away.
class AsyncFileRead::ReadCompletion final : public Common::Completion {
 public:
  explicit ReadCompletion(AsyncFileRead* owner) : m_owner(owner) {}
  void OnComplete(Common::Operation*, int mode) override {
    if (m_owner) m_owner->OnReadComplete(mode);
  }
  void Detach() { m_owner = nullptr; }

 private:
  AsyncFileRead* m_owner;  // the beginning thread's only
};

AsyncFileRead::AsyncFileRead(std::wstring path, std::chrono::milliseconds openRetryPause)
    : m_path(std::move(path)),
      m_openRetryPause(openRetryPause),
      m_readCompletion(std::make_shared<ReadCompletion>(this)) {}

AsyncFileRead::~AsyncFileRead() {
  // Detached first, so a completion delivered while the reader shuts down no longer reaches this
  // object.
  m_readCompletion->Detach();
  // The inner reader cancels a read in flight and waits alertably for its end before it lets go.
  m_reader.reset();
  m_file.reset();
}

void AsyncFileRead::Open() {
  for (int attempt = 1;; ++attempt) {
    try {
      m_file = std::make_unique<Common::File>(
          m_path, Common::File::ReadAccess | Common::File::ShareRead | Common::File::OverlappedIo);
      m_reader = m_file->CreateAsyncRead(m_offset);
      return;
    } catch (const Common::ExFile& e) {
      // Only a denied access is tried again, up to kOpenAttempts attempts in all with a pause
      // between them; other errors end the loop at once. The pause blocks the thread that called
      // Begin.
      if (!e.IsAccessDenied() || attempt >= kOpenAttempts)
        throw ExAsyncFileRead(ExAsyncFileRead::kOpen, e.GetError(), e.GetErrno());
    }
    std::this_thread::sleep_for(m_openRetryPause);
  }
}

bool AsyncFileRead::Begin(const std::shared_ptr<Common::Completion>& completion) {
  {
    std::lock_guard lock(m_mutex);
    if (m_pending) throw std::logic_error("[double begin]");
    m_aborted = false;
  }
  m_completion = completion;
  m_error.reset();
  m_bytesRead = 0;
  try {
    if (!m_reader) Open();
    m_reader->SetBuffer(m_buffer, m_size);
    m_reader->SetOffset(m_offset);
  } catch (const ExAsyncFileRead& e) {
    m_error = std::make_unique<ExAsyncFileRead>(e);
    // A failed open is delivered like a failed read, and End raises it. m_pending is still false
    // and m_reader null, so a later Begin tries to open again.
    completion->OnComplete(this, Common::kCompletedInBegin);
    return true;
  }
  {
    std::lock_guard lock(m_mutex);
    // Set before the inner Begin, because a completion running inside that call clears it; set
    // afterwards, it would stay true and the next Begin would throw.
    m_pending = true;
  }
  return m_reader->Begin(m_readCompletion);
}

void AsyncFileRead::OnReadComplete(int mode) {
  try {
    m_reader->End();
    m_bytesRead = m_reader->GetBytesRead();
    // Moves on by what was really read: 100 bytes at offset 0 make the next read start at 100.
    // When End throws, the offset stays and the next Begin reads the same place.
    m_offset += m_bytesRead;
  } catch (const Common::ExAbort&) {
    // Only an Abort cancels a read; its flag is set.
  } catch (const Common::ExSystemError& e) {
    m_error = std::make_unique<ExAsyncFileRead>(ExAsyncFileRead::kRead, e.GetError(), e.GetErrno());
  }
  {
    std::lock_guard lock(m_mutex);
    m_pending = false;
  }
  // The caller may begin the next read from inside its completion.
  const std::shared_ptr<Common::Completion> completion = m_completion;
  completion->OnComplete(this, mode);
}

void AsyncFileRead::End() {
  bool aborted;
  {
    std::lock_guard lock(m_mutex);
    aborted = m_aborted;
  }
  // An abort takes precedence over a recorded error.
  if (aborted) throw Common::ExAbort();
  if (m_error) m_error->Rethrow();
}

void AsyncFileRead::Abort() noexcept {
  std::lock_guard lock(m_mutex);
  if (!m_pending) return;
  m_aborted = true;
  m_reader->Abort();
}

std::wstring AsyncFileRead::GetDescription() const { return L"path='" + m_path + L"'"; }

void AsyncFileRead::SetBuffer(void* buffer, std::uint32_t size) {
  m_buffer = buffer;
  m_size = size;
}

}  // namespace HVXClient
