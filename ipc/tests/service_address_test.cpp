#include "ipc/ServiceAddress.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/Exception.h"
#include "common/Text.h"
#include "ipc/Edition.h"
#include "ipc/Folders.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/tests/TestSupport.h"
#include "testing/support/ExpectThrows.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

namespace {

using TestSupport::ExpectThrows;

namespace fs = std::filesystem;
using TestSupport::ScopedEnv;
using TestSupport::TempFolder;

// Hives and the user's data folder in a folder of the test's own. The process-wide accessor is made on
// first use, so these variables are set before any test of this program touches it.
class ServiceAddressTest : public ::testing::Test {
 protected:
  void SetUrl(const std::wstring& url) { CRegistryAccessor::instance()->WriteMachineString(L"URL", url); }
  void RemoveUrl() { CRegistryAccessor::instance()->TryDeleteMachineValue(L"URL"); }
  std::wstring DataRoot() const { return Common::FromUtf8((temp_.path() / "data").string()); }

  TempFolder temp_;
  ScopedEnv machine_{"HVX_MACHINE_HIVE_DIR", (temp_.path() / "etc").string()};
  ScopedEnv user_{"HVX_USER_HIVE_DIR", (temp_.path() / "user").string()};
  ScopedEnv server_{"HVX_SERVER_HIVE_DIR", (temp_.path() / "srv").string()};
  ScopedEnv data_{"XDG_DATA_HOME", (temp_.path() / "data").string()};
  ScopedQuillonEditionForTest desktop_{false};
};

TEST_F(ServiceAddressTest, UrlIsReadAtEveryCall) {
  SetUrl(L"https://hvx.example.test/");
  EXPECT_EQ(GetServiceUrl(), L"https://hvx.example.test/");
  EXPECT_EQ(GetApiRootUrl(), "https://hvx.example.test/hvx/");
  SetUrl(L"https://other.example.test/\u00e9/");
  EXPECT_EQ(GetServiceUrl(), L"https://other.example.test/\u00e9/");
  EXPECT_EQ(GetApiRootUrl(), "https://other.example.test/\xC3\xA9/hvx/");
}

TEST_F(ServiceAddressTest, MissingUrlIsARegistryError) {
  SetUrl(L"https://hvx.example.test/");
  RemoveUrl();
  EXPECT_THROW(GetServiceUrl(), ExRegistryError);
  EXPECT_THROW(GetApiRootUrl(), ExRegistryError);
  EXPECT_THROW(GetServiceHostName(), ExRegistryError);
  EXPECT_THROW(GetDataDirectory(), ExRegistryError);
}

TEST_F(ServiceAddressTest, HostNameOfTheUrl) {
  struct Case {
    const wchar_t* url;
    const wchar_t* host;
  } cases[] = {
      {L"https://hvx.example.test/", L"hvx.example.test"},
      {L"https://HVX.Example.TEST/", L"hvx.example.test"},
      {L"https://h.example.test:8443/api/", L"h.example.test"},
      {L"https://user:secret@h.example.test/", L"h.example.test"},
      {L"http://127.0.0.1:8080/", L"127.0.0.1"},
      {L"http://[::1]:8080/", L"[::1]"},
      {L"not a url", L""},
      {L"", L""},
  };
  for (const Case& c : cases) {
    SetUrl(c.url);
    EXPECT_EQ(GetServiceHostName(), c.host) << Common::ToUtf8(c.url);
  }
}

TEST_F(ServiceAddressTest, ApplicationKeyOfTheEdition) {
  EXPECT_EQ(GetApplicationKey(), L"hvxe");
  ScopedQuillonEditionForTest server(true);
  EXPECT_EQ(GetApplicationKey(), L"quillon");
}

TEST_F(ServiceAddressTest, OneDataFolderPerServiceHost) {
  SetUrl(L"https://one.example.test/");
  std::wstring first = GetDataDirectory();
  EXPECT_EQ(first, DataRoot() + L"/Orvane/HVXE Plus/one.example.test");
  SetUrl(L"https://two.example.test:444/");
  std::wstring second = GetDataDirectory();
  EXPECT_EQ(second, DataRoot() + L"/Orvane/HVXE Plus/two.example.test");
  for (const std::wstring& folder : {first, second}) {
    struct stat st {};
    ASSERT_EQ(::stat(Common::ToUtf8(folder).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}

TEST_F(ServiceAddressTest, HostThatIsNoFolderNameIsRefused) {
  for (const wchar_t* url : {L"not a url", L"", L"file:///etc/passwd"}) {
    SetUrl(url);
    SCOPED_TRACE(Common::ToUtf8(url));
    ExpectThrows<ExSystemErrorMisc>([&] { GetDataDirectory(); },
                                    [&](const ExSystemErrorMisc& e) {
                                      EXPECT_EQ(e.GetError(), 123u);
                                      EXPECT_EQ(e.GetUserText(), L"Error getting system path for the mirror");
                                    });
  }
  EXPECT_FALSE(fs::exists(temp_.path() / "data" / "Orvane" / "HVXE Plus" / ".." / "passwd"));
}

TEST_F(ServiceAddressTest, ServerEditionDataFolderIsFixed) {
  ScopedQuillonEditionForTest server(true);
  RemoveUrl();  // not needed in the server edition
  EXPECT_EQ(GetDataDirectory(), DataRoot() + L"/HVX/Quillon");
  EXPECT_TRUE(fs::is_directory(temp_.path() / "data" / "HVX" / "Quillon"));
}

}  // namespace
