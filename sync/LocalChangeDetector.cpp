#include "sync/LocalChangeDetector.h"

#include <map>
#include <utility>
#include <vector>

#include "common/FileUtils.h"
#include "common/NtfsId.h"
#include "common/PathCompare.h"
#include "common/Text.h"
#include "platform/DirectoryWatch.h"
#include "sync/LocalDirScanner.h"

namespace HVXSync {
namespace {

using Notification = Common::DirectoryChanges::Notification;
constexpr wchar_t kSeparator = Common::kLocalSeparator;

// What the watcher reports: names, attributes, size, last write and creation; not last access.
constexpr DWORD kWatchFilter = 0x5F;

// Trouble in this many passes in a row, each time with a new watcher, and the tree is scanned instead.
constexpr int kWatchersBeforeScanning = 3;

// Replaces `from` by `to` when the path is `from` or lies below it. True when it did.
bool RewritePath(std::wstring& path, const std::wstring& to, const std::wstring& from) {
  if (from.empty() || path.size() < from.size() || path.compare(0, from.size(), from) != 0) return false;
  if (path.size() > from.size() && path[from.size()] != kSeparator) return false;
  path.replace(0, from.size(), to);
  return true;
}

}  // namespace

// The entries a pass reads, each folder once: for the names the pass's records name, or whole when a new
// folder's subtree is walked.
class LocalChangeDetector::PassReader {
 public:
  // The kept spelling of a name (null when none is left) and the spellings left out beside it.
  struct Group {
    const LocalFileInfo* kept = nullptr;
    std::vector<LocalFolderReader::Left> left;
  };

  explicit PassReader(LocalFolderReader& reader) : m_reader(reader) {}

  // The names a pass will look up, so their folders are read once for all of them.
  void Want(const std::wstring& fullPath) {
    m_wanted[Common::FileUtils::GetParentPath(fullPath, kSeparator)].insert(
        Common::FileUtils::GetFileName(fullPath, kSeparator));
  }

  // Throws Common::ExFileList when the folder cannot be read.
  Group Find(const std::wstring& fullPath) {
    const std::wstring folder = Common::FileUtils::GetParentPath(fullPath, kSeparator);
    const std::wstring name = Common::FileUtils::GetFileName(fullPath, kSeparator);
    LocalFolderReader::Names& wanted = m_wanted[folder];
    auto cached = m_folders.find(folder);
    if (cached == m_folders.end() || (!cached->second.complete && wanted.count(name) == 0)) {
      wanted.insert(name);
      cached = m_folders.insert_or_assign(folder, Folder(false, m_reader.Read(folder, &wanted))).first;
    }
    // A pass names each of a folder's entries in turn: looked up by name, not by a walk of the folder.
    const Folder& found = cached->second;
    Group group;
    if (const auto kept = found.keptByName.find(name); kept != found.keptByName.end()) {
      group.kept = &found.entries.kept[kept->second];
    }
    for (auto [left, end] = found.leftByName.equal_range(name); left != end; ++left) {
      group.left.push_back(found.entries.left[left->second]);
    }
    return group;
  }

  // Every entry of the folder. Throws Common::ExFileList when it cannot be read.
  const LocalFolderReader::Entries& Children(const std::wstring& folder) {
    auto cached = m_folders.find(folder);
    if (cached == m_folders.end() || !cached->second.complete) {
      cached = m_folders.insert_or_assign(folder, Folder(true, m_reader.Read(folder))).first;
    }
    return cached->second.entries;
  }

 private:
  struct Folder {
    Folder(bool complete, LocalFolderReader::Entries read) : complete(complete), entries(std::move(read)) {
      // The last of several spellings of one name is the one kept, as the folder's order has it.
      for (std::size_t i = 0; i < entries.kept.size(); ++i) {
        keptByName.insert_or_assign(Common::FileUtils::GetFileName(entries.kept[i].path, kSeparator), i);
      }
      for (std::size_t i = 0; i < entries.left.size(); ++i) {
        leftByName.emplace(Common::FileUtils::GetFileName(entries.left[i].path, kSeparator), i);
      }
    }

