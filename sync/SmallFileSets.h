#pragma once
// Small-file sets of the change executor: before the file transfers of a list run one by one, more than
// ten small created or modified files of a slice go up together in one multi-file "putfile", and more than
// ten come down together in one "getfile" answered with a zip archive, each set as one running transfer.
// What a set leaves undone (a file the answer does not name, a file missing from the archive, a failed
// call) becomes pending again and runs on its own in a later pass; a change is never taken into a second
// set.
//
// Safety: the archive comes from the network. An entry is unpacked only when its name is exactly one of
// the requested paths, at most once, and only into the temporary file chosen for that path: no name of the
// archive ever becomes a path on the disk. A file not unpacked whole (a read, write or checksum failure)
// leaves no temporary file behind. After a failed "putfile" the files that nevertheless arrived are found
// by listing them; a found entry counts as this upload only when its size and modification time are those
// that were sent.
//
// Threads: sets are built and their results applied on the executor's worker under the queue lock. Each
// set's action runs its service calls on a thread of its own; it touches no change record there, only its
// own copy of the set, which the worker reads once the action has completed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/File.h"
#include "common/ThreadOperation.h"
#include "ipc/messages/LogEvent.h"
#include "sync/ChangeExecutor.h"
#include "sync/ChangeOperations.h"
#include "sync/ChangePriorityList.h"
#include "sync/ServiceCalls.h"

namespace HVXSync::Impl2 {

// Event codes of the sets.
enum SmallFileSetEvent : int {
  kEventUploadSetStarted = 20,
  kEventDownloadSetStarted = 21,
  kEventUploadSetFailed = 72,
  kEventDownloadSetFailed = 73,
};

// One file of a set.
struct SmallFileEntry {
  using Event = CHVXReqLogEvent::Event;

  void AddEntryEvent(Event event) { events.push_back(std::move(event)); }
  void AddEntryEvent(Event event, std::int64_t size) {
    event.SetSize(size);
    events.push_back(std::move(event));
  }
  // The change is finished with the entry's events.
  void ApplyEntry(ChangeData& change) const;

  std::wstring localPath;   // full
  std::wstring remotePath;  // full: what is sent, and the name expected in the answer
  std::int64_t size = 0;
  Common::DateTime modifyTime;         // uploads: the time sent; downloads: the time the file gets
  std::wstring remoteId;               // downloads: the entry id the file is marked with
  std::wstring entryId;                // uploads: the id the service gave the stored file
  std::wstring temporaryPath;          // downloads: where the file is unpacked
  bool unpacked = false;               // downloads: the temporary file holds the whole file
  DownloadCheck downloadCheck;         // downloads: what the download was decided on
  std::shared_ptr<Common::File> file;  // uploads: the open file, until the call has read it
  // Uploads: the service's file as of the last synchronization (a new file: none, size 0), and whether the
  // file went into the call. A file the service changed since then is not sent with the set: it goes on
  // its own, whose check keeps both edits.
  std::int64_t syncedSize = 0;
  Common::DateTime syncedModifyTime;
  bool sent = false;
  // Uploads: the file changed while it was read (it stays out of the call), or the change time it showed
  // while it was read whole and the digest of what was read.
  bool changedWhileRead = false;
  std::int64_t readChangeTime = 0;
  std::optional<Common::ContentDigest::Value> digest;
  std::vector<Event> events;
};

// The entries of a set, by change.
using SmallFileSet = std::map<ChangeData*, SmallFileEntry>;

// Sets are formed only of more than this many files, each smaller than kSmallFileSize bytes.
constexpr std::size_t kSmallFileSetMinimum = 10;
constexpr std::int64_t kSmallFileSize = 20480;

// The changes of the slice that may go into a set carried out on `side`: created or modified (nothing
// else), files, smaller than kSmallFileSize, in no set before.
SmallFileSet SelectSmallFiles(const std::vector<ChangeData*>& changes, int side, ChangeExecutor& executor);

// Unpacks the zip archive at `zipPath` into the set: an entry named exactly by the remote path of a file of
// the set (in UTF-8) goes, whole, into that file's temporary file, which is then marked unpacked; every
// other entry is refused. A file whose bytes cannot be read, written or checked leaves no temporary file.
// Unpacking ends early once `stop` answers true. Nothing is unpacked when the archive cannot be opened.
void UnpackSmallFiles(const std::wstring& zipPath, SmallFileSet& set, const std::function<bool()>& stop);

// The action of a set: the service calls on a thread of their own. Run never throws; what it did is read
// from the set and GetFailure after completion.
class BatchAction : public Common::ThreadOperation {
 public:
  BatchAction(ChangeExecutor& executor, SmallFileSet set);
  ~BatchAction() override;

