#pragma once
// A whole folder tree as the sync engine reads it from a FastDir listing: flat, each folder followed by
// everything it holds (depth first, in the listing's order), and only what the engine keeps of an entry.
// A first synchronization lists 100,000s of entries at once, which the full listing record (DirEntry.h)
// would hold at several times the size.

#include <cstdint>
#include <string>
#include <vector>

#include "common/DateTime.h"

namespace HVXClient::Records {

struct TreeEntry {
  std::wstring entryId;
  // Relative to the listed folder, with the folders between ("sub/file.txt").
  std::wstring name;
  Common::DateTime modifyTime;
  std::int64_t size = 0;  // files
  bool folder = false;

  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};

// An entry the listing holds but that could not be read (a name broken by a line break, say).
struct UnreadEntry {
  // The path as far as the listing gives it.
  std::wstring path;
  // Its id and kind where its line gives them; an empty id otherwise.
  std::wstring entryId;
  bool folder = false;

  friend bool operator==(const UnreadEntry&, const UnreadEntry&) = default;
};

struct TreeListing {
  std::vector<TreeEntry> entries;
  // The entries that could not be read: still there on the service, not gone.
  std::vector<UnreadEntry> passedOver;

  friend bool operator==(const TreeListing&, const TreeListing&) = default;
};

}  // namespace HVXClient::Records
