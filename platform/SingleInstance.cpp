#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/NamedPipe.h"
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

}  // namespace

DWORD SingleInstanceMutex::Create(const std::wstring& name, std::unique_ptr<SingleInstanceMutex>& mutex) {
  const std::wstring part = FileNamePart(name);
  if (part.empty()) {
    return kErrorInvalidName;
  }
  std::wstring folder;
  if (DWORD error = GetUserPipeFolder(folder); error != kErrorSuccess) {
    return error;
  }
  const std::string path = FileNameToBytes(folder + L"/" + part + L".lock");
  // Never through a link, and never a file of another user: a planted lock must not stop the program.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return errno == ELOOP ? kErrorAccessDenied : Win32ErrorFromErrno(errno, path);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return kErrorAccessDenied;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) {
      continue;
    }
    ::close(fd);
    return err == EWOULDBLOCK ? kErrorAlreadyExists : Win32ErrorFromErrno(err, path);
  }
  mutex.reset(new SingleInstanceMutex(fd));
  return kErrorSuccess;
}

SingleInstanceMutex::~SingleInstanceMutex() { ::close(m_fd); }

}  // namespace Platform
