// The program's offers of a newer version: the start-up's check runs only when the settings say "prompt"
// and offers the Upgrade dialog only for a newer version; the About box's Install goes on to the Upgrade
// dialog, which downloads at once; an installer started ends the manager, anything else leaves it running.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "manager/app/UpgradeOffer.h"
#include "manager/ui/DlgAboutBox.h"
#include "manager/ui/DlgUpgradeExists.h"
#include "manager/ui/tests/FixedApplicationInformation.h"
#include "manager/ui/tests/ManagerDesktop.h"
#include "testing/support/Eventually.h"
#include "ui/testing/RecordingLauncher.h"
#include "ui/testing/TaskThread.h"
#include "ui/testing/TestDesktop.h"

namespace {

using namespace std::chrono_literals;
using Upgrade = HVXUi::CHVXDlgUpgradeExists;

// A web server that takes connections and never answers, not even the TLS greeting: a download from it
// runs until it is cancelled.
class SilentServer {
 public:
  // The address starts zeroed, so port 0 lets the system pick a free port. Connections are
  // completed by the system's listen queue; since accept is never called, a client connects and
  // then waits for a TLS answer that does not come.
  SilentServer() {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The order matters: getsockname can tell the chosen port only after bind, and it writes it
    // back into the same address. The chain stops at the first call that fails; ADD_FAILURE then
    // marks the test as failed but does not leave the constructor.
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_socket, 4) != 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no listening socket";
    }
    m_port = ntohs(address.sin_port);
  }
  ~SilentServer() { ::close(m_socket); }
  std::wstring Url() const { return L"https://127.0.0.1:" + std::to_wstring(m_port) + L"/setup.run"; }

 private:
  int m_socket = -1;
  int m_port = 0;
};

// The offers run on the ui thread, where their dialogs block, while the test's thread acts as the
// person. The counters are atomic because they are raised from the offer's callbacks and read by
// the test.
class UpgradeOfferTest : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  // Builds an offer for a program running 1.2.3.4. The sources are called after this function has
  // returned, so they capture the upgrade type and the offered version by value.
  HVXUi::UpgradeOffer Offer(int upgradeType, const std::wstring& offered) {
    HVXUi::UpgradeOffer::Sources sources;
    sources.upgradeType = [upgradeType] { return upgradeType; };
    sources.channel = [] { return HVXUi::kChannelCurrent; };
    sources.runningVersion = L"1.2.3.4";
    sources.helpAddress = L"https://help.example/";
    sources.makeSource = [this, offered]() -> std::unique_ptr<HVXUi::ApplicationInformationSource> {
      // Counts how often the offer asks for version information, which lets a test tell "not
      // checked" from "checked, nothing newer".
      ++checks;
      HVXClient::Records::ApplicationInformation information;
      information.currentVersion.version = offered;
      information.currentVersion.installUrl = server.Url();
      information.currentVersion.releaseNotesUrl = L"https://notes.example/";
      return std::make_unique<HVXUiTesting::FixedApplicationInformation>(information);
    };
    return HVXUi::UpgradeOffer(desktop, launcher, std::move(sources));
  }
  SilentServer server;
  UiKitTesting::RecordingLauncher launcher;
  UiKitTesting::TaskThread ui;
  std::atomic<int> checks{0};
  std::atomic<int> exits{0};
};

