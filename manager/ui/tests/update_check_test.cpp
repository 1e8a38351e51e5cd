// The update check and the installer download against the web service's stand-in over https with a test
// certificate: the channel's record, the version comparison, no login and no retry, the time limit; the
// installer's progress texts, its private folder and safe name, failures and cancels leaving nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "common/Text.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/Edition.h"
#include "ipc/RegistryAccessor.h"
#include "manager/core/tests/ServerEditionFixture.h"
#include "manager/ui/DlgAboutBox.h"
#include "manager/ui/DlgUpgradeExists.h"
#include "manager/ui/InstallerDownload.h"
#include "manager/ui/UpdateCheck.h"
#include "manager/ui/tests/FixedApplicationInformation.h"
#include "manager/ui/tests/ManagerDesktop.h"
#include "testing/Faults.h"
#include "testing/WebStandIn.h"
#include "testing/support/Eventually.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"
#include "ui/testing/RecordingLauncher.h"
#include "ui/testing/TaskThread.h"
#include "ui/testing/TestDesktop.h"

namespace ManagerUiTests {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
constexpr auto kLongWait = 20s;

// The parts are compared as numbers from left to right, so 10 is higher than 3 although its text
// would sort lower. A text with a suffix, a sign, a letter or a fifth part is no version, and then
// the answer is false whichever side it is on.
TEST(VersionComparisonTest, ANewerVersionIsFoundOnlyWhenBothTextsAreVersionsAndTheFirstDifferingPartIsHigher) {
  struct Case {
    const wchar_t* offered;
    const wchar_t* running;
    bool newer;
  };
  const Case cases[] = {
      {L"1.2.10", L"1.2.3.4", true},         // 10 > 3 in the third part
      {L"1.2.3.4", L"1.2.3.4", false},       // equal
      {L"1.2.3", L"1.2.3.0", false},         // missing parts are 0
      {L"2", L"1.99.99.99", true},           // the first part decides
      {L"1.2.3.4", L"1.2.3.5", false},       // older
      {L"9.9.9.9", L"0.9.1.2 BETA", false},  // a beta build never finds an update
      {L"1.2.3.5", L"1.2.3.4 BETA", false},
      {L"", L"1.0", false},  // no version offered
      {L"1.x", L"1.0", false},
      {L"1.2.3.4.5", L"1.0", false},  // more than four parts
      {L"-2", L"1.0", false},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(Common::ToUtf8(item.offered) + " vs " + Common::ToUtf8(item.running));
    EXPECT_EQ(HVXUi::IsNewerVersion(item.offered, item.running), item.newer);
  }
}

// Bytes are divided by 1024 and the rest is dropped: 4096 + 1023 still reads 4. 5 << 40 bytes are
// 5368709120 KB, more than an unsigned 32 bit number holds, so the kilobytes need 64 bits as well.
// A total of 0 means unknown and leaves out the "of" part.
TEST(DownloadProgressTextTest, AmountsAreShownInKilobytesWithTheTotalWhenKnownAndBeyondThirtyTwoBits) {
  EXPECT_EQ(HVXUi::FormatDownloadProgress(2048, 4096 + 1023), L"Downloaded 2 of 4 KBs");
  EXPECT_EQ(HVXUi::FormatDownloadProgress(5LL << 40, 6LL << 40), L"Downloaded 5368709120 of 6442450944 KBs");
  EXPECT_EQ(HVXUi::FormatDownloadProgress(3072, 0), L"Downloaded 3 KBs");
}

// Query and fragment are cut off before the last "/" is looked for, or "?x=/y" would give "y".
// Percent escapes are not decoded: the "%" itself becomes "_", so "%20" turns into "_20". A
// leading "-" or "." is replaced too, while the same characters further inside stay. An empty
// result means that the address names no file.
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
    // The service shows a test certificate, so the client has to be given the authority that
    // signed it before any request can succeed.
    settings.SetCaFile(Common::FromFileNameBytes(service.CaFile()));
    const Testing::ApplicationVersion current{"3.1.0.7", "2026-11-01", "https://notes.example/3.1", "https://x/a.exe"};
    const Testing::ApplicationVersion developer{"3.2", "2026-12-01", "https://notes.example/3.2", "https://x/b.exe"};
    // Both records are stored under one application name; which of them counts is decided by the
    // client's channel.
    service.Methods().SetApplicationInformation("hvxexplorer", current, &developer);
  }
  // The shorter limit is for the test of a late answer; the others use the default.
  HVXUi::WebApplicationInformation Source(
      std::chrono::milliseconds timeout = HVXUi::WebApplicationInformation::kTimeout) {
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
    // The record is filled in even when it is not newer, which is why the checks below hold for
    // rows that expect false.
    EXPECT_EQ(HVXUi::CheckForUpdate(source, item.channel, item.running, found), item.newer);
    EXPECT_EQ(found.version, item.version);
    EXPECT_EQ(found.releaseNotesUrl,
              std::wstring(L"https://notes.example/") + (item.version[2] == L'2' ? L"3.2" : L"3.1"));
  }
  const auto asked = service.Requests().OfMethod("getapplicationinformation");
  // One request for each row, so no check asks twice.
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

  // The answer is held for longer than the 300 ms limit, so the check has to give up by itself. It
  // is released only after the check has returned, to let the service finish the request.
  service.HoldAnswers();
  auto late = Source(300ms);
  EXPECT_FALSE(HVXUi::CheckForUpdate(late, HVXUi::kChannelCurrent, L"1.0", found));
  service.ReleaseAnswers();

  // A certificate the client does not trust is a failure too.
  settings.SetCaFile(L"");
  // A new source is made after the setting has changed, so the check runs with the new trust and
  // not with that of an earlier source.
  auto untrusting = Source();
  EXPECT_FALSE(HVXUi::CheckForUpdate(untrusting, HVXUi::kChannelCurrent, L"1.0", found));
}

