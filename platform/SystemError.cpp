/*
 * Turns the errno of a failed system call into a Win32 error number, and that number into message
 * text. A caller passes the errno to Win32ErrorFromErrno, with the failed path if there is one,
 * and can keep the errno through SetLastErrno. The message functions take both values, because an
 * errno without an entry becomes 1 and its meaning then survives only in the errno. The kept errno
 * is the only state here, one per thread.
 */
#include "platform/SystemError.h"

#include <string.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/DescriptorLimit.h"
#include "platform/TextCodec.h"

namespace Platform {
namespace {

// Takes the text before the last slash and asks whether it names a folder: "/data/in/a.txt" checks
// "/data/in". A link to a folder counts, since stat follows links. The stat may overwrite errno,
// so callers must have read theirs before.
bool ParentFolderExists(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  std::string parent;
  if (slash == std::string::npos) {
    // A bare name such as "a.txt" is looked up in the working directory.
    parent = ".";
  } else if (slash == 0) {
    // For "/a.txt" the text before the slash is empty, and stat fails on an empty path.
    parent = "/";
  } else {
    parent = path.substr(0, slash);
  }
  struct stat st {};
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

thread_local int t_lastErrno = 0;

// "Too many levels of symbolic links (ELOOP)."
std::wstring ErrnoText(int err) {
  char buffer[256];
  // This strerror_r returns the address of the text, which need not be buffer, so only the
  // returned pointer may be used.
  std::string text = ::strerror_r(err, buffer, sizeof buffer);
  if (const char* name = ::strerrorname_np(err); name != nullptr) text += std::string(" (") + name + ")";
  // The text depends on the process locale; lenient decoding turns a byte that is not UTF-8 into
  // U+FFFD and keeps the rest.
  return DecodeUtf8Lenient(text + ".");
}

}  // namespace

int LastErrno() { return t_lastErrno; }
void SetLastErrno(int err) { t_lastErrno = err; }

DWORD Win32ErrorFromErrno(int err, const std::string& failedPath) {
  switch (err) {
    case 0: return kErrorSuccess;
    // The condition groups as (no path, or parent exists), so an empty path skips the stat.
    case ENOENT: return failedPath.empty() || ParentFolderExists(failedPath) ? kErrorFileNotFound : kErrorPathNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kErrorAccessDenied;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case EDEADLK: return kErrorLockViolation;
    case EEXIST: return kErrorAlreadyExists;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case EINVAL: return kErrorInvalidParameter;
    case EXDEV: return kErrorNotSameDevice;
    case EPIPE: return kErrorBrokenPipe;
    case ECONNRESET: return kErrorNoData;
    case ECANCELED: return kErrorOperationAborted;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    // On Linux EOPNOTSUPP has the same value, so a separate case for it would not compile.
    case ENOTSUP: return kErrorNotSupported;
    case ETIMEDOUT: return kErrorWaitTimeout;
    // ELOOP, for example, ends here as 1, which tells FindSystemMessageText to use the errno's own
    // text.
    default: return kErrorInvalidFunction;
  }
}

std::wstring SystemMessageText(DWORD error, int err) {
  if (std::optional<std::wstring> text = FindSystemMessageText(error, err)) return *text;
  return L"Unknown error (" + std::to_wstring(error) + L").";
}

std::optional<std::wstring> FindSystemMessageText(DWORD error, int err) {
  // The errno counts only beside 1: error 5 with EACCES still gives "Access is denied.", and 1
  // without an errno goes on to "Incorrect function."
  if (error == kErrorInvalidFunction && err != 0) return ErrnoText(err);
  switch (error) {
    case kErrorSuccess: return L"The operation completed successfully.";
    case kErrorInvalidFunction: return L"Incorrect function.";
    case kErrorFileNotFound: return L"The system cannot find the file specified.";
    case kErrorPathNotFound: return L"The system cannot find the path specified.";
    case kErrorTooManyOpenFiles: return L"The system cannot open the file.";
    case kErrorAccessDenied: return L"Access is denied.";
    case kErrorInvalidHandle: return L"The handle is invalid.";
    case kErrorNotEnoughMemory: return L"Not enough memory resources are available to process this command.";
    case kErrorInvalidData: return L"The data is invalid.";
    case kErrorNotSameDevice: return L"The system cannot move the file to a different file system.";
    case kErrorSharingViolation:
      return L"The process cannot access the file because it is being used by another process.";
    case kErrorLockViolation:
      return L"The process cannot access the file because another process has locked a portion of the file.";
    case kErrorHandleEof: return L"Reached the end of the file.";
    case kErrorNotSupported: return L"The request is not supported.";
    case kErrorFileExists: return L"The file exists.";
    case kErrorInvalidParameter: return L"The parameter is incorrect.";
    case kErrorBrokenPipe: return L"The pipe has been ended.";
    case kErrorDiskFull: return L"There is not enough space on the disk.";
    case kErrorInvalidName: return L"The file name or folder name syntax is incorrect.";
    case kErrorDirNotEmpty: return L"The directory is not empty.";
    case kErrorBadPathname: return L"The specified path is invalid.";
    case kErrorAlreadyExists: return L"Cannot create a file when that file already exists.";
    case kErrorFilenameExcedRange: return L"The filename or extension is too long.";
    case kErrorNoData: return L"The pipe is being closed.";
    case kErrorMoreData: return L"More data is available.";
    case kErrorWaitTimeout: return L"The wait operation timed out.";
    case kErrorNoMoreItems: return L"No more data is available.";
    case kErrorOperationAborted:
      return L"The I/O operation has been aborted because of either a thread exit or an application request.";
    case kErrorIoPending: return L"Overlapped I/O operation is in progress.";
    case kErrorBadDb: return L"The settings database is corrupt.";
    case kErrorKeyDeleted: return L"Illegal operation attempted on a settings key that has been marked for deletion.";
    default: return std::nullopt;
  }
}

}  // namespace Platform
