/*
 * Opens a file, or a named stream of it, and reads, writes, positions and inspects it through one
 * platform handle. FileImpl holds the path, flags and handle; the File constructors create it and
 * open it at once, so a constructed File has been opened successfully. The operations fetch the
 * handle through GetHandle and turn a platform error code into an ExFile with the kind of
 * operation, the path, the error and the errno.
 */
#include "common/File.h"

#include "common/FileImpl.h"
#include "common/FileUtils.h"
#include "platform/SystemError.h"

namespace Common {
namespace {

DWORD AccessOf(unsigned flags) {
  DWORD access = 0;
  if ((flags & File::ReadAccess) != 0) access |= Platform::kGenericRead;
  if ((flags & File::WriteAccess) != 0) access |= Platform::kGenericWrite;
  if ((flags & File::ReadAttributesAccess) != 0) access |= Platform::kFileReadAttributes;
  return access;
}

// The first match wins: CreateAlways goes before CreateNew, and that before OpenAlways. With none
// of them the file must already exist.
DWORD DispositionOf(unsigned flags) {
  if ((flags & File::CreateAlways) != 0) return Platform::kCreateAlways;
  if ((flags & File::CreateNew) != 0) return Platform::kCreateNew;
  if ((flags & File::OpenAlways) != 0) return Platform::kOpenAlways;
  return Platform::kOpenExisting;
}

// A flag left out denies that kind of sharing; no flag at all gives a share mode of 0.
DWORD ShareOf(unsigned flags) {
  DWORD share = 0;
  if ((flags & File::ShareRead) != 0) share |= Platform::kFileShareRead;
  if ((flags & File::ShareWrite) != 0) share |= Platform::kFileShareWrite;
  if ((flags & File::ShareDelete) != 0) share |= Platform::kFileShareDelete;
  return share;
}

// A time with both halves zero is taken as not set; see GetModificationTime.
bool IsZero(const FILETIME& time) { return time.dwLowDateTime == 0 && time.dwHighDateTime == 0; }

}  // namespace

// Drops a handle held from before first, so that a failed open cannot leave the old one in use. An
// empty stream name selects the file itself.
void FileImpl::Open() {
  m_handle.reset();
  DWORD flags = (m_flags & File::OverlappedIo) != 0 ? DWORD{Platform::kFileFlagOverlapped} : DWORD{0};
  if ((m_flags & File::OwnerOnly) != 0) flags |= Platform::kFileFlagOwnerOnly;
  Platform::FileSystem& fileSystem = Platform::CurrentFileSystem();
  const std::wstring longPath = FileUtils::ToLongPath(m_path);
  const DWORD error = m_stream.empty()
                          ? fileSystem.CreateFile(longPath, AccessOf(m_flags), ShareOf(m_flags), DispositionOf(m_flags),
                                                  flags, m_handle)
                          : fileSystem.OpenNamedStream(longPath, m_stream, AccessOf(m_flags), ShareOf(m_flags),
                                                       DispositionOf(m_flags), flags, m_handle);
  if (error != Platform::kErrorSuccess) throw ExFile(ExFile::Open, m_path, error, Platform::LastErrno());
}

// Callers may use the result without a null check: a missing handle is reported as a failed open
// with an invalid-handle error.
Platform::FileHandle& FileImpl::GetHandle() const {
  if (m_handle == nullptr) throw ExFile(ExFile::Open, m_path, Platform::kErrorInvalidHandle);
  return *m_handle;
}

// When Open throws, no File comes into being, and the FileImpl already made is released with the
// member that owns it.
File::File(const std::wstring& path, unsigned flags) : m_impl(std::make_unique<FileImpl>(path, std::wstring(), flags)) {
  m_impl->Open();
}

File::File(const std::wstring& path, const std::wstring& stream, unsigned flags)
    : m_impl(std::make_unique<FileImpl>(path, stream, flags)) {
  m_impl->Open();
}

// Defined here because deleting the FileImpl needs its complete type.
File::~File() = default;

// Makes a single read call and returns the count it reports, which callers must check against n.
std::size_t File::Read(void* buffer, std::size_t n) {
  std::size_t read = 0;
  if (const DWORD error = m_impl->GetHandle().Read(buffer, n, read); error != Platform::kErrorSuccess) {
    throw ExFile(ExFile::Read, m_impl->GetPath(), error, Platform::LastErrno());
  }
  return read;
}

// Repeats until all n bytes are accepted, since one call may take only part of them. On an
// exception, earlier parts may already be written. With n = 0 the handle is not touched.
void File::Write(const void* buffer, std::size_t n) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  while (n > 0) {
    std::size_t written = 0;
    DWORD error = m_impl->GetHandle().Write(bytes, n, written);
    // A write that makes no progress would loop for ever: the disk has no room left.
    if (error == Platform::kErrorSuccess && written == 0) error = Platform::kErrorDiskFull;
    if (error != Platform::kErrorSuccess) throw ExFile(ExFile::Write, m_impl->GetPath(), error, Platform::LastErrno());
    bytes += written;
    n -= written;
  }
}

