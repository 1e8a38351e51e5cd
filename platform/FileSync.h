#pragma once
// Forcing a file's written data onto the disk (FlushFileBuffers).

#include <string>

#include "platform/Types.h"

namespace Platform {

// Writes the file's data and size, as far as they were written through any handle, to the storage device
// before returning; the file does not have to be open. A symbolic link is not followed. 0, or the Win32
// error (2 or 3 for a missing file). Any thread.
DWORD FlushFileToDisk(const std::wstring& path);

}  // namespace Platform
