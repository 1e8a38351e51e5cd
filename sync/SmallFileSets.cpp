#include "sync/SmallFileSets.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include <minizip/unzip.h>

#include "common/FileUtils.h"
#include "common/PathCompare.h"
#include "common/Text.h"
#include "platform/NoLinksBelow.h"
#include "sync/FileInfo.h"
#include "sync/ListLinkEntry.h"
#include "sync/LocalContents.h"

namespace HVXSync::Impl2 {
namespace {

using Event = CHVXReqLogEvent::Event;

// Unpacking: the archive is opened in up to this many tries, this far apart; entries are read in pieces
// of kUnpackBuffer bytes, and a name longer than kEntryNameLimit bytes is no name that was asked for.
constexpr int kOpenTries = 10;
constexpr std::chrono::milliseconds kOpenPause(100);
constexpr unsigned kUnpackBuffer = 10240;
constexpr std::size_t kEntryNameLimit = 10240;

// Set numbers count on across all mirrors of the process, per direction; the first set is number 1.
std::atomic<int> g_uploadSets{0};
std::atomic<int> g_downloadSets{0};

std::wstring RelativeTo(const std::wstring& fullPath, std::wstring root) {
  while (!root.empty() && root.back() == L'/') root.pop_back();
  return fullPath.size() > root.size() + 1 ? fullPath.substr(root.size() + 1) : std::wstring(L"/");
}

// A name of the archive made of plain components: none is "." or "..".
bool HasOnlyPlainComponents(const std::string& name) {
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view component(name.data() + start, end - start);
    if (component == "." || component == "..") return false;
    start = end + 1;
  }
  return true;
}

std::shared_ptr<const Common::Exception> CloneOf(const Common::Exception& failure) {
  return std::shared_ptr<const Common::Exception>(failure.Clone());
}

}  // namespace

// --- entries and selection

void SmallFileEntry::ApplyEntry(ChangeData& change) const {
  change.state = ChangeData::kFinished;
  change.events.insert(change.events.end(), events.begin(), events.end());
}

SmallFileSet SelectSmallFiles(const std::vector<ChangeData*>& changes, int side, ChangeExecutor& executor) {
  SmallFileSet set;
  for (ChangeData* change : changes) {
    if (change->flags != kChangeCreated && change->flags != kChangeModified) continue;
    if (change->side != side || change->copy->IsDirectory() || change->inSmallFileSet) continue;
    if (change->copy->GetSize() >= kSmallFileSize) continue;
    // Run on its own, it waits for the upload of ours that may have made it.
    if (side == kLocalSide && executor.MayBeOwnUpload(*change)) continue;
    // An edit of the size synchronized may hold the contents synchronized: on its own, they decide first.
    if (side == kRemoteSide && change->flags == kChangeModified && !change->contentsDiffer &&
        change->copy->GetSize() == change->copy->GetOldSize()) {
      continue;
    }
    SmallFileEntry& entry = set[change];
    entry.localPath = executor.LocalPath(change->copy->GetPath());
    entry.remotePath = executor.RemotePath(change->copy->GetPath());
    entry.size = change->copy->GetSize();
    entry.modifyTime = change->copy->GetModifyTime();
    entry.remoteId = change->copy->GetRemoteId();
    entry.syncedSize = change->copy->GetOldSize();
    entry.syncedModifyTime = change->copy->GetOldModifyTime();
  }
  return set;
}

// --- unpacking

