#pragma once
// The operations that carry one queued change out, and the wrapper through which a running operation
// reports back to its change executor.
//
// A ChangeContext is made by the executor for each change it runs; its builders choose the operation for
// the change (delete, create a folder, rename, upload, download, or a look at the service before an
// upload), prepare its three events (start, success, failure) and give the change its running state. The
// success event's code names the result to the executor's result handling.
//
// Threads: builders run on the executor's worker under the queue lock. An asynchronous operation completes
// on whichever thread ends it (the web client's transport thread, mostly): the completion only marks the
// wrapper, keeps the outcome and parks the inner operation for the worker to destroy; the worker finishes
// the wrapper later (OnExecuted).

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/ContentDigest.h"
#include "common/File.h"
#include "common/Observer.h"
#include "common/Operation.h"
#include "ipc/messages/LogEvent.h"
#include "sync/ChangePriorityList.h"
#include "sync/FileInfo.h"
#include "sync/LocalContents.h"
#include "sync/LocalItemLook.h"
#include "sync/OperationHost.h"
#include "sync/RunningOperationLimit.h"

namespace HVXSync::Impl2 {

class ChangeExecutor;

// A local file that is not the one last synchronized changed within the local quiet time: a program may
// still be writing it, and nothing replaces it or moves it aside under that program. The change waits.
class ExLocalFileBusy final : public Common::ExceptionImpl<ExLocalFileBusy, Common::Exception> {
 public:
  explicit ExLocalFileBusy(std::wstring path) : m_path(std::move(path)) {}
  const std::wstring& GetPath() const { return m_path; }
  const char* what() const noexcept override { return "ExLocalFileBusy"; }

 private:
  std::wstring m_path;
};

// What a download was decided on: the local file at the check (none: missing or unreadable), the local file
// as the records hold it synchronized (with the digest of its contents then), the service's file as last
// synchronized and the service's file that comes down.
struct DownloadCheck {
  // What the local file at the path means to a download.
  enum class Verdict {
    kReplace,    // the file last synchronized, or one holding the downloaded contents: the download replaces it
    kKeepAside,  // an edit of this side, or an item the records do not know: it moves aside, kept
    kWait,       // not the file last synchronized, and changed within the quiet time: left alone for now
  };

  // The look at the local path, and what the host's records hold of the file synchronized there.
  static DownloadCheck Take(const std::wstring& localPath, const IChangeExecutor::IChange& change,
                            IOperationHost& host);
  // The same without records (none known).
  static DownloadCheck Take(const std::wstring& localPath, const IChangeExecutor::IChange& change);

  // The local file as `now` shows it, against the downloaded contents (their digest; none: not known yet).
  // The contents of a file of the size and time synchronized whose change time moved, and of one of the
  // downloaded size, are read to decide (they may be the same); a file read while it changes waits.
  Verdict Judge(const LocalItemLook& now, const std::optional<Common::ContentDigest::Value>& downloaded,
                std::chrono::milliseconds quiet) const;
  // Whether the plain file `now` shows is left alone whatever it holds: it is not the file synchronized as
  // it was, and it changed less than `quiet` ago.
  bool LeavesAlone(const LocalItemLook& now, std::chrono::milliseconds quiet) const;