// ---- the server edition ----

class ServerUpdateSourceTest : public ::testing::Test, protected ManagerTesting::ServerEditionFixture {
 protected:
  using ApplicationRequest = CHVXReqNoParams<PipeTag::GetApplicationInformationMethod>;

  // The same two versions as for the web service, but with other installer addresses, so that a
  // result shows which side it came from.
  ServerUpdateSourceTest() {
    m_service.Update([](HvxTesting::QuillonServiceDouble::State& state) {
      state.application.currentVersion = {L"3.1.0.7", L"2026-11-01", L"https://notes.example/3.1", L"https://x/a.run"};
      state.application.developerVersion = {L"3.2", L"2026-12-01", L"https://notes.example/3.2", L"https://x/b.run"};
    });
  }
  // Each check gets a new source over the fixture's starter and client. What lasts from one check
  // to the next is the service's state, not the source's.
  bool Check(int channel, const wchar_t* running, HVXUi::VersionInformation& found) {
    HVXUi::ServiceApplicationInformation source(m_starter, m_client);
    return HVXUi::CheckForUpdate(source, channel, running, found);
  }
};

TEST_F(ServerUpdateSourceTest, TheServerEditionAsksItsServiceWhichIsStartedFirstWhenStopped) {
  HVXUi::VersionInformation found;
  // The service is stopped: the check starts it and then asks it.
  EXPECT_TRUE(Check(HVXUi::kChannelDeveloper, L"3.1.0.7", found));
  EXPECT_EQ(found.version, L"3.2");
  EXPECT_EQ(found.installUrl, L"https://x/b.run");
  // The starter must have started the service exactly once, before the request was sent; the
  // second check below finds it running.
  EXPECT_EQ(m_controller->Starts(), 1);
  EXPECT_FALSE(Check(HVXUi::kChannelCurrent, L"3.1.0.7", found));
  EXPECT_EQ(found.version, L"3.1.0.7");
  EXPECT_EQ(m_controller->Starts(), 1) << "a running service is not started again";
  // One request per check: starting the service does not cost an extra one.
  EXPECT_EQ(m_service.Received<ApplicationRequest>().size(), 2u);
}

