#pragma once
// Overlapped reads and writes of a handle (a file, pipe or socket descriptor) as operations.
//
// An operation issues its request on the thread that calls Begin, and its completion runs on that thread:
// in mode 0 (kCompletedInBegin) when the request failed to start or finished during Begin, otherwise in
// mode 1 (kCompletedByApc) inside one of that thread's later alertable waits (Common::Event::Wait,
// Platform::SleepEx with alertable true, RunSync...). A thread that begins such operations therefore spends
// its idle time in alertable waits. The completion is delivered exactly once per Begin; then End raises
// ExAbort when Abort was asked for, the stored failure otherwise. The caller's buffer is used in place and
// must stay valid until the completion.
//
// Threads: Begin, End, SetBuffer, SetOffset and destruction belong to the thread that began the operation.
// Abort may come from any thread; from another thread the cancellation reaches the request at that
// thread's next alertable wait. Destroying a pending operation aborts it and waits alertably until its
// completion was delivered: do it only on the thread that began it (checked in debug builds).
//
// The same object can be begun again after End, with a new buffer; the offset carries on, which is how a
// stream is read or written chunk by chunk.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/Exception.h"
#include "common/Operation.h"

namespace Common {

class AsyncWrite : public Operation {
 public:
  // The bytes of the next Begin.
  virtual void SetBuffer(const void* buffer, std::uint32_t size) = 0;
  // The file offset after the bytes written so far (writers at file offsets only; otherwise it stays).
  virtual std::int64_t GetOffset() const = 0;
};

class ResettableAsyncWrite : public AsyncWrite {
 public:
  // Empties the target and starts again at offset 0.
  virtual void Reset() = 0;
};

class AsyncRead : public Operation {
 public:
  // Where the next Begin reads to.
  virtual void SetBuffer(void* buffer, std::uint32_t size) = 0;
  // The bytes the last run read; 0 at the end of a file. Valid after End.
  virtual std::uint32_t GetBytesRead() const = 0;
  // Where the next Begin reads from (files).
  virtual void SetOffset(std::int64_t offset) = 0;
};

// Asked before each request is issued, on the issuing thread: 0 lets it go, any other error fails the
// request with that error (a file's Platform::FileHandle::AdmitOverlappedIo, where test doubles come in).
using IssueAdmission = std::function<DWORD()>;

// A write failed to start or failed; carries the Win32 error.
class ExSysHandleAsyncWrite final : public ExceptionImpl<ExSysHandleAsyncWrite, ExSystemError> {
 public:
  using ExceptionImpl::ExceptionImpl;
  const char* what() const noexcept override { return "ExSysHandleAsyncWrite"; }
};

// A read failed to start or failed; carries the Win32 error. The end of a file is no failure.
class ExSysHandleAsyncRead final : public ExceptionImpl<ExSysHandleAsyncRead, ExSystemError> {
 public:
  using ExceptionImpl::ExceptionImpl;
  const char* what() const noexcept override { return "ExSysHandleAsyncRead"; }
};

// Writes a buffer to a handle (not owned, never closed here). One run writes every byte: when the system
// takes fewer, the rest is issued again on the completion's way, without returning to the caller. Failures
// are ExSysHandleAsyncWrite with the system's error (109 when the reader of a pipe or socket has gone).
class SysHandleAsyncWrite : public AsyncWrite {
 public:
  // Writes to a pipe or socket (no offset).
  explicit SysHandleAsyncWrite(int handle);
  // Writes at `offset` of a file and onwards; every completed write advances the offset. `admission`, when
  // given, is asked before each request.
  SysHandleAsyncWrite(int handle, std::int64_t offset, IssueAdmission admission = {});
  ~SysHandleAsyncWrite() override;
  SysHandleAsyncWrite(const SysHandleAsyncWrite&) = delete;
  SysHandleAsyncWrite& operator=(const SysHandleAsyncWrite&) = delete;

  bool Begin(const std::shared_ptr<Completion>& completion) override;
  void End() override;
  void Abort() noexcept override;
  std::uint32_t GetId() const override;
  Progress GetProgress() const override { return Progress(); }
  std::wstring GetDescription() const override { return std::wstring(); }

  void SetBuffer(const void* buffer, std::uint32_t size) override;
  std::int64_t GetOffset() const override;

 private:
  struct State;
  std::shared_ptr<State> m_state;  // shared only with a pending cross-thread Abort, which holds it weakly
};

// Reads once from a handle (not owned) at an offset: a short read completes the run, and a read at or
// beyond the end of a file completes with 0 bytes and no failure. A pipe or socket whose writer has gone
// fails with 109. Failures are ExSysHandleAsyncRead.
class SysHandleAsyncRead : public AsyncRead {
 public:
  // `admission`, when given, is asked before each request.
  SysHandleAsyncRead(int handle, std::int64_t offset, IssueAdmission admission = {});
  ~SysHandleAsyncRead() override;
  SysHandleAsyncRead(const SysHandleAsyncRead&) = delete;
  SysHandleAsyncRead& operator=(const SysHandleAsyncRead&) = delete;

  bool Begin(const std::shared_ptr<Completion>& completion) override;
  void End() override;
  void Abort() noexcept override;
  std::uint32_t GetId() const override;
  Progress GetProgress() const override { return Progress(); }
  std::wstring GetDescription() const override { return std::wstring(); }

  void SetBuffer(void* buffer, std::uint32_t size) override;
  std::uint32_t GetBytesRead() const override;
  void SetOffset(std::int64_t offset) override;

 private:
  struct State;
  std::shared_ptr<State> m_state;  // as for the writer
};

}  // namespace Common
