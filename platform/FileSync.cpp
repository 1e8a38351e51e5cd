#include "platform/FileSync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace Platform {

DWORD FlushFileToDisk(const std::wstring& path) {
  const std::string bytes = FileNameToBytes(path);
  int fd;
  do {
    // fsync through any descriptor of a file flushes all of its data, whoever wrote it.
    fd = ::open(bytes.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Win32ErrorFromErrno(errno, bytes);
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc < 0 && errno == EINTR);
  const int err = errno;
  ::close(fd);
  return rc == 0 ? kErrorSuccess : Win32ErrorFromErrno(err, bytes);
}

}  // namespace Platform
