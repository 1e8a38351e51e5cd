#pragma once
// The local scanner: every file and folder below the mirror's local folder, as local records.
//
// What the walk leaves out, silently: symbolic links (a link to a folder is never followed), fifos,
// sockets and devices, and entries on another file system than the local folder (file ids of two file
// systems can be equal). Of the names in one folder that differ in letter case alone, which the service
// cannot hold side by side, only the lowest in code-point order is kept, the one the local file operations
// pick when they look a name up; every other is left out with one warning event.
//
// A folder that vanished during the walk counts as empty. Any other failure to read a folder (access denied,
// an I/O error, too many open files), and a local folder that is missing, fail the scan with
// Common::ExFileList: listing such a folder as empty would make its stored children look deleted.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sync/DirScanner.h"
#include "sync/LogReceiver.h"

namespace HVXSync {

class LocalDirScanner final : public DirScanner<LocalFileInfo> {
 public:
  // `filter` (the local list's; null accepts all) and `log` (may be null) must outlive the scanner.
  LocalDirScanner(std::shared_ptr<const ICanceler> canceler, IListConstructor<LocalFileInfo>* filter, std::wstring root,
                  Common::LogReceiver* log);

  // Walks the tree, every folder's contents before the folder, and sorts. A set canceler stops the walk
  // after the record at hand: the scan still returns true with what it gathered (the caller learns of the
  // cancellation from the canceler).
  bool Scan(std::vector<LocalFileInfo>& list) override;

 private:
  // False when the walk was stopped.
  bool Walk(const std::wstring& folder, bool isRoot, std::vector<LocalFileInfo>& list);
  // The entries of one folder that the walk keeps, in the folder's order.
  std::vector<LocalFileInfo> ReadFolder(const std::wstring& folder, bool isRoot);

  IListConstructor<LocalFileInfo>* const m_filter;
  const std::wstring m_root;
  Common::LogReceiver* const m_log;
  // The local folder's file system, once read; entries elsewhere are left out.
  bool m_hasRootDevice = false;
  std::uint64_t m_rootDevice = 0;
};

}  // namespace HVXSync
