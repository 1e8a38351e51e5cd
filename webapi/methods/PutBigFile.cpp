/*
 * Uploads one file as a chain of piece calls, each begun when the one before it has ended. The
 * constructor prepares the first piece, Begin starts it, and its completion reaches
 * OnChunkComplete, which records the result and then begins the next piece, starts a pause before
 * a retry, or finishes. m_mutex guards this state and is recursive, because a piece may complete
 * inside its own Begin; the progress totals have a mutex of their own. Ended calls are parked or
 * collected under the lock and released after it. Finish delivers the completion once, and End
 * then reports the outcome.
 */
#include "webapi/methods/PutBigFile.h"

#include <algorithm>
#include <stdexcept>

#include "webapi/transport/CurlError.h"

namespace HVXClient {
namespace {

// A connection that broke while the piece was sent or its answer received (28 counts as transient).
bool IsBrokenConnection(const Common::Exception& error) {
  const auto* curl = dynamic_cast<const ExCurl*>(&error);
  if (!curl || curl->GetReason() != ExCurl::kTransfer) return false;
  const int code = curl->GetError();
  return code == CURLE_OPERATION_TIMEDOUT || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR;
}

// A caught exception lives only as long as its handler, so a clone is kept for a later Rethrow.
std::shared_ptr<Common::Exception> CloneOf(const Common::Exception& error) {
  return std::shared_ptr<Common::Exception>(error.Clone());
}

}  // namespace

class PutBigFile::InternalCompletion final : public Common::Completion {
 public:
  explicit InternalCompletion(PutBigFile& upload) : m_upload(upload) {}
  void OnComplete(Common::Operation*, int mode) override { m_upload.OnChunkComplete(mode); }

 private:
  PutBigFile& m_upload;
};

// A failure to prepare the first piece does not leave the constructor: it stays in m_prepareError,
// m_current stays empty, and Begin reports it. A file smaller than kPieceSize gets a piece size
// equal to its own size, so it goes up whole.
PutBigFile::PutBigFile(Client& client, const API<wchar_t>::PutFileInformation& file, std::chrono::milliseconds pause)
    : m_client(client),
      m_pause(pause),
      m_info(std::make_shared<API<wchar_t>::PutFileInformation>(file)),
      m_fileSize(file.size),
      m_pieceSize(file.size >= kPieceSize ? kPieceSize : file.size) {
  m_progress.done = 0;
  m_progress.total = 0;
  std::lock_guard lock(m_mutex);
  PrepareChunk(Common::kCompletedElsewhere);
}

PutBigFile::~PutBigFile() { AbortAndWait(); }

// Turns an exception into false plus m_prepareError, so that Begin, OnPauseEnd and
// ProcessChunkResult can each decide what the failure means.
bool PutBigFile::Attempt(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const Common::Exception& e) {
    m_prepareError = CloneOf(e);
  } catch (const std::exception& e) {
    m_prepareError = std::make_shared<Common::ExUnknownStdException>(e);
  }
  return false;
}

bool PutBigFile::PrepareChunk(int endMode) {
  return Attempt([this, endMode] {
    const std::int64_t remaining = m_fileSize - m_offset;
    const std::int64_t length = std::min(m_pieceSize, remaining);
    // With a piece size of 10 and a file of 25, the offsets are 0, 10 and 20, the lengths 10, 10
    // and 5, and only the third piece is last. A file of 20 ends with a full piece at 10, hence
    // "<=".
    const bool last = remaining <= m_pieceSize;
    const bool whole = m_fileSize == m_pieceSize;
    m_info->SetRange(m_offset);
    m_info->size = length;
    if (!whole) {
      m_info->SetChunk(m_offset, last);
      // The id comes from the first piece's answer, so the first piece goes without one and later
      // pieces name the entry they continue.
      if (!m_entryId.empty()) m_info->SetEntryId(m_entryId);
    }
    Free(m_ended.Park(std::move(m_current), endMode));
    m_current = std::make_shared<PieceCall>(&m_client, API<wchar_t>::PutFileImpl::Params{{*m_info}});
  });
}

bool PutBigFile::PrepareAndBeginChunk(int endMode) { return PrepareChunk(endMode) && BeginCurrent(); }

void PutBigFile::Free(EndedSubOperations::Operations operations) {
  for (auto& operation : operations) m_freed.push_back(std::move(operation));
}

EndedSubOperations::Operations PutBigFile::TakeFreed(int endMode) {
  EndedSubOperations::Operations freed;
  // A piece that completed inside its Begin still has that Begin on the stack, so its operations
  // stay in m_freed until a later completion takes them.
  if (endMode != Common::kCompletedInBegin) freed.swap(m_freed);
  return freed;
}

bool PutBigFile::BeginCurrent() {
  return Attempt([this] {
    // A piece that ends inside its Begin is processed there (the mutex is recursive).
    const std::shared_ptr<PieceCall> call = m_current;
    call->Begin(m_internalCompletion);
  });
}

bool PutBigFile::Begin(const std::shared_ptr<Common::Completion>& completion) {
  BeginOnce(completion);
  std::unique_lock lock(m_mutex);
  m_internalCompletion = std::make_shared<InternalCompletion>(*this);
  m_inBegin = true;
  if (!m_current || !BeginCurrent()) {
    m_error = m_prepareError;
    // Released so that Finish delivers the completion without this lock held.
    lock.unlock();
    Finish(Common::kCompletedInBegin);
    lock.lock();
  }
  m_inBegin = false;
  // True when the upload already ended during this call.
  return m_finishing;
}

