#include "sync/simplesync/Listings.h"

#include <algorithm>
#include <set>

#include "common/CallQueue.h"
#include "common/File.h"
#include "common/FileList.h"
#include "common/FileUtils.h"
#include "common/PathCompare.h"
#include "common/Text.h"
#include "platform/SystemError.h"
#include "sync/simplesync/ActionSupport.h"
#include "sync/simplesync/SimpleSync.h"

namespace SimpleSync {
namespace {

using HVXClient::Records::DirEntry;

// The modification time of a placeholder: older than anything on the service.
const Common::DateTime kPlaceholderTime(Common::Date(1980, 1, 1), Common::Time(0, 0, 0, 0));

// Conflict names tried for a file moved aside: " (Sync Conflict)", then " (Sync Conflict 1)" and on.
constexpr int kConflictNames = 10;

// A name the service gave that names one entry of the folder and nothing else.
bool IsPlainName(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." &&
         name.find_first_of(std::wstring(L"/\0", 2)) == std::wstring::npos;
}

CHVXReqLogEvent::Event Warning(const std::wstring& path, const std::wstring& path2, const std::wstring& text) {
  return CHVXReqLogEvent::Event(1, CHVXReqLogEvent::Event::Warning, path, path2, text);
}

}  // namespace

bool HoldsCachedContent(const std::wstring& localPath) {
  try {
    Common::File file(localPath, Common::File::ReadAttributesAccess | Common::File::ShareRead |
                                     Common::File::ShareWrite | Common::File::ShareDelete);
    return file.GetSize() != 0 || file.GetModificationTime() != kPlaceholderTime;
  } catch (const std::exception&) {
    return false;
  }
}

// --- The listing.

ActionDir::ActionDir(SimpleSync& engine, IActionSupport& owner, FileKey folder, bool listingOnly)
    : Action(engine, engine.GetQueue()), m_owner(owner), m_folder(std::move(folder)), m_listingOnly(listingOnly) {}

ActionDir::~ActionDir() = default;

void ActionDir::Start() {
  PendingListing& listing = m_engine.TakeListing(m_folder);
  if (listing.action) {
    listing.action->Abort();
    listing.action.reset();
  }
  listing.action = shared_from_this();
  try {
    m_call = m_owner.GetService().List(m_folder.filespaceId, m_folder.path);
    m_call->Begin(Common::MakeCompletionToCallQueue(&m_engine.GetQueue(), shared_from_this(), &ActionDir::OnDirDone));
  } catch (const Common::Exception& e) {
    // The call never ends: nothing else will release the waiters.
    m_call.reset();
    m_engine.FailListing(m_folder, e);
  }
}

void ActionDir::Abort() {
  m_aborted = true;
  if (m_call) m_call->Abort();
}

void ActionDir::OnDirDone(const Common::Exception* failure) {
  std::unique_ptr<HVXSync::ServiceCall<CacheService::DirEntryList>> call = std::move(m_call);
  if (m_aborted) return;
  if (failure != nullptr) return m_engine.FailListing(m_folder, *failure);
  // The caller waits for the service's entries, not for the cache folder's: it gets them first, the last
  // of its waiters without a copy. The cache folder's work needs only the names, taken before.
  std::vector<DirEntry> entries = call->TakeResult().entries;
  call.reset();
  if (!m_listingOnly) TakeNames(entries);
  m_engine.CompleteListing(m_folder, std::move(entries));
  if (m_listingOnly) return;
  // The cache folder is this listing's from now on: a newer listing that completes meanwhile ends its work.
  m_owner.TakeOverMirroring(m_folder, shared_from_this());
  const std::int32_t delay = m_engine.GetSettings().listingMirrorDelay;
  if (delay <= 0) return StartMirroring();
  m_mirroringStart = m_engine.AddTimer([self = shared_from_this()] { self->StartMirroring(); }, delay);
}

void ActionDir::TakeNames(const std::vector<DirEntry>& entries) {
  m_listed.reserve(entries.size());
  for (const DirEntry& entry : entries) {
    if (IsPlainName(entry.entryName)) m_listed.push_back({entry.entryName, entry.type != DirEntry::kFile});
  }
}

void ActionDir::StartMirroring() {
  if (m_aborted || m_engine.IsStopping()) {
    m_owner.EndMirroring(m_folder, this);
    return;
  }
  m_localFolder = m_engine.LocalPathOf(m_folder);
  while (!m_localFolder.empty() && m_localFolder.back() == Common::kLocalSeparator) m_localFolder.pop_back();
  std::set<std::wstring, Common::PathLess> remoteNames;
  for (const Listed& entry : m_listed) remoteNames.insert(entry.name);
  try {
    for (Common::FileList list(m_localFolder); !list.IsEnd(); list.Next()) {
      const std::wstring& name = list.GetName();
      m_exactNames.insert(name);
      const auto [spelling, added] = m_spellings.emplace(name, name);
      // Of several spellings of one name, the first in code-unit order.
      if (!added && name < spelling->second) spelling->second = name;
      if (remoteNames.count(name) == 0) m_stale.push_back(name);
    }
  } catch (const std::exception&) {
    // No such folder yet: every name is taken as it is.
  }
  MirrorNextEntries();
}

ActionDir::Place ActionDir::PlaceOf(const std::wstring& name) {
  if (m_exactNames.count(name) == 0) {
    const auto [spelling, added] = m_spellings.emplace(name, name);
    if (added) {
      m_exactNames.insert(name);  // made under this name now
    }
    return {m_localFolder + Common::kLocalSeparator + spelling->second, added};
  }
  return {m_localFolder + Common::kLocalSeparator + name, false};
}

void ActionDir::MirrorNextEntries() {
  if (m_aborted || m_engine.IsStopping()) {
    m_owner.EndMirroring(m_folder, this);
    return;
  }
  if (m_engine.IsListingWaiting()) {
    m_engine.PostWhenNoListingWaits(Common::MakeMethodCall(shared_from_this(), &ActionDir::MirrorNextEntries));
    return;
  }
  const std::size_t total = m_listed.size() + m_stale.size();
  for (const std::size_t end = std::min(total, m_next + kEntriesPerTurn); m_next < end; ++m_next) {
    if (m_next >= m_listed.size()) {
      const std::wstring& name = m_stale[m_next - m_listed.size()];
      std::make_shared<ActionEntryHelper>(m_engine, m_owner)
          ->RemoveEntry(FileKey(m_folder.filespaceId, m_folder.path + name),
                        m_localFolder + Common::kLocalSeparator + name);
      continue;
    }
    const Listed& entry = m_listed[m_next];
    const FileKey child(m_folder.filespaceId, m_folder.path + entry.name);
    const auto helper = std::make_shared<ActionEntryHelper>(m_engine, m_owner);
    Place place = PlaceOf(entry.name);
    if (entry.folder) {
      helper->EnsureFolder(child, std::move(place.path), place.wasFree);
    } else {
      helper->EnsurePlaceholder(child, std::move(place.path), place.wasFree);
    }
  }
  if (m_next < total) {
    // The rest at the worker's next turn, after the calls that came meanwhile.
    m_engine.GetQueue().Post(Common::MakeMethodCall(shared_from_this(), &ActionDir::MirrorNextEntries));
    return;
  }
  m_owner.EndMirroring(m_folder, this);
  m_listed = {};
  m_stale = {};
  m_exactNames = {};
  m_spellings = {};
}

// --- Single entries.

ActionEntryHelper::ActionEntryHelper(SimpleSync& engine, IActionSupport& owner) : m_engine(engine), m_owner(owner) {}

void ActionEntryHelper::EnsureFolder(const FileKey& key, std::wstring localPath, bool wasFree) {
  m_owner.CancelEntryRetry(key);
  m_kind = kFolder;
  m_key = key;
  m_knownLocalPath = std::move(localPath);
  m_knownFree = wasFree && !m_knownLocalPath.empty();
  if (const std::shared_ptr<FileState> state = m_engine.FindFileState(key)) {
    if ((state->upload || state->pending) && !MoveEditsAside(*state)) {
      m_engine.NotifyEvent(Warning(m_engine.LocalPathOf(key), std::wstring(),
                                   L"The service now holds a folder where the cached file \"" +
                                       m_engine.LocalPathOf(key) +
                                       L"\" with changes not uploaded stands; the file could not be moved aside "
                                       L"and was kept."));
      return;
    }
    // A remote folder now stands where the file was.
    if (state->upload) {
      state->upload->Abort();
      state->upload.reset();
    }
    state->pending = false;
    m_engine.ForgetIfIdle(state);
  }
  Run();
}

void ActionEntryHelper::EnsurePlaceholder(const FileKey& key, std::wstring localPath, bool wasFree) {
  m_owner.CancelEntryRetry(key);
  m_kind = kPlaceholder;
  // A file with local changes is left alone.
  const std::shared_ptr<FileState> state = m_engine.FindFileState(key);
  if (state && (state->upload || state->pending)) return;
  m_key = key;
  m_knownLocalPath = std::move(localPath);
  m_knownFree = wasFree && !m_knownLocalPath.empty();
  Run();
}

void ActionEntryHelper::RemoveEntry(const FileKey& key, std::wstring localPath) {
  m_owner.CancelEntryRetry(key);
  m_kind = kRemoval;
  // Neither a file the cache works on nor a folder holding one.
  if (m_engine.HasFileStateAtOrBelow(key)) return;
  m_key = key;
  m_knownLocalPath = std::move(localPath);
  Run();
}

void ActionEntryHelper::Run() {
  m_owner.CancelEntryRetry(m_key);
  try {
    // A folder that vanished meanwhile starts the steps again; a few rounds are enough for any honest race.
    for (int round = 0;; ++round) {
      const bool unseen = round == 0 && m_knownFree;
      m_knownFree = false;
      try {
        const std::wstring local =
            round == 0 && !m_knownLocalPath.empty() ? std::move(m_knownLocalPath) : m_engine.LocalPathOf(m_key);
        m_knownLocalPath.clear();
        if (!unseen && m_engine.EnsureLocalEntry(local, m_kind == kFolder, m_kind == kPlaceholder)) return;
        if (m_kind == kPlaceholder) {
          MakePlaceholder(local);
        } else if (m_kind == kFolder && !Common::FileUtils::CreateDirectory(local) && unseen) {
          continue;  // something came at the path meanwhile: the next round looks at it
        }
        return;
      } catch (const Common::ExSystemError& e) {
        if (unseen && (e.IsAlreadyExists() || e.GetError() == Platform::kErrorPathNotFound)) continue;
        if (e.GetError() != Platform::kErrorPathNotFound || round >= 8) throw;
      }
    }
  } catch (const Common::ExSystemError& e) {
    if (!e.IsAccessDenied() && e.GetError() != Platform::kErrorAlreadyExists) return;
    m_owner.AddEntryRetry(m_key, shared_from_this());
    const std::weak_ptr<ActionEntryHelper> self = weak_from_this();
    m_retry = m_engine.AddTimer(
        [self] {
          if (const auto entry = self.lock()) entry->Run();
        },
        m_engine.GetSettings().entryRetryDelay);
  } catch (const std::exception&) {
  }
}

void ActionEntryHelper::MakePlaceholder(const std::wstring& localPath) {
  const std::wstring parentPath = Common::FileUtils::GetParentPath(m_key.path, L'/');
  // The placeholder's own folder, as its path spells it: the temporary file goes beside it.
  const std::wstring localFolder = Common::FileUtils::GetParentPath(localPath, Common::kLocalSeparator);
  FileKey temporaryKey;
  std::wstring temporary;
  // The folder is made only when the file cannot be: a listing's placeholders go into one folder.
  bool folderMade = false;
  for (;;) {
    const std::wstring name = m_engine.NewCacheTemporaryName();
    temporaryKey = FileKey(m_key.filespaceId, parentPath + L"/" + name);
    temporary = localFolder + Common::kLocalSeparator + name;
    try {
      // No one else knows the name: the open shares everything, which spares it the share locks' calls.
      Common::File file(temporary, Common::File::WriteAccess | Common::File::CreateNew | Common::File::ShareRead |
                                       Common::File::ShareWrite | Common::File::ShareDelete);
      try {
        file.SetModificationTime(kPlaceholderTime);
      } catch (const std::exception&) {
        Common::FileUtils::TryDeleteFile(temporary);
        throw;
      }
      break;
    } catch (const Common::ExSystemError& e) {
      if (e.GetError() == Platform::kErrorPathNotFound && !folderMade) {
        Common::FileUtils::CreateDirectory(localFolder);
        folderMade = true;
        continue;
      }
      if (!e.IsAlreadyExists()) throw;
    }
  }
  m_owner.NoteOwnWrite(RelativeLocalPath(temporaryKey));
  m_owner.NotePlacedCopy(RelativeLocalPath(m_key), kPlaceholderTime, 0);
  try {
    Common::FileUtils::MoveOwnNewFile(temporary, localPath);
  } catch (const std::exception&) {
    Common::FileUtils::TryDeleteFile(temporary);
    throw;
  }
}

bool ActionEntryHelper::MoveEditsAside(FileState& state) {
  const std::wstring local = m_engine.LocalPathOf(state.key);
  try {
    if (!Common::FileStatus(local).IsFile()) return true;
    for (int i = 0; i <= kConflictNames; ++i) {
      const std::wstring suffix =
          i == 0 ? std::wstring(L" (Sync Conflict)") : L" (Sync Conflict " + Common::ToWString(i) + L")";
      const FileKey conflictKey(state.key.filespaceId, state.key.path + suffix);
      if (m_engine.FindFileState(conflictKey)) continue;
      const std::wstring conflict = m_engine.LocalPathOf(conflictKey);
      try {
        Common::FileUtils::MoveFile(local, conflict, false, true);
      } catch (const Common::ExSystemError& e) {
        if (e.IsAlreadyExists()) continue;
        throw;
      }
      // Kept through clean-ups and restarts, and never replaced, until its changes reach the service.
      m_engine.TakeFileState(conflictKey)->pending = true;
      m_engine.NotifyEvent(Warning(local, conflict,
                                   L"The service now holds a folder where the cached file \"" + local +
                                       L"\" with changes not uploaded stood; the file was moved to \"" + conflict +
                                       L"\"."));
      return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

}  // namespace SimpleSync
