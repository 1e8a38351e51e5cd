#include "sync/LocalFolderReader.h"

#include <map>
#include <memory>

#include "common/FileList.h"
#include "common/FileUtils.h"
#include "common/NtfsId.h"
#include "platform/FileSystem.h"

namespace HVXSync {
namespace {

// Links (never followed), fifos, sockets and devices: nothing the service could hold.
constexpr DWORD kSkippedAttributes = Platform::kFileAttributeReparsePoint | Platform::kFileAttributeDevice;

}  // namespace

CHVXReqLogEvent::Event CaseCollisionWarning(const LocalFolderReader::Left& left) {
  // Free text: the event table has no entry of its own for it.
  return CHVXReqLogEvent::Event(1, CHVXReqLogEvent::Event::Warning, left.path, left.keptPath,
                                L"\"" + left.path +
                                    L"\" is not synchronized: its name differs only in letter case from \"" +
                                    left.keptPath + L"\" in the same folder.");
}

void LocalFolderReader::ReadRootDevice() {
  try {
    Common::NtfsId::FromFile(m_root, &m_rootDevice);
    m_hasRootDevice = true;
  } catch (const Common::ExNtfsIdReadError&) {
    // Reading the folder reports a missing or unreadable local folder itself.
    m_hasRootDevice = false;
  }
}

LocalFolderReader::Entries LocalFolderReader::Read(const std::wstring& folder, const Names* names) {
  std::unique_ptr<Common::FileList> files;
  try {
    files = std::make_unique<Common::FileList>(folder);
  } catch (const Common::ExFileList& e) {
    // Deleted meanwhile: it has nothing. The local folder itself missing is no empty tree.
    if (e.IsNotFound() && folder != m_root) return {};
    throw;
  }
  Entries result;
  std::vector<LocalFileInfo>& entries = result.kept;
  // The kept spelling of each name, by the service's case-blind comparison.
  std::map<std::wstring, std::size_t, Common::PathLess> byName;
  std::vector<std::size_t> left;
  for (; !files->IsEnd(); files->Next()) {
    if (names != nullptr && names->count(files->GetName()) == 0) continue;
    if ((files->GetAttributes() & kSkippedAttributes) != 0) continue;
    std::uint64_t device = m_rootDevice;
    LocalFileInfo record = LocalFileInfo::FromListEntry(*files, &device);
    if (m_hasRootDevice && device != m_rootDevice) continue;
    const auto [found, inserted] = byName.try_emplace(files->GetName(), entries.size());
    if (!inserted) {
      // The lowest spelling stays, whatever order the folder gives.
      const std::size_t kept = found->second;
      if (files->GetName() < Common::FileUtils::GetFileName(entries[kept].path)) std::swap(entries[kept], record);
      entries.push_back(std::move(record));
      left.push_back(entries.size() - 1);
      continue;
    }
    entries.push_back(std::move(record));
  }
  if (left.empty()) return result;

  std::vector<bool> isLeft(entries.size(), false);
  for (std::size_t index : left) {
    isLeft[index] = true;
    const std::wstring name = Common::FileUtils::GetFileName(entries[index].path);
    result.left.push_back({entries[index].path, entries[byName.at(name)].path});
  }
  std::vector<LocalFileInfo> kept;
  kept.reserve(entries.size() - left.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!isLeft[i]) kept.push_back(std::move(entries[i]));
  }
  result.kept = std::move(kept);
  return result;
}

}  // namespace HVXSync
