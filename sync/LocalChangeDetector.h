#pragma once
// The local change detector: watches the mirror's local folder tree and feeds every touched entry into the
// local sync list, once per interval (and when the change processor asks for a scan).
//
// A pass takes the watcher's records, points every record made before a rename at the renamed path (so
// "create tmp, rename tmp to final" reads the final name), and then, in the order they came:
// - Added: the entry is read and given to the list; a new folder brings its whole subtree.
// - Modified, Renamed: the entry is read and given to the list (a rename reports only the new name; the
//   list knows the item by its file id). A rename of an item that an earlier pass found gone right after
//   it came in is taken as that item coming in, so a folder unpacked under a temporary name brings its tree.
//   An entry that the last pass found gone at the rename's old path or below it (an Added, Modified or
//   Renamed record read after the engine itself moved the folder, before the watcher told of the move) is
//   read again at its new place.
// - Removed: the path (and the path it had before a folder above it was renamed) is marked deleted; another
//   name of a file that stood there takes its place.
// A file has one item whatever its names (hard links): a name other than the one the list holds the file
// at, while that name still is the file's, is left out with one warning, and a change of the file through
// it reads the name kept.
// Entries are read as the local scanner reads them (LocalFolderReader), each touched folder once per pass:
// a name the service cannot hold never reaches the list, and of names that differ in letter case alone only
// one does (the one the list knows from the last synchronization, else the lowest spelling); the others are
// marked deleted there, and each name left out is warned of once. When the kept spelling goes, the next one
// takes its place. An entry that vanished before the pass, or cannot be read, is passed over.
//
// Nothing the watcher missed is lost: when records were lost (the system's queue overflowed, a folder could
// not be read) or watching failed, the pass logs a warning (once while the trouble lasts), makes a new
// watcher and then feeds a full scan of the folder to the list; a change made after the new watcher began
// reaches the list through it, one made before through the scan.
//
// A tree the watcher cannot cover (the per-user watch limit refuses a folder, no watcher can be made, or
// new watchers keep failing at once) is scanned instead: a full scan now and then one at every pass (the
// detector's own interval, so a change waits no longer than it would for the watcher), with one warning
// that names the limit. Once per watch retry interval (the sync interval) a new watcher is tried before the
// scan: making one claims a watch for every folder, which is not done at every pass. When it covers the
// tree, watching goes on as before.
//
// The local folder itself gone (deleted, moved away, unmounted) or replaced by another folder (another file
// id) is no empty tree: once a pass, the end of watching or a scan finds it so (LocalRootGuard), the pass
// drops what it holds, reports the folder lost (the mirror stops with that error) and the detector does
// nothing more; a restart of the mirror makes a new one. Removed records of a folder deleted with all its
// contents are dropped with it.
//
// Threads: a pass runs on the detector's thread or on the change processor's, one at a time (the
// detection lock); the watcher only collects records on a thread of its own.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/DirectoryChanges.h"
#include "common/LogText.h"
#include "sync/ChangeDetector.h"
#include "sync/DirScanner.h"
#include "sync/LocalFolderReader.h"
#include "sync/LocalRootGuard.h"
#include "sync/SyncList.h"

namespace HVXSync {

struct LocalChangeDetectorOptions {
  // How often a tree that cannot be watched tries a new watcher (the sync interval).
  std::chrono::milliseconds watchRetryInterval{300000};
  // The mirror's warnings of names left out, shared with its scans (may be null: the detector keeps its
  // own); must outlive the detector.
  LeftOutWarnings* warnings = nullptr;
  // Runs on the watcher's thread after each batch it collects (may be empty); tests hold the watcher there.
  std::function<void()> onWatcherNotified;
  // Names in the local folder itself that the watcher leaves out with all they hold: the engine's work
  // folder, which the list leaves out too and where the engine writes every downloaded file before it takes
  // its place (its arrival is seen there).
  std::vector<std::wstring> unwatchedNames;
};

class LocalChangeDetector final : public ChangeDetector {
 public:
  using Notification = Common::DirectoryChanges::Notification;

  using Options = LocalChangeDetectorOptions;

  // `list`, `filter` (the local list's; null accepts all) and `log` must outlive the detector. `changeLog`
  // (may be null) gets the watcher's trace lines.
  LocalChangeDetector(SyncListUpdater<LocalFileInfo>& list, IListConstructor<LocalFileInfo>* filter, std::wstring root,
                      std::shared_ptr<const ICanceler> canceler, std::shared_ptr<Common::ILogText> changeLog,
                      unsigned interval, Common::LogReceiver& log, Options options = {});
  ~LocalChangeDetector() override;

  // One pass; always true.
  bool DetectOnce() override;
  // Walks the folder's tree and gives the list each item as it stands there (read as a pass reads it): one
  // it holds nowhere is new; of a file it holds, the size and time go to it where it holds the file; the
  // places it holds items at stay as they are. For a folder the engine moved aside itself, once the list
  // shows the move: the list moves what it holds below a renamed folder as it last knew it, but a record
  // that came before the move was seen found nothing at its old path. An item whose records went so (the
  // other side's deletion of it reached its old path) stood in the moved folder unseen for good, and so did
  // an edit saved just before the move (the service kept the file as it was, or its upload found another
  // size or time than the list's in every pass and ended without a word).
  void ReadAgainBelow(const std::wstring& path) override;

  // Points the paths of every record made before a rename at the renamed item: from the last rename back
  // to the second record, a path equal to the rename's old path becomes its new path, and a path below it
  // moves below the new path. A rewritten Removed record keeps its former path as its old path, so both
  // names are marked deleted. Paths compare exactly (a Linux folder may hold names that differ in case).
  static void RewriteRenamedPaths(std::vector<Notification>& records);

