#pragma once
// Names for new entries of a folder of the service that no entry of the folder carries yet: new folders
// ("NewFolder", "NewFolder (2)", "NewFolder (3)"...) and copies of entries dropped into their own folder
// ("Report - copy.txt", "Report - copy (2).txt"...). Names are compared exactly, case included.

#include <string>
#include <vector>

#include "ipc/records/DirEntry.h"
#include "shell/explorer/EntryLocation.h"

namespace Explorer {

class CHVXClientManager;

// The formats (string ids) of the two name rules: the first candidate ("%s"), the later ones ("%s (%d)"
// with the counter 2, 3, 4...).
inline constexpr unsigned kStrPlainName = 2099;
inline constexpr unsigned kStrPlainNameNumbered = 2100;
inline constexpr unsigned kStrCopyName = 2097;
inline constexpr unsigned kStrCopyNameNumbered = 2098;

// The first candidate that no entry of `listing` (files and folders alike) carries: `firstFormat` with
// `base`, then `numberedFormat` with `base` and 2, 3, 4..., each followed by "." and `extension` when that
// is not empty.
std::wstring MakeUniqueName(const std::vector<HVXClient::Records::DirEntry>& listing, const std::wstring& base,
                            const std::wstring& extension, unsigned firstFormat, unsigned numberedFormat);

// The same against the listing of the folder `folder` stands for (its full path), asked of the manager.
// Throws what the listing throws.
std::wstring MakeUniqueName(CHVXClientManager& client, const EntryLocation& folder, const std::wstring& base,
                            const std::wstring& extension, unsigned firstFormat, unsigned numberedFormat);
// "base", "base (2)"...: the name of a new folder.
std::wstring MakeUniquePlainName(CHVXClientManager& client, const EntryLocation& folder, const std::wstring& base);
// "base - copy.ext", "base - copy (2).ext"...: the name of a copy in the folder of its original.
std::wstring MakeUniqueCopyName(CHVXClientManager& client, const EntryLocation& folder, const std::wstring& base,
                                const std::wstring& extension);
// The same for an entry's whole name, whose extension is what follows its last "." (a leading dot starts
// no extension: ".profile - copy"): "Report.txt" gives "Report - copy.txt", then "Report - copy (2).txt".
std::wstring MakeUniqueCopyName(const std::vector<HVXClient::Records::DirEntry>& listing, const std::wstring& name);
std::wstring MakeUniqueCopyName(CHVXClientManager& client, const EntryLocation& folder, const std::wstring& name);

// The folder's listing as the folder commands read it: the manager's ordinary listing of the folder's
// full path. Throws what the request throws.
std::vector<HVXClient::Records::DirEntry> ListFolder(CHVXClientManager& client, const EntryLocation& folder);

}  // namespace Explorer
