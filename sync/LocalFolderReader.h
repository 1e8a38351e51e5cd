#pragma once
// The entries of one local folder as the local side of a mirror keeps them. Left out, silently: symbolic
// links (a link to a folder is never followed), fifos, sockets and devices, and entries on another file
// system than the mirror's local folder (file ids of two file systems can be equal). Of the names that
// differ in letter case alone, which the service cannot hold side by side, only the lowest in code-point
// order is kept, the one the local file operations pick when they look a name up; the others are reported
// as left out, so the caller can warn of each.
//
// Used by the local scanner for whole trees and by the local change detector for the folders a change
// touched, so both keep the same entries. One reader belongs to one thread at a time.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/PathCompare.h"
#include "ipc/messages/LogEvent.h"
#include "sync/FileInfo.h"

namespace HVXSync {

class LocalFolderReader {
 public:
  // A name left out for a case variant: its full path and that of the variant kept.
  struct Left {
    std::wstring path;
    std::wstring keptPath;
  };
  struct Entries {
    std::vector<LocalFileInfo> kept;  // full paths, in the folder's order
    std::vector<Left> left;
  };
  using Names = std::set<std::wstring, Common::PathLess>;

  explicit LocalFolderReader(std::wstring root) : m_root(std::move(root)) {}

  // Reads the local folder's file system again; until a read succeeds, no entry is left out for its device.
  void ReadRootDevice();

  // The folder's entries; with `names`, only those whose names equal one of them without regard to case
  // (the others are not looked at). A folder below the local folder that vanished has none. Any other
  // failure to read the folder (access denied, an I/O error, too many open files), and a local folder that
  // is missing, throw Common::ExFileList: reading such a folder as empty would make its items look deleted.
  Entries Read(const std::wstring& folder, const Names* names = nullptr);

 private:
  const std::wstring m_root;
  bool m_hasRootDevice = false;
  std::uint64_t m_rootDevice = 0;
};

// The warning event for a name left out for a case variant.
CHVXReqLogEvent::Event CaseCollisionWarning(const LocalFolderReader::Left& left);

}  // namespace HVXSync