void UnpackSmallFiles(const std::wstring& zipPath, SmallFileSet& set, const std::function<bool()>& stop) {
  // The requested paths, in the form the archive names them.
  std::map<std::string, SmallFileEntry*> requested;
  for (auto& [change, entry] : set) requested.emplace(Common::ToUtf8(entry.remotePath), &entry);

  const std::string zipName = Common::ToUtf8(zipPath);
  unzFile archive = nullptr;
  for (int attempt = 0; attempt < kOpenTries && archive == nullptr; ++attempt) {
    archive = unzOpen64(zipName.c_str());
    if (archive == nullptr) std::this_thread::sleep_for(kOpenPause);
  }
  if (archive == nullptr) return;

  unz_global_info64 global{};
  if (unzGetGlobalInfo64(archive, &global) == UNZ_OK) {
    std::vector<char> name(kEntryNameLimit);
    std::vector<char> buffer(kUnpackBuffer);
    for (ZPOS64_T index = 0; index < global.number_entry && !stop(); ++index) {
      if (index > 0 && unzGoToNextFile(archive) != UNZ_OK) break;
      unz_file_info64 info{};
      if (unzGetCurrentFileInfo64(archive, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr,
                                  0) != UNZ_OK) {
        break;
      }
      if (info.size_filename >= name.size()) continue;
      const std::string entryName(name.data(), info.size_filename);
      const auto found = requested.find(entryName);
      // Refused: a name not asked for (which covers absolute and upward names of any kind), a name with
      // "." or ".." in it, and a second entry for a file already unpacked.
      if (found == requested.end() || !HasOnlyPlainComponents(entryName) || found->second->unpacked) continue;
      SmallFileEntry& entry = *found->second;

      bool whole = false;
      try {
        // The owner's alone, as a download's file is until it takes its name (ChangeExecutor::FinishDownload).
        Common::File out(entry.temporaryPath, Common::File::WriteAccess | Common::File::CreateAlways |
                                                  Common::File::ShareRead | Common::File::OwnerOnly);
        if (unzOpenCurrentFile(archive) != UNZ_OK) throw Common::ExFile(Common::ExFile::Open, entry.temporaryPath, 0);
        try {
          for (;;) {
            const int read = unzReadCurrentFile(archive, buffer.data(), kUnpackBuffer);
            if (read < 0) throw Common::ExFile(Common::ExFile::Read, entry.temporaryPath, 0);
            if (read == 0) break;
            out.Write(buffer.data(), static_cast<std::size_t>(read));
          }
        } catch (...) {
          unzCloseCurrentFile(archive);
          throw;
        }
        // The checksum is tested here, once the whole entry has been read.
        whole = unzCloseCurrentFile(archive) == UNZ_OK;
      } catch (const Common::Exception&) {
        whole = false;
      }
      if (whole) {
        entry.unpacked = true;
      } else {
        Common::FileUtils::TryDeleteFile(entry.temporaryPath);
      }
    }
  }
  unzClose(archive);
}

// --- the action

BatchAction::BatchAction(ChangeExecutor& executor, SmallFileSet set)
    : Common::ThreadOperation("hvx-small-files"),
      m_executor(executor),
      m_calls(executor.GetClient()),
      m_filespaceId(executor.GetSetup().filespaceId),
      m_set(std::move(set)) {
  MarkAllInSet();
}

BatchAction::~BatchAction() { Join(); }

void BatchAction::Abort() noexcept {
  Common::ThreadOperation::Abort();
  const std::lock_guard lock(m_runningLock);
  if (m_running != nullptr) m_running->Abort();
}

Common::Progress BatchAction::GetProgress() const {
  const std::lock_guard lock(m_runningLock);
  return m_call ? m_call->GetProgress() : Common::ThreadOperation::GetProgress();
}

std::wstring BatchAction::GetDescription() const {
  const std::lock_guard lock(m_runningLock);
  return m_call ? m_call->GetDescription() : std::wstring();
}

bool BatchAction::HasCall() const { return m_willCall || m_call != nullptr; }

void BatchAction::SetStateAll(int state) {
  for (auto& [change, entry] : m_set) change->state = state;
}

void BatchAction::MarkAllInSet() {
  for (auto& [change, entry] : m_set) change->inSmallFileSet = true;
}

void BatchAction::RunCall(Common::Operation& call) {
  {
    const std::lock_guard lock(m_runningLock);
    if (IsAbortRequested()) throw Common::ExAbort();
    m_running = &call;
  }
  try {
    Common::RunSync(call);
  } catch (...) {
    const std::lock_guard lock(m_runningLock);
    m_running = nullptr;
    throw;
  }
  const std::lock_guard lock(m_runningLock);
  m_running = nullptr;
}

void BatchAction::Fail(const Common::Exception& failure) { m_failure = CloneOf(failure); }

// --- upload

