#include "sync/LocalFolderReader.h"

#include <map>
#include <memory>
#include <optional>
#include <unordered_set>

#include "common/FileList.h"
#include "common/FileUtils.h"
#include "common/NtfsId.h"
#include "common/PathCompare.h"
#include "common/VisibleText.h"
#include "platform/FileSystem.h"

namespace HVXSync {
namespace {

// Links (never followed), fifos, sockets and devices: nothing the service could hold.
constexpr DWORD kSkippedAttributes = Platform::kFileAttributeReparsePoint | Platform::kFileAttributeDevice;

std::wstring NameOf(const LocalFileInfo& entry) { return Common::FileUtils::GetFileName(entry.path); }

// Exactly: a Linux folder may hold names that differ in case alone.
bool IsSameOrBelow(const std::wstring& base, const std::wstring& path) {
  return path.starts_with(base) && (path.size() == base.size() || path[base.size()] == Common::kLocalSeparator);
}

}  // namespace

CHVXReqLogEvent::Event LeftOutWarning(const LocalFolderReader::Left& left) {
  // Free text: the event table has no entry of its own for it. It quotes the names as they show, whatever
  // they hold.
  const std::wstring text =
      left.otherName ? L"\"" + Common::VisibleText(left.path) +
                           L"\" is not synchronized: it is another name (a hard link) of the file \"" +
                           Common::VisibleText(left.keptPath) + L"\", which is synchronized under that name."
      : left.fault == NameFault::kNone ? L"\"" + Common::VisibleText(left.path) +
                                             L"\" is not synchronized: its name differs only in letter case from \"" +
                                             Common::VisibleText(left.keptPath) + L"\" in the same folder."
                                       : L"\"" + Common::VisibleText(left.path) + L"\" is not synchronized: " +
                                             NameFaultText(left.fault) + L", which the service cannot hold unchanged.";
  return CHVXReqLogEvent::Event(1, CHVXReqLogEvent::Event::Warning, left.path, left.keptPath, text);
}

void LeftOutWarnings::Warn(const LocalFolderReader::Left& left, bool checked) {
  if (!checked && m_check && left.fault != NameFault::kNone && !left.id.IsNull()) {
    const Synchronized synchronized = m_check(left);
    if (synchronized.kind == Synchronized::kLater) return;
    if (synchronized.kind == Synchronized::kUnderOldName) {
      WarnRenamedAway(left, synchronized.syncedPath);
      return;
    }
  }
  {
    const std::lock_guard lock(m_mutex);
    if (left.otherName) m_otherNames[left.path] = left.keptPath;
    if (!m_warned.insert(left.path).second) return;
  }
  m_log.Receive(LeftOutWarning(left));
}

std::vector<std::wstring> LeftOutWarnings::TakeOtherNames(const std::wstring& keptPath) {
  std::vector<std::wstring> taken;
  const std::lock_guard lock(m_mutex);
  for (auto other = m_otherNames.begin(); other != m_otherNames.end();) {
    if (IsSameOrBelow(keptPath, other->second)) {
      taken.push_back(other->first);
      m_warned.erase(other->first);
      other = m_otherNames.erase(other);
    } else {
      ++other;
    }
  }
  return taken;
}

bool LeftOutWarnings::FreeOtherNames(const std::wstring& keptPath) {
  std::vector<std::wstring> others;
  {
    const std::lock_guard lock(m_mutex);
    for (const auto& [other, kept] : m_otherNames) {
      if (kept == keptPath) others.push_back(other);
    }
  }
  if (others.empty()) return false;
  // Read without the lock: a name that still names the file kept (it was written in place) stays left out.
  const std::optional<LocalFileInfo> standing = LocalFileInfo::TryFromPath(keptPath);
  std::vector<std::wstring> freed;
  for (const std::wstring& other : others) {
    const std::optional<LocalFileInfo> named = LocalFileInfo::TryFromPath(other);
    if (!named || !standing || named->localId != standing->localId) freed.push_back(other);
  }
  if (freed.empty()) return false;
  const std::lock_guard lock(m_mutex);
  for (const std::wstring& other : freed) {
    m_otherNames.erase(other);
    m_warned.erase(other);
    m_freedNames.push_back(other);
  }
  return true;
}

std::vector<std::wstring> LeftOutWarnings::TakeFreedNames() {
  const std::lock_guard lock(m_mutex);
  std::vector<std::wstring> taken;
  taken.swap(m_freedNames);
  return taken;
}

void LeftOutWarnings::FollowMove(const std::wstring& from, const std::wstring& to) {
  const std::lock_guard lock(m_mutex);
  std::map<std::wstring, std::wstring> moved;
  for (auto other = m_otherNames.begin(); other != m_otherNames.end();) {
    if (IsSameOrBelow(from, other->second)) other->second = to + other->second.substr(from.size());
    if (other->first == from) {
      // The name itself renamed: read again at its new place.
      m_warned.erase(other->first);
      other = m_otherNames.erase(other);
    } else if (IsSameOrBelow(from, other->first)) {
      // Below a folder moved: the list moves the folder's items without reading them again, so the name
      // is kept at its new place, warned of already, to take the place of the name kept when that goes.
      const std::wstring movedTo = to + other->first.substr(from.size());
      if (m_warned.erase(other->first) != 0) m_warned.insert(movedTo);
      moved[movedTo] = other->second;
      other = m_otherNames.erase(other);
    } else {
      ++other;
    }
  }
  m_otherNames.merge(moved);
}

void LeftOutWarnings::WarnRenamedAway(const LocalFolderReader::Left& left, const std::wstring& syncedPath) {
  {
    const std::lock_guard lock(m_mutex);
    if (!m_warned.insert(left.path).second) return;
  }
  m_log.Receive(CHVXReqLogEvent::Event(
      1, CHVXReqLogEvent::Event::Warning, left.path, syncedPath,
      L"\"" + Common::VisibleText(syncedPath) + L"\" was renamed to \"" + Common::VisibleText(left.path) +
          L"\", which is not synchronized: " + NameFaultText(left.fault) +
          L", which the service cannot hold unchanged. The service keeps its copy under the old name."));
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
  std::vector<LocalFileInfo> entries;
  for (; !files->IsEnd(); files->Next()) {
    if (names != nullptr && names->count(files->GetName()) == 0) continue;
    if ((files->GetAttributesWithoutHiddenBits() & kSkippedAttributes) != 0) continue;
    std::uint64_t device = m_rootDevice;
    LocalFileInfo record = LocalFileInfo::FromListEntry(*files, &device);
    if (m_hasRootDevice && device != m_rootDevice) continue;
    if (const NameFault fault = FindNameFault(files->GetName()); fault != NameFault::kNone) {
      result.left.push_back({record.path, std::wstring(), fault, record.localId});
      continue;
    }
    entries.push_back(std::move(record));
  }

  // Most folders hold no two names that differ in case alone: told by their folded forms, which are equal
  // exactly when the case-blind comparison finds the names equal.
  std::unordered_set<std::wstring> folded;
  folded.reserve(entries.size());
  bool variants = false;
  for (std::size_t i = 0; i < entries.size() && !variants; ++i) {
    std::wstring name = NameOf(entries[i]);
    Common::ToLower(name);
    variants = !folded.insert(std::move(name)).second;
  }
  if (!variants) {
    result.kept = std::move(entries);
    return result;
  }
  // The spellings of each name, by the service's case-blind comparison.
  std::map<std::wstring, std::vector<std::size_t>, Common::PathLess> spellings;
  for (std::size_t i = 0; i < entries.size(); ++i) spellings[NameOf(entries[i])].push_back(i);
  if (spellings.size() == entries.size()) {
    result.kept = std::move(entries);
    return result;
  }
  std::vector<bool> isLeft(entries.size(), false);
  for (const auto& [name, group] : spellings) {
    if (group.size() < 2) continue;
    // The records' own item first, whatever its spelling; then the lowest spelling, whatever order the
    // folder gives.
    std::size_t kept = group.front();
    bool keptKnown = m_known != nullptr && m_known->IsKnown(entries[kept]);
    for (std::size_t i = 1; i < group.size(); ++i) {
      const std::size_t other = group[i];
      const bool known = m_known != nullptr && m_known->IsKnown(entries[other]);
      if (known != keptKnown ? known : NameOf(entries[other]) < NameOf(entries[kept])) {
        kept = other;
        keptKnown = known;
      }
    }
    for (const std::size_t i : group) {
      if (i == kept) continue;
      isLeft[i] = true;
      result.left.push_back({entries[i].path, entries[kept].path, NameFault::kNone, entries[i].localId});
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!isLeft[i]) result.kept.push_back(std::move(entries[i]));
  }
  return result;
}

}  // namespace HVXSync
