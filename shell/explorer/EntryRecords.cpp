/*
 * Turns entries into the bytes of a node's id and back, checks the names and paths that come back,
 * and gives folder views their column texts and sort order. EntryNodeArchive frames the data with
 * a version and a kind, then leaves the rest to EntryLocation and DirEntryArchive. The bytes carry
 * no field names, so each Read must take the fields in exactly the order in which its Write puts
 * them.
 */
#include "shell/explorer/EntryRecords.h"

#include "ipc/DatesAndNames.h"
#include "platform/CaseFold.h"

namespace Explorer {

namespace {

int CompareNoCase(const std::wstring& a, const std::wstring& b) {
  return Platform::CompareNoCase(a.data(), a.size(), b.data(), b.size());
}

// Needs only "<" of the type and avoids a subtraction, which could overflow for 64-bit sizes.
template <class Value>
int CompareValues(const Value& a, const Value& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

void EntryLocation::Write(NSEKit::ArchiveWriter& archive) const {
  archive.WriteString(filespaceId);
  archive.WriteString(folderPath);
  archive.WriteString(name);
}

EntryLocation EntryLocation::Read(NSEKit::ArchiveReader& archive) {
  EntryLocation location;
  location.filespaceId = archive.ReadString();
  location.folderPath = archive.ReadString();
  location.name = archive.ReadString();
  return location;
}

namespace DirEntryArchive {

void Write(NSEKit::ArchiveWriter& archive, const HVXClient::Records::DirEntry& entry) {
  // One byte is kept, so a type outside 0 to 255 would not come back as it was.
  archive.WriteByte(static_cast<std::uint8_t>(entry.type));
  archive.WriteString(entry.entryName);
  archive.WriteInt64(entry.size);
  archive.WriteString(entry.mimetype);
  archive.WriteBool(entry.versionable);
  archive.WriteBool(entry.notifications);
  archive.WriteDateTime(entry.createTime);
  archive.WriteString(entry.createMember);
  archive.WriteString(entry.createMemberDisplayName);
  archive.WriteDateTime(entry.modifyTime);
  archive.WriteString(entry.modifyMember);
  archive.WriteString(entry.modifyMemberdisplayname);
  archive.WriteBool(entry.workingcopy);
  archive.WriteString(entry.checkoutmemberid);
  archive.WriteString(entry.checkoutmemberdisplayname);
  archive.WriteString(entry.checkedoutPairPath);
  // The count goes before the aspects because nothing marks their end; Read needs it to know where
  // to stop.
  archive.WriteInt64(static_cast<std::int64_t>(entry.aspects.size()));
  for (const std::wstring& aspect : entry.aspects) {
    archive.WriteString(aspect);
  }
}

HVXClient::Records::DirEntry Read(NSEKit::ArchiveReader& archive) {
  HVXClient::Records::DirEntry entry;
  entry.type = archive.ReadByte();
  entry.entryName = archive.ReadString();
  entry.size = archive.ReadInt64();
  entry.mimetype = archive.ReadString();
  entry.versionable = archive.ReadBool();
  entry.notifications = archive.ReadBool();
  entry.createTime = archive.ReadDateTime();
  entry.createMember = archive.ReadString();
  entry.createMemberDisplayName = archive.ReadString();
  entry.modifyTime = archive.ReadDateTime();
  entry.modifyMember = archive.ReadString();
  entry.modifyMemberdisplayname = archive.ReadString();
  entry.workingcopy = archive.ReadBool();
  entry.checkoutmemberid = archive.ReadString();
  entry.checkoutmemberdisplayname = archive.ReadString();
  entry.checkedoutPairPath = archive.ReadString();
  // Bounded by the bytes that are left, whatever count the bytes claim.
  const std::size_t aspects = archive.ReadCount(NSEKit::kMinimumArchiveStringSize);
  for (std::size_t i = 0; i < aspects; ++i) {
    entry.aspects.insert(archive.ReadString());
  }
  return entry;
}

}  // namespace DirEntryArchive

namespace {

// Refuses what would change the meaning of a path built by joining names: an empty component, "."
// and "..", a separator or a null character. The length 2 is given explicitly because the literal
// would otherwise end at its null character and only "/" would be looked for.
bool IsUsableName(std::wstring_view name) {
  return !name.empty() && name != L"." && name != L".." &&
         name.find_first_of(std::wstring_view(L"/\0", 2)) == std::wstring_view::npos;
}

}  // namespace

bool IsUsableEntryName(const std::wstring& name) { return IsUsableName(name); }

// Checks each component between slashes. For "/docs/a/", start 1 and end 5 give "docs", start 6
// and end 7 give "a", and start 8 equals the size and ends the loop. "/" passes without entering
// the loop; "//" fails on its empty component.
bool IsFolderPath(const std::wstring& path) {
  if (path.empty() || path.front() != L'/' || path.back() != L'/') {
    return false;
  }
  for (std::size_t start = 1; start < path.size();) {
    // Always finds a slash, since the path is known to end with one and start lies before its end.
    const std::size_t end = path.find(L'/', start);
    if (!IsUsableName(std::wstring_view(path).substr(start, end - start))) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

namespace EntryNodeArchive {

void Write(NSEKit::ArchiveWriter& archive, std::uint8_t kind, const EntryLocation& location,
           const HVXClient::Records::DirEntry& entry) {
  archive.WriteByte(kVersion);
  archive.WriteByte(kind);
  location.Write(archive);
  DirEntryArchive::Write(archive, entry);
}

std::optional<PersistedEntryNode> Read(NSEKit::ArchiveReader& archive) {
  // Tested before anything else is read, because the layout of the remaining bytes is known only
  // for this version. Another version or kind gives nothing, while bytes that end early make the
  // archive throw.
  if (archive.ReadByte() != kVersion) {
    return std::nullopt;
  }
  PersistedEntryNode node;
  node.kind = archive.ReadByte();
  if (node.kind != kFileKind && node.kind != kFolderKind) {
    return std::nullopt;
  }
  node.location = EntryLocation::Read(archive);
  node.entry = DirEntryArchive::Read(archive);
  // Strings can be read without error and still be unusable. Full paths are made by plain
  // concatenation, so a ".." or a stray "/" would point to another place.
  if (!IsFolderPath(node.location.folderPath) || !IsUsableEntryName(node.entry.entryName)) {
    return std::nullopt;
  }
  return node;
}

}  // namespace EntryNodeArchive

bool GetEntryColumnText(const DirEntryRecord& record, int column, std::wstring& text) {
  const HVXClient::Records::DirEntry& entry = record.entry;
  switch (column) {
    case 0: text = entry.entryName; return true;
    case 1: text = std::to_wstring(entry.size); return true;
    case 2: text = entry.mimetype; return true;
    case 3: text = FormatLocalDateTime(entry.createTime); return true;
    case 4: text = entry.createMemberDisplayName; return true;
    case 5: text = FormatLocalDateTime(entry.modifyTime); return true;
    case 6: text = entry.modifyMemberdisplayname; return true;
    // An unknown column leaves the text as the caller passed it.
    default: return false;
  }
}

// Sizes and times are compared as values, not as the texts shown: 9 sorts before 10, though "10"
// sorts before "9" as text.
int CompareEntries(const DirEntryRecord& a, const DirEntryRecord& b, int column) {
  const HVXClient::Records::DirEntry& left = a.entry;
  const HVXClient::Records::DirEntry& right = b.entry;
  int order = 0;
  switch (column) {
    case 1: order = CompareValues(left.size, right.size); break;
    case 2: order = CompareNoCase(left.mimetype, right.mimetype); break;
    case 3: order = CompareValues(left.createTime, right.createTime); break;
    case 4: order = CompareNoCase(left.createMemberDisplayName, right.createMemberDisplayName); break;
    case 5: order = CompareValues(left.modifyTime, right.modifyTime); break;
    case 6: order = CompareNoCase(left.modifyMemberdisplayname, right.modifyMemberdisplayname); break;
    // Column 0 and unknown columns leave the order at 0, so the name alone decides.
    default: break;
  }
  // Entries that tie in the column are sorted by name; the result is 0 only when the names are
  // equal without regard to case as well.
  return order != 0 ? order : CompareNoCase(left.entryName, right.entryName);
}

bool HasAspect(const DirEntryRecord& record, const std::wstring& aspect) {
  return record.entry.aspects.contains(aspect);
}

// Stricter about symbols than IsUsableEntryName: "a:b" is refused as a new name, yet an entry
// already called that can still be read from a node's id.
bool HasInvalidNameSymbols(const std::wstring& name) {
  return name.find_first_of(L"/\\:*?\"<>|") != std::wstring::npos;
}

}  // namespace Explorer