TEST_F(UpgradeOfferTest, TheStartUpCheckOffersANewerVersionWhenPromptedAndEndsTheManagerWhenItIsInstalled) {
  enum Step { kNoDialog, kContinue, kInstalled };
  struct Case {
    const char* what;
    int upgradeType;
    std::wstring offered;
    Step step;
    int checks;
  };
  const Case cases[] = {
      {"manual updates are not checked", 1, L"1.2.10", kNoDialog, 0},
      {"disabled updates are not checked", 2, L"1.2.10", kNoDialog, 0},
      {"no newer version", 0, L"1.2.3.4", kNoDialog, 1},
      {"the person continues without it", 0, L"1.2.10", kContinue, 1},
      {"the person installs it", 0, L"1.2.10", kInstalled, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both counters belong to the fixture and would otherwise carry over from the case before.
    checks = 0;
    exits = 0;
    const HVXUi::UpgradeOffer offer = Offer(c.upgradeType, c.offered);
    std::promise<bool> result;
    std::future<bool> installed = result.get_future();
    // CheckAtStart returns only after its dialog has ended, so it must not run on this thread,
    // which has to press the buttons. The promise brings its result back.
    ui.Run([&] { result.set_value(offer.CheckAtStart([this] { ++exits; })); });
    if (c.step != kNoDialog) {
      const auto dialog = WaitForDialog(Upgrade::kTemplateId);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(user.ReadControl(desktop, dialog->GetId(), Upgrade::kNewVersionId)->text, L"1.2.10");
      if (c.step == kContinue) {
        ASSERT_TRUE(user.Click(desktop, dialog->GetId(), Upgrade::kContinueId));
      } else {
        dialog->EndDialog(UiKit::kResultOk);  // as the dialog ends once the installer started
      }
    }
    // Waiting comes first: once the result is set, CheckAtStart has returned and the counters can
    // be compared with the case.
    ASSERT_EQ(installed.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(installed.get(), c.step == kInstalled);
    EXPECT_EQ(exits.load(), c.step == kInstalled ? 1 : 0);
    EXPECT_EQ(checks.load(), c.checks);
    // The next case looks for the same dialog template, so this dialog has to be gone before it
    // starts.
    EXPECT_TRUE(TestSupport::Eventually([&] { return desktop.TopLevelWindows().empty(); }));
  }
}

TEST_F(UpgradeOfferTest, TheAboutBoxsInstallRunsTheUpgradeDialogAtOnceAfterTheBoxEnded) {
  using Box = HVXUi::CDlgAboutBox;
  const HVXUi::UpgradeOffer offer = Offer(0, L"1.2.10");
  // RunAboutBox gives no result, so the promise only signals that the box and the Upgrade dialog
  // after it are both over.
  std::promise<void> result;
  std::future<void> ended = result.get_future();
  ui.Run([&] {
    offer.RunAboutBox([this] { ++exits; });
    result.set_value();
  });
  const auto box = WaitForDialog(Box::kTemplateId);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(checks.load(), 0) << "the box checks when asked to";
  // The same button is pressed twice: the first press checks for a version and turns its label
  // into "Install 1.2.10", the second installs. Waiting until idle in between makes sure the
  // second press meets the new meaning.
  ASSERT_TRUE(user.Click(desktop, box->GetId(), Box::kCheckId));
  ASSERT_TRUE(user.WaitUntilIdle(desktop, 20s));
  EXPECT_EQ(user.ReadControl(desktop, box->GetId(), Box::kCheckId)->text, L"Install 1.2.10");
  ASSERT_TRUE(user.Click(desktop, box->GetId(), Box::kCheckId));

  // The Upgrade dialog, downloading from the record's address at once (from a server that never answers).
  const auto upgrade = WaitForDialog(Upgrade::kTemplateId);
  ASSERT_NE(upgrade, nullptr);
  EXPECT_TRUE(box->IsDestroyed()) << "the box is gone first";
  // The visible progress bar is the sign of a running download. As the server never answers, the
  // download cannot finish and hide this state before the poll sees it.
  ASSERT_TRUE(TestSupport::Eventually([&] {
    return user.ReadControl(desktop, upgrade->GetId(), Upgrade::kBarId)->visible;
  })) << "no download started";
  // Ends the dialog with the result of a started installer, while the download is still waiting;
  // the exit callback must then have run exactly once.
  upgrade->EndDialog(UiKit::kResultOk);
  ASSERT_EQ(ended.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(exits.load(), 1);
  EXPECT_TRUE(user.Boxes().empty());
}

}  // namespace