  std::optional<LocalItemLook> atCheck;
  std::optional<LocalFileInfo> synchronized;
  std::optional<Common::ContentDigest::Value> synchronizedDigest;
  std::int64_t syncedSize = 0;
  Common::DateTime syncedTime;
  std::int64_t targetSize = 0;
  Common::DateTime targetTime;
};

// A downloaded file put in its place (IRuleHost::FinishDownload).
struct PlacedDownload {
  LocalFileInfo made;
  Common::ContentDigest::Value digest{};
};

// Whether the file opened for an upload is the one observed: its size and modification time (whole
// seconds) are the change's, and its change time too where the change's record knows one. What is sent is
// what was opened, so a file that changed since waits for its newer observation rather than going up with
// new bytes under the old size and time.
bool IsAsObserved(const LocalItemLook& opened, const IChangeExecutor::IChange& change);

// Success event codes: what a finished operation did.
enum ResultCode : int {
  kResultDownload = 3,
  kResultLocalFolderCreated = 4,
  kResultLocalFolderDeleted = 5,
  kResultLocalFileDeleted = 6,
  kResultLocalRename = 7,
  kResultUpload = 8,
  kResultRemoteFolderCreated = 9,
  kResultRemoteFolderDeleted = 10,
  kResultRemoteFileDeleted = 11,
  kResultRemoteRename = 12,
  kResultVerification = 43,
  // A local file that may have changed was read and holds the contents last synchronized: nothing went up.
  kResultContentsSame = 47,
};

// Start and failure event codes of the operations.
enum OperationEventCode : int {
  kEventDownloadStart = 15,
  kEventUploadStart = 17,
  kEventUploadPrepareFailed = 50,
  kEventUploadFailed = 51,
  kEventTempFileFailed = 52,
  kEventDownloadFailed = 53,
  kEventLocalFolderFailed = 55,
  kEventRemoteFolderFailed = 57,
  kEventListingFailed = 59,
  kEventLocalDeleteFailed = 63,
  kEventLocalRenameFailed = 64,
  kEventRemoteDeleteFailed = 65,
  kEventRemoteRenameFailed = 66,
  kEventRuntimeError = 75,
};

// A file as a web call writes to it, until Release: the call lives on until the worker destroys it, while
// the file must be closed before it is moved into place or deleted. A write after Release fails with
// Common::ExAbort.
class ReleasableFileWriter final : public Common::IWrite {
 public:
  explicit ReleasableFileWriter(std::shared_ptr<Common::File> file) : m_file(std::move(file)) {}

  void Write(const void* buffer, std::size_t n) override;
  void Finish() override;
  std::int64_t GetPosition() override;
  void Release();

 private:
  Common::File& Target();

  std::mutex m_mutex;
  std::shared_ptr<Common::File> m_file;  // guarded by m_mutex
};

// One running operation of an executor.
class ChangeExecOperation : public Common::ObservedCompletion,
                            public Common::Completion,
                            public RunningOperationLimit::Transfer,
                            public std::enable_shared_from_this<ChangeExecOperation> {
 public:
  using Event = CHVXReqLogEvent::Event;

  explicit ChangeExecOperation(IOperationHost& host) : m_host(host) {}
  ~ChangeExecOperation() override = default;
  ChangeExecOperation(const ChangeExecOperation&) = delete;
  ChangeExecOperation& operator=(const ChangeExecOperation&) = delete;

  // The inner operation and the events of its outcome; the success event carries the transfer's size.
  void SetOperation(std::shared_ptr<Common::Operation> operation, Event success, Event error);
  void SetBeginEvent(Event event) { beginEvent = std::move(event); }
  void AddTransferItem(TransferItem item) {
    auto transfer = std::make_shared<const TransferItem>(std::move(item));
    const std::lock_guard lock(m_transferLock);
    m_transfer = std::move(transfer);
  }

  // The completion of the inner operation, on the thread that ended it.
  void OnComplete(Common::Operation* operation, int mode, std::unique_ptr<Common::Observer::Report> report) override;
  void OnComplete(Common::Operation* operation, int mode) override { OnComplete(operation, mode, nullptr); }

  // Also read by other mirrors' executors counting the process's transfers.
  std::shared_ptr<const TransferItem> GetTransferItem() const override {
    const std::lock_guard lock(m_transferLock);
    return m_transfer;
  }
  Common::Progress GetInnerProgress() const override;

  // Marks the wrapper completed with this outcome (an operation that ran on the worker, or one whose Begin
  // threw).
  void MarkCompleted(std::shared_ptr<const Common::Exception> failure);
  // Completed, and its delay (a slowed-down completion) has passed, or `ignoreDelay`.
  bool IsReady(bool ignoreDelay) const;
  // The finish step on the worker, under the wrapper's lock: hands the outcome to the executor, then
  // drops the inner operation and the failure and clears completed.
  void Finish();
  bool HasOperation() const { return operation != nullptr; }
  void AbortOperation();
  // The inner operation as the service call answering a Result (ServiceCalls.h), for the rules that read
  // what the call answered or tell the calls apart; null when it is another operation, or none.
  template <class Result>
  const ServiceCall<Result>* AsCall() const {
    return dynamic_cast<const ServiceCall<Result>*>(operation.get());
  }

  std::shared_ptr<Common::Operation> operation;
  Event beginEvent;
  Event successEvent;
  Event errorEvent;
  bool asynchronous = false;

 protected:
  // Calls the executor's result handling.
  virtual void OnExecuted(const std::shared_ptr<const Common::Exception>& failure) = 0;

  IOperationHost& m_host;

 private:
  friend class ChangeExecutor;

  mutable std::mutex m_lock;
  // Guarded by m_lock.
  bool m_completed = false;
  std::chrono::steady_clock::time_point m_readyAt;
  std::shared_ptr<const Common::Exception> m_failure;
  // Held while the inner operation runs asynchronously; its completion parks it in the executor's garbage.
  std::shared_ptr<Common::Operation> m_runningReference;

  mutable std::mutex m_transferLock;
  std::shared_ptr<const TransferItem> m_transfer;  // guarded by m_transferLock
  // The inner operation as the running-operation limit reads its progress: under a lock of its own, taken
  // alone, since the limit asks while holding its lock.
  mutable std::mutex m_progressLock;
  std::shared_ptr<Common::Operation> m_progressOperation;  // guarded by m_progressLock
};

// The operation of one change.
class ChangeOperation final : public ChangeExecOperation {
 public:
  ChangeOperation(IOperationHost& host, ChangeData& change) : ChangeExecOperation(host), change(change) {}

