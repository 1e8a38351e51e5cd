#pragma once
// The desktop manager served over its pipe as the shell libraries reach it: the real dispatcher on a real
// socket, the desktop manager with its explorer extension and its transfer jobs, the web stand-in over
// HTTPS, the scripted user interface, a notification client, and folders of the test's own.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "ipc/AppInfo.h"
#include "ipc/Edition.h"
#include "ipc/PipeClient.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/tests/TestSupport.h"
#include "manager/core/HVXManagerForHVXE.h"
#include "manager/core/PipeServerImpl.h"
#include "manager/core/Settings.h"
#include "manager/core/TransferJobs.h"
#include "manager/core/testing/ScriptedUserInterface.h"
#include "manager/core/tests/NoticeReader.h"
#include "manager/core/tests/StandInManager.h"
#include "platform/NamedPipe.h"
#include "platform/TextCodec.h"
#include "testing/WebStandIn.h"
#include "testing/support/Eventually.h"
#include "testing/support/UserFolders.h"

namespace ManagerTesting {

using TestSupport::Eventually;

class DesktopOverPipe {
 protected:
  static constexpr char kPassword[] = "Pw-pipe-2718";
  static constexpr char kFilespace[] = "11111111-1111-1111-1111-111111111111";
  static constexpr wchar_t kFilespaceW[] = L"11111111-1111-1111-1111-111111111111";
  static constexpr wchar_t kPipeName[] = L"\\\\.\\pipe\\HVXManager-desktop@host";

  // Alice of Acme owns the filespace Projects; nothing is logged in yet. `parts` may replace the engines.
  explicit DesktopOverPipe(CHVXManagerForHVXE::Parts parts = {}) {
    Testing::SeedAliceWithProjects(m_service.Model(), kPassword, kFilespace);

    UseStandIn(m_service);
    StoreTestSettings();
    parts.clientSettings = TrustingStandIn(m_service);
    parts.locator = [] { return std::shared_ptr<IManagerEvents>(); };
    m_desktop = std::make_shared<CHVXManagerForHVXE>(m_ui, CHVXManagerForHVXE::Timing{}, std::move(parts));
    const std::shared_ptr<IHVXManager> edition = m_desktop;
    m_manager = std::make_shared<CHVXManager>(CHVXManager::Editions{[edition] { return edition; }, {}}, m_ui);
    m_manager->AddNotificationClient(m_notices.Server());
    m_jobs = std::make_shared<TransferJobs>(m_manager, m_ui);
    m_server = std::make_unique<CHVXPipeServerImpl>(
        kPipeName, m_manager, m_jobs, CHVXPipeServer::Timing{std::chrono::seconds(5), std::chrono::seconds(5)});
    m_run = std::async(std::launch::async, [this] { m_server->Run(); });
    std::wstring socket;
    EXPECT_EQ(Platform::GetPipeSocketPath(kPipeName, socket), 0u);
    EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(Platform::FileNameToBytes(socket)); }));
  }

  ~DesktopOverPipe() {
    m_jobs->Stop();
    m_server->Shutdown();
    m_run.get();
    m_server.reset();
    m_manager->Stop();
    m_jobs.reset();
    m_manager.reset();
    m_desktop.reset();
    m_notices.Close();
  }

  void LogIn() {
    m_desktop->Login(L"alice", L"acme", Common::FromUtf8(kPassword), false);
    ASSERT_TRUE(m_desktop->IsLoggedNoWait());
  }

  // One request on a connection of its own, as the shell libraries send most of theirs.
  std::shared_ptr<CHVXRequestBase> Ask(const CHVXRequestBase& request) {
    CHVXPipeClient client(kPipeName, 0);
    return client.Exchange(request);
  }
  void Send(const CHVXRequestBase& request) {
    const std::shared_ptr<CHVXRequestBase> answer = Ask(request);
    const auto* error = dynamic_cast<const CHVXResponseError*>(answer.get());
    ASSERT_EQ(error, nullptr) << Common::ToUtf8(error->m_message);
  }

  // The file's contents on the service; "-" when it is not there.
  std::string Contents(const std::string& path) {
    try {
      return m_service.Model().ReadFile(kFilespace, path);
    } catch (const std::exception&) {
      return "-";
    }
  }

  std::filesystem::path Local(const std::string& relative) const { return m_home.path() / relative; }
  std::wstring MakeLocal(const std::string& relative, const std::string& bytes) {
    std::filesystem::create_directories(Local(relative).parent_path());
    std::ofstream(Local(relative), std::ios::binary) << bytes;
    return Platform::FileNameFromBytes(Local(relative).string());
  }

  IpcTest::ScopedPipeRoot m_pipes;
  TestSupport::ScopedUserFolders m_home;
  ScopedQuillonEditionForTest m_edition{false};
  Testing::WebStandIn m_service;
  std::shared_ptr<HVXUiTesting::ScriptedUserInterface> m_ui = std::make_shared<HVXUiTesting::ScriptedUserInterface>();
  NoticeReader m_notices{L"\\\\.\\pipe\\desktop-notices"};
  std::shared_ptr<CHVXManagerForHVXE> m_desktop;
  std::shared_ptr<CHVXManager> m_manager;
  std::shared_ptr<TransferJobs> m_jobs;
  std::unique_ptr<CHVXPipeServerImpl> m_server;
  std::future<void> m_run;
};

}  // namespace ManagerTesting
