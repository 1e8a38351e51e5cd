#pragma once
// The open-file cache of the desktop manager: local copies of the files the namespace extension opens
// from the service, kept under a cache root as <root>/<filespace id>/<path>, and uploaded back when they
// change. Uploads that have not finished survive a restart in the upload list ("uploadlist" in the data
// folder); at start-up and at stop the cache keeps only those files.
//
// Threads. The engine has one worker thread. Callers' threads (the manager's pipe-request threads) only
// check keys, build paths and queue requests; they wait in Execute with their own lock released. Every
// request, every completion of the cache's web calls (posted to GetQueue()), every timer and every record of
// the cache's folder watch runs on the worker, so the engine's tables have no lock: the operations under
// "Worker thread" below may be called only there. The work itself (checks, downloads, listings,
// placeholders, uploads, the watch's decisions) is done by the CacheActions the engine is given.
//
// Stop: Stop queues the stop step, which aborts every action, releases every waiting caller with
// Common::ExAbort and cleans the cache; the worker then runs on until the last action object is gone, and
// ends. A request that arrives after that fails at once with Common::ExAbort. The destructor stops and waits
// for the worker.
//
// The temporary folder (<data folder>/temp) and the cache root must lie on one file system: files move
// between them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/ConcurrencyLimit.h"
#include "common/DirectoryChanges.h"
#include "common/LogIssuer.h"
#include "common/Observer.h"
#include "common/Threadable.h"
#include "ipc/messages/LogEvent.h"
#include "ipc/records/DirEntry.h"
#include "sync/simplesync/CacheActions.h"
#include "sync/simplesync/ExSimpleSync.h"
#include "sync/simplesync/FileKey.h"
#include "sync/simplesync/FileState.h"
#include "sync/simplesync/Queue.h"
#include "sync/simplesync/Requests.h"
#include "sync/simplesync/Settings.h"
#include "sync/simplesync/TimerTable.h"

namespace HVXClient {
class Client;
}

namespace SimpleSync {

class SimpleSync final : public Common::LogIssuer, public Common::Threadable, public IRequestRunner {
 public:
  using DirEntry = HVXClient::Records::DirEntry;

  // Receives the engine's log events. Called on the worker thread.
  class NotifyHandler {
   public:
    virtual void OnEvent(SimpleSync& source, const CHVXReqLogEvent::Event& event) = 0;
    virtual ~NotifyHandler() = default;
  };

  // Event codes of the cache.
  enum EventCode : int {
    kEventDownloaded = 16,    // a downloaded file was put into place: its local path
    kEventUploaded = 18,      // an upload succeeded: filespace id followed by the path
    kEventCheckFailed = 51,   // with the ExSimpleSync
    kEventUploadFailed = 51,  // the service refused an upload: filespace id and path, with the failure
    kEventDownloadFailed = 53,
    kEventRuntimeError = 75,  // the upload list could not be read: its path and the failure
  };

  // Starts the worker. The handler and the client are not owned and must outlive the engine; `actions` must
  // not be null. A trailing "/" of the cache root is dropped.
  SimpleSync(NotifyHandler* notifyHandler, HVXClient::Client* client, std::shared_ptr<Common::Observer> observer,
             std::wstring dataFolder, std::wstring cacheRoot, Settings settings, std::unique_ptr<CacheActions> actions);
  // Stop, then waits for the worker to end.
  ~SimpleSync() override;
  SimpleSync(const SimpleSync&) = delete;
  SimpleSync& operator=(const SimpleSync&) = delete;

  std::wstring GetName() const override { return L"SimpleSync"; }
  std::wstring GetInformation() const override { return std::wstring(); }

  // --- Callers' threads. Keys are checked first (FileKey.h): a refused one throws ExSimpleSync(kBadKey)
  // before anything is queued. `lock` is a lock the caller holds on its own object, or null; it is released
  // while the request waits and taken again before the call returns. A request after Stop, or one that the
  // stop overtakes, throws Common::ExAbort; a failed request raises its failure.

