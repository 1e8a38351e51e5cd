#include "sync/LocalDirScanner.h"

namespace HVXSync {

bool LocalDirScanner::PreviousItems::IsKnown(const LocalFileInfo& entry) const {
  if (!entry.localId.IsNull() && m_ids.count(entry.localId) != 0) return true;
  LocalFileInfo relative = entry;
  relative.MakeRelative(m_root);
  return m_paths.count(relative.path) != 0;
}

void LocalDirScanner::PreviousItems::Set(const std::vector<LocalFileInfo>& stored) {
  Clear();
  for (const LocalFileInfo& record : stored) {
    if (!record.localId.IsNull()) m_ids.insert(record.localId);
    m_paths.insert(record.path);
  }
}

void LocalDirScanner::PreviousItems::Clear() {
  m_ids.clear();
  m_paths.clear();
}

LocalDirScanner::LocalDirScanner(std::shared_ptr<const ICanceler> canceler, IListConstructor<LocalFileInfo>* filter,
                                 std::wstring root, Common::LogReceiver* log, LeftOutWarnings* warnings,
                                 const IKnownLocalItems* known)
    : DirScanner(std::move(canceler)),
      m_filter(filter),
      m_root(root),
      m_ownWarnings(warnings == nullptr && log != nullptr ? std::make_unique<LeftOutWarnings>(*log) : nullptr),
      m_warnings(warnings != nullptr ? warnings : m_ownWarnings.get()),
      m_previous(root),
      m_reader(std::move(root), known != nullptr ? known : &m_previous) {}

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
  m_previous.Clear();
  for (LocalFileInfo& record : records) record.MakeRelative(m_root);
  AppendRecords(list, records);
  SortById(list);
  return true;
}

bool LocalDirScanner::Walk(const std::wstring& folder, std::vector<LocalFileInfo>& list) {
  LocalFolderReader::Entries entries = m_reader.Read(folder);
  if (m_warnings != nullptr) {
    for (const LocalFolderReader::Left& left : entries.left) m_warnings->Warn(left);
  }
  for (LocalFileInfo& record : entries.kept) {
    if (record.isDirectory && !Walk(record.path, list)) return false;
    if (m_filter == nullptr || m_filter->Accept(record, m_root)) list.push_back(std::move(record));
    if (IsCanceled()) return false;
  }
  return true;
}

}  // namespace HVXSync
