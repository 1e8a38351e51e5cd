#pragma once
// The folder nodes of this process whose shell view is open, so that a refresh from the manager reaches
// every view. A folder registers when its view is created and unregisters when the view goes; the pointers
// are not owned, and a folder must unregister before it is destroyed.
//
// Threads: any thread. RefreshAll holds the lock while it raises the notices (queued, never delivered on
// the calling thread), so registering and unregistering wait for a refresh in progress.

#include <mutex>
#include <vector>

namespace NSEKit {
class CNSEFolder;
}

namespace Explorer {

class OpenFolderRegistry {
 public:
  OpenFolderRegistry() = default;
  OpenFolderRegistry(const OpenFolderRegistry&) = delete;
  OpenFolderRegistry& operator=(const OpenFolderRegistry&) = delete;

  // Appends `folder`, also when it is there already (one entry per open view).
  void Register(NSEKit::CNSEFolder* folder);
  // Removes the first entry of `folder`; nothing when there is none.
  void Unregister(NSEKit::CNSEFolder* folder);
  // Asks the shell to list each registered folder again (SHCNE_UPDATEDIR by its absolute id list, without
  // waiting), in the order they registered.
  void RefreshAll();
  std::size_t Count();

 private:
  std::mutex m_lock;
  std::vector<NSEKit::CNSEFolder*> m_folders;  // guarded by m_lock
};

}  // namespace Explorer
