#pragma once
// What the file and folder nodes of the tree share about their entry: the record that pairs the entry's
// location with its listing entry, the persisted form of that entry inside a node's id, and the checks a
// new name must pass.

#include <cstdint>
#include <optional>
#include <string>

#include "ipc/records/DirEntry.h"
#include "shell/explorer/EntryLocation.h"
#include "shell/nsekit/Archive.h"

namespace Explorer {

// A node's entry: where it lies (the node's location, which outlives the record) and its listing entry.
struct DirEntryRecord {
  const EntryLocation* location = nullptr;
  HVXClient::Records::DirEntry entry;
};

// The listing entry as a node persists it: type (its low byte), name, size, mime type, versionable,
// notifications, creation time, creator, creator's display name, modification time, modifier, modifier's
// display name, working copy, check-out member and display name, checked-out pair path, then the number of
// aspects and each aspect. The entry id, the children and the flag of unlisted children are not kept: a
// rebuilt entry has them empty.
namespace DirEntryArchive {

void Write(NSEKit::ArchiveWriter& archive, const HVXClient::Records::DirEntry& entry);
// Flags read back as 0 or 1. Throws NSEKit::ExArchive for bytes that end early, strings that are not
// archive strings, or an aspect count the remaining bytes cannot hold.
HVXClient::Records::DirEntry Read(NSEKit::ArchiveReader& archive);

}  // namespace DirEntryArchive

// Whether an entry of a listing can stand for an item of the tree: its name becomes the last component of
// paths, of local file names and of links, so "", "." and "..", and names that hold "/" or NUL, never can.
bool IsUsableEntryName(const std::wstring& name);
// Whether `path` is a folder path of a filespace: "/", or names that IsUsableEntryName accepts, each
// after a "/", and a "/" at the end.
bool IsFolderPath(const std::wstring& path);

// The persisted child of a folder or file node: the version byte 1, its kind byte (1 a folder, 0 a
// file), its location and its listing entry. A rebuilt node takes its name from the entry; the name in
// the location is not used.
struct PersistedEntryNode {
  std::uint8_t kind = 0;
  EntryLocation location;
  HVXClient::Records::DirEntry entry;
};

namespace EntryNodeArchive {

inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::uint8_t kFileKind = 0;
inline constexpr std::uint8_t kFolderKind = 1;

void Write(NSEKit::ArchiveWriter& archive, std::uint8_t kind, const EntryLocation& location,
           const HVXClient::Records::DirEntry& entry);
// Nothing for another version or kind, and for bytes no listing could have given: a folder path that
// IsFolderPath refuses or an entry name that IsUsableEntryName refuses (the bytes of an id may come from
// any program). Throws NSEKit::ExArchive for bytes that end early or claim more than they hold.
std::optional<PersistedEntryNode> Read(NSEKit::ArchiveReader& archive);

}  // namespace EntryNodeArchive

// The text of details column `column` (0 name, 1 size, 2 mime type, 3 creation time, 4 creator, 5
// modification time, 6 modifier; times in local time) into `text`; false for any other column.
bool GetEntryColumnText(const DirEntryRecord& record, int column, std::wstring& text);
// The order of two entries by details column `column`: sizes and times by value, texts without regard to
// case; entries equal in the column, and any column but 1 to 6, go by name without regard to case.
int CompareEntries(const DirEntryRecord& a, const DirEntryRecord& b, int column);

// Whether the entry's aspects hold `aspect` exactly.
bool HasAspect(const DirEntryRecord& record, const std::wstring& aspect);

// Whether a new name holds a character the service refuses in names: / \ : * ? " < > |
bool HasInvalidNameSymbols(const std::wstring& name);

}  // namespace Explorer