BatchUploadAction::BatchUploadAction(ChangeExecutor& executor, SmallFileSet set)
    : BatchAction(executor, std::move(set)) {
  std::vector<IServiceCalls::UploadRequest> requests;
  for (auto it = m_set.begin(); it != m_set.end();) {
    auto& [change, entry] = *it;
    try {
      entry.file = std::make_shared<Common::File>(entry.localPath, Common::File::ReadAccess | Common::File::ShareRead |
                                                                       executor.GetUploadShareFlags(entry.localPath));
      if (!IsAsObserved(LocalItemLook::Of(*entry.file), *change->copy)) {
        entry.file.reset();
        executor.RefreshChange(*change);
        executor.MakePending(*change);
        it = m_set.erase(it);
        continue;
      }
    } catch (const Common::Exception&) {
      it = m_set.erase(it);  // locked or gone: it runs on its own
      continue;
    }
    change->state = ChangeData::kRunning;
    ++it;
  }
  // The call is made once the service's side of the files has been looked at, on the action's thread.
  m_willCall = !m_set.empty();
}

BatchUploadAction::~BatchUploadAction() { Join(); }

void BatchUploadAction::ReleaseFiles() {
  for (auto& [change, entry] : m_set) entry.file.reset();
}

void BatchUploadAction::LeaveOutChangedThere() {
  std::map<std::wstring, std::vector<SmallFileEntry*>> byFolder;
  for (auto& [change, entry] : m_set) {
    const std::size_t slash = entry.remotePath.rfind(L'/');
    byFolder[slash == 0 || slash == std::wstring::npos ? std::wstring(L"/") : entry.remotePath.substr(0, slash)]
        .push_back(&entry);
  }
  for (const auto& [folder, entries] : byFolder) {
    if (IsAbortRequested()) throw Common::ExAbort();
    LeaveOutChangedIn(folder, entries);
  }
}

void BatchUploadAction::LeaveOutChangedIn(const std::wstring& folder, const std::vector<SmallFileEntry*>& entries) {
  std::map<std::wstring, const HVXClient::Records::DirEntry*, Common::PathLess> listed;
  std::shared_ptr<ServiceCall<HVXClient::Records::DirEntryList>> listing;
  try {
    listing = m_calls.ListEntry(m_filespaceId, folder);
    RunCall(*listing);
    for (const auto& found : listing->GetResult().entries) {
      listed.emplace(Common::FileUtils::GetFileName(found.entryName, L'/'), &found);
    }
  } catch (const Common::ExAbort&) {
    throw;
  } catch (const std::exception&) {
    // Not known what the service holds there: each file goes on its own, with its own check.
    for (SmallFileEntry* entry : entries) entry->file.reset();
    return;
  }
  for (SmallFileEntry* entry : entries) {
    const auto found = listed.find(Common::FileUtils::GetFileName(entry->remotePath, L'/'));
    if (found == listed.end()) continue;  // nothing there to replace
    const HVXClient::Records::DirEntry& there = *found->second;
    if (there.type == HVXClient::Records::DirEntry::kFile) {
      const RemoteFileInfo service = RemoteFileInfo::FromDirEntry(there, std::wstring());
      if (service.size == entry->syncedSize && service.mtime == entry->syncedModifyTime) continue;
    }
    // Changed there since the last synchronization (or a folder stands there): not replaced by the set.
    entry->file.reset();
  }
}