  // The local path of the key (spelt as LocalPathOf spells it); the empty path names the filespace's own
  // folder. Touches no table.
  std::wstring GetMirrorPath(const std::wstring& filespaceId, const std::wstring& path) const;
  const std::wstring& GetCacheRoot() const { return m_cacheRoot; }
  // Creates the cache entry of a remote item (CreateMirrorStubReq::Kind) after dropping one trailing "/" of
  // the path; returns without waiting for the entry.
  void CreateMirrorStub(const std::wstring& filespaceId, const std::wstring& path, int kind,
                        std::unique_lock<std::mutex>* lock);
  // Lists a remote folder ("/" is appended to the path when it lacks one) into `result`.
  void Dir(const std::wstring& filespaceId, const std::wstring& folderPath, std::vector<DirEntry>& result,
           bool listingOnly, std::unique_lock<std::mutex>* lock);
  // Makes the cached file current, or with checkOnly finds out whether it is; the request's result. A file
  // whose upload is running answers false at once.
  bool MirrorFile(const std::wstring& filespaceId, const std::wstring& path, std::unique_lock<std::mutex>* lock,
                  bool checkOnly = true);
  // Whether uploads were running when the worker last saved the upload list. Any thread.
  bool IsUploading() const { return m_isUploading.load(); }
  // Queues the stop step once. Any thread.
  void Stop();
  // Passes an event to the notify handler with this engine as its source.
  void NotifyEvent(const CHVXReqLogEvent::Event& event);

  // --- Worker thread.

  // Where the actions' completions go (Common::CompletionToCallQueue and its observed form).
  Queue& GetQueue() { return m_queue; }
  HVXClient::Client* GetClient() const { return m_client; }
  const std::shared_ptr<Common::Observer>& GetObserver() const { return m_observer; }
  const Settings& GetSettings() const { return m_settings; }
  const std::wstring& GetTemporaryFolder() const { return m_temporaryFolder; }
  bool IsStopping() const { return m_stopping.load(); }
  // The local path of a key, spelt as the cache spells it: a name of the path that the cache holds only in
  // another case (the service compares names without case) takes the cache's spelling.
  std::wstring LocalPathOf(const FileKey& key) const;

  // File states: the state of a key or null; the state of a key, made when missing.
  std::shared_ptr<FileState> FindFileState(const FileKey& key) const;
  std::shared_ptr<FileState> TakeFileState(const FileKey& key);
  // Whether the key, or a key below it (a folder's contents), has a file state.
  bool HasFileStateAtOrBelow(const FileKey& key) const;
  // Forgets the state when it has no action and no pending upload.
  void ForgetIfIdle(const std::shared_ptr<FileState>& state);
  // Waiters of a state: each set is released whole and then emptied.
  void FailWaiters(FileState& state, const Common::Exception& failure);
  void CompleteMakeCurrentWaiters(FileState& state);
  void CompleteIsCurrentWaiters(FileState& state, bool value);
  // Make-current waiters complete, is-it-current waiters complete with true, then ForgetIfIdle.
  void CompleteAllWaitersAndForget(const std::shared_ptr<FileState>& state);
  void FailAllWaitersAndForget(const std::shared_ptr<FileState>& state, const Common::Exception& failure);

  // Pending listings: the listing of a folder key or null; made when missing.
  PendingListing* FindListing(const FileKey& folder);
  PendingListing& TakeListing(const FileKey& folder);
  // Gives every waiter of the folder's listing a copy of the entries (or the failure), releases them and
  // forgets the listing.
  void CompleteListing(const FileKey& folder, std::vector<DirEntry> entries);
  void FailListing(const FileKey& folder, const Common::Exception& failure);
  // Whether a listing waits for the service's answer: the cache folders' work steps aside for it, as it
  // would slow the reading of the answer the person waits for.
  bool IsListingWaiting() const { return !m_listings.empty(); }
  // Queues `call` once no listing waits any more (at once when none does, and at the stop).
  void PostWhenNoListingWaits(std::shared_ptr<Common::Call> call);

