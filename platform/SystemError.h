#pragma once
// Win32 error numbers of the system, and their source on this platform.
//
// Every failure of a system call is carried as a Win32 error number, because user texts and the
// callers' decisions (retry, skip, "not found") depend on it. Failures are mapped once, here, from errno.

#include <optional>
#include <string>

#include "platform/Types.h"

namespace Platform {

// The Win32 errors that the system's code tests for by number.
enum : DWORD {
  kErrorSuccess = 0,
  kErrorInvalidFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorInvalidData = 13,
  kErrorNotSameDevice = 17,
  kErrorSharingViolation = 32,
  kErrorLockViolation = 33,
  kErrorHandleEof = 38,
  kErrorNotSupported = 50,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorDiskFull = 112,
  kErrorInvalidName = 123,
  kErrorDirNotEmpty = 145,
  kErrorBadPathname = 161,
  kErrorAlreadyExists = 183,
  kErrorFilenameExcedRange = 206,
  kErrorPipeBusy = 231,
  kErrorNoData = 232,
  kErrorPipeNotConnected = 233,
  kErrorMoreData = 234,
  kErrorWaitTimeout = 258,
  kErrorNoMoreItems = 259,
  kErrorOperationAborted = 995,
  kErrorIoPending = 997,
  kErrorBadDb = 1009,
  kErrorKeyDeleted = 1018,
};

// Maps an errno value to its Win32 error number. ENOENT needs to know whether the parent folder of the
// path exists (2 when it does, 3 when it does not): pass the path that failed, or leave it empty when
// there is none (ENOENT then maps to 2). Values without an entry map to 1 (ERROR_INVALID_FUNCTION);
// callers keep the errno beside it (LastErrno, Common::ExSystemError::GetErrno).
DWORD Win32ErrorFromErrno(int err, const std::string& failedPath = {});

// The errno behind the Win32 error that the last failing call of a stand-in returned on this thread, as
// GetLastError keeps the last error: 0 when that error did not come from a system call (an emulated
// sharing violation, say). Set by the stand-ins that say so in their header (platform/FileSystem.h); a
// call that succeeds may leave it as it was.
int LastErrno();
void SetLastErrno(int err);

// The system's message text for a Win32 error number, as FormatMessage would give it: one line, ending
// in a period, without a line break. Unknown numbers give a generic text naming the number. With the
// errno the error came from, an error that has no Win32 counterpart of its own (1) names the system's
// reason instead ("Too many levels of symbolic links (ELOOP).").
std::wstring SystemMessageText(DWORD error, int err = 0);

// SystemMessageText, but nothing for an error number the system has no text for (where FormatMessage
// fails).
std::optional<std::wstring> FindSystemMessageText(DWORD error, int err = 0);

}  // namespace Platform
