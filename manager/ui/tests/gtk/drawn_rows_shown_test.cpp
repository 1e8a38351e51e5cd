// What the manager's lists draw besides text, on the screen: the transfer bar of the Transfer Status window
// fills as its transfer advances and its Cancel link takes a click where it is drawn, and the one row of a
// loading list window shows its animation turning.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "common/TransferInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/Edition.h"
#include "manager/core/testing/FakeManager.h"
#include "manager/ui/DlgDeletedFiles.h"
#include "manager/ui/MainThread.h"
#include "manager/ui/ManagerResources.h"
#include "manager/ui/StatusListCtrl.h"
#include "manager/ui/TrayIcon.h"
#include "manager/ui/tests/MainFormFixture.h"
#include "manager/ui/tests/ZavidaziExtensionStub.h"
#include "platform/FileSystem.h"
#include "testing/support/TempFolder.h"
#include "ui/gtk/tests/GtkFixture.h"
#include "ui/testing/TaskThread.h"

namespace GtkTests {
namespace {

using HVXUiTesting::FakeManager;

constexpr UiKit::Colour kBarColour = UiKit::SystemColours().hotLight;
constexpr int kFirstLoadingFrame = 11160;
constexpr UiKit::Colour kLoadingColour = 0x1E6FD9;  // the animation's badge

class DrawnRowsShownTest : public GtkTest {
 protected:
  DrawnRowsShownTest() {
    resources = HVXUi::MakeManagerResources([](unsigned id) { return LoadAppString(id); });
    manager.SetLoginState(FakeManager::LoginState::LoggedIn);
    auto member = std::make_shared<HVXClient::Records::MemberInformation>();
    member->shortname = L"ann";
    member->orgShortname = L"acme";
    manager.SetMember(member);
  }

  // Pixels of exactly `colour` in `rect` (on the screen) of the X window `window` shown at `origin`.
  static int Count(unsigned long window, const UiGtk::ScreenRect& origin, const UiGtk::ScreenRect& rect,
                   UiKit::Colour colour) {
    const std::optional<Picture> shot = Grab(window);
    int found = 0;
    for (int y = rect.y - origin.y; shot && y < rect.y - origin.y + rect.height; ++y) {
      for (int x = rect.x - origin.x; x < rect.x - origin.x + rect.width; ++x) {
        if (x < 0 || y < 0 || x >= shot->width || y >= shot->height) continue;
        const Picture::Rgb pixel = shot->At(x, y);
        found += pixel.r == static_cast<int>((colour >> 16) & 0xFF) &&
                 pixel.g == static_cast<int>((colour >> 8) & 0xFF) && pixel.b == static_cast<int>(colour & 0xFF);
      }
    }
    return found;
  }