void BatchUploadAction::Run() {
  if (!m_willCall) return;
  std::vector<IServiceCalls::UploadRequest> requests;
  try {
    LeaveOutChangedThere();
    for (auto& [change, entry] : m_set) {
      if (!entry.file) continue;
      // Each file is read whole before the call, as one state of it: one written meanwhile stays out, and
      // goes once it has been quiet.
      std::optional<WholeContents> contents;
      try {
        contents = ReadWholeContents(*entry.file);
      } catch (const ExChangedWhileRead&) {
        entry.changedWhileRead = true;
        entry.file.reset();
        continue;
      }
      entry.file.reset();
      if (static_cast<std::int64_t>(contents->bytes.size()) != entry.size) {
        entry.changedWhileRead = true;
        continue;
      }
      entry.readChangeTime = contents->opened.Stamp().changeTime;
      entry.digest = contents->digest;
      requests.push_back({m_filespaceId,
                          entry.remotePath,
                          std::make_shared<BytesBody>(std::move(contents->bytes)),
                          entry.modifyTime,
                          {}});
      entry.sent = true;
    }
    if (requests.empty()) return;
    auto call = m_calls.UploadFiles(requests);
    const std::lock_guard lock(m_runningLock);
    m_call = std::move(call);
  } catch (const Common::ExAbort& e) {
    Fail(e);
    ReleaseFiles();
    m_cancelled = true;
    return;
  } catch (const std::exception&) {
    // Not logged in, or a file could not be read: nothing was sent, every file runs on its own.
    for (auto& [change, entry] : m_set) entry.sent = false;
    ReleaseFiles();
    return;
  }
  try {
    RunCall(*m_call);
  } catch (const Common::ExAbort& e) {
    Fail(e);
    ReleaseFiles();
    m_cancelled = true;
    return;
  } catch (const Common::Exception& e) {
    Fail(e);
    ReleaseFiles();
    RecoverIds();
    return;
  }
  ReleaseFiles();
  const auto& call = static_cast<const ServiceCall<std::vector<HVXClient::Records::CreatedEntry>>&>(*m_call);
  for (const HVXClient::Records::CreatedEntry& stored : call.GetResult()) {
    for (auto& [change, entry] : m_set) {
      if (entry.entryId.empty() && entry.remotePath == stored.path) {
        entry.entryId = stored.entryId;
        break;
      }
    }
  }
}

void BatchUploadAction::RecoverIds() {
  for (auto& [change, entry] : m_set) {
    if (IsAbortRequested()) return;
    if (!entry.sent) continue;
    try {
      const auto listing = m_calls.ListEntry(m_filespaceId, entry.remotePath);
      RunCall(*listing);
      const auto& entries = listing->GetResult().entries;
      if (entries.size() != 1 || entries.front().type != HVXClient::Records::DirEntry::kFile) continue;
      // Only the file as it was sent is this upload: an older file at the path is not.
      const RemoteFileInfo found = RemoteFileInfo::FromDirEntry(entries.front(), std::wstring());
      if (Common::PathEqual()(Common::FileUtils::GetFileName(entries.front().entryName, L'/'),
                              Common::FileUtils::GetFileName(entry.remotePath, L'/')) &&
          found.size == entry.size && found.mtime == entry.modifyTime) {
        entry.entryId = entries.front().entryId;
      }
    } catch (const Common::Exception& e) {
      // The service is out of reach: the rest cannot be looked up either.
      const ServiceFailure why = ServiceFailure::Of(e);
      if (why.Is(ServiceFailureKind::kUnreachable) || why.Is(ServiceFailureKind::kTransient)) return;
      // Nothing there, or no answer for this one: it is sent again on its own.
    }
  }
}

// --- download

BatchDownloadAction::BatchDownloadAction(ChangeExecutor& executor, SmallFileSet set, std::shared_ptr<Common::File> zip,
                                         std::wstring zipPath)
    : BatchAction(executor, std::move(set)),
      m_zip(std::make_shared<ReleasableFileWriter>(std::move(zip))),
      m_zipPath(zipPath) {
  std::vector<std::wstring> paths;
  for (auto it = m_set.begin(); it != m_set.end();) {
    auto& [change, entry] = *it;
    entry.downloadCheck = DownloadCheck::Take(entry.localPath, *change->copy, executor);
    if (entry.downloadCheck.atCheck && !change->NeedsDownloadOver(entry.downloadCheck.atCheck->Record())) {
      it = m_set.erase(it);  // it runs on its own and finds nothing to do
      continue;
    }
    if (entry.downloadCheck.atCheck &&
        entry.downloadCheck.LeavesAlone(*entry.downloadCheck.atCheck, executor.LocalQuiet())) {
      // A program may be writing the local file still: the download waits.
      change->offeredAgain = true;
      change->state = ChangeData::kFinished;
      it = m_set.erase(it);
      continue;
    }
    change->state = ChangeData::kRunning;
    paths.push_back(entry.remotePath);
    ++it;
  }
  if (paths.empty()) return;
  try {
    m_call = m_calls.DownloadFiles(m_filespaceId, paths, m_zip);
  } catch (const std::exception&) {
    SetStateAll(ChangeData::kPending);
    m_set.clear();
  }
}

