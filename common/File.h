#pragma once
// An open local file: a byte source and a byte sink with the system's open flags, file times and file
// information; or a named stream of a file, opened by the constructor that takes the stream's name apart
// from the path (a path always names a file, whatever characters its name holds).
//
// Every failure throws ExFile with the operation that failed, the path as the caller gave it, the Win32
// error and the errno behind it (0 when none). Files are opened through Platform::CurrentFileSystem(). A
// File belongs to one thread at a time; its file position is not safe for concurrent use.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/DateTime.h"
#include "common/Exception.h"
#include "common/ReadWrite.h"
#include "platform/FileSystem.h"

namespace Common {

class SysHandleAsyncRead;
class ResettableAsyncWrite;

class ExFile final : public ExceptionImpl<ExFile, ExSystemError> {
 public:
  enum Operation {
    Open = 0,
    SizeOrPosition = 1,  // also an absolute Seek
    GetTime = 2,
    SetTime = 3,
    Read = 4,
    Write = 5,
    SeekWithOrigin = 6,
    Information = 7,
  };

  ExFile(int operation, std::wstring path, DWORD error, int systemErrno = 0)
      : ExceptionImpl(error, systemErrno), m_operation(operation), m_path(std::move(path)) {}

  int GetOperation() const { return m_operation; }
  const std::wstring& GetPath() const { return m_path; }
  const char* what() const noexcept override { return "ExFile"; }

 private:
  int m_operation;
  std::wstring m_path;
};

class FileImpl;

class File : public IReadWithSize, public IWrite {
 public:
  // Open flags; combine one access, the sharing and at most one disposition.
  enum Flags : unsigned {
    ReadAccess = 0x1,
    WriteAccess = 0x2,
    ReadAttributesAccess = 0x4,
    CreateAlways = 0x10,
    CreateNew = 0x20,   // tested after CreateAlways
    OpenAlways = 0x40,  // tested after CreateNew; none of the three: open an existing file
    ShareRead = 0x100,
    ShareWrite = 0x200,
    ShareDelete = 0x400,
    OverlappedIo = 0x1000,
    // The file is the user's alone (Platform::kFileFlagOwnerOnly): created 0600, and closed to others
    // when it is opened for writing.
    OwnerOnly = 0x2000,
  };

  // Opens the file at once; throws ExFile(Open).
  File(const std::wstring& path, unsigned flags);
  // Opens the named stream `stream` of the file at `path` (Windows' "path:stream"; here an extended
  // attribute of the file), with the same flags; creating a stream of a missing file creates the file.
  // The stream has no descriptor: the asynchronous reader and writer cannot be used on it. Throws
  // ExFile(Open) with the file's path; 50 where the file system keeps no named streams.
  File(const std::wstring& path, const std::wstring& stream, unsigned flags);
  ~File() override;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Up to n bytes at the current position; 0 at the end. ExFile(Read).
  std::size_t Read(void* buffer, std::size_t n) override;
  // Every byte, or ExFile(Write).
  void Write(const void* buffer, std::size_t n) override;
  // Every byte at `offset`, leaving the current position as it is; or ExFile(Write). One system call for a
  // small write to a file.
  void WriteAt(const void* buffer, std::size_t n, std::uint64_t offset);
  // Marks the producer as done; nothing else.
  void Finish() override;
  // ExFile(SizeOrPosition).
  std::uint64_t GetSize() override;
  void Seek(std::uint64_t position) override;
  std::int64_t GetPosition() override;
  // Moves by offset from the start (0), the current position (1) or the end (2); returns the new position.
  // ExFile(SeekWithOrigin).
  std::uint64_t Seek(std::int64_t offset, int origin);

  // The last-write time in UTC, or the creation time when no last-write time is kept; milliseconds.
  // ExFile(GetTime).
  DateTime GetModificationTime();
  // Sets only the last-write time (UTC; microseconds are cut to milliseconds). ExFile(SetTime); a value no
  // file time can hold throws ExDateTime(NotRepresentableAsFileTime).
  void SetModificationTime(const DateTime& time);
  // ExFile(Information).
  Platform::FileInformation GetInformation();
  // The open file's stamp as it is now (Platform::ItemStamp). ExFile(Information).
  Platform::ItemStamp GetStamp();

  // The path as passed to the constructor (for a named stream, the file's).
  const std::wstring& GetPath() const;
  unsigned GetFlags() const;
  bool IsFinished() const;

  // An asynchronous reader of the file at `offset`, and an asynchronous writer at offset 0 that can empty
  // the file (common/AsyncIo.h). For files opened with OverlappedIo; the file must outlive them.
  std::shared_ptr<SysHandleAsyncRead> CreateAsyncRead(std::int64_t offset);
  std::shared_ptr<ResettableAsyncWrite> CreateAsyncWrite();

  // The state behind the file, for the asynchronous I/O layer (common/FileImpl.h).
  FileImpl& GetImpl() { return *m_impl; }

  // Whether a file (not a folder) can be opened at the path, without data access and sharing everything.
  // Failures other than the open's propagate.
  static bool Exists(const std::wstring& path);

 private:
  std::unique_ptr<FileImpl> m_impl;
};

}  // namespace Common
