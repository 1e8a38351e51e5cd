#pragma once
// The access of a file's local copy in the manager's mirror, as the folder tree hands it out: the copy may
// be changed only by the member who holds the file, through the working copy, and never runs as a program.

#include <string>

#include "ipc/records/DirEntry.h"

namespace Explorer {

// Whether the local copy of `entry` is to be read-only for `loggedMember`: a file checked out by someone
// else, or the checked-out entry itself rather than its working copy. A file nobody holds is writable.
bool WantsReadOnlyCopy(const HVXClient::Records::DirEntry& entry, const std::wstring& loggedMember);

// Makes the local file at `path` read-only or writable, leaving its other attributes. A file whose
// attributes cannot be read is left as it is. Never throws.
void SetLocalCopyReadOnly(const std::wstring& path, bool readOnly) noexcept;

// Takes every execute bit off the plain file at `path` (a link is never followed), so that opening it with
// its program never runs the file itself. Never throws.
void RemoveExecuteBits(const std::wstring& path) noexcept;

}  // namespace Explorer