  // Opens the file (creating its folder first when the flags ask for writing) and keeps it; sets the
  // transfer information.
  void OpenFile(const std::wstring& path, unsigned flags, int direction, std::int64_t size,
                const std::wstring& description);
  const std::shared_ptr<Common::File>& GetFile() const { return m_file; }
  const std::wstring& GetFilePath() const { return m_filePath; }
  // The file as the web call writes to it.
  std::shared_ptr<Common::IWrite> GetWriter();
  // Lets go of the file (before it is moved or deleted), also where the web call writes to it.
  void CloseFile();

  ChangeData& change;
  DownloadCheck downloadCheck;            // downloads
  std::shared_ptr<GuardedFileBody> body;  // uploads: the file as it is sent

 protected:
  void OnExecuted(const std::shared_ptr<const Common::Exception>& failure) override;

 private:
  std::shared_ptr<Common::File> m_file;
  std::shared_ptr<ReleasableFileWriter> m_writer;
  std::wstring m_filePath;
};

// The operation factory for one change.
class ChangeContext {
 public:
  ChangeContext(IOperationHost& host, ChangeData& change);

  std::shared_ptr<ChangeExecOperation> Delete();
  std::shared_ptr<ChangeExecOperation> CreateDirectory();
  std::shared_ptr<ChangeExecOperation> Rename();
  // A created or modified file: the old path's deletion first (a move), else a download, an upload, or
  // a look at the service before the upload.
  std::shared_ptr<ChangeExecOperation> Transfer();
  std::shared_ptr<ChangeExecOperation> Download();
  std::shared_ptr<ChangeExecOperation> DoUpload();
  std::shared_ptr<ChangeExecOperation> DirFile();
  std::shared_ptr<ChangeExecOperation> VerifyFile();
  // Whether the download waits for an upload of ours that may have made its file (finished, to be offered
  // again).
  bool WaitsForOwnUpload();

  IOperationHost& host;
  ChangeData& change;
  const int side;
  const int flags;
  const std::wstring localPath;
  const std::wstring localOldPath;
  const std::wstring remotePath;
  const std::wstring remoteOldPath;

 private:
  std::shared_ptr<ChangeOperation> Make(int state);
  // Whether the local file seen at the change's old path is the one the records hold synchronized there, as
  // it was then.
  bool IsSynchronizedFile(const LocalItemLook& seen);
  // An edit of a file whose size is the one synchronized may hold the contents synchronized (only touched,
  // or put back as it was): its contents decide. False when the upload is to go on (contentsDiffer is then
  // set where they differ, or where its size and time cannot tell and nothing else can); true when the
  // change is finished here, or taken again later.
  bool SettledByContents();
  std::shared_ptr<ChangeExecOperation> NoSlot();
  // A free path in the mirror's work folder for a local act, or, when that folder cannot be made (the
  // mirror's folder is gone, which is never made anew), nothing: the change then ends with `failure`, as the
  // act would, instead of the preparation failing with the change left under way for good.
  std::optional<std::wstring> WorkPathOr(int failure, const std::wstring& relative);
};

}  // namespace HVXSync::Impl2
