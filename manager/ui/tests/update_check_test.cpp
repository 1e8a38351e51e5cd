// The update check and the installer download against the web service's stand-in over https with a test
// certificate: the channel's record, the version comparison, no login and no retry, the time limit; the
// installer's progress texts, its private folder and safe name, failures and cancels leaving nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/Text.h"
#include "manager/ui/InstallerDownload.h"
#include "manager/ui/UpdateCheck.h"
#include "testing/Faults.h"
#include "testing/WebStandIn.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

namespace ManagerUiTests {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
constexpr auto kLongWait = 20s;

TEST(VersionComparisonTest, ANewerVersionIsFoundOnlyWhenBothTextsAreVersionsAndTheFirstDifferingPartIsHigher) {
  struct Case {
    const wchar_t* offered;
    const wchar_t* running;
    bool newer;
  };
  const Case cases[] = {
      {L"1.2.10", L"1.2.3.4", true},          // 10 > 3 in the third part
      {L"1.2.3.4", L"1.2.3.4", false},        // equal
      {L"1.2.3", L"1.2.3.0", false},          // missing parts are 0
      {L"2", L"1.99.99.99", true},            // the first part decides
      {L"1.2.3.4", L"1.2.3.5", false},        // older
      {L"9.9.9.9", L"0.9.1.2 BETA", false},   // a beta build never finds an update
      {L"1.2.3.5", L"1.2.3.4 BETA", false},
      {L"", L"1.0", false},                   // no version offered
      {L"1.x", L"1.0", false},
      {L"1.2.3.4.5", L"1.0", false},          // more than four parts
      {L"-2", L"1.0", false},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(Common::ToUtf8(item.offered) + " vs " + Common::ToUtf8(item.running));
    EXPECT_EQ(HVXUi::IsNewerVersion(item.offered, item.running), item.newer);
  }
}

TEST(DownloadProgressTextTest, AmountsAreShownInKilobytesWithTheTotalWhenKnownAndBeyondThirtyTwoBits) {
  EXPECT_EQ(HVXUi::FormatDownloadProgress(2048, 4096 + 1023), L"Downloaded 2 of 4 KBs");
  EXPECT_EQ(HVXUi::FormatDownloadProgress(5LL << 40, 6LL << 40), L"Downloaded 5368709120 of 6442450944 KBs");
  EXPECT_EQ(HVXUi::FormatDownloadProgress(3072, 0), L"Downloaded 3 KBs");
}

TEST(InstallerFileNameTest, TheLastPathSegmentBecomesAPlainNameThatCannotClimbOrStartAnOption) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"https://h.example/dl/hvx-setup-2.1.exe", L"hvx-setup-2.1.exe"},
      {L"https://h.example/dl/hvx-setup.exe?x=/y#z", L"hvx-setup.exe"},
      {L"https://h.example/dl/..", L""},  // dot segments are resolved first
      {L"https://h.example/dl/-rf%20now;x", L"_rf_20now_x"},
      {L"https://h.example/dl/.hidden", L"_hidden"},
      {L"https://h.example/dl/", L""},
      {L"not a url", L""},
  };
  for (const auto& [address, name] : cases) {
    EXPECT_EQ(HVXUi::InstallerFileName(address), name) << Common::ToUtf8(address);
  }
}

class UpdateServiceTest : public ::testing::Test {
 protected:
  UpdateServiceTest() {
    settings.SetCaFile(Common::FromFileNameBytes(service.CaFile()));
    const Testing::ApplicationVersion current{"3.1.0.7", "2026-11-01", "https://notes.example/3.1", "https://x/a.exe"};
    const Testing::ApplicationVersion developer{"3.2", "2026-12-01", "https://notes.example/3.2", "https://x/b.exe"};
    service.Methods().SetApplicationInformation("hvxexplorer", current, &developer);
  }
  HVXUi::WebApplicationInformation Source(std::chrono::milliseconds timeout = HVXUi::WebApplicationInformation::kTimeout) {
    return HVXUi::WebApplicationInformation(service.RootUrl(), settings, timeout);
  }

  Testing::WebStandIn service;
  HVXClient::Settings settings;
};

TEST_F(UpdateServiceTest, TheChannelChoosesTheRecordThatIsComparedWithTheRunningVersion) {
  struct Case {
    int channel;
    const wchar_t* running;
    bool newer;
    const wchar_t* version;
  };
  const Case cases[] = {
      {HVXUi::kChannelCurrent, L"3.1.0.6", true, L"3.1.0.7"},
      {HVXUi::kChannelCurrent, L"3.1.0.7", false, L"3.1.0.7"},
      {HVXUi::kChannelDeveloper, L"3.1.0.7", true, L"3.2"},
      {HVXUi::kChannelDeveloper, L"3.2.0.0", false, L"3.2"},
      {7, L"3.1.0.6", true, L"3.1.0.7"},  // any other value: the current record
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.channel);
    auto source = Source();
    HVXUi::VersionInformation found;
    EXPECT_EQ(HVXUi::CheckForUpdate(source, item.channel, item.running, found), item.newer);
    EXPECT_EQ(found.version, item.version);
    EXPECT_EQ(found.releaseNotesUrl, std::wstring(L"https://notes.example/") + (item.version[2] == L'2' ? L"3.2" : L"3.1"));
  }
  const auto asked = service.Requests().OfMethod("getapplicationinformation");
  ASSERT_EQ(asked.size(), std::size(cases));
  for (const auto& request : asked) {
    EXPECT_EQ(request.Parameter("name"), "hvxexplorer");
    EXPECT_EQ(request.Parameter("ticket"), "") << "the check needs no login";
    EXPECT_TRUE(request.cookies.empty());
  }
}

