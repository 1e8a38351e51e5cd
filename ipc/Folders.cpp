/*
 * Builds the per-user paths for stored data by appending fixed names to the base folders the
 * platform reports. Each path extends a shorter one, from local data to the Orvane or drive folder
 * and then the edition's data folder. Failed lookups, a refused cache folder and an unusable host
 * name all leave through one throwing helper.
 */
#include "ipc/Folders.h"

#include "common/Exception.h"
#include "ipc/AppStrings.h"
#include "ipc/Edition.h"
#include "ipc/ProcessAccount.h"
#include "ipc/ServiceAddress.h"
#include "platform/KnownFolders.h"
#include "platform/SystemError.h"

namespace {

[[noreturn]] void ThrowFolderError(DWORD error) {
  throw ExSystemErrorMisc(LoadAppString(kStrErrorGettingMirrorPath), error);
}

std::wstring KnownFolderPath(Platform::KnownFolder folder) {
  std::wstring path;
  if (DWORD error = Platform::GetKnownFolderPath(folder, true, path); error != Platform::kErrorSuccess) {
    ThrowFolderError(error);
  }
  return path;
}

// The name becomes a single path component, so "/" or a dot name would lead elsewhere: ".." after
// "HVXE Plus/" would resolve to the Orvane folder.
bool IsUsableFolderName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") {
    return false;
  }
  for (wchar_t c : name) {
    if (c == L'/' || c < 0x20 || c == 0x7F) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::wstring GetLocalAppDataFolder() { return KnownFolderPath(Platform::KnownFolder::UserData); }

// Ends in a slash, so callers append a name directly.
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

std::wstring GetDataDirectory() {
  std::wstring folder;
  // This branch never asks for the service host name, so it works without one.
  if (IsQuillonEdition()) {
    folder = GetDriveFolder() + L"Quillon";
  } else {
    std::wstring host = GetServiceHostName();
    if (!IsUsableFolderName(host)) {
      ThrowFolderError(Platform::kErrorInvalidName);
    }
    folder = GetOrvaneAppDataFolder() + L"HVXE Plus/" + host;
  }
  // A folder that cannot be made shows up as soon as the first file in it is written.
  Platform::CreatePrivateFolder(folder);
  return folder;
}
