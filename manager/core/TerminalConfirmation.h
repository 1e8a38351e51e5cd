#pragma once
// A question of a manager without windows that changes something only when the user agrees, asked on its
// terminal: "yes" agrees (kIdOk); anything else, the end of input, no terminal, or the manager ending the
// question (a log-off, a stop) changes nothing (kIdCancel).

#include <string>
#include <vector>

#include "manager/core/UserInterface.h"
#include "platform/Terminal.h"

namespace HVXUi {

class TerminalConfirmation final : public ModalDialog {
 public:
  TerminalConfirmation(int id, std::vector<std::wstring> texts, std::string terminalPath, std::wstring question);

 protected:
  int Show() override;
  // Ends a question that waits for the user.
  void OnEndRequested(int result) override;

 private:
  const std::string m_terminalPath;
  const std::wstring m_question;
  Platform::TerminalCancel m_cancel;
};

}  // namespace HVXUi
