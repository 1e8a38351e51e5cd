#include "ipc/PipeNames.h"

#include "ipc/Edition.h"
#include "ipc/ProcessAccount.h"

namespace {

constexpr wchar_t kPipePrefix[] = L"\\\\.\\pipe\\";

}  // namespace

std::wstring GetManagerPipeName() {
  std::wstring domain;
  std::wstring user;
  GetProcessAccount(Platform::ProcessHandle::Current(), domain, user);
  return std::wstring(kPipePrefix) + (IsQuillonEdition() ? L"HVXServerManager-" : L"HVXManager-") + user + L"@" +
         domain;
}

std::wstring GetQuillonPipeName() { return std::wstring(kPipePrefix) + L"HVXQuillon"; }