TEST_F(ServerUpdateSourceTest, AServiceThatRefusesOrCannotBeReachedMeansNoUpdate) {
  // The fixture's own start does not go through the counted path, as the count of 0 at the end
  // shows. With the service running, the first two failures can come only from its answers.
  StartService();
  HVXUi::VersionInformation found;
  // The plain fault stands for a refusal; the next one answers with a message of another class
  // than the one asked for.
  m_service.SetFault<ApplicationRequest>({});
  EXPECT_FALSE(Check(HVXUi::kChannelDeveloper, L"1.0", found));
  m_service.SetFault<ApplicationRequest>({HvxTesting::QuillonServiceDouble::FaultKind::kWrongClass});
  EXPECT_FALSE(Check(HVXUi::kChannelDeveloper, L"1.0", found));
  // Without this the last failure could still come from the fault and not from the missing
  // service.
  m_service.ClearFaults();
  // Not installed, so not started, and not running.
  StopService();
  m_controller->SetInstalled(false);
  EXPECT_FALSE(Check(HVXUi::kChannelDeveloper, L"1.0", found));
  // A service that is not installed must not even be tried.
  EXPECT_EQ(m_controller->Starts(), 0);
}

TEST(UpdateSourceTest, EachEditionChecksAgainstItsOwnSource) {
  for (const bool server : {false, true}) {
    // Switches the edition for this round of the loop only; its end restores it before the next
    // round.
    ScopedQuillonEditionForTest edition(server);
    if (!server) {
      // The desktop edition's source is made for the installation's service address.
      CRegistryAccessor::instance()->WriteMachineString(L"URL", L"https://127.0.0.1:9/api/");
    }
    // Only the type of the source is looked at. No request is sent, so nothing has to listen at
    // the address above.
    const auto source = HVXUi::MakeApplicationInformationSource();
    EXPECT_EQ(dynamic_cast<HVXUi::ServiceApplicationInformation*>(source.get()) != nullptr, server);
    EXPECT_EQ(dynamic_cast<HVXUi::WebApplicationInformation*>(source.get()) != nullptr, !server);
  }
}

// ---- the installer ----

class InstallerDownloadTest : public UpdateServiceTest {
 protected:
  // The folder named by TMPDIR has to exist before a download makes its own folder inside it.
  InstallerDownloadTest() { fs::create_directories(temp.path() / "tmp"); }

  // The progress callback just counts, and the counter is atomic because the call comes from the
  // download's side. The end callback counts under the lock and wakes WaitForDone.
  std::unique_ptr<HVXUi::InstallerDownload> Start(const std::string& address) {
    return std::make_unique<HVXUi::InstallerDownload>(
        Common::FromUtf8(address), settings, [this] { ++progressCalls; },
        [this] {
          std::lock_guard<std::mutex> lock(doneLock);
          ++doneCalls;
          doneChanged.notify_all();
        });
  }
  // Looks at the count and not just at the signal, so an end that came before the wait is not
  // missed. For the same reason a test that starts another download sets the count back to 0
  // first.
  bool WaitForDone() {
    std::unique_lock<std::mutex> lock(doneLock);
    return doneChanged.wait_for(lock, kLongWait, [&] { return doneCalls > 0; });
  }
  // The folders the downloads made in the user's temporary folder, and what they hold.
  std::vector<fs::path> InstallerFolders() {
    std::vector<fs::path> found;
    // The search goes through all levels, so it does not depend on how deep below the temporary
    // folder a download places its own.
    for (const auto& entry : fs::recursive_directory_iterator(temp.path() / "tmp")) {
      // rfind with position 0 can match only at the start, so this tests for the prefix.
      if (entry.path().filename().string().rfind("hvx-installer-", 0) == 0) {
        found.push_back(entry.path());
      }
    }
    return found;
  }

