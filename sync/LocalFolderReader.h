#pragma once
// The entries of one local folder as the local side of a mirror keeps them. Left out, silently: symbolic
// links (a link to a folder is never followed), fifos, sockets and devices, and entries on another file
// system than the mirror's local folder (file ids of two file systems can be equal). Left out and reported,
// so the caller can warn of each:
// - a name the service cannot hold exactly (ServiceNames.h), with everything below it;
// - of names that differ in letter case alone, which the service cannot hold side by side, all but one: the
//   one the records already know (the synchronized item) stays, so a newcomer never takes its place; when
//   the records know none of them (or several), the lowest in code-point order stays, the one the local
//   file operations pick when they look a name up.
//
// Used by the local scanner for whole trees and by the local change detector for the folders a change
// touched, so both keep the same entries. One reader belongs to one thread at a time.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/PathCompare.h"
#include "ipc/messages/LogEvent.h"
#include "sync/FileInfo.h"
#include "sync/LogReceiver.h"
#include "sync/ServiceNames.h"

namespace HVXSync {

// What the records know of local items: whether an entry (full path) is the item they hold at that name,
// and the full path at which they hold the item of a file id (none when they hold none).
class IKnownLocalItems {
 public:
  virtual bool IsKnown(const LocalFileInfo& entry) const = 0;
  virtual std::optional<std::wstring> KnownPathOf(const Common::NtfsId& id) const = 0;

 protected:
  ~IKnownLocalItems() = default;
};

class LocalFolderReader {
 public:
  // A name left out: its full path, why, and for a case variant (or another name of a file) the full path
  // of the name kept.
  struct Left {
    std::wstring path;
    std::wstring keptPath;               // case variants and other names only
    NameFault fault = NameFault::kNone;  // kNone: a case variant, or another name
    Common::NtfsId id;                   // names the service cannot hold: the item's file id (null: unknown)
    // Another name (a hard link) of the file kept at keptPath: one file is one item of the service.
    bool otherName = false;
  };
  struct Entries {
    std::vector<LocalFileInfo> kept;  // full paths, in the folder's order
    std::vector<Left> left;
  };
  using Names = std::set<std::wstring, Common::PathLess>;

  // `known` (may be null: nothing is known) must outlive the reader.
  explicit LocalFolderReader(std::wstring root, const IKnownLocalItems* known = nullptr)
      : m_root(std::move(root)), m_known(known) {}

  // Reads the local folder's file system again; until a read succeeds, no entry is left out for its device.
  void ReadRootDevice();

  // The folder's entries; with `names`, only those whose names equal one of them without regard to case
  // (the others are not looked at). A folder below the local folder that vanished has none. Any other
  // failure to read the folder (access denied, an I/O error, too many open files), and a local folder that
  // is missing, throw Common::ExFileList: reading such a folder as empty would make its items look deleted.
  Entries Read(const std::wstring& folder, const Names* names = nullptr);

 private:
  const std::wstring m_root;
  const IKnownLocalItems* const m_known;
  bool m_hasRootDevice = false;
  std::uint64_t m_rootDevice = 0;
};

// The warning event for a name left out.
CHVXReqLogEvent::Event LeftOutWarning(const LocalFolderReader::Left& left);

// Warns of each name left out once, however often a scan or a change reads it again: one per mirror, shared
// by its scans and its local change detector. It keeps the other names of files left out, so that when the
// name kept goes, another takes its place rather than the file going from the service. Thread-safe.
class LeftOutWarnings {
 public:
  // What the mirror makes of an item left out for a name the service cannot hold: an item it never
  // synchronized, one it synchronized under its old name (`syncedPath`, full; the mirror has let go of it,
  // so the service keeps its copy), or one to be told of later (the mirror is not ready to tell).
  struct Synchronized {
    enum Kind { kNever, kUnderOldName, kLater };
    Kind kind = kNever;
    std::wstring syncedPath;
  };
  using Check = std::function<Synchronized(const LocalFolderReader::Left&)>;

  explicit LeftOutWarnings(Common::LogReceiver& log) : m_log(log) {}
  // Set before the scans and the detector use the warnings.
  void SetCheck(Check check) { m_check = std::move(check); }
  // Warns of a name left out, once; an item the mirror synchronized under its old name is told of with
  // both names (the check decides). `checked`: told as it is, without asking the check.
  void Warn(const LocalFolderReader::Left& left, bool checked = false);
  // The warning of an item synchronized under `syncedPath` (full) and renamed to a name the service cannot
  // hold, once.
  void WarnRenamedAway(const LocalFolderReader::Left& left, const std::wstring& syncedPath);
  // The other names left out of the files kept at `keptPath` or below it (full paths): they are forgotten,
  // to be read again, and warned of again when they are left out again.
  std::vector<std::wstring> TakeOtherNames(const std::wstring& keptPath);
  // An item moved from `from` to `to` (full paths): the names kept there or below follow it, and so do the
  // other names below a folder moved; an other name renamed itself is forgotten (it is read again at its
  // new place).
  void FollowMove(const std::wstring& from, const std::wstring& to);
  // The file kept at `keptPath` (full) was replaced by another one (a download puts a new file in its
  // place): those of its other names that no longer name the file standing there hold a file of their own
  // now. They are forgotten and wait for TakeFreedNames. True when any does.
  bool FreeOtherNames(const std::wstring& keptPath);
  // The names freed so (full paths), each once: the local change detector reads them again.
  std::vector<std::wstring> TakeFreedNames();

 private:
  Common::LogReceiver& m_log;
  Check m_check;
  std::mutex m_mutex;
  std::set<std::wstring> m_warned;  // full paths; guarded by m_mutex
  // The other names of files, by full path, with the full path kept; guarded by m_mutex.
  std::map<std::wstring, std::wstring> m_otherNames;
  std::vector<std::wstring> m_freedNames;  // guarded by m_mutex
};

}  // namespace HVXSync
