#pragma once
// The fake manager's answers to the folder menu's questions besides whether a folder can be synchronized:
// whether the organization is read-only, whether this is the server edition; a member is logged in, and
// adds and removes of synchronized folders succeed. And the commands the menu's items sent it.

#include <string>
#include <vector>

#include "common/Text.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/MirrorMessages.h"
#include "ipc/messages/WebApiMessages.h"
#include "shell/com/testing/FakeManager.h"

namespace ShlextTest {

inline void AnswerMenuQuestions(ShellTesting::FakeManager& manager, bool readOnly = false, bool server = false) {
  manager.AnswerAlways<CHVXReqNoParams<PipeTag::CheckIsCurrentOrganizationReadOnly>>(
      CHVXResBool<PipeTag::CheckIsCurrentOrganizationReadOnly>(readOnly));
  manager.AnswerAlways<CHVXReqNoParams<PipeTag::CheckIsQuillonApplication>>(
      CHVXResBool<PipeTag::CheckIsQuillonApplication>(server));
  const CHVXResIsLogged logged(true, L"member", L"org-1", L"org", L"Org");
  manager.AnswerAlways<CHVXReqNoParams<PipeTag::IsLogged>>(logged);
  manager.AnswerAlways<CHVXReqNoParams<PipeTag::LoginMethod>>(logged);
  manager.AnswerAlways<CHVXReqAddMirror>(CHVXResNoResult<PipeTag::AddMirror>());
  manager.AnswerAlways<CHVXReqRemoveMirror>(CHVXResNoResult<PipeTag::RemoveMirror>());
}

// The add and remove requests `manager` received, oldest first: "add PATH MODE", "remove PATH".
inline std::vector<std::string> MirrorCommands(const ShellTesting::FakeManager& manager) {
  std::vector<std::string> commands;
  for (const auto& request : manager.Journal()) {
    if (const auto* add = dynamic_cast<const CHVXReqAddMirror*>(request.get())) {
      commands.push_back("add " + Common::ToFileNameBytes(add->m_path) + " " + std::to_string(add->m_mode));
    } else if (const auto* remove = dynamic_cast<const CHVXReqRemoveMirror*>(request.get())) {
      commands.push_back("remove " + Common::ToFileNameBytes(remove->m_path));
    }
  }
  return commands;
}

}  // namespace ShlextTest
