#pragma once
// The shell extension's client against the fake manager, on a pipe folder of the test's own.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/WebApiMessages.h"
#include "ipc/tests/TestSupport.h"
#include "shell/com/testing/FakeManager.h"
#include "shell/shlext/ShellExtClientManager.h"

namespace ShlextTest {

inline constexpr wchar_t kPipe[] = L"\\\\.\\pipe\\HVXShlextClientTest";

using ShellTesting::FakeManager;

class ClientFixture : public ::testing::Test {
 protected:
  // A client whose updater never flushes by itself (the tests flush), unless they say otherwise.
  static CHVXShellExtClientManager::Options TestOptions() {
    CHVXShellExtClientManager::Options options;
    options.pipeName = kPipe;
    options.flushInterval = std::chrono::hours(1);
    return options;
  }
  std::unique_ptr<CHVXShellExtClientManager> MakeClient(CHVXShellExtClientManager::Options options = TestOptions()) {
    return std::make_unique<CHVXShellExtClientManager>(std::move(options));
  }

  // The fake answers each path from `m_states`; a path it does not hold gets an error answer.
  void AnswerStates() {
    m_manager.On<CHVXReqIsPathInMirror>([this](const CHVXRequestBase& request) {
      const auto& question = dynamic_cast<const CHVXReqIsPathInMirror&>(request);
      std::lock_guard lock(m_statesLock);
      const auto found = m_states.find(question.m_path);
      if (found == m_states.end()) {
        return FakeManager::Reply::Error(L"No state");
      }
      return FakeManager::Reply::Answer(std::make_shared<CHVXResIsPathInMirror>(found->second));
    });
  }
  void SetState(const std::wstring& path, CHVXResIsPathInMirror state) {
    std::lock_guard lock(m_statesLock);
    m_states[path] = state;
  }
  // A manager with a logged-in member.
  void AnswerLoggedIn() {
    const CHVXResIsLogged logged(true, L"member", L"org-1", L"org", L"Org");
    m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::IsLogged>>(logged);
    m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::LoginMethod>>(logged);
  }

  // The paths of the state questions the fake received, oldest first.
  std::vector<std::wstring> AskedPaths() const {
    std::vector<std::wstring> paths;
    for (const auto& request : m_manager.Journal()) {
      if (const auto* question = dynamic_cast<const CHVXReqIsPathInMirror*>(request.get())) {
        paths.push_back(question->m_path);
      }
    }
    return paths;
  }

  IpcTest::ScopedPipeRoot m_pipes;
  FakeManager m_manager{kPipe};

 private:
  std::mutex m_statesLock;
  std::map<std::wstring, CHVXResIsPathInMirror> m_states;  // guarded by m_statesLock
};

}  // namespace ShlextTest
