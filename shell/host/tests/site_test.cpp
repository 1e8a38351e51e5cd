// The host's site as a library sees it: notices, the clipboard and questions of a library's own copies of
// the shell core reach the host's, in the host's process and through `hvxshell watch`.

#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/TextCodec.h"
#include "shell/com/ChangeNotify.h"
#include "shell/com/Clipboard.h"
#include "shell/com/ComRef.h"
#include "shell/com/DataObject.h"
#include "shell/com/ShellSite.h"
#include "shell/com/TerminalUi.h"
#include "shell/com/UiService.h"
#include "shell/host/ServerHost.h"
#include "shell/host/tests/HostFixture.h"

namespace HostTest {
namespace {

constexpr char kSiteServerClsid[] = "{5B0E7A21-9C3D-4F6A-8E1B-2D4C6F8A0B13}";
const Com::CLSID kSiteClsid = *Com::ParseGuid(L"{5B0E7A21-9C3D-4F6A-8E1B-2D4C6F8A0B13}");

std::string SiteServer() { return std::filesystem::canonical(HVX_TEST_SITE_SERVER).string(); }

class SiteTest : public HostFixture {
 protected:
  SiteTest() {
    EXPECT_EQ(m_registry.SetString(Com::ShellRoot::ClassesRoot,
                                   L"CLSID\\" + Com::FormatGuid(kSiteClsid) + L"\\InProcServer32", L"",
                                   Platform::FileNameFromBytes(SiteServer())),
              0u);
  }
};

// hvxshell with nothing to read: a watch ends as soon as its objects are created.
ShellResult RunWithoutInput(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                            const std::vector<std::string>& environment) {
  return RunShell(arguments, folder, environment, false, "/dev/null");
}

TEST_F(SiteTest, ALibrarysNoticesClipboardAndQuestionsReachTheHostsSite) {
  auto sink = std::make_shared<Com::RecordingChangeSink>();
  std::ostringstream shown;
  Com::Site().Notices().InstallSink(sink);
  Com::Site().InstallUi(
      std::make_shared<Com::TerminalUi>(&shown, std::make_shared<Com::ScriptAnswers>(std::vector<std::string>{"yes"})));
  Host::ServerHost host(m_registry);
  {
    Com::ComRef<Com::IClassFactory> factory;
    ASSERT_EQ(host.GetClassFactory(kSiteClsid, factory.Put()), Com::S_OK);
    Com::ComRef<Com::IUnknown> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, Com::IID_IUnknown, reinterpret_cast<void**>(object.Put())), Com::S_OK);
  }
  ASSERT_TRUE(sink->WaitFor(3, std::chrono::seconds(30)));
  const std::vector<Com::ChangeNotice> notices = sink->Notices();
  EXPECT_EQ(notices[0], (Com::ChangeNotice{Com::SHCNE_UPDATEDIR, Com::ChangeItem::Path(L"/watched/folder\xDCFF"), {}}));
  EXPECT_EQ(notices[1], (Com::ChangeNotice{Com::SHCNE_UPDATEITEM, Com::ChangeItem::Path(L"/watched/item"), {}}));
  EXPECT_EQ(notices[2], (Com::ChangeNotice{Com::SHCNE_CREATE, Com::ChangeItem::Path(L"/answered/yes"), {}}));
  EXPECT_EQ(shown.str(), "[HVX Dazozuvi] Keep watching?\n  Yes/No? -> Yes\n");

  // The format the library registered has the host's number, and its object is on the host's clipboard.
  const Com::CLIPFORMAT entries = Com::RegisterClipboardFormatW(L"hvxzavidazi_entries_data_format");
  EXPECT_TRUE(Com::IsClipboardFormatAvailable(entries));
  EXPECT_TRUE(Com::IsClipboardFormatAvailable(Com::RegisterClipboardFormatW(Com::kDataObjectMarkerFormat)));
  Com::ComRef<Com::IDataObject> pasted;
  ASSERT_EQ(Com::OleGetClipboard(pasted.Put()), Com::S_OK);
  std::wstring text;
  EXPECT_TRUE(Com::GetFormatText(pasted.Get(), entries, &text));
  EXPECT_EQ(text, L"/Folder|fs1|/a/|x|");
  pasted.Reset();

  // The clipboard's object keeps the library loaded until the clipboard lets it go.
  EXPECT_EQ(host.FreeUnusedLibraries(), 1u);
  ASSERT_EQ(Com::OleSetClipboard(nullptr), Com::S_OK);
  EXPECT_EQ(host.FreeUnusedLibraries(), 0u);
  Com::Site().Notices().InstallSink(nullptr);
  Com::Site().InstallUi(nullptr);
}

TEST_F(SiteTest, WatchPrintsTheNoticesOfTheLibrariesItLoads) {
  const ShellResult result = RunWithoutInput({"watch", kSiteServerClsid}, m_temp.path(), Environment());
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_FALSE(lines.empty());
  // Flushed before anything else happened; a byte that is not UTF-8 shows by its number.
  EXPECT_EQ(lines[0], "SHCNE_UPDATEDIR /watched/folder\\xff");
  EXPECT_NE(result.out.find("SHCNE_UPDATEITEM /watched/item\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("[HVX Dazozuvi] Keep watching?\n"), std::string::npos) << result.out;
  // Nobody answers in watch: the library hears "No", and its last notice is printed before the exit.
  EXPECT_NE(result.out.find("SHCNE_CREATE /answered/no\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "hvxshell: watching change notices until the end of input\n");
}

TEST(SiteLookup, OnlyTheProgramOffersItsSiteALibraryKeepsItsCopyHidden) {
  // A library that exported the lookup would hand its own site to every library loaded after it.
  std::set<std::string> exported;
  FILE* nm = ::popen(("nm -D --defined-only '" + SiteServer() + "'").c_str(), "r");
  ASSERT_NE(nm, nullptr);
  char line[1024];
  while (std::fgets(line, sizeof line, nm) != nullptr) {
    std::string text(line);
    text.erase(text.find_last_not_of(" \n") + 1);
    exported.insert(text.substr(text.rfind(' ') + 1));
  }
  ASSERT_EQ(::pclose(nm), 0);
  EXPECT_EQ(exported, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject"}));
  EXPECT_NE(::dlsym(RTLD_DEFAULT, "HvxShellSite"), nullptr);  // this test program, as hvxshell, offers it
}

TEST_F(SiteTest, WatchRefusesWhatItCannotCreate) {
  const ShellResult unknown =
      RunWithoutInput({"watch", "{00000000-0000-0000-0000-0000000000AA}"}, m_temp.path(), Environment());
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.err, "hvxshell: cannot create {00000000-0000-0000-0000-0000000000AA}: 0x80040154\n");
  const ShellResult malformed = RunWithoutInput({"watch", "not-a-guid"}, m_temp.path(), Environment());
  EXPECT_EQ(malformed.exitCode, 2);
  EXPECT_EQ(malformed.err, "hvxshell: not a class id: not-a-guid\n");
}

}  // namespace
}  // namespace HostTest