  // Declared before the variable below, whose value is built from this path, and therefore also
  // destroyed after it.
  TestSupport::TempFolder temp;
  TestSupport::ScopedEnv tmpdir{"TMPDIR", (temp.path() / "tmp").string()};
  std::atomic<int> progressCalls{0};
  std::mutex doneLock;
  std::condition_variable doneChanged;
  int doneCalls = 0;  // guarded by doneLock
};

TEST_F(InstallerDownloadTest, TheInstallerLandsWholeInAPrivateFolderUnderASafeNameAndIsNeverExecutable) {
  // The odd 17 bytes keep the size from being a multiple of a usual buffer, so a lost last piece
  // would show.
  const std::string body(300 * 1024 + 17, 'i');
  // Served under the decoded name but asked for with "%20". The file's name comes from the address
  // as written, hence "_hvx_20setup.run".
  service.ServeFile("/dl/-hvx setup.run", "application/octet-stream", body);
  auto download = Start(service.BaseUrl() + "/dl/-hvx%20setup.run");
  ASSERT_TRUE(WaitForDone());
  const auto state = download->GetState();
  ASSERT_TRUE(state.success) << Common::ToUtf8(state.error);
  EXPECT_EQ(state.total, static_cast<std::int64_t>(body.size()));
  const fs::path installer = Common::ToFileNameBytes(state.path);
  EXPECT_EQ(installer.filename(), "_hvx_20setup.run");
  std::ifstream in(installer, std::ios::binary);
  // Compared as a plain truth value, so a difference does not print 300 KB of text.
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == body);
  struct stat info {};
  ASSERT_EQ(::stat(installer.c_str(), &info), 0);
  // 0111 are the execute bits of owner, group and others; none may be set.
  EXPECT_EQ(info.st_mode & 0111, 0u) << "never made executable";
  ASSERT_EQ(::stat(installer.parent_path().c_str(), &info), 0);
  // The folder lets its owner read, write and enter, and gives nobody else any access.
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "a folder of the user's alone";
  // One entry means the installer itself, so whatever name it was downloaded under is gone once it
  // is complete.
  EXPECT_EQ(std::distance(fs::directory_iterator(installer.parent_path()), {}), 1) << "no partial file beside it";

  // Without Keep, destroying the download removes its folder with everything in it, as the next
  // test shows. Keep therefore has to come before the reset.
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
  // While the download object lives its folder may still be there, but it must be empty. The
  // folder itself goes with the object, which the check after the reset shows.
  for (const auto& folder : InstallerFolders()) {
    EXPECT_TRUE(fs::is_empty(folder)) << "no partial file of a failed download";
  }
  download.reset();
  EXPECT_TRUE(InstallerFolders().empty());

  // Plain http is refused before any request.
  doneCalls = 0;
  // The service keeps a list of all requests, so an unchanged size shows that the refused address
  // was never asked for.
  const std::size_t before = service.Requests().Size();
  std::string plain = service.BaseUrl();
  // Replaces the five letters of "https", so host and port stay the same and only the scheme
  // differs.
  plain.replace(0, 5, "http");
  download = Start(plain + "/dl/a.exe");
  // A refused address ends with the same callback as a download that was tried, so the caller
  // needs no second way to learn of it.
  ASSERT_TRUE(WaitForDone());
  EXPECT_FALSE(download->GetState().success);
  EXPECT_EQ(service.Requests().Size(), before);
  download.reset();

  // Destroyed while the answer is held: cancelled, joined, and nothing left.
  doneCalls = 0;
  service.ServeFile("/dl/big.exe", "application/octet-stream", std::string(1 << 20, 'b'));
  service.HoldAnswers();
  download = Start(service.BaseUrl() + "/dl/big.exe");
  // Only once the service holds the answer is the download surely in the middle of its request,
  // which is the moment the destruction below has to cope with.
  ASSERT_TRUE(service.WaitForHeldAnswers(1, kLongWait));
  EXPECT_EQ(InstallerFolders().size(), 1u);
  // Returns only when the worker has ended. The answer is still held, so the destructor cannot be
  // waiting for the transfer to finish.
  download.reset();
  EXPECT_TRUE(InstallerFolders().empty());
  // Released after the checks, so that nothing above could have been completed by an answer that
  // arrived after all.
  service.ReleaseAnswers();
}