  // A call on the worker after `delayMs`; dropping the handle cancels it (TimerTable.h).
  TimerTable::Timer AddTimer(std::function<void()> call, std::int64_t delayMs);
  // The parallel-upload limit; the worker starts waiting uploads in order as slots free up.
  Common::ConcurrencyLimit& GetUploadLimit() { return m_uploadLimit; }

  // Temporary names; one counter, starting at 0 and counted up before each name, serves both kinds.
  // "~[" counter "].tmp", for an entry made in the folder of its final place.
  std::wstring NewCacheTemporaryName();
  // A path in the temporary folder for a file name: stem "[" counter "]" extension, the extension being
  // the text from the name's last "." on ("report.docx" -> "<temp>/report[3].docx").
  std::wstring NewTemporaryFolderPath(const std::wstring& fileName);

  // Makes room for an entry at a local path of the cache: true when the wanted kind is already there (a
  // folder when wantFolder, a file when wantFile; a symbolic link, fifo or device never counts). Anything
  // else standing there is moved into the temporary folder (a taken name tries the next), never deleted,
  // and the result is false; so is a missing path. When the parent is missing, the nearest existing
  // ancestor below the cache root is made room for as a folder. Failures throw Common::ExSystemError (a
  // file that cannot be moved, for example, with access denied).
  bool EnsureLocalEntry(const std::wstring& localPath, bool wantFolder, bool wantFile);

  // --- Request steps, run by the requests on the worker.
  void RunMirrorFile(const std::shared_ptr<MirrorFileReq>& request) override;
  void RunDir(const std::shared_ptr<DirReq>& request) override;
  void RunCreateMirrorStub(const std::shared_ptr<CreateMirrorStubReq>& request) override;

 private:
  class StopCall;
  class DirNotifyHandler final : public Common::DirectoryChanges::NotifyHandler {
   public:
    explicit DirNotifyHandler(Queue& queue) : m_queue(queue) {}
    void OnChanges() override { m_queue.Wake(); }

   private:
    Queue& m_queue;
  };

  using FileStateTable = std::map<FileKey, std::shared_ptr<FileState>, FileKeyLess>;

  // The worker.
  void Run() override;
  void Execute(const std::shared_ptr<ReqBase>& request, std::unique_lock<std::mutex>* lock);
  void StopStep();
  // Queues what waited for the listings when none waits any more, or at the stop.
  void PostAfterListings();
  void SetUpWatch();
  void HandleWatchChanges();
  std::optional<std::uint64_t> TimeToNextTimer();

  // The upload list and the clean-up.
  void LoadUploadList();
  void SaveUploadList();
  void CleanCache();
  void CleanFolder(const std::wstring& relativeFolder, const std::set<FileKey, FileKeyLess>& kept);
  void RemoveTemporaryFolder();
  void MoveAside(const std::wstring& localPath);

  // Constant after construction.
  NotifyHandler* const m_notifyHandler;
  HVXClient::Client* const m_client;
  const std::shared_ptr<Common::Observer> m_observer;
  const std::wstring m_dataFolder;
  const std::wstring m_cacheRoot;
  const Settings m_settings;
  const std::wstring m_temporaryFolder;
  const std::wstring m_uploadListPath;
  const std::wstring m_uploadListTemporaryPath;
  const std::unique_ptr<CacheActions> m_actions;

  // Own synchronization.
  Queue m_queue;
  DirNotifyHandler m_dirNotifyHandler{m_queue};
  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_stopping{false};  // written by the worker only
  std::atomic<bool> m_isUploading{false};

  // Worker thread only.
  FileStateTable m_fileStates;
  std::map<FileKey, PendingListing, FileKeyLess> m_listings;
  std::vector<std::shared_ptr<Common::Call>> m_afterListings;  // PostWhenNoListingWaits
  std::set<std::shared_ptr<FileState>> m_uploadList;
  bool m_uploadListDirty = false;  // the list file does not hold m_uploadList yet
  TimerTable m_timers;
  Common::ConcurrencyLimit m_uploadLimit;
  std::uint64_t m_temporaryNameCounter = 0;
  std::unique_ptr<Common::DirectoryChanges> m_watch;
};

}  // namespace SimpleSync
