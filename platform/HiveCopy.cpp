#include "platform/HiveCopy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/KnownFolders.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace Platform::Detail {
namespace {

constexpr int kLockRetryMilliseconds = 10;
constexpr const char* kJournalSuffix = "-journal";

// The Win32 error of the errno a failed call left (the file layer of SQLite keeps it).
DWORD ErrorFromErrno() { return errno != 0 ? Win32ErrorFromErrno(errno) : kErrorInvalidFunction; }

// The database file, opened through SQLite's own file layer: its shared lock is the one SQLite's writers
// respect, and closing it keeps the locks of this process's other connections to the same file (a plain
// close of any descriptor of the file would drop them).
class SqliteLockedFile final {
 public:
  explicit SqliteLockedFile(const std::string& path)
      : m_vfs(sqlite3_vfs_find(nullptr)),
        m_name(sqlite3_create_filename(path.c_str(), (path + kJournalSuffix).c_str(), (path + "-wal").c_str(), 0,
                                       nullptr)),
        m_memory((static_cast<std::size_t>(m_vfs->szOsFile) + sizeof(std::max_align_t) - 1) /
                 sizeof(std::max_align_t)) {}

  ~SqliteLockedFile() {
    if (File()->pMethods != nullptr) {
      File()->pMethods->xUnlock(File(), SQLITE_LOCK_NONE);
      File()->pMethods->xClose(File());
    }
    sqlite3_free_filename(m_name);
  }
  SqliteLockedFile(const SqliteLockedFile&) = delete;
  SqliteLockedFile& operator=(const SqliteLockedFile&) = delete;

  // Opens the file read-only and takes a shared lock, waiting for writers up to `busyTimeoutMs`.
  DWORD OpenShared(int busyTimeoutMs) {
    if (m_name == nullptr) {
      return kErrorNotEnoughMemory;
    }
    int flags = 0;
    errno = 0;
    if (m_vfs->xOpen(m_vfs, m_name, File(), SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READONLY, &flags) != SQLITE_OK) {
      return ErrorFromErrno();
    }
    for (int waited = 0;; waited += kLockRetryMilliseconds) {
      const int rc = File()->pMethods->xLock(File(), SQLITE_LOCK_SHARED);
      if (rc == SQLITE_OK) {
        return kErrorSuccess;
      }
      if (rc != SQLITE_BUSY) {
        return ErrorFromErrno();
      }
      if (waited >= busyTimeoutMs) {
        return kErrorLockViolation;
      }
      sqlite3_sleep(kLockRetryMilliseconds);
    }
  }

  // Whether a live writer holds the reserved lock: its journal is still being written and describes no
  // change of the database file yet.
  bool WriterActive() {
    int reserved = 0;
    return File()->pMethods->xCheckReservedLock(File(), &reserved) == SQLITE_OK && reserved != 0;
  }

  DWORD ReadAll(std::vector<char>& bytes) {
    sqlite3_int64 size = 0;
    if (File()->pMethods->xFileSize(File(), &size) != SQLITE_OK) {
      return ErrorFromErrno();
    }
    bytes.resize(static_cast<std::size_t>(size));
    if (size > 0 && File()->pMethods->xRead(File(), bytes.data(), static_cast<int>(size), 0) != SQLITE_OK) {
      return ErrorFromErrno();
    }
    return kErrorSuccess;
  }

 private:
  sqlite3_file* File() { return reinterpret_cast<sqlite3_file*>(m_memory.data()); }

