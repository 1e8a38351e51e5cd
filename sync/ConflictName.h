#pragma once
// Conflict names: where an item is moved aside so that another can take its path. The suffix follows the
// whole name, extension included: "report.doc (Sync Conflict)", then "report.doc (Sync Conflict 1)" and on.
// A name that would pass the file system's 255 bytes with the suffix loses whole characters from the end
// of its stem (the extension stays), so that the item can be moved aside all the same.

#include <string>

namespace HVXSync {

// Candidate `index` for the path: 0 is path + " (Sync Conflict)", i > 0 is path + " (Sync Conflict i)",
// the stem of the path's last name cut back until that name's bytes fit into 255.
std::wstring ConflictNameCandidate(const std::wstring& path, int index);

// Whether `name` (an item's own name, without its folder) is a candidate's: it ends in " (Sync Conflict)"
// or in " (Sync Conflict N)" with N a number of decimal digits, and something stands before that.
bool IsConflictName(const std::wstring& name);

// The first candidate, 0 to limit, that does not exist, in `name`; false when every one is taken. A
// candidate whose status cannot be read counts as taken.
bool FindConflictName(const std::wstring& path, std::wstring& name, int limit = 10);

// Moves the item at the full path to the first candidate that is free, trying candidates 0 to limit and
// never replacing an item. Returns the new full path, or an empty text when every candidate is taken or the
// item cannot be moved.
std::wstring MoveToConflictName(const std::wstring& fullPath, int limit = 10);
// The same for the item at `from`, moved to the first free candidate of `fullPath` (an item set apart under
// another name that is to stand beside the one that took its name).
std::wstring MoveToConflictNameOf(const std::wstring& from, const std::wstring& fullPath, int limit = 10);

}  // namespace HVXSync
