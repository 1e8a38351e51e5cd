/*
 * Builds the pipe names from a fixed prefix, the edition and the process account, and recognizes
 * the service pipe by comparing against the built name.
 */
#include "ipc/PipeNames.h"

#include <algorithm>
#include <iterator>

#include "ipc/Edition.h"
#include "ipc/ProcessAccount.h"

namespace {

constexpr wchar_t kPipePrefix[] = L"\\\\.\\pipe\\";

wchar_t AsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

}  // namespace

std::wstring GetManagerPipeName() {
  std::wstring domain;
  std::wstring user;
  GetProcessAccount(Platform::ProcessHandle::Current(), domain, user);
  return std::wstring(kPipePrefix) + (IsQuillonEdition() ? L"HVXServerManager-" : L"HVXManager-") + user + L"@" +
         domain;
}

// The array size counts the terminating null, hence the minus 1: 10 elements, 9 characters cut.
std::wstring GetManagerPresenceName() { return GetManagerPipeName().substr(std::size(kPipePrefix) - 1); }

std::wstring GetQuillonPipeName() { return std::wstring(kPipePrefix) + L"HVXQuillon"; }

bool IsMachinePipeName(const std::wstring& name) {
  const std::wstring service = GetQuillonPipeName();
  // Lengths are compared first, because std::equal would read past the end of a shorter service
  // name.
  return name.size() == service.size() &&
         std::equal(name.begin(), name.end(), service.begin(),
                    [](wchar_t a, wchar_t b) { return AsciiLower(a) == AsciiLower(b); });
}
