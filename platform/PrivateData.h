#pragma once
// Folders that hold the user's private data (a program's data and temporary folders), as the Linux file
// system (platform/FileSystem.h) treats them.
//
// Whatever is created in them through the Linux file system, at any depth, is the user's alone, whatever
// the umask: files 0600, folders 0700; and a file of ours found there open to others is closed to them
// when it is opened for writing. On Windows the folders' access lists give what they hold the same
// protection.

#include <string>
#include <vector>

namespace Platform {

// Replaces the list of private folders. Paths are compared as written (absolute, without "." or ".."
// steps). Process-wide; any thread.
void SetPrivateDataFolders(const std::vector<std::wstring>& folders);

}  // namespace Platform
