// The removal confirmation (1071), the viewer's two-way question (1122), and the New Filespace page: shown
// in its dialog (1084), which the page's closing of its window ends, or, where the presenter shows no web
// pages, handed to the browser through a private file, never a command line, while a dialog waits (1184).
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

// A modal call returns only when its dialog ends, so it runs on the UI thread here while the test
// thread plays the user and gets the result through a future. Made on the test thread, the call
// would block the very click that is to end it.
class SyncDialogsTest : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  // Runs `run` (the dialog's DoModal or RunWithUrl) on the UI thread; returns once the dialog shows.
  std::future<int> ShowModal(const std::shared_ptr<UiKit::Dialog>& dialog, std::function<int()> run) {
    // Shared because std::function needs a copyable callable and a promise can only be moved; it
    // also keeps the promise alive after this method has returned.
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> future = result->get_future();
    // Read before the run starts, so that a snapshot published earlier is not mistaken for the
    // dialog being shown by this run.
    const std::uint64_t before = dialog->ReadSnapshot()->version;
    ui.Run([result, run] { result->set_value(run()); });
    EXPECT_TRUE(presenter.WaitForLatest(
        dialog->GetId(), [before](const auto& shown) { return shown.visible && shown.version > before; }, kWait));
    return future;
  }
  // A dialog that does not end in time gives -99, so the comparison fails instead of the test
  // hanging. get() empties the future, so each result can be read once only.
  static int Wait(std::future<int>& result) {
    return result.wait_for(kWait) == std::future_status::ready ? result.get() : -99;
  }

  // As a member of the derived class it is destroyed before the desktop in the base class, on
  // which its tasks work.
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
  // Enter is where the two dialogs differ: it confirms the removal, but answers No to the viewer's
  // question. Escape gives Cancel in both, so whoever asks the viewer's question must expect a
  // third result beside Yes and No.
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
    // Windows are created on the UI thread that will run them. The return type is spelled out
    // because the two branches return pointers to different classes.
    const std::shared_ptr<UiKit::Dialog> dialog = ui.Call([&]() -> std::shared_ptr<UiKit::Dialog> {
      if (test.viewerQuestion) {
        return desktop.Create<CHVXRestrictedPermissionsDlg>(nullptr, 0);
      }
      return desktop.Create<ManagerUi::CHVXBreakSyncConfirmDlg>(nullptr, 0);
    });
    std::future<int> result = ShowModal(dialog, [dialog] { return dialog->DoModal(); });
    EXPECT_EQ(user.Read(desktop, dialog->GetId())->text,
              test.viewerQuestion ? L"Restricted permissions" : L"Confirm removing synchronization");
    // If the action cannot be carried out, nothing would end the dialog, so the test stops here
    // rather than wait for a result.
    ASSERT_TRUE(test.action(user, desktop, dialog->GetId()));
    EXPECT_EQ(Wait(result), test.result);
  }
}

// The address as the manager builds it: the service's page with the organization and the login ticket.
const std::wstring kNewFilespaceUrl = L"https://service.test/api/createfilespace.php?orgID=org%201&ticket=T0k%2Ben";

// RunCreateFilespaceDialog creates its dialog itself and returns only at its end, so the test
// cannot be handed the dialog; it finds it by template id while the call is still running.
class NewFilespaceTest : public SyncDialogsTest {
 protected:
  // Runs the New Filespace page for `url` on the UI thread as the manager does; the dialog once it shows.
  std::shared_ptr<UiKit::Dialog> Run(const std::wstring& url, int templateId) {
    auto result = std::make_shared<std::promise<int>>();
    // Each Run replaces this future, so the result of one run has to be read before the next one
    // starts.
    returned = result->get_future();
    ui.Run([this, result, url] {
      // An exception must not escape the task on the UI thread. Stored in the promise, it is
      // thrown again in the test when Result() reads the future.
      try {
        result->set_value(ManagerUi::RunCreateFilespaceDialog(desktop, url));
      } catch (...) {
        result->set_exception(std::current_exception());
      }
    });
    return WaitForDialog(templateId);
  }
  int Result() { return Wait(returned); }

  std::future<int> returned;
};

TEST_F(NewFilespaceTest, ThePageShowsInTheDialogAndItsClosingOfItsWindowEndsIt) {
  // Set before Run, since it decides which of the two dialogs opens and so which template id to
  // wait for.
  presenter.SetShowsWebPages(true);
  using Dlg = ManagerUi::HVXDlgCreateFilespace;
  using Action = std::function<bool(UiKitTesting::ScriptedUser&, const UiKit::Desktop&, UiKit::WindowId)>;
  struct Case {
    const char* name;
    Action action;
    int result;
  };
  const Case cases[] = {
      {"the page closes its window",
       [](auto& user, const auto& desktop, UiKit::WindowId d) { return user.ClosePage(desktop, d, Dlg::kPageId); },
       UiKit::kResultOk},
      {"close box", [](auto& user, const auto& desktop, UiKit::WindowId d) { return user.Close(desktop, d); },
       UiKit::kResultCancel},
      {"Escape", [](auto& user, const auto& desktop, UiKit::WindowId d) { return user.PressEscape(desktop, d); },
       UiKit::kResultCancel},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::shared_ptr<UiKit::Dialog> dialog = Run(kNewFilespaceUrl, Dlg::kTemplateId);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(user.Read(desktop, dialog->GetId())->text, L"HVX Dazozuvi - New Filespace");
    const auto page = user.ReadControl(desktop, dialog->GetId(), Dlg::kPageId);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->className, L"WebPage");
    // The address has to arrive unchanged, with its percent escapes neither decoded nor escaped a
    // second time.
    EXPECT_EQ(page->address, kNewFilespaceUrl);
    ASSERT_TRUE(test.action(user, desktop, dialog->GetId()));
    EXPECT_EQ(Result(), test.result);
    // The test still holds a pointer to the dialog, so the object lives on; what counts is that
    // the desktop no longer knows its window.
    EXPECT_FALSE(desktop.Find(dialog->GetId())) << "the dialog was not destroyed";
  }
}

