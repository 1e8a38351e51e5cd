#pragma once
// The account a process runs under, and the privilege helpers of the stop tool and the manager.
//
// This platform has no privileges to raise: the privilege and impersonation helpers keep their contracts
// but never grant anything. A process of another user can never be opened.

#include <string>

#include "platform/Account.h"
#include "platform/Types.h"

// The user and domain of the account that runs `process` (Platform::ProcessHandle::Current() for this
// process): the user name of its effective uid and the short host name. Throws ExInternalError: reason 7
// for a null handle, reason 9 when the account cannot be looked up (error 1332 when the uid has no name),
// with the Win32 error. Any thread.
void GetProcessAccount(const Platform::ProcessHandle& process, std::wstring& domain, std::wstring& user);

// Would enable the debug privilege in the process token; there is none to enable, so it does nothing.
void EnableProcessDebugPrivilege();

// Would prepare a token with the debug privilege for CDebugPrivilegeImpersonation; there is none, so it
// returns false and the impersonation helpers act as their "no debug token" case.
bool EnableDebugPrivilegeToken();

// Impersonation of the debug token on the calling thread. Begin and End run on one thread.
class CDebugPrivilegeImpersonation {
 public:
  CDebugPrivilegeImpersonation() = default;
  ~CDebugPrivilegeImpersonation();
  CDebugPrivilegeImpersonation(const CDebugPrivilegeImpersonation&) = delete;
  CDebugPrivilegeImpersonation& operator=(const CDebugPrivilegeImpersonation&) = delete;

  // True at once when already impersonating or when there is no debug token (always, here).
  bool Begin();
  // True when not impersonating; ends an impersonation in force. Nothing is ever in force here.
  bool End();
};

// Opens process `processId` (OpenProcess). `access` and `inherit` are accepted for the callers' sake:
// the handle grants what a same-user pidfd grants and is never inherited. On "access denied" the
// impersonation is begun and the open tried once more, which fails the same way here. Returns 0 and sets
// `process`, or the Win32 error (5 for another user's process, 87 for no such process).
DWORD OpenProcessWithDebugPrivilege(CDebugPrivilegeImpersonation& impersonation, DWORD access, int processId,
                                    bool inherit, Platform::ProcessHandle& process);
