/*
 * Registers a folder with the client manager while its view is open; m_viewOpen lets the
 * destructor unregister a node that goes before its view is reported closed.
 */
#include "shell/explorer/FolderViewRegistration.h"

#include "shell/explorer/ClientManager.h"

namespace Explorer {

FolderViewRegistration::~FolderViewRegistration() {
  if (m_viewOpen) {
    CHVXClientManager::Instance()->UnregisterFolder(m_folder);
  }
}

void FolderViewRegistration::OnViewCreated() {
  CHVXClientManager::Instance()->RegisterFolder(m_folder);
  m_viewOpen = true;
}

void FolderViewRegistration::OnViewDestroyed() {
  CHVXClientManager::Instance()->UnregisterFolder(m_folder);
  m_viewOpen = false;
}

}  // namespace Explorer
