#pragma once
// Uploads one local file into a filespace as a sequence of "putfile" calls of at most kPieceSize bytes.
// The first call creates the server entry; every later call names that entry and the byte position of
// its piece, and the last one commits the upload, so the file shows on the service only once it is whole.
// A file that fits into one piece goes as one ordinary putfile call. One piece is in flight at a time;
// the body source or stream is repositioned for each piece, never copied.
//
// A failed piece is sent again after a pause, by rules of its own (the piece calls carry no retry
// policy): after a transient failure (ApiMethod2RetryPolicy::IsTransient) at most kTransientTries times
// in a row, after a connection that broke while sending or receiving (libcurl 55 or 56) at most
// kConnectionTries times in a row. Each kind of failure resets the other's count; a piece that succeeds
// resets both. The pause waits on a timer of the client's transport, never blocking its thread, and
// Abort ends it at once.
//
// Threads: construct and Begin on the owner's thread; piece completions, pauses and the owner's
// completion run on the transport thread (or inside Begin, mode 0, when the upload ends there). Abort,
// GetProgress and GetDescription from any thread. The owner may destroy the upload inside its completion;
// destroying one that still runs aborts it and waits for its end (CompositeOperation.h; never do that on
// the transport thread). Destroy it before its client.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Exception.h"
#include "common/Operation.h"
#include "webapi/methods/ApiMethod.h"
#include "webapi/methods/CompositeOperation.h"
#include "webapi/methods/FileMethods.h"
#include "webapi/transport/RetryPolicy.h"

namespace HVXClient {

class PutBigFile final : public CompositeOperation {
 public:
  static constexpr std::int64_t kPieceSize = 10485760;
  // A piece is sent at most this often in a row after transient failures, and after broken connections.
  static constexpr std::uint32_t kTransientTries = 5;
  static constexpr std::uint32_t kConnectionTries = 10;
  static constexpr std::chrono::milliseconds kPause{5000};

  using PieceCall = APIMethod<API<wchar_t>::PutFileImpl, Client::kTicket>;
  using Result = API<wchar_t>::PutFileImpl::Result;

  // Copies `file` and prepares the first piece. `pause`: the pause before a piece is sent again (tests
  // shorten it).
  PutBigFile(Client& client, const API<wchar_t>::PutFileInformation& file, std::chrono::milliseconds pause = kPause);
  ~PutBigFile() override;
  PutBigFile(const PutBigFile&) = delete;
  PutBigFile& operator=(const PutBigFile&) = delete;

  // Sends the first piece. When it could not be prepared, the upload ends at once (mode 0) with the
  // preparation's failure. Throws std::logic_error "Attempt to call Begin() twice" on a second call.
  bool Begin(const std::shared_ptr<Common::Completion>& completion) override;
  // Common::ExAbort after an Abort, whatever the pieces reported; else the failure that ended the upload.
  void End() override;
  // Aborts the running piece and ends a pause: no further piece is sent.
  void Abort() noexcept override;
  // Ends a pause before a re-send for good (the upload then ends with the piece's failure), and nothing
  // else: waits for no lock of the upload. For an owner told of the transport's shutdown while the
  // transport holds its registry, which a piece being prepared may wait for; the shutdown aborts the
  // pieces' requests itself.
  void CancelPause() noexcept { m_waiter.Cancel(); }
  std::uint32_t GetId() const override { return m_id; }
  // The finished pieces' figures plus the running piece's (when the upload is not busy elsewhere).
  Common::Progress GetProgress() const override;
  // The running piece's description, else the last finished one's.
  std::wstring GetDescription() const override;

  // The last piece's answer (after a successful End); its first entry names the new entry. Throws
  // std::logic_error when there is none.
  const Result& GetResult() const;

 private:
  class InternalCompletion;

  // Runs one step of preparing or beginning a piece: false with m_prepareError set when it threw.
  bool Attempt(const std::function<void()>& step);
  // Adjusts the file information for the piece at m_offset and creates its call (it becomes current); the
  // call before it, which ended in `endMode`, is parked. False with m_prepareError set when that failed.
  bool PrepareChunk(int endMode);
  bool PrepareAndBeginChunk(int endMode);
  // Begins the current call; false with m_prepareError set when its Begin threw.
  bool BeginCurrent();
  void OnChunkComplete(int mode);
  // Whether the upload has ended with the current piece's end (in `mode`).
  bool ProcessChunkResult(int mode);
  // Whether a pause before sending the piece again was started for `error`.
  bool RetryChunk(const Common::Exception& error);
  void OnPauseEnd(bool elapsed);
  // Parks the current call, which ended in `endMode`, and delivers the owner's completion once.
  void Finish(int endMode);
  // Under m_mutex: keeps what parking gave back for TakeFreed.
  void Free(EndedSubOperations::Operations operations);
  // Under m_mutex: the calls that may be destroyed once the mutex is let go, unless the call ended in mode
  // 0 (inside a Begin that holds the mutex further up the stack: a later step destroys them).
  EndedSubOperations::Operations TakeFreed(int endMode);

  Client& m_client;
  const std::chrono::milliseconds m_pause;
  const std::uint32_t m_id = Common::NewOperationId();
  ApiMethod2RetryWaiter m_waiter;

  mutable std::recursive_mutex m_mutex;
  // Guarded by m_mutex.
  std::shared_ptr<API<wchar_t>::PutFileInformation> m_info;
  std::shared_ptr<Common::Exception> m_error;
  std::shared_ptr<Common::Exception> m_prepareError;
  std::shared_ptr<Common::Exception> m_pieceError;  // the failure a pause is about
  const Result* m_result = nullptr;
  std::uint32_t m_transientCount = 0;
  std::uint32_t m_connectionCount = 0;
  const std::int64_t m_fileSize;
  std::int64_t m_offset = 0;
  const std::int64_t m_pieceSize;
  std::wstring m_entryId;
  bool m_aborted = false;
  bool m_inBegin = false;    // the owner's thread is inside Begin
  bool m_finishing = false;  // the owner's completion is on its way
  std::shared_ptr<InternalCompletion> m_internalCompletion;
  std::shared_ptr<PieceCall> m_current;
  // Ended pieces: the last one holds the result; older ones go once nothing of theirs runs any more.
  EndedSubOperations m_ended;
  EndedSubOperations::Operations m_freed;

  // The finished pieces' sums, readable while the upload is busy.
  mutable std::mutex m_progressMutex;
  Common::Progress m_progress;  // guarded by m_progressMutex
};

}  // namespace HVXClient
