#include "sync/LocalDirScanner.h"

namespace HVXSync {

LocalDirScanner::LocalDirScanner(std::shared_ptr<const ICanceler> canceler, IListConstructor<LocalFileInfo>* filter,
                                 std::wstring root, Common::LogReceiver* log)
    : DirScanner(std::move(canceler)), m_filter(filter), m_root(root), m_log(log), m_reader(std::move(root)) {}

bool LocalDirScanner::Scan(std::vector<LocalFileInfo>& list) {
  m_reader.ReadRootDevice();
  // Gathered apart, so a walk that fails leaves the caller's list as it was.
  std::vector<LocalFileInfo> records;
  Walk(m_root, records);
  for (LocalFileInfo& record : records) record.MakeRelative(m_root);
  list.insert(list.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  SortById(list);
  return true;
}

bool LocalDirScanner::Walk(const std::wstring& folder, std::vector<LocalFileInfo>& list) {
  LocalFolderReader::Entries entries = m_reader.Read(folder);
  if (m_log != nullptr) {
    for (const LocalFolderReader::Left& left : entries.left) m_log->Receive(CaseCollisionWarning(left));
  }
  for (LocalFileInfo& record : entries.kept) {
    if (record.isDirectory && !Walk(record.path, list)) return false;
    if (m_filter == nullptr || m_filter->Accept(record, m_root)) list.push_back(std::move(record));
    if (IsCanceled()) return false;
  }
  return true;
}

}  // namespace HVXSync
