#pragma once
// The last committed state of a hive, for a process that may read the hive but not write it.
//
// A writer that dies inside a commit leaves the hive's database file half-written and its rollback journal
// beside it. SQLite restores the file from the journal on the next open, but only in a process that may
// write the file; every other reader is refused until one does. Such a reader reads this copy instead.
//
// Internal to the registry stand-in.

#include <string>

#include "platform/Types.h"

struct sqlite3;

namespace Platform::Detail {

// Opens an in-memory, read-only database holding what the database file `file` held at its last commit.
// The file and its journal are read under a shared lock of SQLite's own kind, which keeps every writer
// from changing either meanwhile; the journal is then played back into a copy in a private temporary
// folder, which is removed before the call returns. Returns 0 and sets `db` (close it with
// sqlite3_close_v2), 33 when writers kept the file locked longer than `busyTimeoutMs` (the hive's busy
// time-out), else the Win32 error of reading the hive or of making the copy. Any thread.
DWORD OpenCommittedHiveCopy(const std::string& file, int busyTimeoutMs, sqlite3** db);

}  // namespace Platform::Detail
