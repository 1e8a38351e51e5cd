// A manager that is there but does not answer: hvxshlext, asked through hvxshell as a file manager asks it,
// ends each question at its limit and says so, whatever way the manager fails to answer.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "shell/com/testing/HostileManager.h"
#include "shell/shlext/tests/ShlextHostFixture.h"

namespace ShlextTest {
namespace {

using ShellTesting::HostileManager;

// The longest a command may take against such a manager.
constexpr std::chrono::seconds kReturnLimit{30};

struct Misbehaviour {
  const char* name;
  HostileManager::Behaviour behaviour;
};

const Misbehaviour kMisbehaviours[] = {
    {"silent", HostileManager::Behaviour::kSilent},
    {"no handshake", HostileManager::Behaviour::kNoHandshake},
    {"cut frame", HostileManager::Behaviour::kCutFrame},
    {"one byte a second", HostileManager::Behaviour::kTrickle},
};

class UnresponsiveManagerTest : public ShlextHostFixture {
 protected:
  HostTest::ShellResult ShellWithin(const std::vector<std::string>& arguments) {
    return HostTest::RunShell(arguments, m_temp.path(), Environment(), false, "", kReturnLimit);
  }
};

TEST_F(UnresponsiveManagerTest, OverlaysOfAManagerThatNeverAnswersEndWithAnError) {
  Register();
  const std::string first = Folder("first");
  const std::string second = Folder("second");
  for (const Misbehaviour& m : kMisbehaviours) {
    SCOPED_TRACE(m.name);
    HostileManager manager(GetManagerPipeName(), m.behaviour);
    const HostTest::ShellResult result = ShellWithin({"overlays", first, second});
    ASSERT_TRUE(result.returnedByItself) << "hvxshell overlays still waited after " << kReturnLimit.count() << " s";
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    // Neither path is called unmarked: nobody knows.
    EXPECT_EQ(result.out, first + ": no answer\n" + second + ": no answer\n");
    EXPECT_NE(result.err.find("no answer about " + first), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("the manager did not answer in time"), std::string::npos) << result.err;
  }
}

TEST_F(UnresponsiveManagerTest, TheFolderMenuOfAManagerThatNeverAnswersEndsWithAnError) {
  Register();
  const std::string folder = Folder("docs");
  for (const Misbehaviour& m : kMisbehaviours) {
    SCOPED_TRACE(m.name);
    HostileManager manager(GetManagerPipeName(), m.behaviour);
    const HostTest::ShellResult result = ShellWithin({"ctx", folder});
    ASSERT_TRUE(result.returnedByItself) << "hvxshell ctx still waited after " << kReturnLimit.count() << " s";
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_EQ(result.out, "(no items)\n");
    EXPECT_NE(result.err.find("the menu handler HVXShlExt failed"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("the manager did not answer in time"), std::string::npos) << result.err;
  }
}

TEST_F(UnresponsiveManagerTest, WithoutAManagerNothingIsMarkedAndNothingIsAnError) {
  // No manager at all is no failure: nothing is synchronized that anyone knows of.
  Register();
  const std::string folder = Folder("docs");
  const HostTest::ShellResult overlays = ShellWithin({"overlays", folder});
  EXPECT_EQ(overlays.exitCode, 0) << overlays.err;
  EXPECT_EQ(overlays.out, folder + ": none\n");
  const HostTest::ShellResult menu = ShellWithin({"ctx", folder});
  EXPECT_EQ(menu.exitCode, 0) << menu.err;
  EXPECT_EQ(menu.out, "(no items)\n");
}

}  // namespace
}  // namespace ShlextTest