// ---- the Upgrade dialog ----

class UpgradeDialogTest : public InstallerDownloadTest, protected HVXUiTests::ManagerDesktop {
 protected:
  using Dialog = HVXUi::CHVXDlgUpgradeExists;

  // The dialog for an installer address, shown modal on the UI thread.
  void Show(const std::string& installer, bool startAtOnce = false) {
    // The dialog is created on the UI thread with Call, which waits for the window to be there
    // before the modal loop is started.
    dialog = ui.Call([&] {
      return desktop.Create<Dialog>(nullptr, 0, launcher, settings, L"https://notes.example/3.2",
                                    Common::FromUtf8(installer), L"3.2.0.1", startAtOnce);
    });
    // The promise is shared because the task that fulfils it goes on after Show has returned.
    auto result = std::make_shared<std::promise<int>>();
    answer = result->get_future();
    // Run and not Call: DoModal returns only when the dialog has been answered, and the test has
    // to go on meanwhile to click in it.
    ui.Run([this, result] { result->set_value(dialog->DoModal()); });
    // The clicks that follow need a visible dialog, and the task above may not have run yet.
    ASSERT_TRUE(TestSupport::Eventually([&] { return dialog->ReadSnapshot()->visible; }, kLongWait));
  }
  // A future gives its value only once, so this may be called once after each Show.
  int Answer() {
    EXPECT_EQ(answer.wait_for(kLongWait), std::future_status::ready);
    return answer.get();
  }
  std::shared_ptr<const UiKit::WindowSnapshot> Control(int id) {
    return user.ReadControl(desktop, dialog->GetId(), id);
  }
  // The offer (Upgrade and Continue) or the download (bar and Cancel) shows, with its message.
  bool Offers() {
    // Both groups are checked each time: one must be visible and the other hidden, so a half
    // finished switch fails Offers as well as Downloads.
    return Control(Dialog::kUpgradeId)->visible && Control(Dialog::kContinueId)->visible &&
           !Control(Dialog::kCancelDownloadId)->visible && !Control(Dialog::kBarId)->visible &&
           Control(Dialog::kMessageId)->text == L"An update is now available for download and install.";
  }
  bool Downloads() {
    return !Control(Dialog::kUpgradeId)->visible && !Control(Dialog::kContinueId)->visible &&
           Control(Dialog::kCancelDownloadId)->visible && Control(Dialog::kBarId)->visible &&
           Control(Dialog::kMessageId)->text == LoadAppString(1018);
  }
  void Settle() { ASSERT_TRUE(user.WaitUntilIdle(desktop, kLongWait)); }
  // Waits until the dialog's download has ended and the dialog took the end in.
  void WaitForDownloadEnd() {
    // The dialog's state belongs to the UI thread, so the question is asked there, again and again
    // until the download is over. Settle then lets the messages that follow from it run.
    ASSERT_TRUE(TestSupport::Eventually([&] { return ui.Call([&] { return !dialog->IsDownloading(); }); }, kLongWait));
    Settle();
  }

  UiKitTesting::RecordingLauncher launcher;
  UiKitTesting::TaskThread ui;
  std::shared_ptr<Dialog> dialog;
  std::future<int> answer;

 private:
  using InstallerDownloadTest::Start;
};