// As Write, but at an explicit offset that moves on with each part: of 10 bytes for offset 100, if
// 4 are accepted, the other 6 go to offset 104.
void File::WriteAt(const void* buffer, std::size_t n, std::uint64_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  while (n > 0) {
    std::size_t written = 0;
    DWORD error = m_impl->GetHandle().WriteAt(bytes, n, offset, written);
    // No progress counts as a full disk here too, which ends the loop.
    if (error == Platform::kErrorSuccess && written == 0) error = Platform::kErrorDiskFull;
    if (error != Platform::kErrorSuccess) throw ExFile(ExFile::Write, m_impl->GetPath(), error, Platform::LastErrno());
    bytes += written;
    n -= written;
    offset += written;
  }
}

void File::Finish() { m_impl->SetFinished(); }

std::uint64_t File::GetSize() {
  std::uint64_t size = 0;
  if (const DWORD error = m_impl->GetHandle().GetSize(size); error != Platform::kErrorSuccess) {
    throw ExFile(ExFile::SizeOrPosition, m_impl->GetPath(), error, Platform::LastErrno());
  }
  return size;
}

void File::Seek(std::uint64_t position) {
  std::uint64_t reached = 0;
  const DWORD error =
      m_impl->GetHandle().SetPointer(static_cast<std::int64_t>(position), Platform::kFileBegin, reached);
  if (error != Platform::kErrorSuccess)
    throw ExFile(ExFile::SizeOrPosition, m_impl->GetPath(), error, Platform::LastErrno());
}

// A move by 0 from the current position changes nothing and reports where the pointer stands.
std::int64_t File::GetPosition() {
  std::uint64_t position = 0;
  if (const DWORD error = m_impl->GetHandle().SetPointer(0, Platform::kFileCurrent, position);
      error != Platform::kErrorSuccess) {
    throw ExFile(ExFile::SizeOrPosition, m_impl->GetPath(), error, Platform::LastErrno());
  }
  return static_cast<std::int64_t>(position);
}

// Takes a signed offset relative to the given origin and returns the position reached. Failures
// carry SeekWithOrigin, which tells them apart from those of the absolute Seek.
std::uint64_t File::Seek(std::int64_t offset, int origin) {
  std::uint64_t position = 0;
  if (const DWORD error = m_impl->GetHandle().SetPointer(offset, origin, position); error != Platform::kErrorSuccess) {
    throw ExFile(ExFile::SeekWithOrigin, m_impl->GetPath(), error, Platform::LastErrno());
  }
  return position;
}

DateTime File::GetModificationTime() {
  FILETIME creation{};
  FILETIME lastAccess{};
  FILETIME lastWrite{};
  if (const DWORD error = m_impl->GetHandle().GetTimes(creation, lastAccess, lastWrite);
      error != Platform::kErrorSuccess) {
    throw ExFile(ExFile::GetTime, m_impl->GetPath(), error, Platform::LastErrno());
  }
  // The creation time stands in when no last write time is set.
  return DateTimeFromFileTime(IsZero(lastWrite) ? creation : lastWrite);
}

void File::SetModificationTime(const DateTime& time) {
  DateTime whole = time;
  // Integer division cuts the fraction down to a multiple of 1000, never up: 1234567 becomes
  // 1234000. It works on a copy, so the caller's time keeps its full fraction.
  whole.time.fraction = time.time.fraction / 1000 * 1000;
  const FILETIME lastWrite = DateTimeToFileTime(whole);
  if (const DWORD error = m_impl->GetHandle().SetLastWriteTime(lastWrite); error != Platform::kErrorSuccess) {
    throw ExFile(ExFile::SetTime, m_impl->GetPath(), error, Platform::LastErrno());
  }
}

Platform::FileInformation File::GetInformation() {
  Platform::FileInformation information;
  if (const DWORD error = m_impl->GetHandle().GetInformation(information); error != Platform::kErrorSuccess) {
    throw ExFile(ExFile::Information, m_impl->GetPath(), error, Platform::LastErrno());
  }
  return information;
}

Platform::ItemStamp File::GetStamp() {
  Platform::ItemStamp stamp;
  if (const DWORD error = m_impl->GetHandle().GetStamp(stamp); error != Platform::kErrorSuccess) {
    throw ExFile(ExFile::Information, m_impl->GetPath(), error, Platform::LastErrno());
  }
  return stamp;
}

const std::wstring& File::GetPath() const { return m_impl->GetPath(); }
unsigned File::GetFlags() const { return m_impl->GetFlags(); }
bool File::IsFinished() const { return m_impl->IsFinished(); }

bool File::Exists(const std::wstring& path) {
  try {
    // Asks for no access and shares everything, to interfere as little as possible with other
    // users of the file. Without a creation flag the open cannot create it.
    File file(path, ShareRead | ShareWrite | ShareDelete);
    return true;
  } catch (const ExFile& e) {
    // A failed open of whatever cause answers false, so false does not prove that the path is
    // absent. Other failures go on to the caller.
    if (e.GetOperation() == ExFile::Open) return false;
    throw;
  }
}

}  // namespace Common
