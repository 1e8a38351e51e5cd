#pragma once
// The remote scanner: every file and folder below the mirror's filespace folder, as remote records.
//
// It asks the service first when the folder's tree last changed ("lastdirchange"): a time equal to the one
// seen at the last look means nothing changed, and the scan ends there, one small request for the whole
// tree. Otherwise Scan lists the whole tree in one "fastdir" request and keeps the new time. A failing
// "lastdirchange" (other than a cancellation) only costs the full listing; a failing listing fails the scan.
//
// ScanChanges, the periodic look, lists only what changed once it knows the tree's folders (from a full
// listing): the service stamps every folder with the last change at or below it, so a folder stamped before
// the last look began holds nothing new. From the top, a changed folder's own entries are listed; each of
// its folders that was there before (same id) is asked for its time and looked into when changed; a new or
// replaced folder is listed whole, and a folder that went takes what it held along. A folder with many
// folders and few entries below them is listed whole instead of asked about folder by folder (a question
// costs about as much as kEntriesPerQuestion listed entries). Whatever cannot be done in part (a name this
// side refuses, an entry that cannot be read, a failing folder listing) falls back to the full listing.
//
// An entry whose name this side cannot take (ServiceNames.h: a control character) is left out with all it
// holds: the local side would never see it again once it was there. So is an entry the listing holds in a
// form that cannot be read (a name broken by a line break), when its line gives its id: it is still on the
// service, and must not pass for gone. Each listing hands what it left out to the refused-entries sink; a
// scanner without one warns of each such name once.
//
// Threads: Scan on one thread at a time (the caller's); GetLastDirChange from any thread.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "sync/DirScanner.h"
#include "sync/LogReceiver.h"
#include "sync/ServiceCalls.h"
#include "sync/ServiceNames.h"
#include "sync/SyncSettings.h"

namespace HVXSync {

// An entry of a listing left out for its name, or for the name of a folder above it.
struct RefusedEntry {
  std::wstring id;
  std::wstring path;  // as the service names it, below the scanner's folder
  bool isDirectory = false;
  // Refused for its own name; the entries below it come after it with this false.
  bool top = false;
  NameFault fault = NameFault::kNone;
};

// What a periodic look at the service found (RemoteDirScanner::ScanChanges).
struct RemoteChanges {
  enum class Kind { kUnchanged, kWhole, kPart };
  Kind kind = Kind::kUnchanged;
  // Sorted by id, paths relative. kWhole: the whole tree; kPart: what the listed folders hold.
  std::vector<RemoteFileInfo> records;
  // kPart, relative paths ("" the scanner's folder): the folders whose own entries were listed, and those
  // whose whole trees were listed or found gone.
  std::set<std::wstring, std::less<>> listedFolders;
  std::set<std::wstring, std::less<>> listedTrees;

  // Whether the look covered the entry at this relative path: the folder holding it had its entries listed,
  // or a folder above it was listed whole or found gone. An entry the look covered and did not find is gone.
  bool Covers(const std::wstring& path) const;
};

class RemoteDirScanner final : public DirScanner<RemoteFileInfo> {
 public:
  using RefusedSink = std::function<void(const std::vector<RefusedEntry>&)>;

  // A question about a folder's time costs about what this many entries of a listing cost.
  static constexpr std::size_t kEntriesPerQuestion = 50;

  // `filter` (the remote list's; null accepts all), `client` and `log` (may be null) must outlive the scanner.
  // `lastDirChange` is the time kept in the mirror's configuration (not set before the first full listing); `timing`
  // gives how the service calls are waited for.
  RemoteDirScanner(std::shared_ptr<const ICanceler> canceler, IListConstructor<RemoteFileInfo>* filter,
                   IServiceCalls& client, std::wstring filespaceId, std::wstring remoteRoot,
                   Common::DateTime lastDirChange, EngineTiming timing, Common::LogReceiver* log = nullptr);

  // False when the tree is unchanged (the list untouched). A failed listing raises the call's failure
  // (Common::ExAbort when the canceler stopped it) and leaves the list untouched.
  bool Scan(std::vector<RemoteFileInfo>& list) override;
  // The periodic look: nothing when the tree is unchanged, else what changed (the whole tree before the
  // scanner knows its folders, or when a part cannot be listed). Failures as Scan's.
  RemoteChanges ScanChanges();

