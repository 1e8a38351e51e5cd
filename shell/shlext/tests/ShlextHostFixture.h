#pragma once
// hvxshlext registered in hives of the test's own and asked through hvxshell, as a file manager asks it,
// against the fake manager on the user's manager pipe (in a pipe folder of the test's own).

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "ipc/PipeNames.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/MirrorMessages.h"
#include "ipc/messages/WebApiMessages.h"
#include "ipc/tests/TestSupport.h"
#include "shell/com/testing/FakeManager.h"
#include "shell/host/tests/HostFixture.h"
#include "shell/shlext/tests/MenuAnswers.h"

namespace ShlextTest {

using ShellTesting::FakeManager;
using Lines = std::vector<std::string>;

inline std::string ShlextLibrary() { return std::filesystem::canonical(HVX_SHLEXT_LIBRARY).string(); }

class ShlextHostFixture : public HostTest::HostFixture {
 protected:
  ShlextHostFixture() { std::filesystem::create_directories(Folders()); }

  std::filesystem::path Folders() const { return m_temp.path() / "files"; }
  // Registers `library` (hvxshlext by default) for the machine.
  void Register(const std::string& library = ShlextLibrary()) {
    CreateApprovedKey();
    const HostTest::ShellResult result = Shell({"register", library});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  }

  // A folder below the test's folder, made when missing; its path as the manager is asked about it.
  std::string Folder(const std::string& name) {
    const std::filesystem::path path = Folders() / name;
    std::filesystem::create_directories(path);
    return path.string();
  }

  // ---- the fake manager's answers ----

  // Paths the fake knows get their state; any other gets {1, false, false}, as a path no mirror knows.
  void AnswerStates() {
    m_manager.On<CHVXReqIsPathInMirror>([this](const CHVXRequestBase& request) {
      const auto& question = dynamic_cast<const CHVXReqIsPathInMirror&>(request);
      std::lock_guard lock(m_answersLock);
      const auto found = m_states.find(question.m_path);
      return FakeManager::Reply::Answer(std::make_shared<CHVXResIsPathInMirror>(
          found == m_states.end() ? CHVXResIsPathInMirror(1, false, false) : found->second));
    });
  }
  void SetState(const std::string& path, CHVXResIsPathInMirror state) {
    std::lock_guard lock(m_answersLock);
    m_states[Common::FromFileNameBytes(path)] = state;
  }
  // The menu's questions: can the folder be synchronized, is the organization read-only, is this the server
  // edition; a member is logged in, and adds and removes succeed.
  void AnswerMenu(CHVXResCanSync canSync, bool readOnly = false, bool server = false) {
    m_manager.AnswerAlways<CHVXReqCanSync>(canSync);
    AnswerMenuQuestions(m_manager, readOnly, server);
  }

  // The add and remove requests the fake received: "add PATH MODE", "remove PATH".
  Lines Commands() const { return MirrorCommands(m_manager); }

  IpcTest::ScopedPipeRoot m_pipes;

 private:
  // Declared before the fake, whose handlers read them until it is destroyed.
  std::mutex m_answersLock;
  std::map<std::wstring, CHVXResIsPathInMirror> m_states;  // guarded by m_answersLock

 protected:
  FakeManager m_manager{GetManagerPipeName()};
};

}  // namespace ShlextTest
