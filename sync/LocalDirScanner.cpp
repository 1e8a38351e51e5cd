/*
 * Lists a folder tree as records with paths relative to the root, sorted by id. Scan lets Walk
 * gather records with full paths, takes out the extra names of each file, then makes the paths
 * relative and appends the records to the caller's list. The previous records, handed over before
 * Scan, help decide which name of a file stays; they are dropped once the walk has failed or the
 * names are settled.
 */
#include "sync/LocalDirScanner.h"

namespace HVXSync {

bool LocalDirScanner::PreviousItems::IsKnown(const LocalFileInfo& entry) const {
  // An entry without an id, or with an id not recorded, can still be known by its path. The
  // comparison needs a relative copy, since the stored paths are relative.
  if (!entry.localId.IsNull() && m_ids.count(entry.localId) != 0) return true;
  LocalFileInfo relative = entry;
  relative.MakeRelative(m_root);
  return m_paths.count(relative.path) != 0;
}

std::optional<std::wstring> LocalDirScanner::PreviousItems::KnownPathOf(const Common::NtfsId& id) const {
  const auto found = m_ids.find(id);
  if (found == m_ids.end()) return std::nullopt;
  return FullLocalPath(m_root, found->second);
}

void LocalDirScanner::PreviousItems::Set(const std::vector<LocalFileInfo>& stored) {
  Clear();
  for (const LocalFileInfo& record : stored) {
    // If two records share an id, the first one's path is kept; both paths still go into m_paths.
    if (!record.localId.IsNull()) m_ids.emplace(record.localId, record.path);
    m_paths.insert(record.path);
  }
}

void LocalDirScanner::PreviousItems::Clear() {
  m_ids.clear();
  m_paths.clear();
}

// Members are set in declaration order: m_known may point at m_previous, and m_reader comes last,
// so root can be moved into it after the others copied it. With neither warnings nor log,
// m_warnings is null and names are left out silently.
LocalDirScanner::LocalDirScanner(std::shared_ptr<const ICanceler> canceler, IListConstructor<LocalFileInfo>* filter,
                                 std::wstring root, Common::LogReceiver* log, LeftOutWarnings* warnings,
                                 const IKnownLocalItems* known)
    : DirScanner(std::move(canceler)),
      m_filter(filter),
      m_root(root),
      m_ownWarnings(warnings == nullptr && log != nullptr ? std::make_unique<LeftOutWarnings>(*log) : nullptr),
      m_warnings(warnings != nullptr ? warnings : m_ownWarnings.get()),
      m_previous(root),
      m_known(known != nullptr ? known : &m_previous),
      m_reader(std::move(root), m_known) {}

void LocalDirScanner::KnowPrevious(const std::vector<LocalFileInfo>& stored) { m_previous.Set(stored); }

bool LocalDirScanner::Scan(std::vector<LocalFileInfo>& list) {
  m_reader.ReadRootDevice();
  // Gathered apart, so a walk that fails leaves the caller's list as it was.
  std::vector<LocalFileInfo> records;
  try {
    Walk(m_root, records);
  } catch (...) {
    m_previous.Clear();
    throw;
  }
  // Must run before the previous records are cleared, because KnownPathOf may read them, and
  // before the paths turn relative, because it compares full paths.
  LeaveOutOtherNames(records);
  m_previous.Clear();
  for (LocalFileInfo& record : records) record.MakeRelative(m_root);
  AppendRecords(list, records);
  SortById(list);
  return true;
}

void LocalDirScanner::LeaveOutOtherNames(std::vector<LocalFileInfo>& records) {
  // The names of one file share its id: sorted by id, they stand side by side.
  SortById(records);
  std::vector<bool> left(records.size(), false);
  bool anyLeft = false;
  for (std::size_t first = 0; first < records.size();) {
    std::size_t end = first + 1;
    while (end < records.size() && IdEqual(records[end], records[first])) ++end;
    // Records without an id are not taken for one file even when they compare equal, and folders
    // are left alone.
    if (end - first > 1 && !records[first].localId.IsNull() && !records[first].isDirectory) {
      // The name the records hold the file at, whichever order the walk found the names in; else the lowest.
      const std::optional<std::wstring> knownPath = m_known->KnownPathOf(records[first].localId);
      // For names b and a of one file, a known path b keeps b; with no known path, or one no
      // longer among the names, a is kept as the lowest.
      std::size_t kept = first;
      for (std::size_t i = first; i < end; ++i) {
        if (knownPath && records[i].path == *knownPath) {
          kept = i;
          break;
        }
        if (records[i].path < records[kept].path) kept = i;
      }
      for (std::size_t i = first; i < end; ++i) {
        if (i == kept) continue;
        // Only marked here, so the indices and the kept path stay valid for the warnings.
        left[i] = true;
        anyLeft = true;
        if (m_warnings != nullptr) {
          m_warnings->Warn({records[i].path, records[kept].path, NameFault::kNone, records[i].localId, true});
        }
      }
    }
    first = end;
  }
  if (!anyLeft) return;
  // Closes the holes in one pass, keeping the order: if the middle one of three is left out, the
  // third moves to index 1 and the size becomes 2.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (left[i]) continue;
    if (kept != i) records[kept] = std::move(records[i]);
    ++kept;
  }
  records.resize(kept);
}

bool LocalDirScanner::Walk(const std::wstring& folder, std::vector<LocalFileInfo>& list) {
  LocalFolderReader::Entries entries = m_reader.Read(folder);
  if (m_warnings != nullptr) {
    for (const LocalFolderReader::Left& left : entries.left) m_warnings->Warn(left);
  }
  for (LocalFileInfo& record : entries.kept) {
    // The folder's contents are walked before the filter sees the folder, so refusing a folder
    // does not hide what is below it. A stop further down returns at once, and the folders above
    // it are not listed.
    if (record.isDirectory && !Walk(record.path, list)) return false;
    if (m_filter == nullptr || m_filter->Accept(record, m_root)) list.push_back(std::move(record));
    if (IsCanceled()) return false;
  }
  return true;
}

}  // namespace HVXSync
