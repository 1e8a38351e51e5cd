// The manager's resizable windows on the screen, each made by its own code on the fake manager and sized by
// the window system as a person's drag does (xdotool): larger, smaller again, and below its minimum. The list
// takes the growth, the Close button keeps its corner, and every control stays inside the window.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/AppStrings.h"
#include "ipc/Edition.h"
#include "manager/core/testing/FakeManager.h"
#include "manager/ui/DlgDeletedFiles.h"
#include "manager/ui/DlgFileVersions.h"
#include "manager/ui/MainThread.h"
#include "manager/ui/ManagerResources.h"
#include "manager/ui/SyncListDialog.h"
#include "manager/ui/ViewSyncLogDlg.h"
#include "manager/ui/tests/MainFormFixture.h"
#include "manager/ui/tests/ZavidaziExtensionStub.h"
#include "platform/FileSystem.h"
#include "testing/support/TempFolder.h"
#include "ui/gtk/tests/GtkFixture.h"
#include "ui/testing/RecordingLauncher.h"
#include "ui/testing/TaskThread.h"

namespace GtkTests {
namespace {

using HVXUiTesting::FakeManager;
using HVXUiTesting::FakeMirror;

// The listings of the list windows, held until the test lets them go: the windows stay loading.
class HeldListings final : public ManagerUiTests::ZavidaziExtensionStub {
 public:
  // Lets go of a listing still held when the test never called Release. A second call changes
  // nothing, as the flag never goes back to false.
  ~HeldListings() override { Release(); }
  void Release() {
    {
      // The flag changes under the lock that Wait checks it under. Without that, a thread between
      // its check and its sleep could miss the notification and stay asleep.
      std::lock_guard<std::mutex> lock(m_lock);
      m_released = true;
    }
    // Wakes every waiter, since several listings may be held at once. The lock is already given up
    // here, so the woken threads can take it straight away.
    m_changed.notify_all();
  }
  std::shared_ptr<Listing<HVXClient::Records::FileVersionList>> CreateGetFileVersions(const std::wstring&,
                                                                                      const std::wstring&) override {
    // The wait sits in the function given to the listing, not in this method, so making the
    // listing does not block. Once released it answers with an empty list, whatever was asked for.
    return std::make_shared<ManagerUiTests::AnsweredListing<HVXClient::Records::FileVersionList>>([this](auto&) {
      Wait();
      return HVXClient::Records::FileVersionList();
    });
  }
  std::shared_ptr<Listing<HVXClient::Records::DeletedEntryList>> CreateGetDeletedEntries(const std::wstring&,
                                                                                         const std::wstring&, int,
                                                                                         bool) override {
    // Held and answered in the same way as the file versions above, with an empty list of deleted
    // entries.
    return std::make_shared<ManagerUiTests::AnsweredListing<HVXClient::Records::DeletedEntryList>>([this](auto&) {
      Wait();
      return HVXClient::Records::DeletedEntryList();
    });
  }

