#pragma once
// The local scanner: every file and folder below the mirror's local folder, as local records.
//
// The walk keeps what LocalFolderReader keeps of each folder; every name left out for a case variant
// gets one warning event.
//
// A folder that vanished during the walk counts as empty. Any other failure to read a folder (access denied,
// an I/O error, too many open files), and a local folder that is missing, fail the scan with
// Common::ExFileList: listing such a folder as empty would make its stored children look deleted.

#include <memory>
#include <string>
#include <vector>

#include "sync/DirScanner.h"
#include "sync/LocalFolderReader.h"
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
  bool Walk(const std::wstring& folder, std::vector<LocalFileInfo>& list);

  IListConstructor<LocalFileInfo>* const m_filter;
  const std::wstring m_root;
  Common::LogReceiver* const m_log;
  LocalFolderReader m_reader;
};

}  // namespace HVXSync
