// hvxmanager: the per-user manager. Run without arguments. The edition is the installation's: the server
// edition's when its service program lies beside this one (see ipc/Edition.h), else the desktop edition's.
#include <memory>

#include "manager/app/ManagerApp.h"
#include "manager/core/HVXManagerForHVXE.h"
#include "manager/core/HVXManagerForQuillon.h"
#include "manager/core/TerminalUserInterface.h"
#include "platform/Heap.h"

int main() {
  // A first synchronization's scans and listings come and go in blocks of megabytes; mapped apart, they
  // leave nothing behind among the mirrors' long-lived records.
  Platform::KeepLargeBlocksApart(Platform::kLargeBlockBytes);
  auto ui = std::make_shared<HVXUi::TerminalUserInterface>();
  CHVXManager::Editions editions;
  editions.desktop = [ui]() -> std::shared_ptr<IHVXManager> { return std::make_shared<CHVXManagerForHVXE>(ui); };
  editions.server = [ui]() -> std::shared_ptr<IHVXManager> { return std::make_shared<CHVXManagerForQuillon>(ui); };
  ChvxmanagerApp app(ui, editions);
  return app.InitInstance();
}
