// A hostile service, end to end: names, an organization's title, a filespace's title and description and an
// error's text holding terminal escape sequences, line breaks, tabs, C1 controls, a right-to-left override
// and bytes that are not UTF-8. Through the real manager, hvxshell shows every one of them, and no byte of
// them acts on the terminal: not in hvxshell's output, not at the manager's prompts.
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/e2e/tests/ShellSessionFixture.h"
#include "testing/Faults.h"
#include "testing/support/HostileText.h"

namespace HostileServiceTest {
namespace {

using namespace ShellSessionTesting;
using HostTest::Lines;
using TestSupport::ActiveByte;
using TestSupport::HostileText;
using TestSupport::HostileTexts;

// The texts one after the other, as one title.
std::string Joined(std::string HostileText::*part) {
  std::string joined;
  for (const HostileText& hostile : HostileTexts()) {
    joined += (joined.empty() ? "" : " | ") + hostile.*part;
  }
  return joined;
}

// `text` as a JSON string.
std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      json += escape;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

bool HasLine(const std::string& output, const std::string& line) {
  for (const std::string& shown : Lines(output)) {
    if (shown == line) return true;
  }
  return false;
}

class HostileServiceTest : public ShellSessionFixture {
 protected:
  void SetUp() override {
    Testing::ServiceModel& model = m_service.Model();
    Testing::OrganizationSeed organization;
    organization.orgId = "org-2";
    organization.shortname = "hostile";
    organization.title = Joined(&HostileText::text);
    model.AddOrganization(organization);
    Testing::FilespaceSeed tales;
    tales.fileSpaceId = "fs-2";
    tales.orgShortname = "hostile";
    tales.shortname = "tales";
    tales.title = Joined(&HostileText::text);
    tales.description = Joined(&HostileText::text);
    tales.access = {{kMember, Testing::AccessLevel::Owner}};
    model.AddFilespace(tales);
    for (const HostileText& hostile : HostileTexts()) {
      model.SeedFile(kFilespaceId, "/Projects/" + hostile.text + ".txt", hostile.what);
    }
    model.SeedFile(kFilespaceId, "/Projects/back\\slash.txt", "a backslash is a character of a name");
    model.SeedFile(kFilespaceId, "/Projects/plain.txt", "plain");
    RegisterLibraries();
    StartManager();
  }
};

TEST_F(HostileServiceTest, NamesTitlesAndErrorTextsAreShownAndActOnNoTerminal) {
  std::future<ShellResult> first =
      BrowseInBackground({"ls HVX://", "tip HVX://hostile", "tip HVX://hostile/tales", std::string("ls ") + kProjects});
  AnswerLogin();
  const ShellResult browsed = first.get();
  ASSERT_EQ(browsed.exitCode, 0) << browsed.out << browsed.err;
  EXPECT_EQ(ActiveByte(browsed.out, "\n"), std::nullopt) << browsed.out;
  EXPECT_EQ(ActiveByte(browsed.err, "\n"), std::nullopt) << browsed.err;
  EXPECT_TRUE(HasLine(browsed.out, "hostile/")) << browsed.out;
  const std::string title = Joined(&HostileText::shown);
  EXPECT_TRUE(HasLine(browsed.out, title)) << "the organization's tip\n" << browsed.out;
  EXPECT_TRUE(HasLine(browsed.out, "Title: " + title)) << browsed.out;
  EXPECT_TRUE(HasLine(browsed.out, "Description: " + title)) << browsed.out;
  for (const HostileText& hostile : HostileTexts()) {
    EXPECT_TRUE(HasLine(browsed.out, hostile.shown + ".txt")) << hostile.what << "\n" << browsed.out;
  }
  EXPECT_TRUE(HasLine(browsed.out, "back\\\\slash.txt")) << "the whole name\n" << browsed.out;

  // An error of the service: its text is shown in a message box, and acts on nothing either.
  m_service.Faults().Add(
      "ren", Testing::Fault::WithStatus(200, "{\"errorid\":\"SOME_ERROR\",\"message\":" +
                                                 JsonString("refused " + Joined(&HostileText::text)) + "}"));
  const ShellResult renamed = Browse({std::string("rename \"") + kProjects + "/plain.txt\""}, {"renamed.txt", "ok"});
  EXPECT_EQ(ActiveByte(renamed.out, "\n"), std::nullopt) << renamed.out;
  EXPECT_NE(renamed.out.find("refused t\\x1b]0;owned\\x07t | c\\x1b[2J\\x1b[Hc | n"), std::string::npos) << renamed.out;
  EXPECT_NE(renamed.out.find("x\\u009b31my | invoice\\u202efdp.exe"), std::string::npos) << renamed.out;

  // The manager's own prompts: a local folder of any name offered for a synchronization.
  const fs::path folder = m_home.path() / ("Mirror " + HostileTexts()[0].text + HostileTexts()[2].text);
  fs::create_directories(folder);
  std::future<ShellResult> offered = ShellInBackground({"ctx", folder.string(), "--invoke", "1"});
  AnswerManager("Filespace (organization/filespace): ", "");
  EXPECT_EQ(offered.get().exitCode, 0);
  const std::string terminal = Manager().ReadTerminal(kPatience, "Nothing was synchronized.");
  EXPECT_NE(terminal.find("Synchronize " + folder.parent_path().string() + "/Mirror t\\x1b]0;owned\\x07tn\\n[2031"),
            std::string::npos)
      << terminal;
  EXPECT_EQ(ActiveByte(terminal), std::nullopt) << terminal;
  EXPECT_EQ(ActiveByte(Manager().Output(), "\n"), std::nullopt) << Manager().Output();
}

}  // namespace
}  // namespace HostileServiceTest
