#pragma once
// The server edition's own operations: the login through the sync service, the few folder operations the
// folder chooser needs, and the keep-alive the main form sends to the service. Each call goes to the service
// over its pipe and passes on what the service client raises (see QuillonSvcClientManager.h).

#include <string>
#include <vector>

#include "ipc/records/DirEntry.h"
#include "ipc/records/Filespace.h"

class IQuillonExtension {
 public:
  virtual ~IQuillonExtension() = default;

  // Has the service log in with what it has and takes its login over: the member, the service's folders
  // and the organization's facts; the notification clients hear of the login. Returns at once when logged
  // in. Throws HVXClient::ExLoginFailed with the service's message and code when the service refused or
  // could not be asked (empty message, code 5), or the failure of a later step.
  virtual void Login() = 0;
  virtual void GetFileSpaces(std::vector<HVXClient::Records::Filespace>& filespaces, bool flag) = 0;
  virtual void Dir(std::vector<HVXClient::Records::DirEntry>& entries, const std::wstring& filespaceId,
                   const std::wstring& path) = 0;
  virtual void MkDir(const std::wstring& filespaceId, const std::wstring& path) = 0;
  virtual void Ren(const std::wstring& filespaceId, const std::wstring& oldPath, const std::wstring& newPath) = 0;
  // Tells the service that the manager runs. Never throws.
  virtual void HvxManagerRunning() = 0;
};