TEST_F(NewFilespaceTest, ThePageFillsTheDialogAsItIsSizedAndTheDialogKeepsItsFirstSize) {
  presenter.SetShowsWebPages(true);
  using Dlg = ManagerUi::HVXDlgCreateFilespace;
  // The cast also checks the class: a dialog of another type with this template id would give
  // null.
  const auto dialog = std::dynamic_pointer_cast<Dlg>(Run(kNewFilespaceUrl, Dlg::kTemplateId));
  ASSERT_TRUE(dialog);
  const UiKit::PixelRect first = ui.Call([&] { return dialog->GetClientRect(); });
  const auto pageRect = [&] { return *ui.Call([&] { return dialog->GetControlRect(Dlg::kPageId); }); };
  const UiKit::PixelRect page = pageRect();
  EXPECT_EQ(ui.Call([&] { return dialog->GetMinimumSize(); }), (UiKit::PixelRect{0, 0, first.right, first.bottom}));
  // Sends the message a window gets when its client area has changed, with width and height packed
  // into one parameter.
  auto size = [&](int width, int height) {
    ui.Call([&] { dialog->Send({HVXUi::kSizeMessage, HVXUi::kSizeRestored, HVXUi::MakeSizeParam(width, height)}); });
  };

  size(first.right + 150, first.bottom + 90);
  // Only the right and bottom edges move, by the same 150 and 90 pixels as the dialog; the top
  // left corner stays.
  EXPECT_EQ(pageRect(), (UiKit::PixelRect{page.left, page.top, page.right + 150, page.bottom + 90}));
  // The page shows its new size: the snapshot the presenter takes places it so.
  const auto shownPage = user.ReadControl(desktop, dialog->GetId(), Dlg::kPageId);
  ASSERT_TRUE(shownPage);
  EXPECT_GT(shownPage->rect.cx, 401);
  EXPECT_GT(shownPage->rect.cy, 246);

  // Asking for 100 pixels less each way brings back the first size, not the one before this call,
  // so the page returns to its first rectangle too.
  size(first.right - 100, first.bottom - 100);  // no smaller than at first
  EXPECT_EQ(ui.Call([&] { return dialog->GetClientRect(); }), first);
  EXPECT_EQ(pageRect(), page);

  // The UI thread is still inside the modal loop, so the dialog has to be ended before the fixture
  // is taken down.
  ASSERT_TRUE(user.ClosePage(desktop, dialog->GetId(), Dlg::kPageId));
  EXPECT_EQ(Result(), UiKit::kResultOk);
}

TEST_F(NewFilespaceTest, WithoutWebPagesThePageGoesToTheBrowserInAPrivateFileAndTheDialogWaitsForDone) {
  TestSupport::TempFolder temp("hvx-new-filespace");
  BrowserOpenerStandIn opener(temp.path());
  const std::shared_ptr<UiKit::Dialog> dialog =
      Run(kNewFilespaceUrl, ManagerUi::CreateFilespaceInBrowserDlg::kTemplateId);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(user.Read(desktop, dialog->GetId())->text, L"HVX Dazozuvi - New Filespace");
  EXPECT_FALSE(user.ReadControl(desktop, dialog->GetId(), ManagerUi::HVXDlgCreateFilespace::kPageId));

  const std::string arguments = opener.WaitForArguments();
  ASSERT_FALSE(arguments.empty()) << "the browser was not started";
  // Only the start of the ticket is sought, so it is found whether or not the %2B after it was
  // escaped again.
  EXPECT_EQ(arguments.find("T0k"), std::string::npos) << "the ticket on a command line: " << arguments;
  // The first line of the recorded arguments is the path of the file. Without a line break find
  // gives npos, and substr then takes the whole text.
  const std::string page = arguments.substr(0, arguments.find('\n'));
  struct stat status {};
  ASSERT_EQ(::stat(page.c_str(), &status), 0) << page;
  // The file holds the ticket, so only its owner may read or write it; the mask drops the file
  // type bits from the mode.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  std::ifstream in(page);
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Inside HTML the & between the parameters must be written &amp;, which the browser turns back;
  // the percent escapes stay as they were.
  EXPECT_NE(html.find("createfilespace.php?orgID=org%201&amp;ticket=T0k%2Ben"), std::string::npos) << html;

  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));  // Done
  EXPECT_EQ(Result(), UiKit::kResultOk);
  EXPECT_FALSE(desktop.Find(dialog->GetId())) << "the dialog was not destroyed";
}

TEST_F(NewFilespaceTest, AnAddressThatIsNoWebPageShowsNothingAndThrows) {
  for (const bool webPages : {false, true}) {
    SCOPED_TRACE(webPages ? "web pages" : "browser");
    presenter.SetShowsWebPages(webPages);
    const std::size_t before = desktop.TopLevelWindows().size();
    // Called straight through ui.Call, without a future, because the address must be refused
    // before any modal loop starts. The unchanged window count shows that no dialog was left
    // behind by the throw.
    EXPECT_ANY_THROW(ui.Call([&] { return ManagerUi::RunCreateFilespaceDialog(desktop, L"file:///etc/passwd"); }));
    EXPECT_EQ(desktop.TopLevelWindows().size(), before);
  }
}

}  // namespace
}  // namespace ManagerUiTests
