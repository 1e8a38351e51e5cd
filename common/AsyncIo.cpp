#include "common/AsyncIo.h"

#include <atomic>
#include <cassert>
#include <mutex>
#include <system_error>

#include "platform/Apc.h"
#include "platform/OverlappedIo.h"
#include "platform/SystemError.h"

namespace Common {

// The record behind a reader or a writer: one request at a time, issued and completed on the thread that
// called Begin. Only Abort comes from other threads; it touches the atomics and the guarded thread name.
class HandleIoRecord : public std::enable_shared_from_this<HandleIoRecord> {
 public:
  HandleIoRecord(Operation& owner, int handle, bool hasOffset, std::int64_t offset, IssueAdmission admission = {})
      : m_owner(owner), m_handle(handle), m_hasOffset(hasOffset), m_offset(offset), m_admission(std::move(admission)) {}
  virtual ~HandleIoRecord() = default;
  HandleIoRecord(const HandleIoRecord&) = delete;
  HandleIoRecord& operator=(const HandleIoRecord&) = delete;

  std::uint32_t GetId() const { return m_id; }
  std::int64_t GetOffset() const { return m_offset; }
  void SetOffset(std::int64_t offset) { m_offset = offset; }

  bool Begin(const std::shared_ptr<Completion>& completion) {
    assert(!m_pending && "Begin while the previous run is pending");
    m_error.reset();
    m_abortRequested = false;
    const std::uint64_t run = ++m_run;
    DWORD error;
    try {
      const Platform::ThreadHandle self = Platform::CurrentThread();
      std::lock_guard lock(m_threadMutex);
      m_issuingThread = self;
    } catch (const std::system_error& e) {
      return FailInBegin(completion, run, Platform::Win32ErrorFromErrno(e.code().value()));
    }
    // Pending before the issue, so that an Abort from another thread in between is not lost.
    m_mode = kCompletedInBegin;
    m_completion = completion;
    m_pending = true;
    error = Issue();
    if (error != Platform::kErrorSuccess) {
      m_completion.reset();
      m_pending = false;
      return FailInBegin(completion, run, error);
    }
    // A request that could finish at once completes now, inside Begin.
    Platform::SleepEx(0, true);
    // A receiver in mode 0 may have begun the next run already; runs only grow.
    if (m_deliveredRun >= run) {
      return true;
    }
    m_mode = kCompletedByApc;
    return false;
  }

  void End() {
    if (m_abortRequested) {
      m_abortRequested = false;
      throw ExAbort();
    }
    if (m_error) {
      m_error->Rethrow();
    }
  }

  void Abort() noexcept {
    if (!m_pending) {
      return;
    }
    m_abortRequested = true;
    try {
      Platform::ThreadHandle thread;
      {
        std::lock_guard lock(m_threadMutex);
        thread = m_issuingThread;
      }
      if (thread.IsCurrent()) {
        Platform::CancelIo(m_handle);
        return;
      }
      // Requests can only be cancelled by the thread that issued them: hand the cancellation over.
      std::weak_ptr<HandleIoRecord> weak = weak_from_this();
      Platform::QueueApc(thread, [weak] {
        std::shared_ptr<HandleIoRecord> record = weak.lock();
        if (record && record->m_pending && record->m_abortRequested) {
          Platform::CancelIo(record->m_handle);
        }
      });
    } catch (...) {
      // Abort is a hint: without memory for the hand-over the request runs to its end.
    }
  }

  // What destruction does: a pending run is aborted and its completion awaited.
  void AbortAndAwaitCompletion() {
    if (!m_pending) {
      return;
    }
    assert(m_issuingThread.IsCurrent() && "a pending operation is destroyed on the thread that began it");
    Abort();
    while (m_pending) {
      Platform::SleepEx(Platform::kInfinite, true);
    }
  }

 protected:
  // Issues the request for the current buffer; returns 0 or the error of the issue.
  virtual DWORD Issue() = 0;
  // Stores what a failed issue in Begin means.
  virtual void OnIssueFailed(DWORD error) = 0;

  Platform::IoCompletionRoutine Routine() {
    return [this](DWORD error, DWORD bytes) {
      assert(m_issuingThread.IsCurrent());
      OnTransferred(error, bytes);
    };
  }
  virtual void OnTransferred(DWORD error, DWORD bytes) = 0;

  // Hands the completion over; nothing of the record is touched afterwards, since the receiver may destroy
  // the operation (mode 1).
  void Deliver() {
    std::shared_ptr<Completion> completion = std::move(m_completion);
    m_completion.reset();
    const int mode = m_mode;
    Operation& owner = m_owner;
    m_deliveredRun = m_run;
    m_pending = false;
    completion->OnComplete(&owner, mode);
  }

  bool IsAbortRequested() const { return m_abortRequested; }
  // What the admission says of the next request: 0 to issue it.
  DWORD Admit() const { return m_admission ? m_admission() : DWORD{Platform::kErrorSuccess}; }

  Operation& m_owner;
  const int m_handle;
  const bool m_hasOffset;
  std::int64_t m_offset;
  const IssueAdmission m_admission;
  std::unique_ptr<Exception> m_error;

 private:
  bool FailInBegin(const std::shared_ptr<Completion>& completion, std::uint64_t run, DWORD error) {
    OnIssueFailed(error);
    m_deliveredRun = run;
    completion->OnComplete(&m_owner, kCompletedInBegin);
    return true;
  }