BatchDownloadAction::~BatchDownloadAction() {
  Join();
  m_zip->Release();
  Common::FileUtils::TryDeleteFile(m_zipPath);
}

void BatchDownloadAction::Run() {
  if (m_call) {
    try {
      RunCall(*m_call);
    } catch (const Common::Exception& e) {
      Fail(e);
      m_zip->Release();
      return;
    }
  }
  m_zip->Release();
  // The files unpacked lie in the work folder below the mirror's: made through no link, as the worker's.
  const Platform::ScopedNoLinksBelow noLinks(m_executor.GetSetup().localRoot);
  UnpackSmallFiles(m_zipPath, m_set, [this] { return IsAbortRequested(); });
  Common::FileUtils::TryDeleteFile(m_zipPath);
}

// --- the running operation of a set

BatchOperation::BatchOperation(ChangeExecutor& executor) : ChangeExecOperation(executor), m_executor(executor) {}

void BatchOperation::OnExecuted(const std::shared_ptr<const Common::Exception>&) {
  // The action never fails; what it did is in its set. An abort of a finished action changes nothing.
  auto* action = dynamic_cast<BatchAction*>(operation.get());
  if (action == nullptr) return;
  if (successEvent.m_code == kResultDownload) {
    FinishDownloadSet(*action);
  } else {
    FinishUploadSet(*action);
  }
  m_executor.Unregister(*this);
}

void BatchOperation::FinishUploadSet(BatchAction& action) {
  if (action.GetFailure()) m_executor.SendEvent(Event(kEventUploadSetFailed, action.GetFailure()));
  if (action.WasCancelled()) {
    action.SetStateAll(ChangeData::kCancelled);
    return;
  }
  for (auto& [change, entry] : action.GetSet()) {
    if (entry.changedWhileRead) {
      // Its newer observation queues it again once it has been quiet.
      change->state = ChangeData::kFinished;
      continue;
    }
    if (entry.entryId.empty()) {
      m_executor.MakePending(*change);  // not stored, or not known to be: it goes on its own
      continue;
    }
    m_executor.AddDoneBytes(change->copy->GetSize());
    change->copy->SetEntryId(entry.entryId);
    const auto* local = dynamic_cast<const ListLinkEntry<LocalFileInfo>*>(change->copy.get());
    if (local != nullptr && entry.digest) {
      LocalFileInfo state = local->Current();
      state.changeTime = entry.readChangeTime;
      change->contentsRead = ChangeData::ContentsRead{std::move(state), *entry.digest};
    }
    entry.ApplyEntry(*change);
  }
}

void BatchOperation::FinishDownloadSet(BatchAction& action) {
  if (action.GetFailure()) {
    m_executor.SendEvent(Event(kEventDownloadSetFailed, action.GetFailure()));
    for (auto& [change, entry] : action.GetSet()) m_executor.MakePending(*change);
    return;
  }
  for (auto& [change, entry] : action.GetSet()) {
    if (!entry.unpacked || !Common::File::Exists(entry.temporaryPath)) {
      m_executor.MakePending(*change);  // missing from the archive, or not unpacked whole
      continue;
    }
    try {
      PlacedDownload placed = m_executor.FinishDownload(entry.localPath, entry.temporaryPath, entry.modifyTime,
                                                        entry.remoteId, entry.downloadCheck);
      change->contentsRead = ChangeData::ContentsRead{placed.made, placed.digest};
      change->madeHere = std::move(placed.made);
      m_executor.AddDoneBytes(change->copy->GetSize());
      entry.ApplyEntry(*change);
    } catch (const ExLocalFileBusy&) {
      // A program may be writing the local file still: the download comes again later.
      change->offeredAgain = true;
      change->state = ChangeData::kFinished;
    } catch (const std::exception&) {
      m_executor.MakePending(*change);
    }
    Common::FileUtils::TryDeleteFile(entry.temporaryPath);
  }
}