TEST_F(UpgradeDialogTest, UpgradeDownloadsTheInstallerAndHandsItToTheOpenerWhichEndsTheDialog) {
  const std::string body(200 * 1024, 's');
  service.ServeFile("/dl/hvx-setup-3.2.run", "application/octet-stream", body);
  // Held from the start so that the download cannot end before the test has looked at the dialog
  // in its download state.
  service.HoldAnswers();
  Show(service.BaseUrl() + "/dl/hvx-setup-3.2.run");
  EXPECT_EQ(dialog->ReadSnapshot()->text, L"HVX Dazozuvi - Upgrade");
  EXPECT_EQ(Control(Dialog::kCurrentVersionId)->text, GetVersionText());
  EXPECT_EQ(Control(Dialog::kNewVersionId)->text, L"3.2.0.1");
  EXPECT_TRUE(Offers());

  // The notes link is used first and must leave the dialog open with its offer; it becomes the
  // first entry of the launcher's record.
  ASSERT_TRUE(user.ClickLink(desktop, dialog->GetId(), Dialog::kLinkId, 0));
  Settle();
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), Dialog::kUpgradeId));
  ASSERT_TRUE(service.WaitForHeldAnswers(1, kLongWait));
  Settle();
  EXPECT_TRUE(Downloads());
  service.ReleaseAnswers();
  // Nothing is clicked after the release: the finished download closes the dialog with OK by
  // itself.
  EXPECT_EQ(Answer(), UiKit::kResultOk);

  const auto opened = launcher.Opens();
  // The notes page and the installer, in that order. The installer is handed over as a path and
  // the page as an address, hence the different kinds.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], (UiKitTesting::RecordingLauncher::Opened{UiKitTesting::RecordingLauncher::Opened::Kind::kPage,
                                                                L"https://notes.example/3.2"}));
  EXPECT_EQ(opened[1].kind, UiKitTesting::RecordingLauncher::Opened::Kind::kPath);
  const fs::path installer = Common::ToFileNameBytes(opened[1].target);
  EXPECT_EQ(installer.filename(), "hvx-setup-3.2.run");
  EXPECT_EQ(fs::file_size(installer), body.size());
  // The dialog passes the file to the opener without any execute bit, just as the download left
  // it.
  EXPECT_EQ(
      fs::status(installer).permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
      fs::perms::none);
  EXPECT_TRUE(user.Boxes().empty());
  // The dialog owns the download, so destroying it would delete a file that had not been kept.
  ui.Call([&] { dialog->Destroy(); });
  EXPECT_TRUE(fs::exists(installer)) << "the installer stays for the opener";
}

TEST_F(UpgradeDialogTest, AMissingInstallerIsToldOnceAndTheOfferComesBackWithNoFileLeft) {
  const std::string missing = service.BaseUrl() + "/dl/gone.run";
  // The answer is queued before the dialog shows because the download starts and fails at once,
  // and its box is modal.
  user.QueueAnswer(UiKit::kResultOk);
  Show(missing, true);  // from the About box: the download starts at once
  WaitForDownloadEnd();
  const auto boxes = user.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]->GetText(), L"Error downloading file \"" + Common::FromUtf8(missing) + L"\".");
  // After the failure the dialog stays open and goes back from the bar to the offer, so the user
  // can try again or continue.
  EXPECT_TRUE(Offers());
  // The amount of the failed attempt must not stay beside the offer.
  EXPECT_EQ(Control(Dialog::kAmountId)->text, L"");
  EXPECT_TRUE(InstallerFolders().empty());
  EXPECT_TRUE(launcher.Opens().empty());
  // Continue goes on without the update, which the caller sees as a cancel.
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), Dialog::kContinueId));
  EXPECT_EQ(Answer(), UiKit::kResultCancel);
  ui.Call([&] { dialog->Destroy(); });
}