  const std::uint32_t m_id = NewOperationId();
  std::shared_ptr<Completion> m_completion;  // while pending
  int m_mode = kCompletedInBegin;
  std::uint64_t m_run = 0;           // counts Begin calls
  std::uint64_t m_deliveredRun = 0;  // the last run whose completion was delivered
  std::atomic<bool> m_pending{false};
  std::atomic<bool> m_abortRequested{false};

  std::mutex m_threadMutex;
  // Written by Begin, read by Abort from any thread: guarded by m_threadMutex.
  Platform::ThreadHandle m_issuingThread;
};

struct SysHandleAsyncWrite::State final : HandleIoRecord {
  using HandleIoRecord::HandleIoRecord;

  DWORD Issue() override {
    if (const DWORD refused = Admit(); refused != Platform::kErrorSuccess) return refused;
    return Platform::WriteFileEx(m_handle, m_buffer, m_size, m_offset, Routine());
  }

  void OnIssueFailed(DWORD error) override { m_error = std::make_unique<ExSysHandleAsyncWrite>(error); }

  void OnTransferred(DWORD error, DWORD bytes) override {
    if (error != Platform::kErrorSuccess) {
      m_error = std::make_unique<ExSysHandleAsyncWrite>(error);
    } else {
      if (m_hasOffset) {
        m_offset += bytes;
      }
      m_buffer += bytes;
      m_size -= bytes;
      // The rest of a short write goes out at once; a write that moved nothing would never end: the disk
      // has no room left.
      if (m_size > 0 && !IsAbortRequested()) {
        const DWORD issueError = bytes == 0 ? DWORD{Platform::kErrorDiskFull} : Issue();
        if (issueError == Platform::kErrorSuccess) {
          return;
        }
        m_error = std::make_unique<ExSysHandleAsyncWrite>(issueError);
      }
    }
    Deliver();
  }

  const unsigned char* m_buffer = nullptr;
  std::uint32_t m_size = 0;
};

SysHandleAsyncWrite::SysHandleAsyncWrite(int handle) : m_state(std::make_shared<State>(*this, handle, false, 0)) {}

SysHandleAsyncWrite::SysHandleAsyncWrite(int handle, std::int64_t offset, IssueAdmission admission)
    : m_state(std::make_shared<State>(*this, handle, true, offset, std::move(admission))) {}

SysHandleAsyncWrite::~SysHandleAsyncWrite() { m_state->AbortAndAwaitCompletion(); }

bool SysHandleAsyncWrite::Begin(const std::shared_ptr<Completion>& completion) { return m_state->Begin(completion); }

void SysHandleAsyncWrite::End() { m_state->End(); }

void SysHandleAsyncWrite::Abort() noexcept { m_state->Abort(); }

std::uint32_t SysHandleAsyncWrite::GetId() const { return m_state->GetId(); }

void SysHandleAsyncWrite::SetBuffer(const void* buffer, std::uint32_t size) {
  m_state->m_buffer = static_cast<const unsigned char*>(buffer);
  m_state->m_size = size;
}

std::int64_t SysHandleAsyncWrite::GetOffset() const { return m_state->GetOffset(); }

struct SysHandleAsyncRead::State final : HandleIoRecord {
  using HandleIoRecord::HandleIoRecord;

  DWORD Issue() override {
    m_bytesRead = 0;
    if (const DWORD refused = Admit(); refused != Platform::kErrorSuccess) return refused;
    return Platform::ReadFileEx(m_handle, m_buffer, m_size, m_offset, Routine());
  }

  void OnIssueFailed(DWORD error) override {
    if (error != Platform::kErrorHandleEof) {
      m_error = std::make_unique<ExSysHandleAsyncRead>(error);
    }
  }

  void OnTransferred(DWORD error, DWORD bytes) override {
    if (error == Platform::kErrorSuccess) {
      m_bytesRead = bytes;
      m_offset += bytes;
    } else if (error != Platform::kErrorHandleEof) {
      m_error = std::make_unique<ExSysHandleAsyncRead>(error);
    }
    Deliver();
  }

  void* m_buffer = nullptr;
  std::uint32_t m_size = 0;
  std::uint32_t m_bytesRead = 0;
};

SysHandleAsyncRead::SysHandleAsyncRead(int handle, std::int64_t offset, IssueAdmission admission)
    : m_state(std::make_shared<State>(*this, handle, true, offset, std::move(admission))) {}

SysHandleAsyncRead::~SysHandleAsyncRead() { m_state->AbortAndAwaitCompletion(); }

bool SysHandleAsyncRead::Begin(const std::shared_ptr<Completion>& completion) { return m_state->Begin(completion); }

void SysHandleAsyncRead::End() { m_state->End(); }

void SysHandleAsyncRead::Abort() noexcept { m_state->Abort(); }

std::uint32_t SysHandleAsyncRead::GetId() const { return m_state->GetId(); }

void SysHandleAsyncRead::SetBuffer(void* buffer, std::uint32_t size) {
  m_state->m_buffer = buffer;
  m_state->m_size = size;
}

std::uint32_t SysHandleAsyncRead::GetBytesRead() const { return m_state->m_bytesRead; }

void SysHandleAsyncRead::SetOffset(std::int64_t offset) { m_state->SetOffset(offset); }

}  // namespace Common
