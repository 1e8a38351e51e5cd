#pragma once
// The state of a Common::File: the path as given, the open flags, the platform handle and the finished
// flag. Included by the file itself and by the asynchronous I/O layer, which works on the same handle
// (Platform::FileHandle::NativeDescriptor) and may close and reopen it with the same path and flags.

#include <memory>
#include <string>

#include "platform/FileSystem.h"

namespace Common {

class FileImpl {
 public:
  FileImpl(std::wstring path, std::wstring stream, unsigned flags)
      : m_path(std::move(path)), m_stream(std::move(stream)), m_flags(flags) {}

  // Opens the path (or its named stream) with the flags; throws ExFile(Open). Replaces a handle that is
  // open.
  void Open();
  // Closes the handle; the next use of it fails until Open.
  void Close() { m_handle.reset(); }

  const std::wstring& GetPath() const { return m_path; }
  // The name of the named stream, or empty for the file itself.
  const std::wstring& GetStream() const { return m_stream; }
  unsigned GetFlags() const { return m_flags; }
  Platform::FileHandle& GetHandle() const;
  bool IsOpen() const { return m_handle != nullptr; }
  bool IsFinished() const { return m_finished; }
  void SetFinished() { m_finished = true; }

  // The asynchronous writer of the file (common/FileHandleAsyncWrite.h).
  class FileHandleAsyncWrite;

 private:
  std::wstring m_path;
  std::wstring m_stream;
  unsigned m_flags;
  std::unique_ptr<Platform::FileHandle> m_handle;
  bool m_finished = false;
};

}  // namespace Common
