#include "sync/LocalDirScanner.h"

#include <map>

#include "common/FileList.h"
#include "common/FileUtils.h"
#include "common/NtfsId.h"
#include "common/PathCompare.h"
#include "ipc/messages/LogEvent.h"
#include "platform/FileSystem.h"

namespace HVXSync {
namespace {

// Links (never followed), fifos, sockets and devices: nothing the service could hold.
constexpr DWORD kSkippedAttributes = Platform::kFileAttributeReparsePoint | Platform::kFileAttributeDevice;

// The warning for a name that loses to a case variant: free text, since the event table has no entry of
// its own for it.
CHVXReqLogEvent::Event CaseCollisionWarning(const std::wstring& left, const std::wstring& kept) {
  return CHVXReqLogEvent::Event(1, CHVXReqLogEvent::Event::Warning, left, kept,
                                L"\"" + left + L"\" is not synchronized: its name differs only in letter case from \"" +
                                    kept + L"\" in the same folder.");
}

}  // namespace

LocalDirScanner::LocalDirScanner(std::shared_ptr<const ICanceler> canceler, IListConstructor<LocalFileInfo>* filter,
                                 std::wstring root, Common::LogReceiver* log)
    : DirScanner(std::move(canceler)), m_filter(filter), m_root(std::move(root)), m_log(log) {}

bool LocalDirScanner::Scan(std::vector<LocalFileInfo>& list) {
  try {
    Common::NtfsId::FromFile(m_root, &m_rootDevice);
    m_hasRootDevice = true;
  } catch (const Common::ExNtfsIdReadError&) {
    // The walk reports a missing or unreadable folder itself.
    m_hasRootDevice = false;
  }
  // Gathered apart, so a walk that fails leaves the caller's list as it was.
  std::vector<LocalFileInfo> records;
  Walk(m_root, true, records);
  for (LocalFileInfo& record : records) record.MakeRelative(m_root);
  list.insert(list.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  SortById(list);
  return true;
}

bool LocalDirScanner::Walk(const std::wstring& folder, bool isRoot, std::vector<LocalFileInfo>& list) {
  for (LocalFileInfo& record : ReadFolder(folder, isRoot)) {
    if (record.isDirectory && !Walk(record.path, false, list)) return false;
    if (m_filter == nullptr || m_filter->Accept(record, m_root)) list.push_back(std::move(record));
    if (IsCanceled()) return false;
  }
  return true;
}

std::vector<LocalFileInfo> LocalDirScanner::ReadFolder(const std::wstring& folder, bool isRoot) {
  std::unique_ptr<Common::FileList> files;
  try {
    files = std::make_unique<Common::FileList>(folder);
  } catch (const Common::ExFileList& e) {
    // Deleted while the walk went on: it has nothing. The local folder itself missing is no empty tree.
    if (e.IsNotFound() && !isRoot) return {};
    throw;
  }
  std::vector<LocalFileInfo> entries;
  // The kept spelling of each name, by the service's case-blind comparison.
  std::map<std::wstring, std::size_t, Common::PathLess> byName;
  std::vector<std::size_t> left;
  for (; !files->IsEnd(); files->Next()) {
    if ((files->GetAttributes() & kSkippedAttributes) != 0) continue;
    std::uint64_t device = m_rootDevice;
    LocalFileInfo record = LocalFileInfo::FromListEntry(*files, &device);
    if (m_hasRootDevice && device != m_rootDevice) continue;
    const auto [found, inserted] = byName.try_emplace(files->GetName(), entries.size());
    if (!inserted) {
      // The lowest spelling stays, whatever order the folder gives.
      const std::size_t kept = found->second;
      if (files->GetName() < Common::FileUtils::GetFileName(entries[kept].path)) {
        std::swap(entries[kept], record);
      }
      entries.push_back(std::move(record));
      left.push_back(entries.size() - 1);
      continue;
    }
    entries.push_back(std::move(record));
  }
  if (left.empty()) return entries;

  std::vector<bool> isLeft(entries.size(), false);
  for (std::size_t index : left) {
    isLeft[index] = true;
    const std::wstring name = Common::FileUtils::GetFileName(entries[index].path);
    if (m_log != nullptr) m_log->Receive(CaseCollisionWarning(entries[index].path, entries[byName.at(name)].path));
  }
  std::vector<LocalFileInfo> kept;
  kept.reserve(entries.size() - left.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!isLeft[i]) kept.push_back(std::move(entries[i]));
  }
  return kept;
}

}  // namespace HVXSync
