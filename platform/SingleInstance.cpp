#include "platform/SingleInstance.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/Apc.h"
#include "platform/NamedPipe.h"
#include "platform/ProcessControl.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace Platform {
namespace {

// The part of the name that names the file, or empty when it cannot name one.
std::wstring FileNamePart(const std::wstring& name) {
  std::wstring part = name;
  for (const std::wstring_view prefix : {L"Global\\", L"Local\\"}) {
    if (part.starts_with(prefix)) {
      part.erase(0, prefix.size());
      break;
    }
  }
  if (part.empty() || part == L"." || part == L".." ||
      part.find_first_of(std::wstring(L"/\0", 2)) != std::wstring::npos) {
    return {};
  }
  return part;
}

// The path of the file `suffix` of mutex or presence `name` in the user's socket folder.
DWORD FilePathOf(const std::wstring& name, const wchar_t* suffix, std::string& path) {
  const std::wstring part = FileNamePart(name);
  if (part.empty()) {
    return kErrorInvalidName;
  }
  std::wstring folder;
  if (DWORD error = GetUserPipeFolder(folder); error != kErrorSuccess) {
    return error;
  }
  path = FileNameToBytes(folder + L"/" + part + suffix);
  return kErrorSuccess;
}

// Opens (and makes) a file of ours: never through a link, and never a file of another user, so a planted
// file can neither stop the program nor be taken for one of its processes.
DWORD OpenOwnFile(const std::string& path, int& fd) {
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return errno == ELOOP ? kErrorAccessDenied : Win32ErrorFromErrno(errno, path);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    fd = -1;
    return kErrorAccessDenied;
  }
  return kErrorSuccess;
}

// Takes the flock `operation` (without waiting); errno on failure.
int Lock(int fd, int operation) {
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// The process ids of the flocks the kernel lists on the file (device, inode); a lock someone waits for
// ("->") is not held.
std::vector<int> FlockHolders(dev_t device, ino_t inode, DWORD& error) {
  std::vector<int> holders;
  std::ifstream locks("/proc/locks");
  if (!locks) {
    error = Win32ErrorFromErrno(errno == 0 ? ENOENT : errno, "/proc/locks");
    return holders;
  }
  error = kErrorSuccess;
  // "1: FLOCK  ADVISORY  READ  1234 08:02:131 0 EOF": the device's major and minor in hexadecimal.
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number;
    std::string kind;
    std::string mode;
    std::string access;
    long pid = 0;
    std::string file;
    if (!(fields >> number >> kind) || kind != "FLOCK" || !(fields >> mode >> access >> pid >> file)) {
      continue;
    }
    unsigned int major = 0;
    unsigned int minor = 0;
    unsigned long long inodeNumber = 0;
    char end = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%llu%c", &major, &minor, &inodeNumber, &end) != 3) {
      continue;
    }
    if (makedev(major, minor) == device && static_cast<ino_t>(inodeNumber) == inode && pid > 0) {
      holders.push_back(static_cast<int>(pid));
    }
  }
  return holders;
}

// Whether the process holds a descriptor of the file (device, inode).
bool HoldsFile(int pid, dev_t device, ino_t inode) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* descriptors = ::opendir(folder.c_str());
  if (descriptors == nullptr) {
    return false;
  }
  bool holds = false;
  while (const dirent* entry = ::readdir(descriptors)) {
    struct stat st {};
    if (entry->d_name[0] != '.' && ::stat((folder + "/" + entry->d_name).c_str(), &st) == 0 && st.st_dev == device &&
        st.st_ino == inode) {
      holds = true;
      break;
    }
  }
  ::closedir(descriptors);
  return holds;
}

}  // namespace

DWORD SingleInstanceMutex::Create(const std::wstring& name, std::unique_ptr<SingleInstanceMutex>& mutex) {
  std::string path;
  if (DWORD error = FilePathOf(name, L".lock", path); error != kErrorSuccess) {
    return error;
  }
  int fd = -1;
  if (DWORD error = OpenOwnFile(path, fd); error != kErrorSuccess) {
    return error;
  }
  if (const int err = Lock(fd, LOCK_EX); err != 0) {
    ::close(fd);
    return err == EWOULDBLOCK ? kErrorAlreadyExists : Win32ErrorFromErrno(err, path);
  }
  mutex.reset(new SingleInstanceMutex(fd));
  return kErrorSuccess;
}

SingleInstanceMutex::~SingleInstanceMutex() { ::close(m_fd); }

DWORD ProgramPresence::Announce(const std::wstring& name, std::unique_ptr<ProgramPresence>& presence) {
  std::string path;
  if (DWORD error = FilePathOf(name, L".run", path); error != kErrorSuccess) {
    return error;
  }
  int fd = -1;
  if (DWORD error = OpenOwnFile(path, fd); error != kErrorSuccess) {
    return error;
  }
  // Shared: every process of the program holds it at once.
  if (const int err = Lock(fd, LOCK_SH); err != 0) {
    ::close(fd);
    return Win32ErrorFromErrno(err, path);
  }
  presence.reset(new ProgramPresence(fd));
  return kErrorSuccess;
}

ProgramPresence::~ProgramPresence() { ::close(m_fd); }

DWORD FindPresentProcesses(const std::wstring& name, std::vector<ProcessHandle>& processes) {
  processes.clear();
  std::string path;
  if (DWORD error = FilePathOf(name, L".run", path); error != kErrorSuccess) {
    return error;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? kErrorSuccess : Win32ErrorFromErrno(errno, path);
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return kErrorAccessDenied;
  }
  DWORD error = kErrorSuccess;
  std::vector<int> holders = FlockHolders(st.st_dev, st.st_ino, error);
  if (error != kErrorSuccess) {
    return error;
  }
  std::sort(holders.begin(), holders.end());
  holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
  const int self = static_cast<int>(::getpid());
  for (const int pid : holders) {
    ProcessHandle process;
    if (pid == self || OpenProcessOfSameUser(pid, process) != kErrorSuccess) {
      continue;
    }
    // Looked at through the id only while the handle shows the process still runs: then the id is its own.
    if (HoldsFile(pid, st.st_dev, st.st_ino) && WaitForProcess(process, 0) == kWaitTimeout) {
      processes.push_back(std::move(process));
    }
  }
  return kErrorSuccess;
}

}  // namespace Platform
