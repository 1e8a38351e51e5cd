#pragma once
// File, folder and filespace nodes made in the test's process, whose requests reach the process's client
// of the manager (CHVXClientManager::Instance). That client is made once per process, so the fake manager
// it talks to, and the pipe folder it lies in, are made once as well and live as long as the process;
// each test clears the fake's journal and sets the answers it needs.

#include <string>

#include <gtest/gtest.h>

#include "ipc/PipeNames.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/WebApiMessages.h"
#include "ipc/tests/TestSupport.h"
#include "shell/com/testing/FakeManager.h"
#include "shell/explorer/ClientManager.h"

namespace ExplorerTest {

using namespace Explorer;

class NodeFixture : public ::testing::Test {
 protected:
  struct ProcessManager {
    IpcTest::ScopedPipeRoot pipes;
    ShellTesting::FakeManager manager{GetManagerPipeName()};
    ProcessManager() { manager.Start(); }
  };

  NodeFixture() : m_manager(Process().manager) {
    m_manager.ClearJournal();
    LogIn(true);
    CHVXClientManager::Instance();
  }
  // The fake outlives the test: the handlers a test set (which may hold the test's members) go before the
  // members do, so a late request of this test's nodes never reaches them in the next test.
  void TearDown() override { m_manager.ClearHandlers(); }

  static ProcessManager& Process() {
    static ProcessManager process;
    return process;
  }

  void LogIn(bool loggedIn) {
    m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::IsLogged>>(
        loggedIn ? CHVXResIsLogged(true, L"member-1", L"o-1", L"A", L"Org A")
                 : CHVXResIsLogged(false, L"", L"", L"", L""));
    // A view lists its folder once the manager says who is logged in; every folder is empty unless a test
    // lists something.
    m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::LoginMethod>>(
        loggedIn ? CHVXResIsLogged(true, L"member-1", L"o-1", L"A", L"Org A")
                 : CHVXResIsLogged(false, L"", L"", L"", L""));
    m_manager.AnswerAlways<CHVXReqDir>(CHVXResAPIMethod<PipeTag::DirMethod>());
  }
  // The requests of class `Request` the fake received.
  template <class Request>
  std::vector<std::shared_ptr<const Request>> Received() const {
    return m_manager.Received<Request>();
  }

  ShellTesting::FakeManager& m_manager;
};

}  // namespace ExplorerTest
