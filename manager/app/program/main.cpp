// hvxmanager: the per-user manager. Run without arguments.
#include <memory>

#include "manager/app/ManagerApp.h"
#include "manager/core/HVXManagerForHVXE.h"
#include "manager/core/TerminalUserInterface.h"

int main() {
  auto ui = std::make_shared<HVXUi::TerminalUserInterface>();
  CHVXManager::Editions editions;
  editions.desktop = [ui]() -> std::shared_ptr<IHVXManager> { return std::make_shared<CHVXManagerForHVXE>(ui); };
  ChvxmanagerApp app(ui, editions);
  return app.InitInstance();
}
