// A manager that is there but does not answer: the folder tree, browsed through hvxshell, ends its first
// question at its limit, says the manager did not answer in time, and starts no second manager. One that
// closes each connection before answering is told as a manager that stopped.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ipc/PipeNames.h"
#include "ipc/tests/TestSupport.h"
#include "shell/com/testing/HostileManager.h"
#include "shell/explorer/tests/ExplorerHostFixture.h"
#include "shell/host/tests/HostFixture.h"
#include "testing/support/TempFolder.h"

namespace ExplorerTest {

namespace {

using ShellTesting::HostileManager;

constexpr std::chrono::seconds kReturnLimit{30};

class UnresponsiveManagerTest : public HostTest::HostFixture {
 protected:
  UnresponsiveManagerTest() {
    const HostTest::ShellResult registered = Shell({"register", ExplorerLibraryPath()});
    EXPECT_EQ(registered.exitCode, 0) << registered.err;
  }

  HostTest::ShellResult BrowseWithin(const std::vector<std::string>& commands,
                                     const std::vector<std::string>& environment = {}) {
    const std::filesystem::path input = m_temp.path() / "commands.txt";
    {
      std::ofstream file(input, std::ios::binary);
      for (const std::string& command : commands) {
        file << command << "\n";
      }
    }
    std::vector<std::string> variables = Environment();
    variables.insert(variables.end(), environment.begin(), environment.end());
    return HostTest::RunShell({"browse"}, m_temp.path(), variables, false, input.string(), kReturnLimit);
  }

  IpcTest::ScopedPipeRoot m_pipes;
};

TEST_F(UnresponsiveManagerTest, BrowsingAManagerThatNeverAnswersEndsWithAnError) {
  const struct {
    const char* name;
    HostileManager::Behaviour behaviour;
  } cases[] = {
      {"silent", HostileManager::Behaviour::kSilent},
      {"no handshake", HostileManager::Behaviour::kNoHandshake},
      {"cut frame", HostileManager::Behaviour::kCutFrame},
      {"one byte a second", HostileManager::Behaviour::kTrickle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostileManager manager(GetManagerPipeName(), c.behaviour);
    const HostTest::ShellResult result = BrowseWithin({"ls HVX://"});
    ASSERT_TRUE(result.returnedByItself) << "hvxshell browse still waited after " << kReturnLimit.count() << " s";
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("HVX Dazozuvi did not answer in time"), std::string::npos) << result.out << result.err;
    // A hung manager is not one that is missing: no second one is started.
    EXPECT_EQ(result.out.find("cannot be started"), std::string::npos) << result.out;
  }
}

// A path below the tree's root asks the manager too: the shell's last line says why it could not be
// resolved (the manager did not answer in time), not that the item does not exist.
TEST_F(UnresponsiveManagerTest, APathThatCannotBeLookedAtIsNotSaidToBeMissing) {
  HostileManager manager(GetManagerPipeName(), HostileManager::Behaviour::kSilent);
  for (const char* command : {"ls HVX://acme/projects", "cd HVX://acme"}) {
    SCOPED_TRACE(command);
    const HostTest::ShellResult result = BrowseWithin({command});
    ASSERT_TRUE(result.returnedByItself) << "hvxshell browse still waited after " << kReturnLimit.count() << " s";
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("HVX Dazozuvi did not answer in time"), std::string::npos) << result.out;
    const std::vector<std::string> lines = HostTest::Lines(result.err);
    ASSERT_FALSE(lines.empty()) << result.out;
    EXPECT_EQ(lines.back().find("0x80070002"), std::string::npos) << result.err;
    EXPECT_NE(lines.back().find("HVX Dazozuvi did not answer in time"), std::string::npos) << result.err;
  }
}

// A manager that is stopping still accepts a connection, then closes it before the answer that opens it (as
// when a folder is listed again on the manager's word that it logs off): the user hears that it stopped
// before it answered, as for a manager that stopped during a request, not that something internal failed.
TEST_F(UnresponsiveManagerTest, BrowsingAManagerThatClosesEachConnectionBeforeItsHandshakeSaysItStopped) {
  HostileManager manager(GetManagerPipeName(), HostileManager::Behaviour::kClosesBeforeHandshake);
  const HostTest::ShellResult result = BrowseWithin({"ls HVX://"});
  ASSERT_TRUE(result.returnedByItself) << "hvxshell browse still waited after " << kReturnLimit.count() << " s";
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_NE(result.out.find("HVX Dazozuvi stopped before it answered. Please try again"), std::string::npos)
      << result.out << result.err;
  EXPECT_EQ(result.out.find("internal error"), std::string::npos) << result.out;
  EXPECT_GT(manager.Connections(), 0u);
}

// No manager runs: the tree starts one (a real process), which serves its pipe but never answers. The first
// question's limit ends the wait, as it does for a manager that was running already.
TEST_F(UnresponsiveManagerTest, AManagerItStartsThatNeverAnswersEndsTheWaitAtTheFirstQuestion) {
  TestSupport::TempFolder install;
  TestSupport::TempFolder record;
  std::filesystem::create_symlink(std::filesystem::canonical(HVX_TEST_EXPLORER_MANAGER), install.path() / "hvxmanager");
  const HostTest::ShellResult recorded = Shell({"install-folder", install.path().string()});
  ASSERT_EQ(recorded.exitCode, 0) << recorded.out << recorded.err;

  const HostTest::ShellResult result =
      BrowseWithin({"ls HVX://"}, {"HVX_TEST_MANAGER_RECORD=" + record.path().string(), "HVX_TEST_MANAGER_HUNG=1"});
  std::ofstream(record.path() / "stop");
  ASSERT_TRUE(result.returnedByItself) << "hvxshell browse still waited after " << kReturnLimit.count() << " s";
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_NE(result.out.find("HVX Dazozuvi did not answer in time"), std::string::npos) << result.out << result.err;
  EXPECT_EQ(HostTest::ReadFile(record.path() / "starts"), "start\n");
}

}  // namespace
}  // namespace ExplorerTest