TEST_F(UpdateServiceTest, AFailedAttemptIsNotRepeatedAndAnAnswerThatIsLateCountsAsNoUpdate) {
  service.Faults().Add("getapplicationinformation", Testing::Fault::WithStatus(503), 1);
  auto source = Source();
  HVXUi::VersionInformation found;
  EXPECT_FALSE(HVXUi::CheckForUpdate(source, HVXUi::kChannelCurrent, L"1.0", found));
  EXPECT_EQ(service.Requests().Count("getapplicationinformation"), 1u);

  service.HoldAnswers();
  auto late = Source(300ms);
  EXPECT_FALSE(HVXUi::CheckForUpdate(late, HVXUi::kChannelCurrent, L"1.0", found));
  service.ReleaseAnswers();

  // A certificate the client does not trust is a failure too.
  settings.SetCaFile(L"");
  auto untrusting = Source();
  EXPECT_FALSE(HVXUi::CheckForUpdate(untrusting, HVXUi::kChannelCurrent, L"1.0", found));
}

// ---- the installer ----

class InstallerDownloadTest : public UpdateServiceTest {
 protected:
  InstallerDownloadTest() { fs::create_directories(temp.path() / "tmp"); }

  std::unique_ptr<HVXUi::InstallerDownload> Start(const std::string& address) {
    return std::make_unique<HVXUi::InstallerDownload>(
        Common::FromUtf8(address), settings, [this] { ++progressCalls; },
        [this] {
          std::lock_guard<std::mutex> lock(doneLock);
          ++doneCalls;
          doneChanged.notify_all();
        });
  }
  bool WaitForDone() {
    std::unique_lock<std::mutex> lock(doneLock);
    return doneChanged.wait_for(lock, kLongWait, [&] { return doneCalls > 0; });
  }
  // The folders the downloads made in the user's temporary folder, and what they hold.
  std::vector<fs::path> InstallerFolders() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(temp.path() / "tmp")) {
      if (entry.path().filename().string().rfind("hvx-installer-", 0) == 0) {
        found.push_back(entry.path());
      }
    }
    return found;
  }

  TestSupport::TempFolder temp;
  TestSupport::ScopedEnv tmpdir{"TMPDIR", (temp.path() / "tmp").string()};
  std::atomic<int> progressCalls{0};
  std::mutex doneLock;
  std::condition_variable doneChanged;
  int doneCalls = 0;  // guarded by doneLock
};

TEST_F(InstallerDownloadTest, TheInstallerLandsWholeInAPrivateFolderUnderASafeNameAndIsNeverExecutable) {
  const std::string body(300 * 1024 + 17, 'i');
  service.ServeFile("/dl/-hvx setup.run", "application/octet-stream", body);
  auto download = Start(service.BaseUrl() + "/dl/-hvx%20setup.run");
  ASSERT_TRUE(WaitForDone());
  const auto state = download->GetState();
  ASSERT_TRUE(state.success) << Common::ToUtf8(state.error);
  EXPECT_EQ(state.total, static_cast<std::int64_t>(body.size()));
  const fs::path installer = Common::ToFileNameBytes(state.path);
  EXPECT_EQ(installer.filename(), "_hvx_20setup.run");
  std::ifstream in(installer, std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == body);
  struct stat info {};
  ASSERT_EQ(::stat(installer.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0111, 0u) << "never made executable";
  ASSERT_EQ(::stat(installer.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "a folder of the user's alone";
  EXPECT_EQ(std::distance(fs::directory_iterator(installer.parent_path()), {}), 1) << "no partial file beside it";

  download->Keep();
  download.reset();
  EXPECT_TRUE(fs::exists(installer)) << "a kept installer stays for the opener";
}

TEST_F(InstallerDownloadTest, AMissingInstallerAnAddressThatIsNotHttpsAndACancelLeaveNothingBehind) {
  // 404: the service's answer names no installer.
  const std::string missing = service.BaseUrl() + "/dl/none.exe";
  auto download = Start(missing);
  ASSERT_TRUE(WaitForDone());
  auto state = download->GetState();
  EXPECT_FALSE(state.success);
  EXPECT_EQ(state.error, L"Error downloading file \"" + Common::FromUtf8(missing) + L"\".");
  EXPECT_TRUE(state.path.empty());
  for (const auto& folder : InstallerFolders()) {
    EXPECT_TRUE(fs::is_empty(folder)) << "no partial file of a failed download";
  }
  download.reset();
  EXPECT_TRUE(InstallerFolders().empty());

  // Plain http is refused before any request.
  doneCalls = 0;
  const std::size_t before = service.Requests().Size();
  std::string plain = service.BaseUrl();
  plain.replace(0, 5, "http");
  download = Start(plain + "/dl/a.exe");
  ASSERT_TRUE(WaitForDone());
  EXPECT_FALSE(download->GetState().success);
  EXPECT_EQ(service.Requests().Size(), before);
  download.reset();

  // Destroyed while the answer is held: cancelled, joined, and nothing left.
  doneCalls = 0;
  service.ServeFile("/dl/big.exe", "application/octet-stream", std::string(1 << 20, 'b'));
  service.HoldAnswers();
  download = Start(service.BaseUrl() + "/dl/big.exe");
  ASSERT_TRUE(service.WaitForHeldAnswers(1, kLongWait));
  EXPECT_EQ(InstallerFolders().size(), 1u);
  download.reset();
  EXPECT_TRUE(InstallerFolders().empty());
  service.ReleaseAnswers();
}

}  // namespace
}  // namespace ManagerUiTests
