// The desktop entries of link schemes: their exact text, with the launcher's path quoted as the desktop
// entry rules ask, and their life beside the registry's scheme keys.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "shell/host/LinkSchemeEntries.h"
#include "shell/host/tests/HostFixture.h"
#include "testing/support/ScopedEnvironment.h"

namespace HostTest {
namespace {

namespace fs = std::filesystem;
using Host::LinkSchemeEntryName;
using Host::LinkSchemeEntryText;
using Host::SyncLinkSchemeEntries;

// The scheme keeps its case in Name and Comment, while MimeType lists the lower-case form first
// and then the form as written. A scheme that is already lower case, such as web+hvx below, gets a
// single type, so the list holds no duplicate. The file name uses the lower-case form.
TEST(LinkSchemeEntryTest, TheEntryStartsTheLauncherWithTheLinkAsItsOneArgument) {
  std::string text;
  ASSERT_TRUE(LinkSchemeEntryText(L"HVX", "/opt/hvx/hvxlaunch", &text));
  EXPECT_EQ(text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=HVX links\n"
            "Comment=Opens HVX:// links in hvxshell\n"
            "Exec=/opt/hvx/hvxlaunch %u\n"
            "Terminal=true\n"
            "NoDisplay=true\n"
            "MimeType=x-scheme-handler/hvx;x-scheme-handler/HVX;\n");
  ASSERT_TRUE(LinkSchemeEntryText(L"web+hvx", "/opt/hvx/hvxlaunch", &text));
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/web+hvx;\n"), std::string::npos) << text;
  EXPECT_EQ(LinkSchemeEntryName(L"HVX"), "hvxshell-hvx.desktop");
}

TEST(LinkSchemeEntryTest, APathWithReservedCharactersIsQuotedAndEscaped) {
  struct Case {
    std::string path;
    std::string exec;
  };
  // Two rules apply one after the other. Inside a quoted argument a backslash goes before `"`, the
  // backtick, `$` and the backslash itself; then every backslash is doubled again, because Exec is
  // a string value. So `$` becomes `\\$`, and one backslash in the path becomes four in the file.
  // A percent sign is doubled to keep it from starting a field code such as %u, and does not by
  // itself call for quotes.
  for (const Case& test : std::vector<Case>{
           {"/opt/my apps/hvxlaunch", "Exec=\"/opt/my apps/hvxlaunch\" %u\n"},
           {"/opt/100%/hvxlaunch", "Exec=/opt/100%%/hvxlaunch %u\n"},
           {"/opt/$HOME/`id`/\"q\"/hvxlaunch", "Exec=\"/opt/\\\\$HOME/\\\\`id\\\\`/\\\\\"q\\\\\"/hvxlaunch\" %u\n"},
           {"/opt/a\\b;c/hvxlaunch", "Exec=\"/opt/a\\\\\\\\b;c/hvxlaunch\" %u\n"},
           {"/opt/it's (1)/hvxlaunch", "Exec=\"/opt/it's (1)/hvxlaunch\" %u\n"},
       }) {
    std::string text;
    ASSERT_TRUE(LinkSchemeEntryText(L"HVX", test.path, &text)) << test.path;
    EXPECT_NE(text.find("\n" + test.exec), std::string::npos) << test.path << "\n" << text;
  }
  std::string text;
  // A line break would end the Exec line and let the rest of the path be read as another key, so
  // such a path gives no entry at all.
  EXPECT_FALSE(LinkSchemeEntryText(L"HVX", "/opt/line\nbreak/hvxlaunch", &text));
  for (const wchar_t* scheme : {L"", L"1hvx", L"hv x", L"hvx\nExec=evil", L"h/x", L"h\u00E9x"}) {
    EXPECT_FALSE(LinkSchemeEntryText(scheme, "/opt/hvx/hvxlaunch", &text));
  }
}

class LinkSchemeSyncTest : public HostFixture {
 protected:
  fs::path Applications() const { return DataFolder() / "applications"; }
  bool Sync(std::string* out = nullptr) {
    // The variable is set only for the length of this call, so it has to be in place before
    // SyncLinkSchemeEntries looks for the folder.
    TestSupport::ScopedEnv data("XDG_DATA_HOME", DataFolder().string());
    std::ostringstream printed, errors;
    const bool done = SyncLinkSchemeEntries(m_registry, printed, errors);
    EXPECT_EQ(errors.str(), "");
    if (out != nullptr) {
      *out = printed.str();
    }
    return done;
  }
  // Both values are needed for a key to count as a namespace's scheme: the mailto key in the test
  // below has only "URL Protocol" and gets no entry. A failed ASSERT here leaves this helper but
  // not the test that called it.
  void RegisterScheme(const std::wstring& scheme) {
    ASSERT_EQ(m_registry.SetString(Com::ShellRoot::ClassesRoot, scheme, L"ShellFolder",
                                   L"{C4E1A0B2-5D3F-4A6E-8B79-0C1D2E3F4A5B}"),
              0u);
    ASSERT_EQ(m_registry.SetString(Com::ShellRoot::ClassesRoot, scheme, L"URL Protocol", L""), 0u);
  }
};

TEST_F(LinkSchemeSyncTest, EntriesFollowTheSchemesOfTheRegistryAndLeaveOthersAlone) {
  RegisterScheme(L"HVX");
  RegisterScheme(L"Other");
  // Keys that are no link schemes of a namespace.
  ASSERT_EQ(m_registry.SetString(Com::ShellRoot::ClassesRoot, L"mailto", L"URL Protocol", L""), 0u);
  ASSERT_EQ(m_registry.SetString(Com::ShellRoot::ClassesRoot, L"CLSID", L"", L"x"), 0u);
  fs::create_directories(Applications());
  std::ofstream(Applications() / "someone-else.desktop") << "[Desktop Entry]\n";
  // This name carries the prefix of the shell's own entries but no registry key stands behind it,
  // so the sync must delete it; someone-else.desktop lacks the prefix and must stay.
  std::ofstream(Applications() / "hvxshell-gone.desktop") << "[Desktop Entry]\n";

  std::string printed;
  ASSERT_TRUE(Sync(&printed));
  EXPECT_EQ(printed, "link scheme HVX: " + (Applications() / "hvxshell-hvx.desktop").string() +
                         "\nlink scheme Other: " + (Applications() / "hvxshell-other.desktop").string() + "\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Applications())) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator promises no order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"hvxshell-hvx.desktop", "hvxshell-other.desktop", "someone-else.desktop"}));

  ASSERT_EQ(m_registry.DeleteTree(Com::ShellRoot::ClassesRoot, L"Other"), 0u);
  ASSERT_TRUE(Sync());
  EXPECT_TRUE(fs::exists(Applications() / "hvxshell-hvx.desktop"));
  EXPECT_FALSE(fs::exists(Applications() / "hvxshell-other.desktop"));
  EXPECT_TRUE(fs::exists(Applications() / "someone-else.desktop"));
}

}  // namespace
}  // namespace HostTest
