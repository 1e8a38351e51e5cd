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
// - Removed: the path (and the path it had before a folder above it was renamed) is marked deleted.
// Entries are read as the local scanner reads them (LocalFolderReader), each touched folder once per pass:
// of names that differ in letter case alone only the lowest spelling reaches the list, and the others are
// marked deleted there with one warning each; when the kept spelling goes, the next one takes its place. An
// entry that vanished before the pass, or cannot be read, is passed over.
//
// Nothing the watcher missed is lost: when records were lost (the system's queue overflowed, a folder could
// not be watched) or watching failed, the pass logs a warning (once while the trouble lasts), makes a new
// watcher and then feeds a full scan of the folder to the list; a change made after the new watcher began
// reaches the list through it, one made before through the scan. While no watcher can be made, every pass
// tries again and scans. A local folder that is missing, or replaced by another folder (another file id),
// is never scanned: its items would look deleted. Once the folder is back, the next pass recovers.
//
// Threads: a pass runs on the detector's thread or on the change processor's, one at a time (the
// detection lock); the watcher only collects records on a thread of its own.

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/DirectoryChanges.h"
#include "common/LogText.h"
#include "common/NtfsId.h"
#include "sync/ChangeDetector.h"
#include "sync/DirScanner.h"
#include "sync/LocalFolderReader.h"
#include "sync/SyncList.h"

namespace HVXSync {

class LocalChangeDetector final : public ChangeDetector {
 public:
  using Notification = Common::DirectoryChanges::Notification;

  // `list`, `filter` (the local list's; null accepts all) and `log` must outlive the detector. `changeLog`
  // (may be null) gets the watcher's trace lines. `onWatcherNotified` (may be empty) runs on the watcher's
  // thread after each batch it collects; tests hold the watcher there.
  LocalChangeDetector(SyncListUpdater<LocalFileInfo>& list, IListConstructor<LocalFileInfo>* filter, std::wstring root,
                      std::shared_ptr<const ICanceler> canceler, std::shared_ptr<Common::ILogText> changeLog,
                      unsigned interval, std::chrono::milliseconds tick, Common::LogReceiver& log,
                      std::function<void()> onWatcherNotified = {});
  ~LocalChangeDetector() override;

  // One pass; always true.
  bool DetectOnce() override;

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

  // The local folder exists and is the one watched at first (when its id could be read then); warns once
  // of a folder that replaced it.
  bool IsRootInPlace();
  // A new watcher in place of the old one; null (with a warning) when none can be made.
  std::unique_ptr<Common::DirectoryChanges> Watch();
  // After lost records or a failed watcher: warns once, watches anew and feeds a full scan to the list.
  void Recover(const std::wstring& reason);
  void Dispatch(const Notification& record, PassReader& reader);
  // False when the entry is gone.
  bool ProcessChange(const std::wstring& path, bool recurse, bool touchStale, PassReader& reader);
  void ProcessRemoved(const Notification& record, PassReader& reader);
  // Gives one read entry (full path) to the list unless the filter refuses it; with recurse, a folder's
  // subtree follows.
  void Add(const LocalFileInfo& entry, bool recurse, bool touchStale, PassReader& reader);
  // Marks the spellings left out for a case variant deleted, each warned of once.
  void DropLeft(const std::vector<LocalFolderReader::Left>& left);
  void Warn(const std::wstring& text);

  // Constant after construction.
  SyncListUpdater<LocalFileInfo>& m_list;
  IListConstructor<LocalFileInfo>* const m_filter;
  const std::wstring m_root;
  const std::shared_ptr<Common::ILogText> m_changeLog;
  Common::LogReceiver& m_log;

  // Used by passes only (under the detection lock), and by construction and destruction.
  LocalFolderReader m_reader;
  std::set<std::wstring> m_warnedLeft;
  // Added records whose entry was gone: of this pass, and of the last pass that had records.
  std::set<std::wstring> m_vanishedAdds;
  std::set<std::wstring> m_lastVanishedAdds;
  bool m_recovering = false;  // a warning was given and the trouble has not yet passed
  bool m_warnedReplaced = false;
  Common::NtfsId m_rootId;  // of the local folder when the detector was made; null when not known
  WatchHandler m_handler;   // outlives the watcher
  std::unique_ptr<Common::DirectoryChanges> m_watcher;
};

}  // namespace HVXSync
