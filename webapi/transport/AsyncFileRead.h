#pragma once
// The body source of an upload: a local file read piece by piece with overlapped reads, named by its
// path and opened by the first read. Each read completes on the thread that began it: inside Begin
// (mode 0) when it could finish at once, else in that thread's next alertable wait (mode 1). The file
// stays open between reads; SetOffset moves the next read, otherwise reads continue where the last one
// stopped. The end of the file shows as a read of 0 bytes without failure.
//
// A file that another program holds open without sharing it (errors 5, 32 and 33) is tried again a few
// times, a short pause apart, before the read fails.
//
// Threads: Begin, SetBuffer, SetOffset, End and destruction on the thread that began the reads (the
// transport's); Abort from any thread: it cancels only a read in flight, and End then throws
// Common::ExAbort.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/AsyncIo.h"
#include "common/Exception.h"

namespace Common {
class File;
}

namespace HVXClient {

class ExAsyncFileRead final : public Common::ExceptionImpl<ExAsyncFileRead, Common::ExSystemError> {
 public:
  enum Operation { kOpen = 0, kRead = 1 };
  ExAsyncFileRead(int operation, DWORD error, int systemErrno = 0)
      : ExceptionImpl(error, systemErrno), m_operation(operation) {}
  int GetOperation() const { return m_operation; }
  const char* what() const noexcept override { return "ExAsyncFileRead"; }

 private:
  int m_operation;
};

class AsyncFileRead final : public Common::AsyncRead {
 public:
  // Opening is tried this often when the file is held by another program.
  static constexpr int kOpenAttempts = 4;
  static constexpr std::chrono::milliseconds kOpenRetryPause{100};

  explicit AsyncFileRead(std::wstring path, std::chrono::milliseconds openRetryPause = kOpenRetryPause);
  // A read still in flight is cancelled and awaited (alertably) before the file closes.
  ~AsyncFileRead() override;
  AsyncFileRead(const AsyncFileRead&) = delete;
  AsyncFileRead& operator=(const AsyncFileRead&) = delete;

  // Reads up to the buffer's size at the current offset. An open failure completes at once (mode 0) with
  // ExAsyncFileRead kOpen; a read failure with kRead. A second Begin while a read is in flight throws
  // std::logic_error "[double begin]".
  bool Begin(const std::shared_ptr<Common::Completion>& completion) override;
  void End() override;
  void Abort() noexcept override;
  std::uint32_t GetId() const override { return m_id; }
  // done and total are not available.
  Common::Progress GetProgress() const override { return Common::Progress(); }
  // "path='" + path + "'".
  std::wstring GetDescription() const override;

  void SetBuffer(void* buffer, std::uint32_t size) override;
  std::uint32_t GetBytesRead() const override { return m_bytesRead; }
  void SetOffset(std::int64_t offset) override { m_offset = offset; }

 private:
  class ReadCompletion;
  void Open();
  void OnReadComplete(int mode);

  const std::wstring m_path;
  const std::chrono::milliseconds m_openRetryPause;
  const std::uint32_t m_id = Common::NewOperationId();
  void* m_buffer = nullptr;
  std::uint32_t m_size = 0;
  std::uint32_t m_bytesRead = 0;
  std::int64_t m_offset = 0;
  std::unique_ptr<ExAsyncFileRead> m_error;
  bool m_aborted = false;
  std::shared_ptr<Common::Completion> m_completion;
  std::shared_ptr<ReadCompletion> m_readCompletion;
  std::unique_ptr<Common::File> m_file;
  std::shared_ptr<Common::SysHandleAsyncRead> m_reader;

  mutable std::mutex m_mutex;
  bool m_pending = false;  // guarded by m_mutex
};

}  // namespace HVXClient
