#include "shell/com/DroppedFiles.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <random>

#include "platform/TextCodec.h"
#include "shell/com/Clipboard.h"
#include "shell/com/DataObject.h"

namespace Com {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return m_fd; }
  // Closes now, answering the errno of the close (0 when it went well).
  int Close() {
    const int fd = m_fd;
    m_fd = -1;
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int m_fd;
};

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t done = ::write(fd, bytes, size);
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      return false;
    }
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// A new file in `folder` with a name of its own, hidden, that nobody else has; its name into `temporary`.
int CreateTemporary(int folder, std::string* temporary) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<char, 32> name{};
    std::snprintf(name.data(), name.size(), ".hvx-drop-%08x%08x", random(), random());
    const int fd = ::openat(folder, name.data(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *temporary = name.data();
      return fd;
    }
    if (errno != EEXIST) {
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

// Writes what `fill` writes to a new file of `folder`, then gives it `name`.
int WriteIntoFolder(const std::wstring& folder, const std::wstring& name, bool replace,
                    const std::function<int(int fd, std::uint64_t* written)>& fill, std::uint64_t* written) {
  const std::optional<std::wstring> checked = DroppedFileName(name);
  if (!checked || *checked != name) {
    return EINVAL;
  }
  Descriptor directory(::open(Platform::FileNameToBytes(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.Get() < 0) {
    return errno;
  }
  const std::string target = Platform::FileNameToBytes(name);
  struct stat existing {};
  if (!replace && ::fstatat(directory.Get(), target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    return EEXIST;
  }
  std::string temporary;
  Descriptor file(CreateTemporary(directory.Get(), &temporary));
  if (file.Get() < 0) {
    return errno;
  }
  std::uint64_t count = 0;
  int error = fill(file.Get(), &count);
  if (error == 0) {
    error = file.Close();
  }
  if (error == 0) {
    const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
    if (::renameat2(directory.Get(), temporary.c_str(), directory.Get(), target.c_str(), flags) != 0) {
      error = errno;
    }
  }
  if (error != 0) {
    ::unlinkat(directory.Get(), temporary.c_str(), 0);
    return error;
  }
  if (written != nullptr) {
    *written = count;
  }
  return 0;
}

}  // namespace

std::optional<std::wstring> DroppedFileName(const std::wstring& name) {
  std::wstring last = name.substr(name.rfind(L'/') + 1);
  if (last.empty() || last == L"." || last == L".." || last.find(L'\0') != std::wstring::npos) {
    return std::nullopt;
  }
  return last;
}

int WriteStreamToFolder(const std::wstring& folder, const std::wstring& name, IStream* stream, bool replace,
                        std::uint64_t* written, const std::function<void(std::uint64_t written)>& progress) {
  if (stream == nullptr) {
    return EINVAL;
  }
  return WriteIntoFolder(
      folder, name, replace,
      [stream, &progress](int fd, std::uint64_t* count) {
        std::array<std::uint8_t, 64 * 1024> buffer{};
        for (;;) {
          ULONG read = 0;
          if (Failed(stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &read))) {
            return EIO;
          }
          if (read == 0) {
            return 0;
          }
          if (!WriteAll(fd, buffer.data(), read)) {
            return errno != 0 ? errno : EIO;
          }
          *count += read;
          if (progress) {
            progress(*count);
          }
        }
      },
      written);
}

int CopyFileToFolder(const std::wstring& source, const std::wstring& folder, const std::wstring& name, bool replace,
                     std::uint64_t* written) {
  Descriptor input(::open(Platform::FileNameToBytes(source).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (input.Get() < 0) {
    return errno;
  }
  struct stat status {};
  if (::fstat(input.Get(), &status) != 0) {
    return errno;
  }
  if (!S_ISREG(status.st_mode)) {
    return EISDIR;
  }
  return WriteIntoFolder(
      folder, name, replace,
      [&input](int fd, std::uint64_t* count) {
        std::array<std::uint8_t, 64 * 1024> buffer{};
        for (;;) {
          const ssize_t read = ::read(input.Get(), buffer.data(), buffer.size());
          if (read < 0 && errno == EINTR) {
            continue;
          }
          if (read < 0) {
            return errno;
          }
          if (read == 0) {
            return 0;
          }
          if (!WriteAll(fd, buffer.data(), static_cast<std::size_t>(read))) {
            return errno != 0 ? errno : EIO;
          }
          *count += static_cast<std::uint64_t>(read);
        }
      },
      written);
}

bool GetVirtualFiles(IDataObject* object, std::vector<FileDescriptor>* files) {
  std::vector<std::uint8_t> bytes;
  if (!GetFormatBytes(object, RegisterClipboardFormatW(CFSTR_FILEDESCRIPTORW), -1, &bytes)) {
    return false;
  }
  std::optional<std::vector<FileDescriptor>> parsed = ParseFileGroupDescriptor(bytes);
  if (!parsed) {
    return false;
  }
  *files = std::move(*parsed);
  return true;
}

HRESULT OpenVirtualFile(IDataObject* object, std::int32_t index, IStream** stream) {
  if (object == nullptr || stream == nullptr) {
    return E_POINTER;
  }
  *stream = nullptr;
  const FORMATETC asked{RegisterClipboardFormatW(CFSTR_FILECONTENTS), nullptr, DVASPECT_CONTENT, index, TYMED_ISTREAM};
  STGMEDIUM medium;
  if (const HRESULT hr = object->GetData(&asked, &medium); Failed(hr)) {
    return hr;
  }
  if (medium.tymed != TYMED_ISTREAM || medium.pstm == nullptr) {
    ReleaseStgMedium(&medium);
    return DV_E_TYMED;
  }
  medium.pstm->AddRef();
  *stream = medium.pstm;
  ReleaseStgMedium(&medium);
  return S_OK;
}

DWORD GetDropEffect(IDataObject* object, const wchar_t* formatName, DWORD fallback) {
  std::vector<std::uint8_t> bytes;
  if (!GetFormatBytes(object, RegisterClipboardFormatW(formatName), -1, &bytes) || bytes.size() < 4) {
    return fallback;
  }
  return static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 | static_cast<DWORD>(bytes[2]) << 16 |
         static_cast<DWORD>(bytes[3]) << 24;
}

HRESULT SetDropEffect(IDataObject* object, const wchar_t* formatName, DWORD effect) {
  const std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(effect), static_cast<std::uint8_t>(effect >> 8),
                                        static_cast<std::uint8_t>(effect >> 16),
                                        static_cast<std::uint8_t>(effect >> 24)};
  return SetFormatBytes(object, RegisterClipboardFormatW(formatName), bytes);
}

}  // namespace Com
