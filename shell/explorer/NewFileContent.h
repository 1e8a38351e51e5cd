#pragma once
// A new file of a kind the "&New" menu offers, made locally before the manager uploads it: its name,
// unique in the folder it is made for, and its content.

#include <string>
#include <vector>

#include "ipc/records/DirEntry.h"
#include "shell/explorer/FileTypesLoader.h"

namespace Explorer {

// The name of a new file of `type`: its name, a suffix and its extension, the suffix first empty, then
// " (1)", " (2)"... The first candidate that is neither on disk in `mirrorFolder` (the local folder that
// mirrors the target folder; empty when there is none) nor an entry of `listing` (the target folder's
// listing on the service), so that the upload never replaces a file that is there already.
std::wstring MakeUniqueLocalFileName(const std::wstring& mirrorFolder,
                                     const std::vector<HVXClient::Records::DirEntry>& listing, const FileType& type);

// Writes the content of a new file of `type` at `path`: a copy of its template, or (without one, or when
// the copy fails) a new file holding its data bytes. Whatever lay at `path` is deleted first. False when
// the file cannot be written.
bool WriteNewFileContent(const std::wstring& path, const FileType& type);

}  // namespace Explorer
