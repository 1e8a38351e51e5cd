#pragma once
// The local scanner: every file and folder below the mirror's local folder, as local records.
//
// The walk keeps what LocalFolderReader keeps of each folder; every name left out gets one warning event.
// Which spelling of a case pair the records know comes from the list's previous records: those the
// preparation hands over before its scan (KnowPrevious), or a list given at construction.
//
// A file with several names (hard links) is one item: the name the records hold it at stays (else the
// lowest in code-point order), each other name is left out with one warning.
//
// A folder that vanished during the walk counts as empty. Any other failure to read a folder (access denied,
// an I/O error, too many open files), and a local folder that is missing, fail the scan with
// Common::ExFileList: listing such a folder as empty would make its stored children look deleted.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/NtfsId.h"
#include "sync/DirScanner.h"
#include "sync/LocalFolderReader.h"
#include "sync/LogReceiver.h"

namespace HVXSync {

class LocalDirScanner final : public DirScanner<LocalFileInfo> {
 public:
  // `filter` (the local list's; null accepts all), `log` (may be null), `warnings` (null: the scanner warns
  // through `log` itself, once per name) and `known` (null: the previous records handed over) must outlive
  // the scanner.
  LocalDirScanner(std::shared_ptr<const ICanceler> canceler, IListConstructor<LocalFileInfo>* filter, std::wstring root,
                  Common::LogReceiver* log, LeftOutWarnings* warnings = nullptr,
                  const IKnownLocalItems* known = nullptr);

  // Walks the tree, every folder's contents before the folder, and sorts. A set canceler stops the walk
  // after the record at hand: the scan still returns true with what it gathered (the caller learns of the
  // cancellation from the canceler).
  bool Scan(std::vector<LocalFileInfo>& list) override;
  // Kept for the next scan only.
  void KnowPrevious(const std::vector<LocalFileInfo>& stored) override;

 private:
  // The items of the previous records: by id, and by exact relative path.
  class PreviousItems final : public IKnownLocalItems {
   public:
    explicit PreviousItems(std::wstring root) : m_root(std::move(root)) {}
    bool IsKnown(const LocalFileInfo& entry) const override;
    std::optional<std::wstring> KnownPathOf(const Common::NtfsId& id) const override;
    void Set(const std::vector<LocalFileInfo>& stored);
    void Clear();

   private:
    const std::wstring m_root;
    std::map<Common::NtfsId, std::wstring> m_ids;  // relative paths by id
    std::set<std::wstring> m_paths;
  };

  // False when the walk was stopped.
  bool Walk(const std::wstring& folder, std::vector<LocalFileInfo>& list);
  // Sorts the records (full paths) by id and takes out the other names of each file, warned of.
  void LeaveOutOtherNames(std::vector<LocalFileInfo>& records);

  IListConstructor<LocalFileInfo>* const m_filter;
  const std::wstring m_root;
  std::unique_ptr<LeftOutWarnings> m_ownWarnings;
  LeftOutWarnings* const m_warnings;
  PreviousItems m_previous;
  const IKnownLocalItems* const m_known;
  LocalFolderReader m_reader;
};

}  // namespace HVXSync