 private:
  void Wait() {
    std::unique_lock<std::mutex> lock(m_lock);
    // The condition is checked before sleeping and after each wake-up. A listing asked for after
    // Release passes at once, and a chance wake-up goes back to waiting.
    m_changed.wait(lock, [&] { return m_released; });
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_released = false;  // guarded by m_lock
};

// One value for each window under test. A new value needs a case in NameOf and in Open, and a
// place in the list at the end of the file that starts the tests.
enum class Kind { kSynchronizedFolders, kSynchronizationLog, kTransferStatus, kDeletedFiles, kVersions };

// The result becomes the last part of the test's name, where GoogleTest takes only letters, digits
// and underscores, and wants each name once.
std::string NameOf(Kind kind) {
  switch (kind) {
    case Kind::kSynchronizedFolders: return "SynchronizedFolders";
    case Kind::kSynchronizationLog: return "SynchronizationLog";
    case Kind::kTransferStatus: return "TransferStatus";
    case Kind::kDeletedFiles: return "DeletedFiles";
    case Kind::kVersions: return "Versions";
  }
  // Reached only by a value outside the enumeration, as each named one returns above.
  return "?";
}

// The window as the test opened it: its list and the button that keeps to the lower right corner.
struct Opened {
  std::shared_ptr<UiKit::Window> window;
  // ShownWindow finds the X window by this text, so it must match the title bar.
  std::wstring title;
  // This and cornerId are control ids, which ControlOf turns into the window ids that the
  // presenter and Locate take.
  int listId = 0;
  int cornerId = 0;
};

// Open makes the window for the test's parameter and fills an Opened; the test then measures
// through the presenter, and TearDown takes the window down by the way that fits how it was made.
class ResizableWindowsShownTest : public GtkTest, public ::testing::WithParamInterface<Kind> {
 protected:
  ResizableWindowsShownTest() {
    // The real program strings, because Open builds the expected titles from the same
    // LoadAppString.
    resources = HVXUi::MakeManagerResources([](unsigned id) { return LoadAppString(id); });
    manager.SetLoginState(FakeManager::LoginState::LoggedIn);
    auto member = std::make_shared<HVXClient::Records::MemberInformation>();
    member->shortname = L"ann";
    member->orgShortname = L"acme";
    manager.SetMember(member);
    // From here on, listings asked of the fake manager wait in HeldListings until TearDown, so no
    // answer changes a window while it is being measured.
    manager.SetZavidaziExtension(listings);
    auto projects = std::make_shared<FakeMirror>(L"/home/ann/Projects", HVXSync::IMirror::kRunning, L"/projects/");
    projects->SetInfo({L"Acme", L"Design", L"Design", {}, {}});
    manager.AddFakeMirror(projects);
  }
  void TearDown() override {
    // First of all, so that no listing is still held in Wait while the windows and their threads
    // go.
    listings->Release();
    if (opened.window) {
      // Only the transfer status case sets mainThread. Its form was made by that object and goes
      // with it; the other windows were made on the ui thread.
      if (mainThread) {
        mainThread.reset();
      } else {
        // Destroyed on the thread that created it.
        ui.Call([&] { opened.window->Destroy(); });
      }
    }
    GtkTest::TearDown();
  }

  // Four of the cases create their window inside ui.Call, on the UI thread, and hand it back to
  // the test's thread. The transfer status case starts the manager's main thread object instead
  // and takes the form from that.
  Opened Open(Kind kind) {
    const std::wstring product = LoadAppString(kStrProductName);
    Opened made;
    switch (kind) {
      case Kind::kSynchronizedFolders:
        made.window = ui.Call([&] {
          auto window = desktop->Create<HVXUi::CSyncListDialog>(nullptr, 0, manager, launcher,
                                                                HVXUi::CSyncListDialog::Neighbours{});
          window->CreateModeless();
          window->Show(true);
          return std::static_pointer_cast<UiKit::Window>(window);
        });
        return {made.window, product + L" - Synchronized Folders", HVXUi::CSyncListDialog::kListId,
                UiKit::kResultCancel};
      case Kind::kSynchronizationLog:
        made.window = ui.Call([&] {
          auto window = desktop->Create<HVXUi::CHVXViewSyncLogDlg>(nullptr, 0, manager);
          // ShowLog stands here for the CreateModeless and Show pair of the other cases.
          window->ShowLog();
          return std::static_pointer_cast<UiKit::Window>(window);
        });
        return {made.window, product + L" - Synchronization Log", HVXUi::CHVXViewSyncLogDlg::kListId,
                UiKit::kResultCancel};
      case Kind::kTransferStatus: {
        mainThread = HVXUi::CHVXMainThread::Start(*desktop, manager, host, {});
        // The form is not there as soon as Start returns, so the test polls for it before using
        // it.
        EXPECT_TRUE(TestSupport::Eventually([&] { return mainThread->GetForm() != nullptr; }, kWait));
        const std::shared_ptr<HVXUi::CHVXMainForm> form = mainThread->GetForm();
        // Posted, since this runs on the test's thread and not inside a call on the form's own.
        form->PostShowStatus();
        return {form, GetMainWindowTitle(), HVXUi::CHVXMainForm::kStatusListId, UiKit::kResultCancel};
      }
      case Kind::kDeletedFiles:
        made.window = ui.Call([&] {
          auto window = desktop->Create<HVXUi::CHVXDlgDeletedFiles>(nullptr, 0, manager, L"fs-1", L"/Projects", L"");
          window->CreateModeless();
          window->Show(true);
          return std::static_pointer_cast<UiKit::Window>(window);
        });
        // The title is read from the window itself, on its thread, and not put together here as in
        // the cases above.
        return {made.window, ui.Call([&] { return made.window->GetText(); }), HVXUi::kListWindowListId,
                HVXUi::kListWindowCloseId};
      case Kind::kVersions:
        made.window = ui.Call([&] {
          auto window = desktop->Create<HVXUi::CHVXDlgFileVersions>(nullptr, 0, manager, launcher, L"fs-1",
                                                                    L"/Projects", L"plan.txt", L"Projects/");
          window->CreateModeless();
          window->Show(true);
          return std::static_pointer_cast<UiKit::Window>(window);
        });
        return {made.window, ui.Call([&] { return made.window->GetText(); }), HVXUi::kListWindowListId,
                HVXUi::kListWindowCloseId};
    }
    // Reached only by a value outside the enumeration; the result then has no window.
    return made;
  }

