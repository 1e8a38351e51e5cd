// The transfer status window on the screen: the GTK presenter shows it with the main window's title and
// the status text once the manager's status command asks for it.

#include "ipc/AppStrings.h"
#include "manager/ui/MainThread.h"
#include "manager/ui/ManagerResources.h"
#include "manager/ui/tests/MainFormFixture.h"
#include "ui/gtk/tests/GtkFixture.h"

namespace GtkTests {
namespace {

// Follows a status request from the manager's main thread to the GTK window. A fake logged-in
// manager is prepared first, then the thread is started and its form awaited, and PostShowStatus
// is called on the form. The results are read back through the presenter, which reports what GTK
// shows, while the form's own snapshot serves only to find the status control.
class TransferStatusShownTest : public GtkTest {
 protected:
  TransferStatusShownTest() {
    resources = HVXUi::MakeManagerResources([](unsigned id) { return LoadAppString(id); });
  }
};

TEST_F(TransferStatusShownTest, TheWindowShowsWithItsTitleAndTheStatusText) {
  TestSupport::TempFolder folder;
  HVXUiTesting::FakeManager manager(folder.path(), 5s);
  auto member = std::make_shared<HVXClient::Records::MemberInformation>();
  member->shortname = L"bob";
  member->orgShortname = L"acme";
  manager.SetMember(member);
  manager.SetLoginState(HVXUiTesting::FakeManager::LoginState::LoggedIn);
  HVXUiTests::TestLoginHost host(manager);
  desktop->SetWorkArea(UiKit::PixelRect{0, 0, 1024, 768});

  // Start can return before the form exists, so the test polls for it.
  auto thread = HVXUi::CHVXMainThread::Start(*desktop, manager, host, {});
  ASSERT_TRUE(TestSupport::Eventually([&] { return thread->GetForm() != nullptr; }, kWait));
  const std::shared_ptr<HVXUi::CHVXMainForm> form = thread->GetForm();
  form->PostShowStatus();

  const unsigned long shown = ShownWindow(GetMainWindowTitle());
  ASSERT_NE(shown, 0U);
  UiKit::WindowId statusText = UiKit::kNoWindowId;
  // The control is found by its id among the form's children; Find may return null, hence the
  // check.
  for (const UiKit::WindowId child : form->ReadSnapshot()->children) {
    const std::shared_ptr<UiKit::Window> control = desktop->Find(child);
    if (control && control->ReadSnapshot()->controlId == HVXUi::CHVXMainForm::kStatusTextId) {
      statusText = child;
    }
  }
  ASSERT_NE(statusText, UiKit::kNoWindowId);
  EXPECT_TRUE(TestSupport::Eventually(
      [&] {
        const std::optional<UiGtk::ShownState> state = presenter->InspectForTest(statusText);
        // rfind with position 0 is a prefix test: only the first line, built from shortname "bob"
        // and orgShortname "acme", is compared.
        return state && state->visible && state->text.rfind(L"Logged in as: bob.acme\n", 0) == 0;
      },
      kWait));
  const std::optional<UiGtk::ShownState> window = presenter->InspectForTest(form->GetId());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->text, GetMainWindowTitle());
  EXPECT_TRUE(window->visible);

  // Ends the thread while the manager, host and desktop it was started with still exist.
  thread.reset();
}

}  // namespace
}  // namespace GtkTests