TEST_F(UpgradeDialogTest, CancelOrClosingDuringTheDownloadStopsItSilentlyAndLeavesNothingBehind) {
  service.ServeFile("/dl/big.run", "application/octet-stream", std::string(1 << 20, 'b'));
  // One round cancels the download and the other closes the whole dialog. Each has its own dialog,
  // so nothing of the first can help the second.
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "cancelled");
    // The last round released the answers, so they have to be held again before this round's
    // request.
    service.HoldAnswers();
    Show(service.BaseUrl() + "/dl/big.run");
    ASSERT_TRUE(user.Click(desktop, dialog->GetId(), Dialog::kUpgradeId));
    ASSERT_TRUE(service.WaitForHeldAnswers(1, kLongWait));
    // The folder exists while the answer is held, so its absence below comes from cleaning up and
    // not from a download that never began.
    EXPECT_EQ(InstallerFolders().size(), 1u);
    if (close) {
      ASSERT_TRUE(user.Close(desktop, dialog->GetId()));
      EXPECT_EQ(Answer(), UiKit::kResultCancel);
    } else {
      // Cancelling the download does not end the dialog: the offer returns and Escape is needed to
      // leave. Closing the window does both in one step, with the same result.
      ASSERT_TRUE(user.Click(desktop, dialog->GetId(), Dialog::kCancelDownloadId));
      WaitForDownloadEnd();
      EXPECT_TRUE(Offers());
      ASSERT_TRUE(user.PressEscape(desktop, dialog->GetId()));
      EXPECT_EQ(Answer(), UiKit::kResultCancel);
    }
    EXPECT_TRUE(InstallerFolders().empty()) << "the worker was joined and its file deleted";
    service.ReleaseAnswers();
    // The released answer leaves the count of held ones on the server's own thread: the next round's wait
    // must not meet this one.
    ASSERT_TRUE(TestSupport::Eventually([&] { return service.HeldAnswers() == 0; }, kLongWait));
    ui.Call([&] { dialog->Destroy(); });
  }
  // A cancel is the user's own wish, so it is not reported as an error, and nothing may be handed
  // to the opener.
  EXPECT_TRUE(user.Boxes().empty());
  EXPECT_TRUE(launcher.Opens().empty());
}

// ---- the About box ----

class AboutBoxTest : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  // The box runs modally on the UI thread, as the Upgrade dialog does above. An empty offered
  // version stands for a source that cannot be made.
  std::shared_ptr<HVXUi::CDlgAboutBox> Show(int upgradeType, const std::wstring& offered) {
    HVXUi::CDlgAboutBox::Setup setup;
    setup.upgradeType = upgradeType;
    setup.runningVersion = L"1.2.3.4";
    // Takes its own copy of the version, because the box calls this when the check is clicked,
    // long after Show has returned.
    setup.makeSource = [offered]() -> std::unique_ptr<HVXUi::ApplicationInformationSource> {
      if (offered.empty()) {
        throw ExRegistryError(ExRegistryError::QueryValue, 2, L"URL");  // no service address set
      }
      HVXClient::Records::ApplicationInformation information;
      information.currentVersion.version = offered;
      information.currentVersion.installUrl = L"https://x/setup.run";
      // The source answers with a fixed record, so the check needs no service and its outcome
      // depends on the offered version alone.
      return std::make_unique<HVXUiTesting::FixedApplicationInformation>(information);
    };
    // Records the address instead of opening the Upgrade dialog, so the test sees which record the
    // box passed on.
    setup.install = [this](const HVXUi::VersionInformation& record) { installed.push_back(record.installUrl); };
    auto box = ui.Call([&] { return desktop.Create<HVXUi::CDlgAboutBox>(nullptr, 0, launcher, setup); });
    auto result = std::make_shared<std::promise<int>>();
    answer = result->get_future();
    ui.Run([box, result] { result->set_value(box->DoModal()); });
    EXPECT_TRUE(TestSupport::Eventually([&] { return box->ReadSnapshot()->visible; }, kLongWait));
    return box;
  }

  UiKitTesting::RecordingLauncher launcher;
  UiKitTesting::TaskThread ui;
  std::future<int> answer;
  std::vector<std::wstring> installed;  // the UI thread's
};