    bool complete;
    LocalFolderReader::Entries entries;
    // Positions in `entries` by file name, in any spelling; the spellings left out in the folder's order.
    std::map<std::wstring, std::size_t, Common::PathLess> keptByName;
    std::multimap<std::wstring, std::size_t, Common::PathLess> leftByName;
  };

  LocalFolderReader& m_reader;
  std::map<std::wstring, LocalFolderReader::Names> m_wanted;
  // Entries are not moved while the pass uses them: a folder is read again only for a name it lacks, and
  // a group's kept entry is used before the next lookup.
  std::map<std::wstring, Folder> m_folders;
};

LocalChangeDetector::LocalChangeDetector(SyncListUpdater<LocalFileInfo>& list, IListConstructor<LocalFileInfo>* filter,
                                         std::wstring root, std::shared_ptr<const ICanceler> canceler,
                                         std::shared_ptr<Common::ILogText> changeLog, unsigned interval,
                                         Common::LogReceiver& log, Options options)
    : ChangeDetector(std::move(canceler), interval, log),
      m_list(list),
      m_filter(filter),
      m_root(root),
      m_changeLog(std::move(changeLog)),
      m_log(log),
      m_scanInterval(interval),
      m_watchRetryInterval(options.watchRetryInterval),
      m_unwatchedNames(std::move(options.unwatchedNames)),
      m_ownWarnings(options.warnings == nullptr ? std::make_unique<LeftOutWarnings>(log) : nullptr),
      m_warnings(options.warnings != nullptr ? options.warnings : m_ownWarnings.get()),
      m_knownItems(list, root),
      m_reader(root, &m_knownItems),
      m_rootGuard(std::move(root)),
      m_handler(std::move(options.onWatcherNotified)) {
  m_reader.ReadRootDevice();
  std::wstring failure;
  m_watcher = Watch(failure);
  if (!m_watcher) {
    // The preparation has just scanned the tree; the first pass scans again, for what changed meanwhile
    // (or reports a folder that is gone).
    m_scanning = true;
    m_nextWatchTry = Clock::now() + m_watchRetryInterval;
    if (!m_rootGuard.Check()) {
      m_warnedScanning = true;
      Warn(failure);
    }
  }
}

LocalChangeDetector::~LocalChangeDetector() {
  Join();
  m_watcher.reset();
}

void LocalChangeDetector::Warn(const std::wstring& text) {
  m_log.Receive(CHVXReqLogEvent::Event(1, CHVXReqLogEvent::Event::Warning, m_root, std::wstring(), text));
}

bool LocalChangeDetector::IsRootLost() {
  if (m_rootLost) return true;
  const std::optional<ExLocalFolderLost> lost = m_rootGuard.Check();
  if (!lost) return false;
  m_rootLost = true;
  m_watcher.reset();
  m_log.Receive(LocalRootGuard::LostEvent(*lost));
  return true;
}

std::unique_ptr<Common::DirectoryChanges> LocalChangeDetector::Watch(std::wstring& failure) {
  const std::wstring scanned = ScannedInstead();
  std::unique_ptr<Common::DirectoryChanges> watcher;
  try {
    watcher =
        std::make_unique<Common::DirectoryChanges>(m_root, &m_handler, true, kWatchFilter, true, m_unwatchedNames);
  } catch (const Common::ExDirectoryChanges& e) {
    failure = e.GetError() == Platform::kErrorWatchLimit
                  ? LimitWarning()
                  : L"\"" + m_root + L"\" cannot be watched for changes (" + Common::FromUtf8(e.what()) + L", error " +
                        std::to_wstring(e.GetError()) + L")" + scanned;
    return nullptr;
  } catch (const std::exception& e) {
    failure = L"\"" + m_root + L"\" cannot be watched for changes (" + Common::FromUtf8(e.what()) + L")" + scanned;
    return nullptr;
  }
  // What the new watcher saw while it started comes before the scan that follows it, which finds it all.
  // A watch limit that refused a folder already is a tree this watcher cannot cover.
  std::vector<Notification> started;
  try {
    watcher->GetChanges(started);
  } catch (const Common::ExChangesTrackingFailed&) {
    failure = L"Watching \"" + m_root + L"\" for changes fails at once" + scanned;
    return nullptr;
  }
  for (const Notification& record : started) {
    if (record.action == Notification::Failure && record.error == Platform::kErrorWatchLimit) {
      failure = LimitWarning();
      return nullptr;
    }
  }
  if (m_changeLog) watcher->SetLog(m_changeLog);
  return watcher;
}

bool LocalChangeDetector::ListKnownItems::IsKnown(const LocalFileInfo& entry) const {
  LocalFileInfo relative = entry;
  relative.MakeRelative(m_root);
  return m_list.IsKnown(relative);
}

std::optional<std::wstring> LocalChangeDetector::ListKnownItems::KnownPathOf(const Common::NtfsId& id) const {
  const std::optional<std::wstring> path = m_list.CurrentPathOf(id);
  if (!path) return std::nullopt;
  return FullLocalPath(m_root, *path);
}

std::wstring LocalChangeDetector::ScannedInstead() const {
  const auto ms = m_scanInterval.count();
  const std::wstring every = ms == 1000       ? L"second"
                             : ms % 1000 == 0 ? std::to_wstring(ms / 1000) + L" seconds"
                                              : std::to_wstring(ms) + L" milliseconds";
  return L"; it is scanned for changes every " + every + L" instead.";
}

std::wstring LocalChangeDetector::LimitWarning() const {
  return L"\"" + m_root +
         L"\" holds more folders than the system lets one user watch (the inotify watch limit, which the system "
         L"setting fs.inotify.max_user_watches raises)" +
         ScannedInstead();
}

void LocalChangeDetector::FallBack(const std::wstring& warning) {
  HVX_LOCK_HELD(DetectionLock());
  m_watcher.reset();
  if (!m_warnedScanning) Warn(warning);
  m_warnedScanning = true;
  m_scanning = true;
  m_recovering = false;
  m_failingWatchers = 0;
  m_nextWatchTry = Clock::now() + m_watchRetryInterval;
  Scan();
}

void LocalChangeDetector::ScanningPass() {
  HVX_LOCK_HELD(DetectionLock());
  if (IsRootLost()) return;
  const Clock::time_point now = Clock::now();
  if (now >= m_nextWatchTry) {
    // Once per retry interval at most: a watcher that fails at once is not made again and again.
    m_nextWatchTry = now + m_watchRetryInterval;
    std::wstring failure;
    m_watcher = Watch(failure);
    if (m_watcher) {
      m_scanning = false;
      m_warnedScanning = false;
    }
  }
  Scan();
}

void LocalChangeDetector::Scan() {
  HVX_LOCK_HELD(DetectionLock());
  const Common::DateTime scanTime = Common::DateTime::UniversalNow();
  std::vector<LocalFileInfo> records;
  try {
    LocalDirScanner scanner(GetCanceler(), m_filter, m_root, &m_log, m_warnings, &m_knownItems);
    scanner.Scan(records);
  } catch (const std::exception&) {
    // The folder is missing or unreadable: nothing is known, so nothing is marked deleted. The next pass
    // looks again.
    IsRootLost();
    return;
  }
  // A stopped walk holds only part of the tree, and so does a walk of a folder that went while it ran;
  // the rest would look deleted.
  if (IsCanceled() || IsRootLost()) return;
  m_reader.ReadRootDevice();
  m_list.Update(records, scanTime);
}

void LocalChangeDetector::Recover(const std::wstring& reason) {
  HVX_LOCK_HELD(DetectionLock());
  if (!m_recovering) Warn(reason);
  m_recovering = true;
  m_watcher.reset();
  // Whatever now stands at a vanished folder's path is not the mirror's tree: scanned, it would make every
  // item look deleted.
  if (IsRootLost()) return;
  std::wstring failure;
  // The new watcher first: what changes from here on it reports, what changed before the scan finds.
  if (++m_failingWatchers < kWatchersBeforeScanning) m_watcher = Watch(failure);
  if (!m_watcher) {
    FallBack(failure.empty() ? L"Watching \"" + m_root + L"\" for changes keeps failing" + ScannedInstead() : failure);
    return;
  }
  Scan();
}

bool LocalChangeDetector::DetectOnce() {
  const std::lock_guard detection(DetectionLock());
  if (m_rootLost) return true;
  if (m_scanning) {
    ScanningPass();
    return true;
  }
  std::vector<Notification> records;
  bool watchFailed = false;
  try {
    m_watcher->GetChanges(records);
  } catch (const Common::ExChangesTrackingFailed&) {
    watchFailed = true;
  }
  // Records of a folder deleted with all it held, or of one another folder replaced, are no deletions.
  if ((watchFailed || !records.empty()) && IsRootLost()) return true;
  RewriteRenamedPaths(records);
  // The other names of files follow the batch's renames before any record is handled, as the records'
  // paths do: an other name taken up when its synchronized name goes is read where it stands now. Read at
  // the path it had before its folder moved (the engine sets a folder aside, or carries out another member's
  // move, just after a deletion in it), it was found nowhere, and the file never went up again.
  for (const Notification& record : records) {
    if (record.action == Notification::Renamed && !record.oldPath.empty()) {
      m_warnings->FollowMove(m_root + kSeparator + record.oldPath, m_root + kSeparator + record.path);
    }
  }

  PassReader reader(m_reader);
  for (const Notification& record : records) {
    if (record.action == Notification::Failure) continue;
    reader.Want(m_root + kSeparator + record.path);
  }
  bool lost = false;
  bool limitReached = false;
  if (!records.empty()) {
    m_lastVanished.swap(m_vanished);
    m_vanished.clear();
  }
  for (const Notification& record : records) {
    if (IsCanceled()) return true;
    if (record.action == Notification::Failure) {
      lost = true;
      limitReached = limitReached || record.error == Platform::kErrorWatchLimit;
      continue;
    }
    Dispatch(record, reader);
  }
  // Other names of a file that a download replaced: each holds a file of its own now.
  for (const std::wstring& freed : m_warnings->TakeFreedNames()) {
    try {
      ProcessChange(freed.substr(m_root.size() + 1), false, false, reader);
    } catch (const std::exception&) {
      // Gone meanwhile, or cannot be read: nothing to add.
    }
  }

  if (limitReached) {
    FallBack(LimitWarning());
  } else if (watchFailed) {
    Recover(L"Watching \"" + m_root + L"\" for changes failed; it is watched anew and scanned again.");
  } else if (lost) {
    Recover(L"Changes in \"" + m_root +
            L"\" were missed (too many at once, or a folder could not be watched); it is scanned again.");
  } else {
    m_recovering = false;
    m_failingWatchers = 0;
  }
  return true;
}

void LocalChangeDetector::ReadAgainBelow(const std::wstring& path) {
  const std::lock_guard detection(DetectionLock());
  if (m_rootLost) return;
  PassReader reader(m_reader);
  try {
    AddAgainBelow(m_root + kSeparator + path, reader);
  } catch (const std::exception&) {
    // Gone meanwhile, or cannot be read: what the watcher tells of it later is all there is.
  }
}

void LocalChangeDetector::AddAgainBelow(const std::wstring& folder, PassReader& reader) {
  HVX_LOCK_HELD(DetectionLock());
  // Copied so that reading a subfolder cannot move them.
  const std::vector<LocalFileInfo> children = reader.Children(folder).kept;
  for (const LocalFileInfo& child : children) {
    if (IsCanceled()) return;
    const std::optional<std::wstring> listed =
        child.localId.IsNull() ? std::nullopt : m_list.CurrentPathOf(child.localId);
    if (!listed) {
      Add(child, true, false, reader);
      continue;
    }
    if (child.isDirectory) {
      AddAgainBelow(child.path, reader);
      continue;
    }
    // A file the list holds: a record of its change made before the move reached its old path and found
    // nothing there, and the list kept what it last knew of it. Its size and time as read now go to the
    // list where the list holds it (below a folder whose rename is not carried out yet, at the old path).
    LocalFileInfo observed = child;
    observed.path = FullLocalPath(m_root, *listed);
    observed.MakeRelative(m_root);
    m_list.UpdateItem(observed, false);
  }
}

void LocalChangeDetector::RewriteRenamedPaths(std::vector<Notification>& records) {
  for (std::size_t r = records.size(); r-- > 1;) {
    if (records[r].action != Notification::Renamed) continue;
    const std::wstring to = records[r].path;
    const std::wstring from = records[r].oldPath;
    for (std::size_t i = 0; i < r; ++i) {
      Notification& record = records[i];
      const std::wstring before = record.path;
      const bool moved = RewritePath(record.path, to, from);
      RewritePath(record.oldPath, to, from);
      if (moved && record.action == Notification::Removed) record.oldPath = before;
    }
  }
}

void LocalChangeDetector::Dispatch(const Notification& record, PassReader& reader) {
  HVX_LOCK_HELD(DetectionLock());
  try {
    switch (record.action) {
      case Notification::Added:
        if (!ProcessChange(record.path, true, true, reader)) m_vanished[record.path] = {true, true};
        break;
      case Notification::Removed: ProcessRemoved(record, reader); break;
      case Notification::Modified:
        if (!ProcessChange(record.path, false, true, reader)) m_vanished.try_emplace(record.path, Reread{false, true});
        break;
      case Notification::Renamed: {
        // Brought in and renamed with a pass between the two records: the earlier pass found nothing to
        // read, so the renamed folder's tree is new to the list.
        const auto added = m_lastVanished.find(record.oldPath);
        if (added != m_lastVanished.end() && added->second.added) {
          if (!ProcessChange(record.path, true, true, reader)) m_vanished[record.path] = {true, true};
        } else if (!ProcessChange(record.path, !ListFollowsFolder(record, reader), false, reader)) {
          m_vanished.try_emplace(record.path, Reread{false, false});
        }
        if (!record.oldPath.empty()) {
          ProcessLeftPath(record.oldPath, reader);
          ReadVanishedAgain(record, reader);
        }
        break;
      }
      default: break;
    }
  } catch (const std::exception&) {
    // The entry vanished or cannot be read: the record tells nothing more.
  }
}

void LocalChangeDetector::ReadVanishedAgain(const Notification& rename, PassReader& reader) {
  HVX_LOCK_HELD(DetectionLock());
  // The engine moves a folder itself (to follow another member's move, or to set it aside), and a record of
  // a change below it made just before the move may reach the pass after the move and before the watcher's
  // rename record, in a pass of its own: read at its old path, it found nothing. The list then moves what it
  // last knew of the items below the folder, and no later record reads the changed one: an edit (or a file
  // saved through a temporary name, or a new one) stayed here for good. The rename's own path was read by
  // the rename record.
  // The paths below the old path, all beginning with it and a separator, stand together in the map.
  const std::wstring below = rename.oldPath + kSeparator;
  for (auto vanished = m_lastVanished.lower_bound(below);
       vanished != m_lastVanished.end() && vanished->first.starts_with(below); ++vanished) {
    if (IsCanceled()) return;
    const Reread& reread = vanished->second;
    const std::wstring moved = rename.path + vanished->first.substr(rename.oldPath.size());
    try {
      if (!ProcessChange(moved, reread.added, reread.touchStale, reader)) m_vanished.try_emplace(moved, reread);
    } catch (const std::exception&) {
      // Cannot be read: what the watcher tells of it later is all there is.
    }
  }
}

bool LocalChangeDetector::ListFollowsFolder(const Notification& record, PassReader& reader) {
  HVX_LOCK_HELD(DetectionLock());
  const PassReader::Group group = reader.Find(m_root + kSeparator + record.path);
  if (group.kept == nullptr || !group.kept->isDirectory || group.kept->localId.IsNull()) return true;
  // The list moves what lies below a folder it holds. A folder it holds no more (its records went with a
  // deletion the folder outlived, as it held new files, before it was moved aside) has its items still
  // listed at their old paths: they follow only when the folder is walked.
  return m_list.CurrentPathOf(group.kept->localId).has_value();
}

bool LocalChangeDetector::ProcessChange(const std::wstring& path, bool recurse, bool touchStale, PassReader& reader) {
  HVX_LOCK_HELD(DetectionLock());
  // Below a folder left out for its name: out with it (the folder was warned of).
  const std::size_t slash = path.rfind(kSeparator);
  if (slash != std::wstring::npos && FindNameFault(std::wstring_view(path).substr(0, slash)) != NameFault::kNone) {
    return true;
  }
  const PassReader::Group group = reader.Find(m_root + kSeparator + path);
  DropLeft(group.left);
  if (group.kept == nullptr) return false;
  Add(*group.kept, recurse, touchStale, reader);
  return true;
}

void LocalChangeDetector::ProcessRemoved(const Notification& record, PassReader& reader) {
  HVX_LOCK_HELD(DetectionLock());
  m_list.MarkDeleted(kSeparator + record.path);
  if (!record.oldPath.empty()) m_list.MarkDeleted(kSeparator + record.oldPath);
  // A spelling left out beside the removed one takes its place; so does the same name made again.
  ProcessChange(record.path, true, false, reader);
  ReadOtherNames(record.path, reader);
  if (!record.oldPath.empty()) ReadOtherNames(record.oldPath, reader);
}

void LocalChangeDetector::ProcessLeftPath(const std::wstring& path, PassReader& reader) {
  HVX_LOCK_HELD(DetectionLock());
  // The renamed item was followed to its new name by its id; an item the list still holds at the old name
  // under another id than the item standing there now was not found there nor here (the new name was taken
  // by another item, or the item went, before the records were read). With nothing at the old name the
  // list's entry stays: a later record may still show the item under a name this one did not read.
  const PassReader::Group group = reader.Find(m_root + kSeparator + path);
  if (group.kept == nullptr || group.kept->localId.IsNull()) return;
  m_list.MarkLeftBehind(kSeparator + path, group.kept->localId, group.kept->isDirectory);
  // An item the list does not hold, kept there now: a spelling left out beside the old name takes its
  // place, as when the item is removed. Left out still, it never went up, though nothing held the name
  // any more. (An item the list holds that moved there has its own record.)
  if (!m_list.CurrentPathOf(group.kept->localId)) ProcessChange(path, true, false, reader);
}

void LocalChangeDetector::ReadOtherNames(const std::wstring& removed, PassReader& reader) {
  HVX_LOCK_HELD(DetectionLock());
  for (const std::wstring& other : m_warnings->TakeOtherNames(m_root + kSeparator + removed)) {
    try {
      ProcessChange(other.substr(m_root.size() + 1), false, false, reader);
    } catch (const std::exception&) {
      // Gone too, or cannot be read: nothing to take the place.
    }
  }
}

std::optional<LocalFileInfo> LocalChangeDetector::NameKept(const LocalFileInfo& entry) {
  HVX_LOCK_HELD(DetectionLock());
  if (entry.isDirectory || entry.localId.IsNull()) return std::nullopt;
  const std::optional<std::wstring> kept = m_knownItems.KnownPathOf(entry.localId);
  if (!kept || *kept == entry.path) return std::nullopt;
  // Still the file's name, or was the file moved from there to this one?
  std::optional<LocalFileInfo> there = LocalFileInfo::TryFromPath(*kept);
  if (!there || there->isDirectory || there->localId != entry.localId) return std::nullopt;
  return there;
}

void LocalChangeDetector::Add(const LocalFileInfo& entry, bool recurse, bool touchStale, PassReader& reader) {
  HVX_LOCK_HELD(DetectionLock());
  if (m_filter != nullptr && !m_filter->Accept(entry, m_root)) return;
  LocalFileInfo relative = entry;
  relative.MakeRelative(m_root);
  if (std::optional<LocalFileInfo> kept = NameKept(entry)) {
    m_warnings->Warn({entry.path, kept->path, NameFault::kNone, entry.localId, true});
    // What the list held at this name is no longer there: the name now stands for the file kept.
    m_list.MarkDeleted(relative.path);
    // The file may have changed through this name, which only the name kept brings to the list.
    kept->MakeRelative(m_root);
    m_list.UpdateItem(*kept, touchStale);
    return;
  }
  m_list.UpdateItem(relative, touchStale);
  if (!recurse || !entry.isDirectory) return;
  // Copied so that reading a subfolder cannot move them.
  const LocalFolderReader::Entries children = reader.Children(entry.path);
  DropLeft(children.left);
  for (const LocalFileInfo& child : children.kept) {
    if (IsCanceled()) return;
    Add(child, true, false, reader);
  }
}

void LocalChangeDetector::DropLeft(const std::vector<LocalFolderReader::Left>& left) {
  HVX_LOCK_HELD(DetectionLock());
  for (const LocalFolderReader::Left& one : left) {
    m_warnings->Warn(one);
    m_list.MarkDeleted(one.path.substr(m_root.size()));
  }
}

}  // namespace HVXSync