 protected:
  void Prepare() override {}
  void Finish() override {}

 private:
  class WatchHandler final : public Common::DirectoryChanges::NotifyHandler {
   public:
    explicit WatchHandler(std::function<void()> hook) : m_hook(std::move(hook)) {}
    // Records are fetched by the next pass; nothing to do here.
    void OnChanges() override {
      if (m_hook) m_hook();
    }

   private:
    const std::function<void()> m_hook;
  };
  class PassReader;
  // What the list knows, for the reader: entries of full paths asked by their relative records.
  class ListKnownItems final : public IKnownLocalItems {
   public:
    ListKnownItems(SyncListUpdater<LocalFileInfo>& list, std::wstring root) : m_list(list), m_root(std::move(root)) {}
    bool IsKnown(const LocalFileInfo& entry) const override;
    std::optional<std::wstring> KnownPathOf(const Common::NtfsId& id) const override;

   private:
    SyncListUpdater<LocalFileInfo>& m_list;
    const std::wstring m_root;
  };

  using Clock = std::chrono::steady_clock;

  // True once the local folder is found gone or replaced: reports it the first time and stops watching.
  bool IsRootLost();
  // A new watcher in place of the old one; null when none can be made or it cannot cover the tree, with the
  // warning text in `failure`.
  std::unique_ptr<Common::DirectoryChanges> Watch(std::wstring& failure);
  // After lost records or a failed watcher: warns once, watches anew and feeds a full scan to the list.
  void Recover(const std::wstring& reason);
  // "; it is scanned ... instead." and the warning of the watch limit.
  std::wstring ScannedInstead() const;
  std::wstring LimitWarning() const;
  // The tree cannot be watched: warns once, scans now and then at every pass.
  void FallBack(const std::wstring& warning);
  // A pass while the tree is not watched: when due, tries a new watcher; scans.
  void ScanningPass();
  // Feeds a full scan to the list, unless the folder is lost or the scan is incomplete.
  void Scan();
  void Dispatch(const Notification& record, PassReader& reader);
  // False when the entry is gone.
  bool ProcessChange(const std::wstring& path, bool recurse, bool touchStale, PassReader& reader);
  // Whether the list moves the items below a renamed folder after it (it holds the folder); false when
  // they follow only if the folder's tree is walked. True for anything but a folder.
  bool ListFollowsFolder(const Notification& record, PassReader& reader);
  void ProcessRemoved(const Notification& record, PassReader& reader);
  // After a rename record: an entry that a record of the last pass found gone at the rename's old path or
  // below it is read where it stands now.
  void ReadVanishedAgain(const Notification& rename, PassReader& reader);
  // The items below the folder (full path) that the list holds nowhere go to it, with all below them; the
  // files it holds go to it with their size and time as read now, where it holds them.
  void AddAgainBelow(const std::wstring& folder, PassReader& reader);
  // After a rename record: what the list still holds at its old path (relative) under another id than the
  // item standing there now is gone.
  void ProcessLeftPath(const std::wstring& path, PassReader& reader);
  // Gives one read entry (full path) to the list unless the filter refuses it; with recurse, a folder's
  // subtree follows.
  void Add(const LocalFileInfo& entry, bool recurse, bool touchStale, PassReader& reader);
  // Marks the names left out deleted, each warned of once.
  void DropLeft(const std::vector<LocalFolderReader::Left>& left);
  // The file of the entry (full path) as it stands under another name, the one the list holds it at; none
  // when the list holds it at no other name that still is one of the file's.
  std::optional<LocalFileInfo> NameKept(const LocalFileInfo& entry);
  // The other names of files left out while the name kept stood at this path (relative): one takes its
  // place now.
  void ReadOtherNames(const std::wstring& removed, PassReader& reader);
  void Warn(const std::wstring& text);

  // Constant after construction.
  SyncListUpdater<LocalFileInfo>& m_list;
  IListConstructor<LocalFileInfo>* const m_filter;
  const std::wstring m_root;
  const std::shared_ptr<Common::ILogText> m_changeLog;
  Common::LogReceiver& m_log;
  const std::chrono::milliseconds m_scanInterval;  // the detector's own
  const std::chrono::milliseconds m_watchRetryInterval;
  const std::vector<std::wstring> m_unwatchedNames;
  std::unique_ptr<LeftOutWarnings> m_ownWarnings;
  LeftOutWarnings* const m_warnings;
  const ListKnownItems m_knownItems;

  // Used by passes only (under the detection lock), and by construction and destruction.
  LocalFolderReader m_reader;
  // How a record whose entry was gone when read is read again at the place a later rename shows it at.
  struct Reread {
    bool added = false;  // an Added record: the entry (a folder with its tree) is new to the list
    bool touchStale = false;
  };
  // Records whose entry was gone, by path: of this pass, and of the last pass that had records.
  std::map<std::wstring, Reread> m_vanished;
  std::map<std::wstring, Reread> m_lastVanished;
  bool m_recovering = false;  // a warning was given and the trouble has not yet passed
  int m_failingWatchers = 0;  // new watchers in a row that were in trouble by the next pass
  bool m_rootLost = false;
  bool m_scanning = false;  // the tree is not watched but scanned at every pass
  bool m_warnedScanning = false;
  Clock::time_point m_nextWatchTry;
  LocalRootGuard m_rootGuard;
  WatchHandler m_handler;  // outlives the watcher
  std::unique_ptr<Common::DirectoryChanges> m_watcher;
};

}  // namespace HVXSync