  sqlite3_vfs* const m_vfs;
  const char* const m_name;
  std::vector<std::max_align_t> m_memory;  // the file layer's object; zeroed, so pMethods is null until opened
};

// A journal is not the database: a plain descriptor of it holds and drops no lock that matters.
DWORD ReadJournal(const std::string& path, std::vector<char>& bytes, bool& exists) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  exists = in.is_open();
  if (!exists) {
    return errno == ENOENT ? kErrorSuccess : ErrorFromErrno();
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return in.bad() ? kErrorInvalidFunction : kErrorSuccess;
}

DWORD WriteNewFile(const std::string& path, const std::vector<char>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return Win32ErrorFromErrno(errno);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      const DWORD error = Win32ErrorFromErrno(errno);
      ::close(fd);
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 ? kErrorSuccess : Win32ErrorFromErrno(errno);
}

// A folder of its own inside the user's temporary folder, removed with the copy in it.
class CopyFolder final {
 public:
  ~CopyFolder() {
    if (!m_path.empty()) {
      ::unlink(Database().c_str());
      ::unlink((Database() + kJournalSuffix).c_str());
      ::rmdir(m_path.c_str());
    }
  }

  DWORD Create() {
    std::wstring temp;
    if (DWORD error = GetUserTempFolder(temp); error != kErrorSuccess) {
      return error;
    }
    std::string pattern = FileNameToBytes(temp) + "/hive-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      return Win32ErrorFromErrno(errno);
    }
    m_path = pattern;
    return kErrorSuccess;
  }

  std::string Database() const { return m_path + "/hive.db"; }

 private:
  std::string m_path;
};

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

DWORD CopyError(sqlite3* db, int rc) {
  if ((rc & 0xff) == SQLITE_NOMEM) {
    return kErrorNotEnoughMemory;
  }
  const int err = db != nullptr ? sqlite3_system_errno(db) : 0;
  return err != 0 ? Win32ErrorFromErrno(err) : kErrorBadDb;
}

// Lets SQLite play the journal back into the copy, then takes the result into memory.
DWORD RollBackIntoMemory(const std::string& copy, Database& memory) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(copy.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  Database disk(raw);
  if (rc != SQLITE_OK) {
    return CopyError(raw, rc);
  }
  // The first read of a database with a hot journal rolls it back.
  rc = sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    return CopyError(raw, rc);
  }
  sqlite3_int64 size = 0;
  unsigned char* image = sqlite3_serialize(raw, "main", &size, 0);
  disk.reset();

  raw = nullptr;
  rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  memory.reset(raw);
  if (rc != SQLITE_OK) {
    sqlite3_free(image);
    return CopyError(raw, rc);
  }
  if (image == nullptr) {
    return size == 0 ? kErrorSuccess : kErrorNotEnoughMemory;  // an empty database has no image
  }
  rc =
      sqlite3_deserialize(raw, "main", image, size, size, SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
  return rc == SQLITE_OK ? kErrorSuccess : CopyError(raw, rc);
}

}  // namespace

DWORD OpenCommittedHiveCopy(const std::string& file, int busyTimeoutMs, sqlite3** db) {
  std::vector<char> database;
  std::vector<char> journal;
  bool hasJournal = false;
  {
    SqliteLockedFile live(file);
    if (DWORD error = live.OpenShared(busyTimeoutMs); error != kErrorSuccess) {
      return error;
    }
    if (DWORD error = live.ReadAll(database); error != kErrorSuccess) {
      return error;
    }
    if (!live.WriterActive()) {
      if (DWORD error = ReadJournal(file + kJournalSuffix, journal, hasJournal); error != kErrorSuccess) {
        return error;
      }
    }
  }

  CopyFolder folder;
  if (DWORD error = folder.Create(); error != kErrorSuccess) {
    return error;
  }
  if (DWORD error = WriteNewFile(folder.Database(), database); error != kErrorSuccess) {
    return error;
  }
  if (hasJournal) {
    if (DWORD error = WriteNewFile(folder.Database() + kJournalSuffix, journal); error != kErrorSuccess) {
      return error;
    }
  }
  Database memory;
  if (DWORD error = RollBackIntoMemory(folder.Database(), memory); error != kErrorSuccess) {
    return error;
  }
  *db = memory.release();
  return kErrorSuccess;
}

}  // namespace Platform::Detail
