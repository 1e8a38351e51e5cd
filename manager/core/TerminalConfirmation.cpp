/*
 * Asks one question on a terminal and turns the answer into kIdOk or kIdCancel. Show waits in the
 * terminal's Ask, while OnEndRequested cancels m_cancel, the object the terminal was opened with,
 * to end that wait.
 */
#include "manager/core/TerminalConfirmation.h"

#include <optional>

#include "common/Text.h"
#include "common/VisibleText.h"

namespace HVXUi {

TerminalConfirmation::TerminalConfirmation(int id, std::vector<std::wstring> texts, std::string terminalPath,
                                           std::wstring question)
    : ModalDialog(id, std::move(texts)), m_terminalPath(std::move(terminalPath)), m_question(std::move(question)) {}

void TerminalConfirmation::OnEndRequested(int) { m_cancel.Cancel(); }

int TerminalConfirmation::Show() {
  Platform::Terminal terminal(m_terminalPath, &m_cancel);
  // Without a terminal or a working cancel object the question is not asked, which counts as a
  // refusal.
  if (!terminal.IsOpen() || m_cancel.GetError() != 0) {
    return kIdCancel;
  }
  // The question names the folder, whose name may hold anything.
  terminal.Write(Common::ToUtf8(Common::VisibleLines(m_question, L"  ")) + "\n");
  const std::optional<std::string> answer = terminal.Ask("Type yes to go on, anything else changes nothing: ", true);
  // The match is exact: "Yes" and "y" both refuse, as does a missing answer.
  const bool agreed = answer && *answer == "yes";
  if (!agreed && !terminal.WasCancelled()) {
    terminal.Write("Nothing was changed.\n");
  }
  return agreed ? kIdOk : kIdCancel;
}

}  // namespace HVXUi