  // The window's control with `controlId`, and every control of it the screen shows.
  UiKit::WindowId ControlOf(const Opened& window, int controlId) {
    // Works on the window's snapshot, so it needs no ui.Call. The first child with the id wins, a
    // child no longer found on the desktop is passed over, and kNoWindowId means there was no
    // match.
    for (const UiKit::WindowId child : window.window->ReadSnapshot()->children) {
      const std::shared_ptr<UiKit::Window> control = desktop->Find(child);
      if (control && control->ReadSnapshot()->controlId == controlId) {
        return child;
      }
    }
    return UiKit::kNoWindowId;
  }
  std::vector<std::pair<UiKit::WindowId, UiGtk::ScreenRect>> ShownControls(const Opened& window) {
    std::vector<std::pair<UiKit::WindowId, UiGtk::ScreenRect>> shown;
    for (const UiKit::WindowId child : window.window->ReadSnapshot()->children) {
      // A child with no place on the screen is left out, so a hidden control cannot count as lying
      // outside the window.
      if (const std::optional<UiGtk::ScreenRect> rect = presenter->LocateForTest(child)) {
        shown.emplace_back(child, *rect);
      }
    }
    return shown;
  }
  static bool Inside(const UiGtk::ScreenRect& inner, const UiGtk::ScreenRect& outer) {
    // Touching an edge counts as inside. With an outer x of 100 and width of 400, an inner one at
    // x 480 may be 20 wide, ending at 500, but not 21.
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
  }
  // Writes a rectangle in the X geometry style: width 640, height 480 at 10, 20 gives
  // 640x480+10+20.
  static std::string Describe(const UiGtk::ScreenRect& rect) {
    return std::to_string(rect.width) + "x" + std::to_string(rect.height) + "+" + std::to_string(rect.x) + "+" +
           std::to_string(rect.y);
  }

