#pragma once
// The name of a copy of an entry dropped into the folder it comes from: "Report - copy.txt", else
// "Report - copy (2).txt", "Report - copy (3).txt", ... the first that no entry of the folder carries.
// The extension is kept after the words (a leading dot starts no extension: ".profile - copy").

#include <functional>
#include <string>

class CHVXClientManager;
struct EntryLocation;

// `taken` says whether an entry of the folder already carries a name.
std::wstring MakeUniqueCopyName(const std::function<bool(const std::wstring&)>& taken, const std::wstring& name);
// Names taken are those of the folder's listing at `folder`, compared as the service compares names.
// Throws what the listing throws.
std::wstring MakeUniqueCopyName(CHVXClientManager& client, const EntryLocation& folder, const std::wstring& name);
