// What the manager's lists draw besides text, on the screen: the transfer bar of the Transfer Status window
// fills as its transfer advances, its text reads in the window's colour over the filled part and in the
// text's colour over the rest, and its Cancel link takes a click where it is drawn; the one row of a
// loading list window shows its animation turning; a selected row of a sortable list shows its picture
// blended with the selection's colour.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "common/TransferInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/Edition.h"
#include "manager/core/testing/FakeManager.h"
#include "manager/ui/DlgDeletedFiles.h"
#include "manager/ui/HVXListCtrl.h"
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

  // Starts the main thread with the tray and the transfer list and shows its status window: sets `form`,
  // its X window `shown` and the transfer list's `list`.
  void ShowStatusWindow() {
    HVXUi::CHVXMainThread::Options options;
    options.parts.stopManager = [] {};
    HVXUi::AddTrayAndStatusList(options.parts, manager, manager.Registry().get(), false);
    thread = HVXUi::CHVXMainThread::Start(*desktop, manager, host, std::move(options));
    ASSERT_TRUE(TestSupport::Eventually([&] { return thread->GetForm() != nullptr; }, kWait));
    form = thread->GetForm();
    form->PostShowStatus();
    shown = ShownWindow(GetMainWindowTitle());
    ASSERT_NE(shown, 0U);
    WaitUntilSettled(form->GetId());
    for (const UiKit::WindowId child : form->ReadSnapshot()->children) {
      const std::shared_ptr<UiKit::Window> control = desktop->Find(child);
      if (control && control->ReadSnapshot()->controlId == HVXUi::CHVXMainForm::kStatusListId) list = child;
    }
    ASSERT_NE(list, UiKit::kNoWindowId);
  }

  ScopedQuillonEditionForTest desktopEdition{false};
  Platform::ScopedInternetConnectedForTest online{true};
  TestSupport::TempFolder folder{"drawn-rows"};
  FakeManager manager{folder.path(), 5s};
  HVXUiTests::TestLoginHost host{manager};
  std::shared_ptr<HVXUi::CHVXMainThread> thread;  // ends before the host it logs in through
  std::shared_ptr<HVXUi::CHVXMainForm> form;
  unsigned long shown = 0;
  UiKit::WindowId list = UiKit::kNoWindowId;
};