  ScopedQuillonEditionForTest desktopEdition{false};
  Platform::ScopedInternetConnectedForTest online{true};
  TestSupport::TempFolder folder{"resizable-windows"};
  // Built from the folder's path, and host below is built from the manager, so these three must
  // stay declared in this order.
  FakeManager manager{folder.path(), 5s};
  HVXUiTests::TestLoginHost host{manager};
  std::shared_ptr<HeldListings> listings = std::make_shared<HeldListings>();
  UiKitTesting::RecordingLauncher launcher;
  UiKitTesting::TaskThread ui{"resizable-ui"};
  // Declared after the manager and the host it is started with, so it is destroyed before them.
  std::shared_ptr<HVXUi::CHVXMainThread> mainThread;
  Opened opened;
};

TEST_P(ResizableWindowsShownTest, TheListTakesTheGrowthTheCloseButtonKeepsItsCornerAndAllStaysInside) {
  opened = Open(GetParam());
  const unsigned long shown = ShownWindow(opened.title);
  ASSERT_NE(shown, 0U);
  // The rectangles read below are the base for all later comparisons, so the layout must have come
  // to rest first.
  WaitUntilSettled(opened.window->GetId());
  const UiKit::WindowId list = ControlOf(opened, opened.listId);
  const UiKit::WindowId corner = ControlOf(opened, opened.cornerId);
  ASSERT_NE(list, UiKit::kNoWindowId);
  ASSERT_NE(corner, UiKit::kNoWindowId);
  const UiGtk::ScreenRect first = Locate(opened.window->GetId());
  const UiGtk::ScreenRect firstList = Locate(list);
  const UiGtk::ScreenRect firstCorner = Locate(corner);
  // The free space between the button's right edge and the window's. A window at x 100, 600 wide,
  // with a button at x 610, 80 wide, gives 700 - 690 = 10.
  const int rightGap = first.x + first.width - (firstCorner.x + firstCorner.width);
  const int bottomGap = first.y + first.height - (firstCorner.y + firstCorner.height);

  // Rewritten on each poll, so a failed wait prints the last arrangement seen and, where one was
  // the cause, the control outside.
  std::string last;
  // The window at `width` by `height` (or at its minimum), its controls where its own code put them.
  const auto arranged = [&](int width, int height) {
    const UiGtk::ScreenRect frame = Locate(opened.window->GetId());
    const std::optional<UiGtk::ScreenRect> shownList = presenter->LocateForTest(list);
    const std::optional<UiGtk::ScreenRect> shownCorner = presenter->LocateForTest(corner);
    last = "window " + Describe(frame);
    // One pixel of difference in size is allowed. A list or button not on the screen counts as not
    // yet arranged, and must be ruled out here because both are read below.
    if (std::abs(frame.width - width) > 1 || std::abs(frame.height - height) > 1 || !shownList || !shownCorner) {
      return false;
    }
    last += ", list " + Describe(*shownList) + ", corner " + Describe(*shownCorner);
    for (const auto& [id, rect] : ShownControls(opened)) {
      if (!Inside(rect, frame)) {
        last += ", control " + std::to_string(id) + " at " + Describe(rect) + " outside";
        return false;
      }
    }
    // Growth is taken from the size the window really has, not the size asked for. With a first
    // width of 600 and 860 now it is 260, so a list that was 560 wide must be 817 to 823.
    const int grownWidth = frame.width - first.width;
    const int grownHeight = frame.height - first.height;
    return std::abs(shownList->width - firstList.width - grownWidth) <= 3 &&
           std::abs(shownList->height - firstList.height - grownHeight) <= 3 &&
           std::abs(frame.x + frame.width - (shownCorner->x + shownCorner->width) - rightGap) <= 3 &&
           std::abs(frame.y + frame.height - (shownCorner->y + shownCorner->height) - bottomGap) <= 3;
  };
  const auto sizeTo = [&](int width, int height) {
    // The resize comes from another process through the X server, not from a call into the
    // toolkit. The timeout command keeps a stuck tool from holding up the test.
    ASSERT_EQ(RunCommand({"timeout", kToolTimeout, "xdotool", "windowsize", std::to_string(shown),
                          std::to_string(width), std::to_string(height)})
                  .status,
              0);
  };

  // Grows by 260 by 180, but to no more than 1200 by 950: a first width of 600 becomes 860, one of
  // 1000 stops at 1200.
  const int largeWidth = std::min(first.width + 260, 1200);
  const int largeHeight = std::min(first.height + 180, 950);
  sizeTo(largeWidth, largeHeight);
  EXPECT_TRUE(TestSupport::Eventually([&] { return arranged(largeWidth, largeHeight); }, kWait)) << last;
  Screenshot(shown, "larger");

  // Still above the first size, so this step shows the layout following a shrinking window without
  // the minimum coming into play.
  sizeTo(first.width + 60, first.height + 40);
  EXPECT_TRUE(TestSupport::Eventually([&] { return arranged(first.width + 60, first.height + 40); }, kWait)) << last;
  Screenshot(shown, "smaller");

  // Below its minimum the window keeps its first size, which is its minimum.
  sizeTo(first.width * 2 / 3, first.height * 2 / 3);
  // For a first size of 600 by 450 the tool asked for 400 by 300, yet 600 by 450 is expected, with
  // no growth and the list and button back where they began.
  EXPECT_TRUE(TestSupport::Eventually([&] { return arranged(first.width, first.height); }, kWait)) << last;
  Screenshot(shown, "at-its-minimum");
}

// The function at the end names each test by its window, as in Windows/ResizableWindowsShownTest
// with the ending /DeletedFiles, instead of by a number.
INSTANTIATE_TEST_SUITE_P(Windows, ResizableWindowsShownTest,
                         ::testing::Values(Kind::kSynchronizedFolders, Kind::kSynchronizationLog, Kind::kTransferStatus,
                                           Kind::kDeletedFiles, Kind::kVersions),
                         [](const ::testing::TestParamInfo<Kind>& info) { return NameOf(info.param); });

}  // namespace
}  // namespace GtkTests
