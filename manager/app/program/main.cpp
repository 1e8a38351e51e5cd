// hvxmanager: the per-user manager (see manager/app/ManagerOptions.h for its options). The edition is the
// installation's: the server edition's when its service program lies beside this one (see ipc/Edition.h),
// else the desktop edition's.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ipc/Edition.h"
#include "manager/app/ManagerApp.h"
#include "manager/app/ManagerOptions.h"
#include "manager/app/WindowUserInterface.h"
#include "manager/core/CHVXManager.h"
#include "manager/core/HVXManagerForHVXE.h"
#include "manager/core/HVXManagerForQuillon.h"
#include "manager/core/TerminalUserInterface.h"
#include "platform/Heap.h"

int main(int argc, char** argv) {
  std::string error;
  const std::optional<ManagerOptions> options =
      ParseManagerOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), error);
  if (!options) {
    std::fprintf(stderr, "hvxmanager: %s\n%s", error.c_str(), ManagerUsageText().c_str());
    return kExitUsage;
  }
  if (options->help) {
    std::fputs(ManagerUsageText().c_str(), stdout);
    return kExitNormal;
  }
  // A first synchronization's scans and listings come and go in blocks of megabytes; mapped apart, they
  // leave nothing behind among the mirrors' long-lived records.
  Platform::KeepLargeBlocksApart(Platform::kLargeBlockBytes);
  // The remote listing is read on the transport's thread and dropped by the preparation's: in one heap its
  // room is reused by the records made next and handed back once they are done.
  Platform::ShareOneHeap();
  std::shared_ptr<HVXUi::IUserInterface> ui;
  if (options->ui != ManagerInterfaceChoice::kTerminal) {
    ui = HVXUi::WindowUserInterface::Start(IsQuillonEdition());
    if (!ui && options->ui == ManagerInterfaceChoice::kWindows) {
      std::fputs(
          "hvxmanager: no display can be opened for the windows (is DISPLAY set?); --terminal runs "
          "without them\n",
          stderr);
      return kExitUsage;
    }
  }
  if (!ui) {
    ui = std::make_shared<HVXUi::TerminalUserInterface>(
        "/dev/tty", [] { return std::static_pointer_cast<IFolderChooserService>(CHVXManager::Instance()); });
  }
  CHVXManager::Editions editions;
  editions.desktop = [ui]() -> std::shared_ptr<IHVXManager> { return std::make_shared<CHVXManagerForHVXE>(ui); };
  editions.server = [ui]() -> std::shared_ptr<IHVXManager> { return std::make_shared<CHVXManagerForQuillon>(ui); };
  ChvxmanagerApp app(ui, editions);
  return app.InitInstance();
}