TEST_F(AboutBoxTest, TheCheckOffersTheNewerVersionsInstallOrSaysThereIsNoneAndDisabledUpdatesHideIt) {
  using Box = HVXUi::CDlgAboutBox;
  auto box = Show(0, L"1.2.10");
  EXPECT_EQ(box->ReadSnapshot()->text, L"HVX Dazozuvi - About");
  EXPECT_EQ(user.ReadControl(desktop, box->GetId(), Box::kNameId)->text, L"HVX Dazozuvi");
  EXPECT_EQ(user.ReadControl(desktop, box->GetId(), Box::kVersionId)->text, L"Version 1.2.3.4");
  EXPECT_EQ(user.ReadControl(desktop, box->GetId(), Box::kBuildDateId)->text, GetBuildDateText());
  ASSERT_TRUE(user.ClickLink(desktop, box->GetId(), Box::kNotesLinkId, 0));
  // One button has two tasks: the first click runs the check and turns it into the install button,
  // and the second click installs.
  ASSERT_TRUE(user.Click(desktop, box->GetId(), Box::kCheckId));
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kLongWait));
  EXPECT_EQ(user.ReadControl(desktop, box->GetId(), Box::kCheckId)->text, L"Install 1.2.10");
  ASSERT_TRUE(user.Click(desktop, box->GetId(), Box::kCheckId));
  // Choosing the install closes the box with a cancel result; the record itself goes out through
  // the install callback.
  EXPECT_EQ(answer.get(), UiKit::kResultCancel);
  // The list is filled on the UI thread, so it is read there too.
  EXPECT_EQ(ui.Call([&] { return installed; }), std::vector<std::wstring>{L"https://x/setup.run"});
  ASSERT_EQ(launcher.Opens().size(), 1u);
  // One page was opened, the help page of the notes link. The installer's address goes to the
  // callback and not to the launcher.
  EXPECT_EQ(launcher.Opens()[0].target, GetHelpUrl());
  ui.Call([&] { box->Destroy(); });

  box = Show(1, L"1.2.3.4 BETA");  // "manual" keeps the button
  ASSERT_TRUE(user.Click(desktop, box->GetId(), Box::kCheckId));
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kLongWait));
  const auto button = user.ReadControl(desktop, box->GetId(), Box::kCheckId);
  EXPECT_EQ(button->text, L"No updates found");
  EXPECT_FALSE(button->enabled);
  ASSERT_TRUE(user.Click(desktop, box->GetId(), 1));
  EXPECT_EQ(answer.get(), UiKit::kResultOk);
  ui.Call([&] { box->Destroy(); });

  box = Show(0, L"");  // a source that cannot be made is a failed check too
  ASSERT_TRUE(user.Click(desktop, box->GetId(), Box::kCheckId));
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kLongWait));
  EXPECT_EQ(user.ReadControl(desktop, box->GetId(), Box::kCheckId)->text, L"No updates found");
  ASSERT_TRUE(user.Click(desktop, box->GetId(), 1));
  EXPECT_EQ(answer.get(), UiKit::kResultOk);
  ui.Call([&] { box->Destroy(); });

  // 9.0 would be newer, so the button is hidden because of the setting and not for want of an
  // update.
  box = Show(Box::kUpgradeDisabled, L"9.0");
  EXPECT_FALSE(user.ReadControl(desktop, box->GetId(), Box::kCheckId)->visible);
  ASSERT_TRUE(user.PressEscape(desktop, box->GetId()));
  EXPECT_EQ(answer.get(), UiKit::kResultCancel);
  ui.Call([&] { box->Destroy(); });
  // Still the one install from the first box: none of the later ones passed a record on.
  EXPECT_EQ(ui.Call([&] { return installed.size(); }), 1u);
}

}  // namespace
}  // namespace ManagerUiTests