TEST_F(DrawnRowsShownTest, TheTransferBarFillsAsTheTransferAdvances) {
  const auto transferAt = [&](std::int64_t done) {
    Common::Observer::Stat transfer;
    transfer.id = 7;
    transfer.information = HVXClient::TransferInfo(0, L"/Projects/plan.txt", 1000);
    transfer.progress.done = done;
    transfer.progress.total = 1000;
    manager.SetTransfers({transfer});
  };
  transferAt(200);
  ShowStatusWindow();
  ASSERT_FALSE(HasFatalFailure());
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

// Whether `pixel` is within `tolerance` of `colour` in each channel.
bool Near(const Picture::Rgb& pixel, UiKit::Colour colour, int tolerance) {
  return std::abs(pixel.r - static_cast<int>((colour >> 16) & 0xFF)) <= tolerance &&
         std::abs(pixel.g - static_cast<int>((colour >> 8) & 0xFF)) <= tolerance &&
         std::abs(pixel.b - static_cast<int>(colour & 0xFF)) <= tolerance;
}

// Pixels of `shot` (of a window at `origin`) in `rect` (on the screen) that `match`.
template <class Match>
int CountIn(const Picture& shot, const UiGtk::ScreenRect& origin, const UiGtk::ScreenRect& rect, Match match) {
  int found = 0;
  for (int y = rect.y - origin.y; y < rect.y - origin.y + rect.height; ++y) {
    for (int x = rect.x - origin.x; x < rect.x - origin.x + rect.width; ++x) {
      if (x >= 0 && y >= 0 && x < shot.width && y < shot.height && match(shot.At(x, y))) ++found;
    }
  }
  return found;
}

// The text on a half-filled bar: its letters over the filled part are in the window's colour (white on the
// bar's blue), those over the rest in the text's colour (black on the empty part's light grey), and neither
// colour crosses into the other part.
TEST_F(DrawnRowsShownTest, TheBarsTextReadsInTheWindowColourOverTheFilledPartAndInTheTextColourOverTheRest) {
  Common::Observer::Stat transfer;
  transfer.id = 7;
  transfer.information = HVXClient::TransferInfo(0, L"/Projects/plan.txt", 1000);
  transfer.progress.done = 500;
  transfer.progress.total = 1000;
  manager.SetTransfers({transfer});
  ShowStatusWindow();
  ASSERT_FALSE(HasFatalFailure());
  const UiGtk::ScreenRect origin = Locate(form->GetId());
  std::optional<UiGtk::ScreenRect> bar;
  ASSERT_TRUE(TestSupport::Eventually(
      [&] {
        bar = presenter->LocateDrawnForTest(list, 0, [](const UiKit::DrawOp& op) {
          return op.kind == UiKit::DrawOp::kText && op.text == L"Downloading 50%";
        });
        return bar.has_value();
      },
      kWait))
      << "the bar's text is not drawn";
  // The two parts, two pixels clear of the border between them and one inside the bar's edges; the text
  // lies across the border.
  const int border = bar->x + bar->width / 2;
  const UiGtk::ScreenRect filledPart{bar->x + 1, bar->y + 1, border - 2 - bar->x - 1, bar->height - 2};
  const UiGtk::ScreenRect restPart{border + 2, bar->y + 1, bar->x + bar->width - border - 3, bar->height - 2};
  const UiKit::SystemColours colours;
  // Letters are smoothed at their edges: their cores are near their colour. The bar's blue is neither light
  // nor dark, the empty part's grey is light but never the window's white.
  const auto light = [](const Picture::Rgb& pixel) { return pixel.r > 0xC0 && pixel.g > 0xC0 && pixel.b > 0xC0; };
  const auto white = [&](const Picture::Rgb& pixel) { return Near(pixel, colours.window, 0); };
  const auto dark = [](const Picture::Rgb& pixel) { return pixel.r < 0x50 && pixel.g < 0x50 && pixel.b < 0x50; };
  std::optional<Picture> shot;
  const bool drawn = TestSupport::Eventually(
      [&] {
        shot = Grab(shown);
        return shot && CountIn(*shot, origin, filledPart, light) >= 10 && CountIn(*shot, origin, restPart, dark) >= 10;
      },
      kWait);
  Screenshot(shown, "bar-text");
  ASSERT_TRUE(drawn) << "light letters over the filled part: "
                     << (shot ? CountIn(*shot, origin, filledPart, light) : -1)
                     << ", dark ones over the rest: " << (shot ? CountIn(*shot, origin, restPart, dark) : -1);
  EXPECT_EQ(CountIn(*shot, origin, filledPart, dark), 0) << "the text's colour over the filled part";
  EXPECT_EQ(CountIn(*shot, origin, restPart, white), 0) << "the window's colour over the empty part";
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

// A window with a sortable list of two rows whose first cells show a picture before their text; the
// selection's colour is the same with the focus and without, and the list shows its selection always.
class PictureRows final : public UiKit::Dialog {
 public:
  static constexpr UiKit::Colour kSelection = 0x00FF00;

  PictureRows() : UiKit::Dialog(L"Dialog") {}
  std::shared_ptr<ManagerUi::CHVXListCtrl> list;

 protected:
  std::intptr_t WindowProc(const UiKit::Message& message) override {
    if (message.message == ManagerUi::kListCellInfoMessage) {
      auto& cell = *reinterpret_cast<ManagerUi::ListCellInfo*>(message.lParam);
      cell.text = L"Row " + std::to_wstring(cell.item);
      cell.image = cell.subItem == 0 ? 0 : -1;
      cell.selectedBackFocused = kSelection;
      cell.selectedBackUnfocused = kSelection;
      return 0;
    }
    return UiKit::Dialog::WindowProc(message);
  }
};

class SelectedImageShownTest : public GtkTest {
 protected:
  static constexpr int kPicture = 9001;
  static constexpr UiKit::Colour kPictureColour = 0xD01010;

  SelectedImageShownTest() {
    resources =
        UiKit::Resources([](unsigned) { return std::wstring(); }, 0, {}, {},
                         {UiKit::IconRecipe{kPicture, L"hvx-test-picture", kPictureColour, UiKit::IconSign::kRing}});
  }
};

// A selected row's picture is drawn half and half with the selection's colour; the row beside it, not
// selected, shows the picture as it is.
TEST_F(SelectedImageShownTest, ASelectedRowsPictureIsBlendedWithTheSelectionColour) {
  UiKitTesting::TaskThread ui("pictures-ui");
  std::shared_ptr<PictureRows> window = ui.Call([&] {
    auto made = desktop->Create<PictureRows>(nullptr, 0);
    made->SetText(L"Picture rows");
    made->SetRect({8, 8, 200, 100});
    made->list = AddControl<ManagerUi::CHVXListCtrl>(
        *desktop, made, 1050, {7, 7, 186, 86}, L"",
        UiKit::ListStyle::kOwnerData | UiKit::ListStyle::kOwnerDrawFixed | UiKit::ListStyle::kShowSelectionAlways);
    made->list->InsertColumn(0, {L"Name", 200, UiKit::TextAlign::kLeft, UiKit::SortArrow::kNone});
    made->list->SetImageList({16, 16, {kPicture}});
    made->list->SetItemCount(2);
    made->list->SetSelected(0, true);
    made->Show(true);
    return made;
  });
  const unsigned long shown = ShownWindow(L"Picture rows");
  ASSERT_NE(shown, 0U);
  WaitUntilSettled(window->GetId());
  const UiKit::WindowId list = window->list->GetId();
  const auto pictureOf = [&](int row) {
    std::optional<UiGtk::ScreenRect> rect;
    EXPECT_TRUE(TestSupport::Eventually(
        [&] {
          rect = presenter->LocateDrawnForTest(
              list, row, [](const UiKit::DrawOp& op) { return op.kind == UiKit::DrawOp::kImage; });
          return rect.has_value();
        },
        kWait))
        << "row " << row << " draws no picture";
    return rect.value_or(UiGtk::ScreenRect{});
  };
  const UiGtk::ScreenRect selected = pictureOf(0);
  const UiGtk::ScreenRect plain = pictureOf(1);
  const UiGtk::ScreenRect origin = Locate(window->GetId());
  // Half of each channel of the picture's colour and of the selection's.
  const UiKit::Colour blend = 0x688808;
  const auto exact = [](const Picture::Rgb& pixel) { return Near(pixel, kPictureColour, 0); };
  const auto blended = [&](const Picture::Rgb& pixel) { return Near(pixel, blend, 2); };
  std::optional<Picture> shot;
  const bool drawn = TestSupport::Eventually(
      [&] {
        shot = Grab(shown);
        return shot && CountIn(*shot, origin, plain, exact) > plain.width * plain.height / 4 &&
               CountIn(*shot, origin, selected, blended) > selected.width * selected.height / 4;
      },
      kWait);
  Screenshot(shown, "selected-picture");
  ASSERT_TRUE(drawn) << "pixels of the picture's colour in the plain row: "
                     << (shot ? CountIn(*shot, origin, plain, exact) : -1) << ", blended ones in the selected row: "
                     << (shot ? CountIn(*shot, origin, selected, blended) : -1);
  EXPECT_EQ(CountIn(*shot, origin, selected, exact), 0) << "the selected row's picture is drawn as it is";
  ui.Call([&] { window->Destroy(); });
}

}  // namespace
}  // namespace GtkTests
