// The removal confirmation (1071), the viewer's two-way question (1122) and the New Filespace wait (1084)
// whose page reaches the browser through a private file, never a command line.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

#include "common/DisplayText.h"
#include "manager/core/tests/BrowserOpenerStandIn.h"
#include "manager/ui/SyncDialogs.h"
#include "manager/ui/tests/ListFixture.h"
#include "manager/ui/tests/ManagerDesktop.h"
#include "testing/support/TempFolder.h"

namespace ManagerUiTests {
namespace {

class SyncDialogsTest : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  // Runs `run` (the dialog's DoModal or RunWithUrl) on the UI thread; returns once the dialog shows.
  std::future<int> ShowModal(const std::shared_ptr<UiKit::Dialog>& dialog, std::function<int()> run) {
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> future = result->get_future();
    const std::uint64_t before = dialog->ReadSnapshot()->version;
    ui.Run([result, run] { result->set_value(run()); });
    EXPECT_TRUE(presenter.WaitForLatest(
        dialog->GetId(), [before](const auto& shown) { return shown.visible && shown.version > before; }, kWait));
    return future;
  }
  static int Wait(std::future<int>& result) {
    return result.wait_for(kWait) == std::future_status::ready ? result.get() : -99;
  }

  UiKitTesting::TaskThread ui;
};

TEST_F(SyncDialogsTest, TheConfirmationAndTheViewersQuestionEndWithTheResultTheManagerReads) {
  using Action = std::function<bool(UiKitTesting::ScriptedUser&, const UiKit::Desktop&, UiKit::WindowId)>;
  auto click = [](int id) -> Action {
    return [id](auto& user, const auto& desktop, UiKit::WindowId dialog) { return user.Click(desktop, dialog, id); };
  };
  const Action escape = [](auto& user, const auto& desktop, UiKit::WindowId d) { return user.PressEscape(desktop, d); };
  const Action enter = [](auto& user, const auto& desktop, UiKit::WindowId d) { return user.PressEnter(desktop, d); };
  const Action closeBox = [](auto& user, const auto& desktop, UiKit::WindowId d) { return user.Close(desktop, d); };
  using ManagerUi::CHVXRestrictedPermissionsDlg;
  struct Case {
    const char* name;
    bool viewerQuestion;
    Action action;
    int result;
  };
  const Case cases[] = {
      {"Remove Synchronization", false, click(UiKit::kResultOk), UiKit::kResultOk},
      {"Enter removes", false, enter, UiKit::kResultOk},
      {"Cancel", false, click(UiKit::kResultCancel), UiKit::kResultCancel},
      {"Escape", false, escape, UiKit::kResultCancel},
      {"close box", false, closeBox, UiKit::kResultCancel},
      {"Yes, create 2 way sync", true, click(CHVXRestrictedPermissionsDlg::kYesTwoWayId), UiKit::kResultYes},
      {"No, create 1 way sync", true, click(CHVXRestrictedPermissionsDlg::kNoOneWayId), UiKit::kResultNo},
      {"Enter: No is the default", true, enter, UiKit::kResultNo},
      {"Escape: neither, so one-way", true, escape, UiKit::kResultCancel},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::shared_ptr<UiKit::Dialog> dialog = ui.Call([&]() -> std::shared_ptr<UiKit::Dialog> {
      if (test.viewerQuestion) {
        return desktop.Create<CHVXRestrictedPermissionsDlg>(nullptr, 0);
      }
      return desktop.Create<ManagerUi::CHVXBreakSyncConfirmDlg>(nullptr, 0);
    });
    std::future<int> result = ShowModal(dialog, [dialog] { return dialog->DoModal(); });
    EXPECT_EQ(user.Read(desktop, dialog->GetId())->text,
              test.viewerQuestion ? L"Restricted permissions" : L"Confirm removing synchronization");
    ASSERT_TRUE(test.action(user, desktop, dialog->GetId()));
    EXPECT_EQ(Wait(result), test.result);
  }
}

TEST_F(SyncDialogsTest, TheNewFilespacePageGoesToTheBrowserInAPrivateFileAndTheDialogWaitsForDone) {
  TestSupport::TempFolder temp("hvx-new-filespace");
  BrowserOpenerStandIn opener(temp.path());
  // The address as the manager builds it: the service's page with the organization and the login ticket.
  const std::wstring url = BuildQueryUrl(L"https://service.test/api/", L"createfilespace.php",
                                         {{L"orgID", L"org 1"}, {L"ticket", L"T0k+en/=="}});
  ASSERT_EQ(url, L"https://service.test/api/createfilespace.php?orgID=org%201&ticket=T0k%2Ben%2F%3D%3D");

  const auto dialog = ui.Call([&] { return desktop.Create<ManagerUi::HVXDlgCreateFilespace>(nullptr, 0); });
  std::future<int> result = ShowModal(dialog, [dialog, url] { return dialog->RunWithUrl(url); });
  EXPECT_EQ(user.Read(desktop, dialog->GetId())->text, L"HVX Dazozuvi - New Filespace");

  const std::string arguments = opener.WaitForArguments();
  ASSERT_FALSE(arguments.empty()) << "the browser was not started";
  EXPECT_EQ(arguments.find("T0k"), std::string::npos) << "the ticket on a command line: " << arguments;
  const std::string page = arguments.substr(0, arguments.find('\n'));
  struct stat status {};
  ASSERT_EQ(::stat(page.c_str(), &status), 0) << page;
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  std::ifstream in(page);
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(html.find("createfilespace.php?orgID=org%201&amp;ticket=T0k%2Ben%2F%3D%3D"), std::string::npos) << html;

  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));  // Done
  EXPECT_EQ(Wait(result), UiKit::kResultOk);
}

TEST_F(SyncDialogsTest, AnAddressThatIsNoWebPageShowsNothingAndThrows) {
  const auto dialog = ui.Call([&] { return desktop.Create<ManagerUi::HVXDlgCreateFilespace>(nullptr, 0); });
  EXPECT_ANY_THROW(ui.Call([&] { return dialog->RunWithUrl(L"file:///etc/passwd"); }));
  EXPECT_FALSE(user.Read(desktop, dialog->GetId())->visible);
}

}  // namespace
}  // namespace ManagerUiTests
