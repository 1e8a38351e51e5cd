#pragma once
// Overlapped reads and writes with completion routines (ReadFileEx, WriteFileEx, CancelIo) on descriptors.
//
// A request is issued by one thread and belongs to it: its completion routine runs exactly once, on that
// thread, inside one of its later alertable waits (WaitAny, SleepEx or Event::Wait with alertable true; see
// platform/Apc.h), never inside the call that issued it. A thread that issues requests therefore spends its
// idle time in alertable waits; SleepEx(0, true) right after the issue delivers a request that could finish
// at once.
//
// How a request is carried out depends on the descriptor:
// - Sockets and pipes: one transfer without blocking completes the request, so a write may complete with
//   fewer bytes than asked (the caller issues the rest). The transfer is made at issue when the descriptor
//   is ready for it (the routine still runs in the next alertable wait, which then does not sleep);
//   otherwise the issuing thread's reactor makes it once the descriptor is ready. Requests of one thread
//   on one descriptor complete in the order they were issued, reads and writes each in their own order. A
//   read of a declared socket (RegisterSocketDescriptor) whose last read took all there was waits for
//   the descriptor first instead. A pipe (anything but a socket) is switched to non-blocking mode by its
//   first request, as a handle opened for overlapped I/O would be. Writes never raise SIGPIPE: a reader
//   that has gone is reported as error 109.
// - Regular files (and other descriptors that cannot be watched) are read and written at the request's
//   offset with pread/pwrite at the issuing thread's next alertable wait.
//
// The routine gets the Win32 error and the bytes transferred:
// - 0 and the count on success (a read of 0 bytes asked for completes with 0 and no error);
// - 38 (end of file) for a read of a regular file that finds no byte at its offset;
// - 109 (broken pipe) for a read of a socket or pipe whose writer has gone, and for a write whose reader
//   has gone;
// - 995 (operation aborted) for a request cancelled by CancelIo, with 0 bytes;
// - otherwise the error of the failed transfer (platform/SystemError.h).
//
// Preconditions: the buffer stays valid and the descriptor open until the routine has run. A routine may
// issue, cancel and destroy whatever it likes, including requests on the same descriptor.

#include <cstdint>
#include <functional>

#include "platform/Types.h"

namespace Platform {

// Completion routine of a request: (Win32 error, bytes transferred).
using IoCompletionRoutine = std::function<void(DWORD error, DWORD bytesTransferred)>;

// Issues a read of up to `size` bytes into `buffer`; `offset` is used for regular files and ignored for
// sockets and pipes. Returns 0 when the request was issued (its routine will run), otherwise the error of
// the issue and the routine never runs: 38 when a read of a regular file begins at or after its end, 6 for
// a descriptor that is not open, the error of the system otherwise.
DWORD ReadFileEx(int fd, void* buffer, DWORD size, std::int64_t offset, IoCompletionRoutine routine);

// Issues a write of `size` bytes from `buffer`, at `offset` for regular files. Returns as ReadFileEx.
DWORD WriteFileEx(int fd, const void* buffer, DWORD size, std::int64_t offset, IoCompletionRoutine routine);

// Cancels every request that the calling thread issued on `fd` and whose transfer has not been made yet;
// their routines run with 995 in the thread's next alertable wait. A request whose transfer was made
// keeps its result. Requests of other threads are not touched.
void CancelIo(int fd);

// Declares `fd` a connected stream socket, so that requests on it need not ask the system what it is.
// The declaration is process-wide; undo it with UnregisterSocketDescriptor before the descriptor is
// closed, since its number may be reused at once.
void RegisterSocketDescriptor(int fd);
void UnregisterSocketDescriptor(int fd);

// Declares `fd` an open regular file, so that writes on it need not ask the system what it is (a read
// still looks at the file's size). Process-wide like the socket declaration; undo it with
// UnregisterFileDescriptor before the descriptor is closed.
void RegisterFileDescriptor(int fd);
void UnregisterFileDescriptor(int fd);

}  // namespace Platform