void PutBigFile::OnChunkComplete(int mode) {
  bool ended;
  EndedSubOperations::Operations freed;
  {
    std::lock_guard lock(m_mutex);
    ended = ProcessChunkResult(mode);
    freed = TakeFreed(mode);
  }
  freed.clear();
  if (ended) Finish(mode);
}

bool PutBigFile::ProcessChunkResult(int mode) {
  const std::shared_ptr<PieceCall> call = m_current;
  try {
    call->End();
    // Read before the offset moves on, since offset 0 is what identifies the first piece.
    if (m_offset == 0 && !call->GetResult().empty()) m_entryId = call->GetResult().front().entryId;
    const Common::Progress piece = call->GetProgress();
    {
      std::lock_guard progressLock(m_progressMutex);
      m_progress.done += std::max<std::int64_t>(piece.done, 0);
      m_progress.total += std::max<std::int64_t>(piece.total, 0);
    }
    // Success clears both counts, so the limits apply to failures in a row, not to the whole
    // upload.
    m_transientCount = 0;
    m_connectionCount = 0;
    m_offset += m_pieceSize;
    // The offset grows by a full piece even after a short last one: 20 + 10 passes 25. An empty
    // file has a piece size of 0 and ends here after one call, as 0 >= 0.
    if (m_offset >= m_fileSize || m_aborted) {
      // Points at the call's own result, not at a copy, so it is valid only while that result
      // lives.
      m_result = &call->GetResult();
      return true;
    }
    // Rethrown into the handler below, so a failed start of the next piece gets the same retry
    // rules. The offset has already moved, so the retry sends the new piece.
    if (!PrepareAndBeginChunk(mode)) m_prepareError->Rethrow();
    return false;
  } catch (const Common::Exception& e) {
    if (RetryChunk(e)) return false;
    m_error = CloneOf(e);
  }
  return true;
}

// Returns true when a pause has begun and OnPauseEnd will carry on; false makes the error final.
// Each kind of failure resets the other's count, so a limit is reached only by failures of one
// kind in a row.
bool PutBigFile::RetryChunk(const Common::Exception& error) {
  if (m_aborted) return false;
  if (ApiMethod2RetryPolicy::IsTransient(error)) {
    ++m_transientCount;
    m_connectionCount = 0;
    if (m_transientCount >= kTransientTries) return false;
  } else if (IsBrokenConnection(error)) {
    ++m_connectionCount;
    m_transientCount = 0;
    if (m_connectionCount >= kConnectionTries) return false;
  } else {
    return false;
  }
  m_pieceError = CloneOf(error);
  try {
    m_waiter.Wait(m_client.GetTransport(), static_cast<std::uint32_t>(m_pause.count()),
                  [this](bool elapsed) { OnPauseEnd(elapsed); });
  } catch (const Common::Exception&) {
    return false;  // no timer: the piece's failure ends the upload
  }
  return true;
}

void PutBigFile::OnPauseEnd(bool elapsed) {
  // The failed piece's completion ended before the pause began.
  EndedSubOperations::Operations freed;
  {
    std::lock_guard lock(m_mutex);
    // The offset did not change, so the same piece is prepared again. A cancelled pause reports
    // the failure that led to it.
    if (elapsed && !m_aborted) {
      const bool begun = PrepareAndBeginChunk(Common::kCompletedElsewhere);
      freed = TakeFreed(Common::kCompletedElsewhere);
      if (begun) return;
      m_error = m_prepareError;
    } else {
      m_error = m_pieceError;
    }
  }
  freed.clear();
  Finish(Common::kCompletedElsewhere);
}

void PutBigFile::Finish(int endMode) {
  int mode;
  EndedSubOperations::Operations freed;
  {
    std::lock_guard lock(m_mutex);
    // Later calls return here, so the completion is delivered once.
    if (m_finishing) return;
    m_finishing = true;
    Free(m_ended.Park(std::move(m_current), endMode));
    freed = TakeFreed(endMode);
    mode = m_inBegin ? Common::kCompletedInBegin : Common::kCompletedElsewhere;
  }
  freed.clear();
  Deliver(mode);
}

void PutBigFile::End() {
  std::lock_guard lock(m_mutex);
  m_info.reset();
  // An abort takes precedence over a stored error, and over a result if the last piece had
  // succeeded.
  if (m_aborted) throw Common::ExAbort();
  if (m_error) m_error->Rethrow();
}

void PutBigFile::Abort() noexcept {
  std::lock_guard lock(m_mutex);
  // Set before the cancellations, so that a failure they cause is not retried.
  m_aborted = true;
  if (m_current) m_current->Abort();
  m_waiter.Cancel();
}

Common::Progress PutBigFile::GetProgress() const {
  Common::Progress progress;
  {
    std::lock_guard progressLock(m_progressMutex);
    progress = m_progress;
  }
  // Does not wait for a thread that is busy with a piece; in that case the totals of the ended
  // pieces are returned alone.
  std::unique_lock lock(m_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return progress;
  if (m_current) {
    const Common::Progress piece = m_current->GetProgress();
    progress.done += std::max<std::int64_t>(piece.done, 0);
    progress.total += std::max<std::int64_t>(piece.total, 0);
  }
  return progress;
}

std::wstring PutBigFile::GetDescription() const {
  std::lock_guard lock(m_mutex);
  if (m_current) return m_current->GetDescription();
  if (const Common::Operation* last = m_ended.Last()) return last->GetDescription();
  return std::wstring();
}

const PutBigFile::Result& PutBigFile::GetResult() const {
  std::lock_guard lock(m_mutex);
  if (!m_result) throw std::logic_error("Attempt to get result before End()");
  return *m_result;
}

}  // namespace HVXClient
