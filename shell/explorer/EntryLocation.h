#pragma once
// Where an entry of the folder tree lies in the service: its filespace, the folder that holds it and its
// name. Folder paths begin and end with "/" (the top folder of a filespace is "/"); the name is empty for a
// location that stands for a filespace itself.

#include <string>

#include "shell/nsekit/Archive.h"

namespace Explorer {

struct EntryLocation {
  std::wstring filespaceId;
  std::wstring folderPath;
  std::wstring name;

  // The entry's own path in the filespace: the folder path followed by the name.
  std::wstring GetFullPath() const { return folderPath + name; }
  // The path of the folder the entry shows, for a folder or filespace: the folder path when there is no
  // name, else the full path followed by "/".
  std::wstring GetChildFolderPath() const { return name.empty() ? folderPath : GetFullPath() + L"/"; }

  // The persisted form inside a node's id: three archive strings, filespace id, folder path and name.
  void Write(NSEKit::ArchiveWriter& archive) const;
  // Throws NSEKit::ExArchive for bytes that end early or are no archive strings.
  static EntryLocation Read(NSEKit::ArchiveReader& archive);
};

}  // namespace Explorer
