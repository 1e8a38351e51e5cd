/*
 * Looks up the account of a process and opens processes by id, turning lookup failures into
 * exceptions but returning open failures as error codes. The privilege helpers hold no state and
 * return fixed results, so callers run the same sequence of calls without any rights changing.
 */
#include "ipc/ProcessAccount.h"

#include "common/Exception.h"
#include "platform/SystemError.h"

namespace {

// The reason numbers carried by ExInternalError, which tell a null handle from a failed lookup.
enum AccountReason { kOpenProcessTokenFailed = 7, kLookupAccountFailed = 9 };

}  // namespace

void GetProcessAccount(const Platform::ProcessHandle& process, std::wstring& domain, std::wstring& user) {
  if (process.IsNull()) {
    throw ExInternalError(kOpenProcessTokenFailed, Platform::kErrorInvalidHandle);
  }
  if (DWORD error = Platform::GetProcessAccountNames(process, domain, user); error != Platform::kErrorSuccess) {
    throw ExInternalError(kLookupAccountFailed, error);
  }
}

void EnableProcessDebugPrivilege() {}

bool EnableDebugPrivilegeToken() { return false; }

CDebugPrivilegeImpersonation::~CDebugPrivilegeImpersonation() { End(); }

bool CDebugPrivilegeImpersonation::Begin() {
  // Without a debug token there is nothing to impersonate; callers go on with their own rights.
  return true;
}

bool CDebugPrivilegeImpersonation::End() { return true; }

DWORD OpenProcessWithDebugPrivilege(CDebugPrivilegeImpersonation& impersonation, DWORD access, int processId,
                                    bool inherit, Platform::ProcessHandle& process) {
  DWORD error = Platform::OpenProcessOfSameUser(processId, process);
  // Only a denied access is tried again; other errors, such as 87 for no such process, return at
  // once. Begin succeeds here, so the second result is the one reported.
  if (error == Platform::kErrorAccessDenied && impersonation.Begin()) {
    error = Platform::OpenProcessOfSameUser(processId, process);
  }
  return error;
}
