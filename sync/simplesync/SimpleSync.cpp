#include "sync/simplesync/SimpleSync.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <stdexcept>

#include "common/File.h"
#include "common/FileList.h"
#include "common/FileUtils.h"
#include "common/PathCompare.h"
#include "common/Text.h"
#include "platform/Clock.h"
#include "platform/FileSync.h"
#include "platform/FileSystem.h"
#include "platform/SystemError.h"
#include "sync/simplesync/UploadListFile.h"

namespace SimpleSync {
namespace {

// What the watch of the cache root reports: file names, sizes, last writes and creations.
constexpr DWORD kWatchFilter = 0x1 | 0x8 | 0x10 | 0x40;

// Ends waiting callers' requests on stop.
const Common::ExAbort kAbort;

// Releases the caller's lock while a request waits, and takes it again.
class LockRelease {
 public:
  explicit LockRelease(std::unique_lock<std::mutex>* lock)
      : m_lock(lock != nullptr && lock->owns_lock() ? lock : nullptr) {
    if (m_lock != nullptr) m_lock->unlock();
  }
  ~LockRelease() {
    if (m_lock != nullptr) m_lock->lock();
  }
  LockRelease(const LockRelease&) = delete;
  LockRelease& operator=(const LockRelease&) = delete;

 private:
  std::unique_lock<std::mutex>* const m_lock;
};

std::wstring WithoutTrailingSeparators(std::wstring path) {
  while (path.size() > 1 && path.back() == Common::kLocalSeparator) path.pop_back();
  return path;
}

// The key's local path with each name below the filespace's folder spelt as the cache holds it: the name
// itself when it is there, else the first (in code-unit order) of the names that differ from it only in
// case. From the first name the cache holds in no spelling on, the key's names are taken as they are.
std::wstring CachedSpelling(const std::wstring& cacheRoot, const FileKey& key) {
  const std::wstring plain = LocalPath(cacheRoot, key);
  try {
    std::wstring resolved = JoinLocalPath(cacheRoot, key.filespaceId);
    std::size_t start = 0;
    bool missing = false;
    while (start < key.path.size()) {
      std::size_t end = key.path.find(L'/', start);
      if (end == std::wstring::npos) end = key.path.size();
      const std::wstring name = key.path.substr(start, end - start);
      start = end + 1;
      if (name.empty()) continue;
      const std::wstring exact = resolved + L'/' + name;
      if (!missing) {
        const Common::FileStatus status(exact);
        if (!status.exists && status.determined) {
          std::wstring variant;
          for (Common::FileList list(resolved); !list.IsEnd(); list.Next()) {
            if (Common::PathEqual()(list.GetName(), name) && (variant.empty() || list.GetName() < variant)) {
              variant = list.GetName();
            }
          }
          if (!variant.empty()) {
            resolved += L'/' + variant;
            continue;
          }
        }
        missing = !status.exists;
      }
      resolved = exact;
    }
    if (!key.path.empty() && key.path.back() == L'/') resolved += L'/';
    return resolved;
  } catch (const std::exception&) {
    return plain;
  }
}

}  // namespace

// The stop step, queued by Stop. It holds the engine by a plain pointer: the destructor queues it too, and
// the engine outlives its worker, which runs or drops it.
class SimpleSync::StopCall final : public Common::Call {
 public:
  explicit StopCall(SimpleSync& engine) : m_engine(engine) {}
  void Execute() override { m_engine.StopStep(); }

