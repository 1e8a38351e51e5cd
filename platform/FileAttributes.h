#pragma once
// The attributes of files and folders as the file-system stand-in (FileSystem.h) reports them: Windows'
// values, which the Linux file system's entries are turned into.

#include "platform/Types.h"

namespace Platform {

// File attributes.
enum : DWORD {
  kFileAttributeReadOnly = 0x1,
  kFileAttributeHidden = 0x2,
  kFileAttributeSystem = 0x4,
  kFileAttributeDirectory = 0x10,
  kFileAttributeArchive = 0x20,
  kFileAttributeDevice = 0x40,
  kFileAttributeNormal = 0x80,
  kFileAttributeReparsePoint = 0x400,
  kInvalidFileAttributes = 0xFFFFFFFF,
};

}  // namespace Platform