  ScopedQuillonEditionForTest desktopEdition{false};
  Platform::ScopedInternetConnectedForTest online{true};
  TestSupport::TempFolder folder{"drawn-rows"};
  FakeManager manager{folder.path(), 5s};
};

TEST_F(DrawnRowsShownTest, TheTransferBarFillsAsTheTransferAdvances) {
  HVXUiTests::TestLoginHost host(manager);
  const auto transferAt = [&](std::int64_t done) {
    Common::Observer::Stat transfer;
    transfer.id = 7;
    transfer.information = HVXClient::TransferInfo(0, L"/Projects/plan.txt", 1000);
    transfer.progress.done = done;
    transfer.progress.total = 1000;
    manager.SetTransfers({transfer});
  };
  transferAt(200);
  HVXUi::CHVXMainThread::Options options;
  options.parts.stopManager = [] {};
  HVXUi::AddTrayAndStatusList(options.parts, manager, manager.Registry().get(), false);
  auto thread = HVXUi::CHVXMainThread::Start(*desktop, manager, host, std::move(options));
  ASSERT_TRUE(TestSupport::Eventually([&] { return thread->GetForm() != nullptr; }, kWait));
  const std::shared_ptr<HVXUi::CHVXMainForm> form = thread->GetForm();
  form->PostShowStatus();
  const unsigned long shown = ShownWindow(GetMainWindowTitle());
  ASSERT_NE(shown, 0U);
  WaitUntilSettled(form->GetId());
  UiKit::WindowId list = UiKit::kNoWindowId;
  for (const UiKit::WindowId child : form->ReadSnapshot()->children) {
    const std::shared_ptr<UiKit::Window> control = desktop->Find(child);
    if (control && control->ReadSnapshot()->controlId == HVXUi::CHVXMainForm::kStatusListId) list = child;
  }
  ASSERT_NE(list, UiKit::kNoWindowId);
  const UiGtk::ScreenRect origin = Locate(form->GetId());
  // The bar's cell, and how much of it shows the bar's colour.
  const auto filled = [&] {
    const std::optional<UiGtk::ScreenRect> cell = presenter->LocateCellForTest(list, 0, 2);
    return cell ? Count(shown, origin, *cell, kBarColour) : -1;
  };
  int atFifth = 0;
  ASSERT_TRUE(TestSupport::Eventually([&] { return (atFifth = filled()) > 0; }, kWait))
      << "no bar is drawn; the list shows "
      << presenter->InspectForTest(list).value_or(UiGtk::ShownState()).cells.size() << " rows";
  Screenshot(shown, "at-20-percent");
  transferAt(800);
  int atFourFifths = 0;
  EXPECT_TRUE(TestSupport::Eventually([&] { return (atFourFifths = filled()) > atFifth * 3; }, kWait))
      << atFifth << " pixels of the bar at 20%, " << atFourFifths << " at 80%";
  Screenshot(shown, "at-80-percent");

  // The row's Cancel link, clicked where it is drawn, cancels the transfer.
  const auto cancelled = [&] {
    for (const FakeManager::Call& call : manager.Calls()) {
      if (call.name == L"CancelTransfer" && call.number == 7) return true;
    }
    return false;
  };
  EXPECT_TRUE(RepeatUntil(
      [&] {
        const std::optional<UiGtk::ScreenRect> link = presenter->LocateDrawnForTest(
            list, 0, [](const UiKit::DrawOp& op) { return op.kind == UiKit::DrawOp::kText && op.text == L"Cancel"; });
        if (link) ClickAt(link->x + link->width / 2, link->y + link->height / 2);
      },
      cancelled));
  thread.reset();
}

// The listings that hold the list window loading until the test ends.
class HeldListings final : public ManagerUiTests::ZavidaziExtensionStub {
 public:
  ~HeldListings() override { Release(); }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_released = true;
    }
    m_changed.notify_all();
  }
  std::shared_ptr<Listing<HVXClient::Records::DeletedEntryList>> CreateGetDeletedEntries(const std::wstring&,
                                                                                         const std::wstring&, int,
                                                                                         bool) override {
    return std::make_shared<ManagerUiTests::AnsweredListing<HVXClient::Records::DeletedEntryList>>([this](auto&) {
      std::unique_lock<std::mutex> lock(m_lock);
      m_changed.wait(lock, [&] { return m_released; });
      return HVXClient::Records::DeletedEntryList();
    });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_released = false;  // guarded by m_lock
};

TEST_F(DrawnRowsShownTest, TheLoadingRowOfAListWindowShowsItsAnimationTurning) {
  auto listings = std::make_shared<HeldListings>();
  manager.SetZavidaziExtension(listings);
  UiKitTesting::TaskThread ui("loading-ui");
  std::shared_ptr<HVXUi::CHVXDlgDeletedFiles> window;
  const std::wstring title = ui.Call([&] {
    window = desktop->Create<HVXUi::CHVXDlgDeletedFiles>(nullptr, 0, manager, L"fs-1", L"/Projects", L"");
    window->CreateModeless();
    window->Show(true);
    return window->GetText();
  });
  const unsigned long shown = ShownWindow(title);
  ASSERT_NE(shown, 0U);
  WaitUntilSettled(window->GetId());
  const UiKit::WindowId list = ui.Call([&] { return window->GetChild(HVXUi::kListWindowListId)->GetId(); });
  const UiGtk::ScreenRect origin = Locate(window->GetId());
  // Where the row draws frame `frame` of the animation, while it shows that frame.
  const auto frameShown = [&](int frame) {
    return presenter->LocateDrawnForTest(list, 0, [frame](const UiKit::DrawOp& op) {
      return op.kind == UiKit::DrawOp::kImage && op.image == kFirstLoadingFrame + frame;
    });
  };
  std::optional<UiGtk::ScreenRect> image;
  ASSERT_TRUE(TestSupport::Eventually(
      [&] {
        for (int frame = 0; frame < 8 && !image; ++frame) image = frameShown(frame);
        return image && Count(shown, origin, *image, kLoadingColour) > image->width * image->height / 4;
      },
      kWait))
      << "the loading row shows no picture";
  Screenshot(shown, "loading");
  // It turns: every frame comes on the screen in turn.
  for (int frame = 0; frame < 8; ++frame) {
    EXPECT_TRUE(TestSupport::Eventually([&] { return frameShown(frame).has_value(); }, kWait))
        << "frame " << frame << " never showed";
  }
  listings->Release();
  ui.Call([&] { window->Destroy(); });
}

}  // namespace
}  // namespace GtkTests