 private:
  SimpleSync& m_engine;
};

SimpleSync::SimpleSync(NotifyHandler* notifyHandler, HVXClient::Client* client,
                       std::shared_ptr<Common::Observer> observer, std::wstring dataFolder, std::wstring cacheRoot,
                       Settings settings, std::unique_ptr<CacheActions> actions)
    : m_notifyHandler(notifyHandler),
      m_client(client),
      m_observer(std::move(observer)),
      m_dataFolder(WithoutTrailingSeparators(std::move(dataFolder))),
      m_cacheRoot(WithoutTrailingSeparators(std::move(cacheRoot))),
      m_settings(settings),
      m_temporaryFolder(JoinLocalPath(m_dataFolder, L"temp")),
      m_uploadListPath(JoinLocalPath(m_dataFolder, L"uploadlist")),
      m_uploadListTemporaryPath(JoinLocalPath(m_dataFolder, L"uploadlist.tmp")),
      m_actions(std::move(actions)),
      m_uploadLimit(settings.maxParallelUploads) {
  if (!m_actions) throw std::invalid_argument("SimpleSync needs its actions");
  Start("simplesync");
}

SimpleSync::~SimpleSync() {
  Stop();
  JoinThread();
}

// --- Callers' threads.

std::wstring SimpleSync::GetMirrorPath(const std::wstring& filespaceId, const std::wstring& path) const {
  CheckPlace(filespaceId, path);
  return CachedSpelling(m_cacheRoot, FileKey(filespaceId, path));
}

std::wstring SimpleSync::LocalPathOf(const FileKey& key) const { return CachedSpelling(m_cacheRoot, key); }

void SimpleSync::CreateMirrorStub(const std::wstring& filespaceId, const std::wstring& path, int kind,
                                  std::unique_lock<std::mutex>* lock) {
  std::wstring entryPath = path;
  if (!entryPath.empty() && entryPath.back() == L'/') entryPath.pop_back();
  CheckKey(filespaceId, entryPath);
  Execute(std::make_shared<CreateMirrorStubReq>(*this, FileKey(filespaceId, entryPath), kind), lock);
}

void SimpleSync::Dir(const std::wstring& filespaceId, const std::wstring& folderPath, std::vector<DirEntry>& result,
                     bool listingOnly, std::unique_lock<std::mutex>* lock) {
  CheckKey(filespaceId, folderPath);
  std::wstring folder = folderPath;
  if (folder.back() != L'/') folder += L'/';
  Execute(std::make_shared<DirReq>(*this, FileKey(filespaceId, folder), &result, listingOnly), lock);
}

bool SimpleSync::MirrorFile(const std::wstring& filespaceId, const std::wstring& path,
                            std::unique_lock<std::mutex>* lock, bool checkOnly) {
  CheckKey(filespaceId, path);
  const auto request = std::make_shared<MirrorFileReq>(*this, FileKey(filespaceId, path), checkOnly);
  Execute(request, lock);
  return request->GetResult();
}

void SimpleSync::Execute(const std::shared_ptr<ReqBase>& request, std::unique_lock<std::mutex>* lock) {
  if (m_stopRequested.load() || m_stopping.load()) throw Common::ExAbort();
  // Once the worker has ended, the queue destroys the call at once, which fails the request: the wait
  // below always ends.
  m_queue.Post(std::make_shared<ReqCall>(request));
  {
    const LockRelease release(lock);
    request->Wait();
  }
  request->RaiseFailure();
}

void SimpleSync::Stop() {
  if (m_stopRequested.exchange(true)) return;
  m_queue.Post(std::make_shared<StopCall>(*this));
}

void SimpleSync::NotifyEvent(const CHVXReqLogEvent::Event& event) {
  if (m_notifyHandler != nullptr) m_notifyHandler->OnEvent(*this, event);
}

// --- The worker.

void SimpleSync::Run() {
  const Platform::ThreadRole::Scope worker(m_queue.Worker());
  LoadUploadList();
  CleanCache();
  RemoveTemporaryFolder();
  for (;;) {
    if (!m_stopping) SaveUploadList();
    if (!m_watch && !m_stopping) SetUpWatch();
    m_queue.Wait(TimeToNextTimer());
    if (m_watch) HandleWatchChanges();
    std::deque<std::shared_ptr<Common::Call>> calls = m_queue.TakeAll();
    while (!calls.empty()) {
      const std::shared_ptr<Common::Call> call = std::move(calls.front());
      calls.pop_front();
      call->Execute();
    }
    m_timers.RunDue();
    while (m_uploadLimit.HasFreeSlot() && m_uploadLimit.PopAndRun()) {
    }
    if (m_stopping) {
      m_watch.reset();
      if (m_queue.CountLiveActions() == 0) break;
    }
  }
  // Requests that passed Execute's check while the stop ran, and any posted from now on, fail with
  // Common::ExAbort instead of waiting for a worker that is gone.
  m_queue.Close();
  RemoveTemporaryFolder();
}

std::optional<std::uint64_t> SimpleSync::TimeToNextTimer() {
  const std::optional<std::uint64_t> due = m_timers.EarliestDue();
  if (!due) return std::nullopt;
  const std::uint64_t now = Platform::GetTickCount64();
  return *due > now ? *due - now : 0;
}

void SimpleSync::SetUpWatch() {
  try {
    Common::FileUtils::CreateDirectory(m_cacheRoot);
    m_watch = std::make_unique<Common::DirectoryChanges>(m_cacheRoot, &m_dirNotifyHandler, true, kWatchFilter, true);
  } catch (const Common::Exception&) {
    // Tried again in the next cycle.
  }
}

void SimpleSync::HandleWatchChanges() {
  std::vector<Common::DirectoryChanges::Notification> records;
  try {
    m_watch->GetChanges(records);
  } catch (const Common::ExChangesTrackingFailed&) {
    // Set up again in the next cycle; changes made meanwhile are not seen.
    m_watch.reset();
  }
  if (!records.empty()) m_actions->HandleChanges(*this, records);
}

void SimpleSync::StopStep() {
  if (m_stopping) return;
  m_stopping = true;
  // Uploads still running stay listed for the next start.
  SaveUploadList();
  std::vector<std::shared_ptr<FileState>> states;
  for (const auto& entry : m_fileStates) states.push_back(entry.second);
  for (const std::shared_ptr<FileState>& state : states) {
    for (const std::shared_ptr<Action>* action : {&state->check, &state->download, &state->upload}) {
      if (*action) (*action)->Abort();
    }
    FailWaiters(*state, kAbort);
  }
  std::map<FileKey, PendingListing, FileKeyLess> listings;
  listings.swap(m_listings);
  for (auto& [folder, listing] : listings) {
    if (listing.action) listing.action->Abort();
    for (const std::shared_ptr<DirReq>& waiter : listing.waiters) waiter->Fail(kAbort);
  }
  // What waited for the listings ends now, seeing the stop.
  PostAfterListings();
  CleanCache();
  for (const std::shared_ptr<FileState>& state : states) {
    state->check.reset();
    state->download.reset();
    state->upload.reset();
  }
  m_fileStates.clear();
  m_timers.Clear();
  m_uploadLimit.Clear();
}

// --- Requests.

void SimpleSync::RunMirrorFile(const std::shared_ptr<MirrorFileReq>& request) {
  if (m_stopping) return request->Fail(kAbort);
  const std::shared_ptr<FileState> state = TakeFileState(request->GetKey());
  // A file whose upload runs is newer here than on the service.
  if (state->upload) return request->Complete();
  (request->IsCheckOnly() ? state->isCurrentWaiters : state->makeCurrentWaiters).push_back(request);
  m_actions->StartCheck(*this, state, request->IsCheckOnly());
}

void SimpleSync::RunDir(const std::shared_ptr<DirReq>& request) {
  if (m_stopping) return request->Fail(kAbort);
  TakeListing(request->GetKey()).waiters.push_back(request);
  m_actions->StartListing(*this, request->GetKey(), request->IsListingOnly());
}

void SimpleSync::RunCreateMirrorStub(const std::shared_ptr<CreateMirrorStubReq>& request) {
  if (m_stopping) return request->Fail(kAbort);
  if (request->GetKind() == CreateMirrorStubReq::kPlaceholderFile) {
    m_actions->EnsurePlaceholder(*this, request->GetKey());
  } else if (request->GetKind() == CreateMirrorStubReq::kFolder) {
    m_actions->EnsureFolder(*this, request->GetKey());
  }
  request->Complete();
}

// --- Tables.

std::shared_ptr<FileState> SimpleSync::FindFileState(const FileKey& key) const {
  const auto it = m_fileStates.find(key);
  return it == m_fileStates.end() ? nullptr : it->second;
}

std::shared_ptr<FileState> SimpleSync::TakeFileState(const FileKey& key) {
  std::shared_ptr<FileState>& state = m_fileStates[key];
  if (!state) state = std::make_shared<FileState>(key);
  return state;
}

bool SimpleSync::HasFileStateAtOrBelow(const FileKey& key) const {
  for (const auto& [stateKey, state] : m_fileStates) {
    if (stateKey.filespaceId == key.filespaceId &&
        (IsSameKey(stateKey, key) || Common::FileUtils::IsSameOrSubPath(key.path, stateKey.path, L'/'))) {
      return true;
    }
  }
  return false;
}

void SimpleSync::ForgetIfIdle(const std::shared_ptr<FileState>& state) {
  if (!state->IsIdle()) return;
  const auto it = m_fileStates.find(state->key);
  if (it != m_fileStates.end() && it->second == state) m_fileStates.erase(it);
}

void SimpleSync::FailWaiters(FileState& state, const Common::Exception& failure) {
  for (auto* waiters : {&state.makeCurrentWaiters, &state.isCurrentWaiters}) {
    for (const std::shared_ptr<MirrorFileReq>& waiter : std::exchange(*waiters, {})) waiter->Fail(failure);
  }
}

void SimpleSync::CompleteMakeCurrentWaiters(FileState& state) {
  for (const std::shared_ptr<MirrorFileReq>& waiter : std::exchange(state.makeCurrentWaiters, {})) {
    waiter->Complete();
  }
}

void SimpleSync::CompleteIsCurrentWaiters(FileState& state, bool value) {
  for (const std::shared_ptr<MirrorFileReq>& waiter : std::exchange(state.isCurrentWaiters, {})) {
    waiter->SetResult(value);
    waiter->Complete();
  }
}

void SimpleSync::CompleteAllWaitersAndForget(const std::shared_ptr<FileState>& state) {
  CompleteMakeCurrentWaiters(*state);
  CompleteIsCurrentWaiters(*state, true);
  ForgetIfIdle(state);
}

void SimpleSync::FailAllWaitersAndForget(const std::shared_ptr<FileState>& state, const Common::Exception& failure) {
  FailWaiters(*state, failure);
  ForgetIfIdle(state);
}

PendingListing* SimpleSync::FindListing(const FileKey& folder) {
  const auto it = m_listings.find(folder);
  return it == m_listings.end() ? nullptr : &it->second;
}

PendingListing& SimpleSync::TakeListing(const FileKey& folder) { return m_listings[folder]; }

void SimpleSync::CompleteListing(const FileKey& folder, std::vector<DirEntry> entries) {
  const auto it = m_listings.find(folder);
  if (it == m_listings.end()) return;
  const PendingListing listing = std::move(it->second);
  m_listings.erase(it);
  for (std::size_t i = 0; i < listing.waiters.size(); ++i) {
    const std::shared_ptr<DirReq>& waiter = listing.waiters[i];
    // A large folder's listing is copied only for the waiters before the last.
    waiter->SetResult(i + 1 == listing.waiters.size() ? std::move(entries) : entries);
    waiter->Complete();
  }
  PostAfterListings();
}

void SimpleSync::FailListing(const FileKey& folder, const Common::Exception& failure) {
  const auto it = m_listings.find(folder);
  if (it == m_listings.end()) return;
  const PendingListing listing = std::move(it->second);
  m_listings.erase(it);
  for (const std::shared_ptr<DirReq>& waiter : listing.waiters) waiter->Fail(failure);
  PostAfterListings();
}

void SimpleSync::PostWhenNoListingWaits(std::shared_ptr<Common::Call> call) {
  m_afterListings.push_back(std::move(call));
  PostAfterListings();
}

void SimpleSync::PostAfterListings() {
  if (IsListingWaiting() && !m_stopping) return;
  std::vector<std::shared_ptr<Common::Call>> calls;
  calls.swap(m_afterListings);
  for (std::shared_ptr<Common::Call>& call : calls) m_queue.Post(std::move(call));
}

TimerTable::Timer SimpleSync::AddTimer(std::function<void()> call, std::int64_t delayMs) {
  return m_timers.Add(std::move(call), delayMs);
}

// --- Temporary names and room for entries.

std::wstring SimpleSync::NewCacheTemporaryName() {
  return L"~[" + Common::ToWString(++m_temporaryNameCounter) + L"].tmp";
}

std::wstring SimpleSync::NewTemporaryFolderPath(const std::wstring& fileName) {
  const std::size_t dot = fileName.rfind(L'.');
  const std::wstring stem = dot == std::wstring::npos ? fileName : fileName.substr(0, dot);
  const std::wstring extension = dot == std::wstring::npos ? std::wstring() : fileName.substr(dot);
  return JoinLocalPath(m_temporaryFolder, stem + L"[" + Common::ToWString(++m_temporaryNameCounter) + L"]" + extension);
}

bool SimpleSync::EnsureLocalEntry(const std::wstring& localPath, bool wantFolder, bool wantFile) {
  try {
    const Common::FileStatus status(localPath);
    if (status.exists) {
      const bool ordinary =
          (status.attributes & (Platform::kFileAttributeReparsePoint | Platform::kFileAttributeDevice)) == 0;
      if (ordinary && (status.IsDirectory() ? wantFolder : wantFile)) return true;
      MoveAside(localPath);
      return false;
    }
    if (!status.determined) {
      // Something in the way of a parent folder (a file standing where the folder belongs) goes too.
      const std::wstring parent = Common::FileUtils::GetParentPath(localPath);
      if (Common::FileUtils::IsSameOrSubPath(m_cacheRoot, parent, Common::kLocalSeparator) &&
          !Common::PathEqual()(parent, m_cacheRoot)) {
        EnsureLocalEntry(parent, true, false);
      }
    }
    return false;
  } catch (const Common::ExSystemError& e) {
    if (e.GetError() == Platform::kErrorFileNotFound) return false;
    throw;
  }
}

void SimpleSync::MoveAside(const std::wstring& localPath) {
  Common::FileUtils::CreateDirectory(m_temporaryFolder);
  const std::wstring name = Common::FileUtils::GetFileName(localPath);
  for (;;) {
    try {
      Common::FileUtils::MoveFile(localPath, NewTemporaryFolderPath(name), false, true);
      return;
    } catch (const Common::ExSystemError& e) {
      if (!e.IsAlreadyExists()) throw;
    }
  }
}

// --- The upload list and the clean-up.

void SimpleSync::LoadUploadList() {
  std::unique_ptr<Common::File> file;
  try {
    file = std::make_unique<Common::File>(m_uploadListPath, Common::File::ReadAccess | Common::File::ShareRead);
  } catch (const std::exception& e) {
    const auto* systemError = dynamic_cast<const Common::ExSystemError*>(&e);
    if (systemError == nullptr || !systemError->IsNotFound()) {
      NotifyEvent(CHVXReqLogEvent::Event(kEventRuntimeError, m_uploadListPath, Common::CloneException(e)));
    }
  }
  if (!file) {
    // A save that was interrupted between writing the new list and moving it into place.
    try {
      Common::FileUtils::MoveFile(m_uploadListTemporaryPath, m_uploadListPath, false, false);
      file = std::make_unique<Common::File>(m_uploadListPath, Common::File::ReadAccess | Common::File::ShareRead);
    } catch (const std::exception&) {
      return;
    }
  }
  UploadListEntries entries;
  try {
    entries = ReadUploadList(*file, m_uploadListPath);
  } catch (const std::exception& e) {
    // Refused whole, and nothing else of the engine touched.
    NotifyEvent(CHVXReqLogEvent::Event(kEventRuntimeError, m_uploadListPath, Common::CloneException(e)));
    return;
  }
  file.reset();
  // An entry that names no place in the cache is left out alone: the others still hold unfinished edits.
  for (const FileKey& key : entries.refused) {
    NotifyEvent(
        CHVXReqLogEvent::Event(kEventRuntimeError, m_uploadListPath,
                               std::make_shared<ExSimpleSync>(ExSimpleSync::kBadKey, key.filespaceId, key.path)));
  }
  for (const FileKey& key : entries.keys) m_uploadList.insert(TakeFileState(key));
  const std::vector<std::shared_ptr<FileState>> listed(m_uploadList.begin(), m_uploadList.end());
  for (const std::shared_ptr<FileState>& state : listed) m_actions->StartListedUpload(*this, state);
}

void SimpleSync::SaveUploadList() {
  bool changed = m_uploadListDirty;
  bool uploading = false;
  for (const auto& [key, state] : m_fileStates) {
    uploading = uploading || state->upload;
    if (state->upload || state->pending) {
      changed = m_uploadList.insert(state).second || changed;
    } else {
      changed = m_uploadList.erase(state) > 0 || changed;
    }
  }
  for (auto it = m_uploadList.begin(); it != m_uploadList.end();) {
    if ((*it)->upload || (*it)->pending) {
      ++it;
    } else {
      it = m_uploadList.erase(it);
      changed = true;
    }
  }
  m_isUploading = uploading;
  if (!changed) return;

  // Until the file holds the set, every save tries again, changed or not.
  m_uploadListDirty = true;
  Common::FileUtils::TryDeleteFile(m_uploadListTemporaryPath);
  if (m_uploadList.empty()) {
    Common::FileUtils::TryDeleteFile(m_uploadListPath);
    m_uploadListDirty = Common::FileUtils::Exists(m_uploadListPath, false);
    return;
  }
  std::vector<FileKey> keys;
  for (const std::shared_ptr<FileState>& state : m_uploadList) keys.push_back(state->key);
  std::sort(keys.begin(), keys.end(), FileKeyLess());
  try {
    {
      Common::File file(m_uploadListTemporaryPath,
                        Common::File::WriteAccess | Common::File::CreateAlways | Common::File::ShareRead);
      const std::string bytes = EncodeUploadList(keys);
      file.Write(bytes.data(), bytes.size());
    }
    // Without this a crash soon after the move can leave an empty list on ext4 and others (the rename may
    // reach the disk before the data), and the next start would clean away the files it named.
    if (const DWORD error = Platform::FlushFileToDisk(m_uploadListTemporaryPath); error != 0) {
      throw Common::ExFile(Common::ExFile::Write, m_uploadListTemporaryPath, error);
    }
  } catch (const std::exception&) {
    return;
  }
  try {
    Common::FileUtils::MoveFile(m_uploadListTemporaryPath, m_uploadListPath, true, true);
    m_uploadListDirty = false;
  } catch (const std::exception&) {
  }
}

void SimpleSync::CleanCache() {
  // Files whose uploads have not finished stay: those with an upload or a refused upload, and every file
  // of the upload list, whatever became of its upload since.
  std::set<FileKey, FileKeyLess> kept;
  for (const auto& [key, state] : m_fileStates) {
    if (state->upload || state->pending) kept.insert(key);
  }
  for (const std::shared_ptr<FileState>& state : m_uploadList) kept.insert(state->key);
  try {
    CleanFolder(std::wstring(), kept);
  } catch (const std::exception&) {
  }
}

void SimpleSync::CleanFolder(const std::wstring& relativeFolder, const std::set<FileKey, FileKeyLess>& kept) {
  for (Common::FileList list(JoinLocalPath(m_cacheRoot, relativeFolder)); !list.IsEnd(); list.Next()) {
    const std::wstring relativePath = JoinLocalPath(relativeFolder, list.GetName());
    const std::wstring localPath = JoinLocalPath(m_cacheRoot, relativePath);
    const DWORD attributes = list.GetAttributes();
    // A symbolic link is removed itself, never followed.
    if ((attributes & Platform::kFileAttributeDirectory) != 0 &&
        (attributes & Platform::kFileAttributeReparsePoint) == 0) {
      CleanFolder(relativePath, kept);
      try {
        Common::FileUtils::RemoveDirectory(localPath);
      } catch (const std::exception&) {
      }
      continue;
    }
    const std::optional<FileKey> key = KeyFromRelativeLocalPath(relativePath);
    if (!key || kept.count(*key) == 0) Common::FileUtils::TryDeleteFile(localPath);
  }
}

void SimpleSync::RemoveTemporaryFolder() { Common::FileUtils::TryRemoveTree(m_temporaryFolder, true); }

}  // namespace SimpleSync
