/*
 * Keeps raw pointers to the folders with an open view under one mutex and walks them in order to
 * refresh each.
 */
#include "shell/explorer/OpenFolderRegistry.h"

#include <algorithm>

#include "shell/com/ChangeNotify.h"
#include "shell/nsekit/Folder.h"

namespace Explorer {

void OpenFolderRegistry::Register(NSEKit::CNSEFolder* folder) {
  std::lock_guard lock(m_lock);
  m_folders.push_back(folder);
}

void OpenFolderRegistry::Unregister(NSEKit::CNSEFolder* folder) {
  std::lock_guard lock(m_lock);
  if (const auto found = std::find(m_folders.begin(), m_folders.end(), folder); found != m_folders.end()) {
    m_folders.erase(found);
  }
}

void OpenFolderRegistry::RefreshAll() {
  // Held for the whole walk, so no folder can finish unregistering and be destroyed while its
  // pointer is still in use.
  Com::NoticeSafeLock lock(m_lock);
  for (NSEKit::CNSEFolder* folder : m_folders) {
    folder->RefreshView(false);
  }
}

std::size_t OpenFolderRegistry::Count() {
  std::lock_guard lock(m_lock);
  return m_folders.size();
}

}  // namespace Explorer
