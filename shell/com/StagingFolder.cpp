#include "shell/com/StagingFolder.h"

#include "platform/FileSystem.h"
#include "platform/KnownFolders.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace Com {

DWORD CreateStagingFolder(std::wstring& path) {
  std::wstring temp;
  if (const DWORD error = Platform::GetUserTempFolder(temp); error != Platform::kErrorSuccess) {
    return error;
  }
  // Each folder of the chain is checked, not only the last: "Orvane" as a link would lead "HVX" elsewhere.
  const std::wstring parent = temp + L"/Orvane";
  const std::wstring staging = parent + L"/HVX";
  for (const std::wstring& folder : {parent, staging}) {
    if (const DWORD error = Platform::CreateOwnerOnlyFolder(folder); error != Platform::kErrorSuccess) {
      return error;
    }
  }
  // The folder is 0700 and never one that exists already.
  std::string made;
  if (const DWORD error = Platform::CreatePrivateUniqueFolder(Platform::FileNameToBytes(staging), "", made);
      error != Platform::kErrorSuccess) {
    return error;
  }
  path = Platform::FileNameFromBytes(made);
  return Platform::kErrorSuccess;
}

DWORD StagingFolder::Create(std::unique_ptr<StagingFolder>& folder) {
  std::wstring path;
  if (const DWORD error = CreateStagingFolder(path); error != Platform::kErrorSuccess) {
    return error;
  }
  folder.reset(new StagingFolder(std::move(path)));
  return Platform::kErrorSuccess;
}

StagingFolder::~StagingFolder() {
  if (m_kept) {
    return;
  }
  Platform::TreeStepFailure failure;
  Platform::CurrentFileSystem().RemoveTree(m_path, true, true, {}, failure);
}

std::wstring StagingFolder::Keep() {
  m_kept = true;
  return m_path;
}

}  // namespace Com