// --- building and starting sets

namespace {

bool IsUsable(const SmallFileSet& set, const ChangePriorityList& list, ChangeExecutor& executor) {
  return set.size() > kSmallFileSetMinimum && list.GetKind() == kFileTransfer && executor.HasFreeSlot();
}

// Starts the set's operation (sending `startEvent` first); the action's changes go back to pending when no
// slot is left for it.
void StartSet(ChangeExecutor& executor, const std::shared_ptr<BatchAction>& action, int direction,
              const std::wstring& description, std::int64_t total, Event success, Event error, int startEvent) {
  auto operation = std::make_shared<BatchOperation>(executor);
  if (!action->HasCall() || !executor.Reserve(operation)) {
    action->SetStateAll(ChangeData::kPending);
    return;
  }
  operation->AddTransferItem({direction, executor.GetSetup().localRoot, description, total});
  operation->SetOperation(action, std::move(success), std::move(error));
  operation->asynchronous = true;
  executor.AddRunning(operation);
  executor.SendEvent(Event(startEvent, Event::Information));
  executor.StartOperation(operation);
}

void MakeUploadSet(ChangeExecutor& executor, const ChangePriorityList& list, const std::vector<ChangeData*>& changes) {
  SmallFileSet set = SelectSmallFiles(changes, kRemoteSide, executor);
  if (!IsUsable(set, list, executor)) return;
  std::int64_t total = 0;
  for (auto& [change, entry] : set) {
    entry.AddEntryEvent(Event(kEventUploadStart, RelativeTo(entry.remotePath, executor.GetSetup().remoteRoot)));
    entry.AddEntryEvent(Event(kResultUpload, entry.localPath), entry.size);
    total += entry.size;
  }
  auto action = std::make_shared<BatchUploadAction>(executor, std::move(set));
  StartSet(executor, action, TransferItem::kUpload, L"Upload set of small files #" + std::to_wstring(++g_uploadSets),
           total, Event(kResultUpload, Event::Information), Event(kEventUploadFailed, Event::Error),
           kEventUploadSetStarted);
}

void MakeDownloadSet(ChangeExecutor& executor, const ChangePriorityList& list,
                     const std::vector<ChangeData*>& changes) {
  const std::wstring zipPath = executor.NewTemporaryPath();
  SmallFileSet set = SelectSmallFiles(changes, kLocalSide, executor);
  if (!IsUsable(set, list, executor)) return;
  std::shared_ptr<Common::File> zip;
  try {
    // The archive holds the files' contents: the owner's alone, as they are until each takes its name.
    zip = std::make_shared<Common::File>(zipPath, Common::File::WriteAccess | Common::File::CreateNew |
                                                      Common::File::ShareRead | Common::File::OwnerOnly);
  } catch (const Common::Exception&) {
    return;  // its files run on their own
  }
  std::int64_t total = 0;
  for (auto& [change, entry] : set) {
    const std::wstring relative = RelativeTo(entry.localPath, executor.GetSetup().localRoot);
    entry.AddEntryEvent(Event(kEventDownloadStart, relative));
    entry.AddEntryEvent(Event(kResultDownload, relative), entry.size);
    entry.temporaryPath = executor.NewTemporaryPath();
    total += entry.size;
  }
  auto action = std::make_shared<BatchDownloadAction>(executor, std::move(set), std::move(zip), zipPath);
  StartSet(executor, action, TransferItem::kDownload,
           L"Download set of small files #" + std::to_wstring(++g_downloadSets), total,
           Event(kResultDownload, Event::Information), Event(kEventDownloadFailed, Event::Error),
           kEventDownloadSetStarted);
}

}  // namespace

void StartSmallFileSets(ChangeExecutor& executor, ChangePriorityList& list) {
  if (list.GetKind() != kFileTransfer) return;
  std::vector<ChangeData*> changes;
  list.TakePending(changes);
  MakeUploadSet(executor, list, changes);
  MakeDownloadSet(executor, list, changes);
}

}  // namespace HVXSync::Impl2