  // The time of the last full listing; not set before one.
  Common::DateTime GetLastDirChange() const;

  // Takes back the last ScanChanges, whose records the caller dropped: the time kept is the one from before
  // it, and the next look lists the whole tree, since the known folders follow the dropped look.
  void ForgetLastLook();

  // Gets the entries each full listing left out (called on the scanning thread, before Scan returns), in
  // place of the scanner's own warnings. Set before the first Scan.
  void SetRefusedSink(RefusedSink sink) { m_refusedSink = std::move(sink); }

 private:
  // A folder of the tree as the last look found it.
  struct KnownFolder {
    std::wstring id;
    std::size_t entries = 0;  // in its tree, as last listed: what listing it whole would cost
  };
  using KnownFolders = std::map<std::wstring, KnownFolder, std::less<>>;
  class PartNotListed;

  // The service's time of the last change in the tree of `path` (the scanner's folder when empty); not set
  // when the call failed.
  Common::DateTime AskLastDirChange(const std::wstring& path = {});
  // The whole tree's records into `list`, sorted; the tree's folders become the known ones.
  void ListWhole(std::vector<RemoteFileInfo>& list);
  // The changed part of the tree since `since` into `changes` (records not yet sorted); PartNotListed when
  // it cannot be listed in part. The known folders change only when it succeeds.
  void ListChangedPart(const Common::DateTime& since, RemoteChanges& changes);
  // The records of the folder `folder` (relative; "" the scanner's folder), its whole tree or its own
  // entries, appended to `records`, and what it refuses to `refused`; PartNotListed for what only a full
  // listing handles.
  void ListFolder(const std::wstring& folder, bool recursive, std::vector<RemoteFileInfo>& records,
                  std::vector<RefusedEntry>& refused);
  // Hands what a look left out to the sink, or warns of it.
  void TellRefused(const std::vector<RefusedEntry>& refused);
  // Records from a listing whose names are below the scanner's folder; what it refuses goes to `refused`.
  void TakeEntries(std::vector<HVXClient::Records::TreeEntry>& listing, std::vector<RemoteFileInfo>& records,
                   std::vector<RefusedEntry>& refused);
  // The service's path of a folder given relative to the scanner's folder.
  std::wstring ServicePath(const std::wstring& folder) const;
  // The known folders directly in `folder`.
  std::vector<KnownFolders::const_iterator> KnownFoldersIn(const std::wstring& folder) const;
  // Adds the folders among `records` to the known ones and counts the records into the trees of the
  // folders above them: of all (`counted` null, a full listing), else of those in `counted` (whose counts
  // start anew; "" the scanner's folder) and of the folders new to the known ones.
  void KnowFolders(const std::vector<RemoteFileInfo>& records, const std::set<std::wstring, std::less<>>* counted);
  void SetLastDirChange(const Common::DateTime& changed);
  // Warns of an entry left out, once.
  void WarnLeftOut(const std::wstring& path, NameFault fault);
  // Runs a call to its end, stopped by the canceler.
  void Run(Common::Operation& call);

  IListConstructor<RemoteFileInfo>* const m_filter;
  IServiceCalls& m_client;
  const std::wstring m_filespaceId;
  const std::wstring m_remoteRoot;
  const EngineTiming m_timing;
  Common::LogReceiver* const m_log;
  std::set<std::wstring> m_warned;  // entries left out and warned of; used by Scan alone
  RefusedSink m_refusedSink;
  // The folders of the tree (relative paths) as the last look found them; used by the scans alone. Known
  // once a full listing was made.
  KnownFolders m_folders;
  std::size_t m_rootEntries = 0;
  bool m_foldersKnown = false;
  Common::DateTime m_lastDirChangeBeforeLook;  // ScanChanges's, for ForgetLastLook

  mutable std::mutex m_mutex;
  // Guarded by m_mutex.
  Common::DateTime m_lastDirChange;
};

}  // namespace HVXSync