  // Sets the flag and aborts the call that is running.
  void Abort() noexcept override;
  Common::Progress GetProgress() const override;
  std::wstring GetDescription() const override;

  // After completion (worker).
  SmallFileSet& GetSet() { return m_set; }
  // The failure of the set's call; null when it succeeded or was never made.
  const std::shared_ptr<const Common::Exception>& GetFailure() const { return m_failure; }
  bool WasCancelled() const { return m_cancelled; }
  // Whether the action has a call to make.
  bool HasCall() const;

  // Worker: every change of the set.
  void SetStateAll(int state);
  void MarkAllInSet();

 protected:
  // Runs the call to its end on the action's thread, abortably; throws its failure.
  void RunCall(Common::Operation& call);
  void Fail(const Common::Exception& failure);

  ChangeExecutor& m_executor;
  IServiceCalls& m_calls;
  const std::wstring m_filespaceId;
  SmallFileSet m_set;
  std::shared_ptr<Common::Operation> m_call;  // guarded by m_runningLock once the action has begun
  bool m_willCall = false;                    // set before Begin: the call is made when the action runs
  bool m_cancelled = false;
  mutable std::mutex m_runningLock;

 private:
  Common::Operation* m_running = nullptr;  // guarded by m_runningLock: the call in progress
  std::shared_ptr<const Common::Exception> m_failure;
};

// Sends the set in one "putfile". Files that cannot be opened, or changed since they were observed, stay
// out of it and run on their own. So does a file that the service changed since the last synchronization
// (another member's edit, or a file made there under the same name): a "putfile" replaces whatever
// stands at the path, so before it the set's folders are listed, one "dir" each, and such a file is left
// to the single upload, whose check keeps both edits apart.
class BatchUploadAction final : public BatchAction {
 public:
  BatchUploadAction(ChangeExecutor& executor, SmallFileSet set);
  ~BatchUploadAction() override;

 protected:
  void Run() override;

 private:
  void ReleaseFiles();
  // Leaves out of the call the files the service changed since the last synchronization, and every file of
  // a folder that cannot be listed. Throws Common::ExAbort when the action was aborted.
  void LeaveOutChangedThere();
  // The service's files of the folder, by name.
  void LeaveOutChangedIn(const std::wstring& folder, const std::vector<SmallFileEntry*>& entries);
  // After a failed call: the ids of the files that arrived all the same, as far as the service answers.
  void RecoverIds();
};

// Fetches the set in one "getfile" into the zip file and unpacks it. Files that need no download stay out
// of it (they run on their own and find nothing to do).
class BatchDownloadAction final : public BatchAction {
 public:
  BatchDownloadAction(ChangeExecutor& executor, SmallFileSet set, std::shared_ptr<Common::File> zip,
                      std::wstring zipPath);
  ~BatchDownloadAction() override;

 protected:
  void Run() override;

 private:
  std::shared_ptr<ReleasableFileWriter> m_zip;  // the archive as the call writes it
  const std::wstring m_zipPath;
};

// The running operation of a set; its finish step applies the set's results to its changes.
class BatchOperation final : public ChangeExecOperation {
 public:
  explicit BatchOperation(ChangeExecutor& executor);

 protected:
  void OnExecuted(const std::shared_ptr<const Common::Exception>& failure) override;

 private:
  void FinishUploadSet(BatchAction& action);
  void FinishDownloadSet(BatchAction& action);

  ChangeExecutor& m_executor;  // a set's results are applied as the executor's own batch steps do
};

// The small-file sets of a slice of the list's pending changes: at most one upload set and one download
// set, each started as a running transfer. Only the file transfer list forms sets.
void StartSmallFileSets(ChangeExecutor& executor, ChangePriorityList& list);

}  // namespace HVXSync::Impl2
