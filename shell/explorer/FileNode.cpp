/*
 * Represents one file of the tree by its location and its listing entry. Columns, order and icon
 * state are worked out from the entry held in the node, while version count, photo metadata,
 * mirror path, content and the properties page are asked of the manager through Client(). Those
 * requests name the file by its location, so the location has to stay in step with the entry.
 * Failures are handled by need: a tip loses lines, a descriptor loses its time, and a content
 * stream becomes null after an error box.
 */
#include "shell/explorer/FileNode.h"

#include <array>

#include "common/DateTime.h"
#include "common/Exception.h"
#include "common/Text.h"
#include "common/VisibleText.h"
#include "ipc/AppStrings.h"
#include "ipc/DatesAndNames.h"
#include "shell/com/ManagerStart.h"
#include "shell/explorer/ClientManager.h"
#include "shell/explorer/EntryOperations.h"
#include "shell/explorer/ErrorDisplay.h"
#include "shell/explorer/ExplorerResources.h"
#include "shell/explorer/FileTypeIcons.h"
#include "shell/explorer/PipeToComStream.h"

namespace Explorer {

namespace {

constexpr unsigned kStrFileTip = 2165;
constexpr unsigned kStrWorkingCopy = 2166;
constexpr unsigned kStrCheckedOutBy = 2167;
constexpr unsigned kStrVersions = 2168;

// Can copy, can move, can rename, can delete, has property sheet.
constexpr Com::DWORD kFileAttributes = 0x73;
// FD_WRITESTIME is left out here because GetFileDescriptor adds it only once the modification time
// has been converted.
constexpr Com::DWORD kFileDescriptorFlags = Com::FD_PROGRESSUI | Com::FD_FILESIZE | Com::FD_ATTRIBUTES;
constexpr Com::DWORD kFileArchiveAttribute = 0x20;

// Serves both as the aspect that GetInfoTip looks for and as the aspect whose metadata
// AppendGeoLines requests.
constexpr wchar_t kGeoAspect[] = L"geoable";
constexpr wchar_t kDateTakenKey[] = L"dateTaken";

// The metadata of a photo that its tip shows, in this order, with their lines.
struct GeoLine {
  const wchar_t* key;
  unsigned line;
};
constexpr std::array<GeoLine, 6> kGeoLines{{{kDateTakenKey, 2169},
                                            {L"longitude", 2170},
                                            {L"latitude", 2171},
                                            {L"azimuth", 2172},
                                            {L"speed", 2173},
                                            {L"altitude", 2174}}};

// Asked for at each use, so a node holds no reference to the client.
CHVXClientManager& Client() { return *CHVXClientManager::Instance(); }

}  // namespace

// The name is copied into m_location before the entry is moved into m_entry. This relies on
// m_location being declared first, since members are initialised in declaration order. The record
// points at this node's own m_location.
ChvxnsextFile::ChvxnsextFile(std::wstring filespaceId, std::wstring folderPath, HVXClient::Records::DirEntry entry)
    : m_location{std::move(filespaceId), std::move(folderPath), entry.entryName},
      m_entry{&m_location, std::move(entry)} {}

ChvxnsextFile::IconState ChvxnsextFile::GetIconState() const {
  // Tested before the check-out member, so a working copy that also names a member gets the
  // working copy icon, not the checked-out one.
  if (m_entry.entry.workingcopy) {
    return kWorkingCopyIcon;
  }
  return m_entry.entry.checkoutmemberid.empty() ? kPlainIcon : kCheckedOutIcon;
}

Com::DWORD ChvxnsextFile::GetAttributes() { return kFileAttributes; }

void ChvxnsextFile::Serialize(NSEKit::ArchiveWriter& archive) {
  EntryNodeArchive::Write(archive, EntryNodeArchive::kFileKind, m_location, m_entry.entry);
}

NSEKit::IconLocation ChvxnsextFile::GetIconLocation() {
  return {NSEKit::IconLocation::Kind::Key, m_location.name, GetIconState()};
}

bool ChvxnsextFile::ExtractIcon(int largeSize, int smallSize, Com::IconHandle* large, Com::IconHandle* small) {
  const Com::ResourceTable& resources = Explorer::ExplorerResources();
  // The overlay is loaded anew for each requested size; a plain file gives null, meaning no
  // overlay.
  auto overlay = [&](int size) -> const Com::IconImage* {
    switch (GetIconState()) {
      case kCheckedOutIcon: return resources.LoadIcon(Explorer::kCheckedOutOverlayIcon, size);
      case kWorkingCopyIcon: return resources.LoadIcon(Explorer::kWorkingCopyOverlayIcon, size);
      default: return nullptr;
    }
  };
  *large = std::make_shared<Com::IconImage>(
      ComposeOverlayIcon(FileTypeIcon(m_location.name, largeSize), overlay(largeSize), largeSize));
  *small = std::make_shared<Com::IconImage>(
      ComposeOverlayIcon(FileTypeIcon(m_location.name, smallSize), overlay(smallSize), smallSize));
  return true;
}

bool ChvxnsextFile::GetColumnText(int column, std::wstring* text) { return GetEntryColumnText(m_entry, column, *text); }

int ChvxnsextFile::Compare(NSEKit::CNSEItem& other, int column) {
  if (KindOf(other) == NodeKind::kFolder) {
    return 1;
  }
  // Null here means an item that is neither a folder nor a file of this class; its order is left
  // to the base class.
  const auto* file = dynamic_cast<ChvxnsextFile*>(&other);
  if (file == nullptr) {
    return CNSEItem::Compare(other, column);
  }
  return CompareEntries(m_entry, file->m_entry, column);
}

bool ChvxnsextFile::GetInfoTip(std::wstring* tip) {
  const HVXClient::Records::DirEntry entry = m_entry.entry;
  std::wstring text = FormatAppString(kStrFileTip, {FormatLocalDateTime(entry.modifyTime), std::to_wstring(entry.size),
                                                    FormatLocalDateTime(entry.createTime)});
  if (!entry.checkoutmemberid.empty()) {
    if (entry.workingcopy) {
      text += LoadAppString(kStrWorkingCopy);
    }
    text += FormatAppString(kStrCheckedOutBy, {Common::VisibleText(entry.checkoutmemberdisplayname)});
  }
  if (entry.versionable) {
    AppendVersionLine(text);
  }
  if (HasAspect(m_entry, kGeoAspect)) {
    AppendGeoLines(text);
  }
  *tip = std::move(text);
  return true;
}

void ChvxnsextFile::AppendVersionLine(std::wstring& tip) {
  try {
    // One request to the manager per tip of a versionable file. A total of 1 adds nothing, a total
    // of 2 adds a line with 2.
    const int total = Client().GetFileVersions(m_location.filespaceId, m_location.GetFullPath())->m_result.total;
    if (total > 1) {
      tip += FormatAppString(kStrVersions, {std::to_wstring(total)});
    }
  } catch (const Common::Exception&) {
    // The tip goes without the line.
  }
}

void ChvxnsextFile::AppendGeoLines(std::wstring& tip) {
  try {
    const auto metadata = Client().GetFileMetaData(m_location.filespaceId, m_location.GetFullPath(), kGeoAspect);
    const auto& values = metadata->m_result.values;
    for (const GeoLine& geo : kGeoLines) {
      const auto found = values.find(geo.key);
      if (found == values.end()) {
        continue;
      }
      // The string_view makes this a comparison of text, not of pointers. The date alone is parsed
      // and shown in local time; other values are shown as the manager sent them, through
      // VisibleText.
      const std::wstring value = geo.key == std::wstring_view(kDateTakenKey)
                                     ? FormatLocalDateTime(Common::DateTime(Common::ToUtf8(found->second)))
                                     : found->second;
      tip += FormatAppString(geo.line, {Common::VisibleText(value)});
    }
  } catch (const Common::Exception&) {
    // The lines appended so far stay.
  }
}

bool ChvxnsextFile::Validate() { return ValidateEntry(Client(), m_entry, true); }

bool ChvxnsextFile::SetName(const std::wstring& name, const void* owner) {
  return RenameEntryNode(Client(), *this, m_location, m_entry, name, owner);
}

bool ChvxnsextFile::GetFileDescriptor(Com::FileDescriptor* descriptor) const {
  if (!StartEntryDescriptor(m_location.name, descriptor)) {
    return false;
  }
  descriptor->flags = kFileDescriptorFlags;
  descriptor->attributes = kFileArchiveAttribute;
  descriptor->size = static_cast<std::uint64_t>(m_entry.entry.size);
  try {
    const FILETIME written = Common::DateTimeToFileTime(m_entry.entry.modifyTime);
    // Joins the two 32-bit halves: high 1 and low 5 give 0x100000005. The cast must come before
    // the shift, since shifting a 32-bit value by 32 is undefined.
    descriptor->writeTime = (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    // Set after the conversion, which may throw, so the flag never announces a time that was not
    // written.
    descriptor->flags |= Com::FD_WRITESTIME;
  } catch (const Common::ExDateTime&) {
    // No time to give: the target sets its own.
  }
  return true;
}

std::wstring ChvxnsextFile::GetMirrorPath() { return Client().GetMirrorPath(m_location); }

Com::IStream* ChvxnsextFile::GetContentStream() {
  try {
    CHVXClientManager& client = Client();
    // Without a login the result is null and no error box is shown from here.
    if (!Com::IsManagerLoggedIn(client)) {
      return nullptr;
    }
    return CPipeToCOMStream::Create(
        client.GetFileStream(m_location.filespaceId, m_location.GetFullPath(), m_entry.entry.size));
  } catch (const std::runtime_error& e) {
    // The method is given no window, so the box has no owner.
    ShowException(nullptr, e);
    return nullptr;
  }
}

void ChvxnsextFile::ShowProperties() { Client().ShowFileProperties(m_location.filespaceId, m_location.GetFullPath()); }

}  // namespace Explorer
