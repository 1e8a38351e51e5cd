#pragma once
// A folder node's place in the client's list of open folder views: registered while a view of the node
// is open, so that the manager's refresh reaches it, and taken out when the view closes or the node goes.

#include <atomic>

namespace NSEKit {
class CNSEFolder;
}

namespace Explorer {

class FolderViewRegistration {
 public:
  explicit FolderViewRegistration(NSEKit::CNSEFolder* folder) : m_folder(folder) {}
  ~FolderViewRegistration();
  FolderViewRegistration(const FolderViewRegistration&) = delete;
  FolderViewRegistration& operator=(const FolderViewRegistration&) = delete;

  void OnViewCreated();
  void OnViewDestroyed();
  bool IsViewOpen() const { return m_viewOpen; }

 private:
  NSEKit::CNSEFolder* const m_folder;
  std::atomic<bool> m_viewOpen{false};
};

}  // namespace Explorer
