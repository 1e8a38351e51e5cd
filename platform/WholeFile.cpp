/*
 * Writes a file under a temporary name and renames it into place, and opens regular files as
 * sources that own their descriptor. The writer reaches the temporary file and the final name
 * through one open folder descriptor, so both stay in the same folder even if its path changes
 * meanwhile. The order is fixed: fill, close, rename, and on an error the temporary name is
 * removed.
 */
#include "platform/WholeFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>

#include "platform/TextCodec.h"
#include "platform/UniqueFd.h"

namespace Platform {

namespace {

// Borrows the descriptor: WriteWholeFileInFolder keeps it and closes it after the fill.
class DescriptorSink final : public FileSink {
 public:
  explicit DescriptorSink(int fd) : m_fd(fd) {}

  int Write(const std::uint8_t* bytes, std::size_t size) override {
    while (size > 0) {
      const ssize_t done = ::write(m_fd, bytes, size);
      if (done < 0 && errno == EINTR) {
        continue;
      }
      if (done < 0) {
        return errno;
      }
      // No progress without an error would otherwise loop forever.
      if (done == 0) {
        return EIO;
      }
      bytes += done;
      size -= static_cast<std::size_t>(done);
    }
    return 0;
  }

 private:
  const int m_fd;
};

class DescriptorSource final : public FileSource {
 public:
  explicit DescriptorSource(UniqueFd fd) : m_fd(std::move(fd)) {}

  int Read(std::uint8_t* buffer, std::size_t size, std::size_t& read) override {
    for (;;) {
      const ssize_t got = ::read(m_fd.Get(), buffer, size);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        return errno;
      }
      read = static_cast<std::size_t>(got);
      return 0;
    }
  }

 private:
  const UniqueFd m_fd;
};

// A new file in `folder` with a name of its own, hidden, that nobody else has; its name into `temporary`.
int CreateTemporary(int folder, std::string* temporary) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<char, 32> name{};
    // The name takes 10 + 8 + 8 = 26 characters and its terminator, which fits the 32 bytes.
    std::snprintf(name.data(), name.size(), ".hvx-drop-%08x%08x", random(), random());
    const int fd = ::openat(folder, name.data(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *temporary = name.data();
      return fd;
    }
    // Only a taken name is worth another draw; other errors end the attempts.
    if (errno != EEXIST) {
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

int WriteWholeFileInFolder(const std::wstring& folder, const std::string& name, bool replace,
                           const std::function<int(FileSink& sink)>& fill) {
  const UniqueFd directory(::open(FileNameToBytes(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.Get() < 0) {
    return errno;
  }
  struct stat existing {};
  if (!replace && ::fstatat(directory.Get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    return EEXIST;
  }
  std::string temporary;
  UniqueFd file(CreateTemporary(directory.Get(), &temporary));
  if (file.Get() < 0) {
    return errno;
  }
  DescriptorSink sink(file.Get());
  int error = fill(sink);
  if (error == 0) {
    // Closed by hand because Reset drops the result of close, and a write error reported only then
    // must prevent the rename. Release comes first so that the destructor does not close the
    // number again.
    const int fd = file.Release();
    error = ::close(fd) != 0 ? errno : 0;
  }
  if (error == 0) {
    // The kernel checks and renames in one step, so an entry made while fill ran gives EEXIST
    // instead of being overwritten.
    const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
    if (::renameat2(directory.Get(), temporary.c_str(), directory.Get(), name.c_str(), flags) != 0) {
      error = errno;
    }
  }
  if (error != 0) {
    // Closes the file when fill failed; after the close above it does nothing.
    file.Reset();
    ::unlinkat(directory.Get(), temporary.c_str(), 0);
  }
  return error;
}

int OpenRegularFileForReading(const std::wstring& path, std::unique_ptr<FileSource>& source) {
  UniqueFd input(::open(FileNameToBytes(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (input.Get() < 0) {
    return errno;
  }
  struct stat status {};
  if (::fstat(input.Get(), &status) != 0) {
    return errno;
  }
  // The type comes from the open descriptor, so the file checked is the one read.
  if (!S_ISREG(status.st_mode)) {
    return EISDIR;
  }
  source = std::make_unique<DescriptorSource>(std::move(input));
  return 0;
}

}  // namespace Platform
