#pragma once
// The folder chooser of a manager without windows, on its terminal: a folder menu's "synchronize this
// folder" asks there for the filespace, as "organization/filespace" (the short names the shell's
// addresses use), and for the folder in it, and answers OK only once the service lists that folder.
// Without a terminal, or when the manager ends the question (a log-off, a stop), nothing is chosen.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manager/core/FolderChooserService.h"
#include "manager/core/UserInterface.h"
#include "platform/Terminal.h"

namespace HVXUi {

class TerminalFolderChooser final : public ModalDialog {
 public:
  // `texts` holds the local folder first.
  TerminalFolderChooser(int id, std::vector<std::wstring> texts, std::string terminalPath,
                        std::shared_ptr<IFolderChooserService> service);

 protected:
  int Show() override;
  // Ends a question that waits for the user.
  void OnEndRequested(int result) override;

 private:
  // The choice for what was typed, or nothing (the reason is said on `terminal`).
  std::optional<FolderChoice> Find(Platform::Terminal& terminal, const std::string& filespace,
                                   const std::string& folder);

  const std::string m_terminalPath;
  const std::shared_ptr<IFolderChooserService> m_service;
  Platform::TerminalCancel m_cancel;
};

}  // namespace HVXUi
