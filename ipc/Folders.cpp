#include "ipc/Folders.h"

#include "common/Exception.h"
#include "ipc/AppStrings.h"
#include "ipc/ProcessAccount.h"
#include "platform/KnownFolders.h"
#include "platform/SystemError.h"

namespace {

[[noreturn]] void ThrowFolderError(DWORD error) { throw ExSystemErrorMisc(LoadAppString(kStrErrorGettingMirrorPath), error); }

std::wstring KnownFolderPath(Platform::KnownFolder folder) {
  std::wstring path;
  if (DWORD error = Platform::GetKnownFolderPath(folder, true, path); error != Platform::kErrorSuccess) {
    ThrowFolderError(error);
  }
  return path;
}

}  // namespace

std::wstring GetLocalAppDataFolder() { return KnownFolderPath(Platform::KnownFolder::UserData); }

std::wstring GetOrvaneAppDataFolder() { return GetLocalAppDataFolder() + L"/Orvane/"; }

std::wstring GetDriveFolder() { return GetLocalAppDataFolder() + L"/HVX/"; }

std::wstring GetUserCacheDirectory() {
  std::wstring domain;
  std::wstring user;
  GetProcessAccount(Platform::ProcessHandle::Current(), domain, user);
  std::wstring folder = KnownFolderPath(Platform::KnownFolder::UserCache) + L"/HVX/" + user + L"@" + domain;
  if (DWORD error = Platform::CreatePrivateFolder(folder); error != Platform::kErrorSuccess) {
    ThrowFolderError(error);
  }
  return folder;
}
