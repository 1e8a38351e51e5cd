#pragma once
// The namespace extension's client against the fake manager, on a pipe folder of the test's own.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/PipeNames.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/WebApiMessages.h"
#include "ipc/tests/TestSupport.h"
#include "shell/com/testing/FakeManager.h"
#include "shell/explorer/ClientManager.h"

namespace ExplorerTest {

using namespace Explorer;

inline constexpr wchar_t kPipe[] = L"\\\\.\\pipe\\HVXExplorerClientTest";

using ShellTesting::FakeManager;

class ExplorerFixture : public ::testing::Test {
 protected:
  static CHVXClientManager::Options TestOptions() {
    CHVXClientManager::Options options;
    options.pipeName = kPipe;
    return options;
  }
  std::unique_ptr<CHVXClientManager> MakeClient(CHVXClientManager::Options options = TestOptions()) {
    return std::make_unique<CHVXClientManager>(std::move(options));
  }
  // The only request the fake received since the journal was last cleared, as `Request`.
  template <class Request>
  std::shared_ptr<const Request> OnlyRequest() {
    const auto journal = m_manager.Journal();
    EXPECT_EQ(journal.size(), 1u);
    if (journal.empty()) {
      return nullptr;
    }
    auto request = std::dynamic_pointer_cast<const Request>(journal.back());
    EXPECT_TRUE(request != nullptr && typeid(*journal.back()) == typeid(Request))
        << "received " << typeid(*journal.back()).name();
    return request;
  }
  // The requests of exactly the class `Request` the fake received, oldest first.
  template <class Request>
  std::vector<std::shared_ptr<const Request>> Received() const {
    return m_manager.Received<Request>();
  }

  IpcTest::ScopedPipeRoot m_pipes;
  FakeManager m_manager{kPipe};
};

}  // namespace ExplorerTest
