// The resizable dialog base, shown on the transfer status window: placement at the work area's corner,
// anchored controls that follow and stretch with the window, the minimum size and the size grip.

#include "manager/ui/ResizableDialog.h"

#include "ipc/AppStrings.h"
#include "manager/ui/tests/MainFormFixture.h"
#include "ui/kit/Styles.h"

namespace HVXUiTests {
namespace {

using HVXUi::CHVXMainForm;
using HVXUi::MakeSizeParam;
using UiKit::PixelRect;

// The four controls whose rectangles the tests compare; the close button carries the dialog's
// cancel result as its id.
constexpr int kList = CHVXMainForm::kStatusListId;
constexpr int kViewLog = CHVXMainForm::kCommandViewLogButton;
constexpr int kStatus = CHVXMainForm::kStatusTextId;
constexpr int kClose = UiKit::kResultCancel;

// Shifts both corners alike, so the size stays the same; this is what a control that only follows
// an edge should show.
PixelRect Moved(const PixelRect& rect, int dx, int dy) {
  return {rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
}
// Leaves the top left corner where it is and moves only the other one. A control that follows one
// edge and stretches along the other is described by nesting the two helpers, as for the status
// text.
PixelRect Grown(const PixelRect& rect, int dw, int dh) {
  return {rect.left, rect.top, rect.right + dw, rect.bottom + dh};
}

// The form made on a thread of the test's own, logged off and without a login dialog, so that its start
// asks nothing.
class ResizableFormTest : public MainFormTest {
 protected:
  // The login factory is cleared before the parts are moved into the form, since they cannot be
  // changed from here afterwards.
  ResizableFormTest() {
    HVXUi::MainFormParts parts = Parts();
    parts.makeLoginDialog = nullptr;
    ui.Call([&] {
      form = desktop.Create<CHVXMainForm>(nullptr, 0, manager, host, std::move(parts), false);
      form->CreateModeless();
    });
  }
  // The form is destroyed on the thread that made it. This has to happen in the destructor's body,
  // where the thread member still exists.
  ~ResizableFormTest() override {
    ui.Call([&] { form->Destroy(); });
  }

  // Sends the size message straight to the form, width and height packed into one parameter, and
  // returns once the form has handled it, so a test can read the layout on its next line.
  void Size(std::uintptr_t kind, int width, int height) {
    ui.Call([&] { form->Send({HVXUi::kSizeMessage, kind, MakeSizeParam(width, height)}); });
  }
  // Reads all four rectangles in one call on the form's thread, so they belong to the same layout.
  // A missing control ends in an exception from value() rather than in an empty rectangle.
  std::map<int, PixelRect> Controls() {
    return ui.Call([&] {
      std::map<int, PixelRect> rects;
      for (int id : {kList, kViewLog, kStatus, kClose}) {
        rects[id] = form->GetControlRect(id).value();
      }
      return rects;
    });
  }
  void Show() {
    ui.Call([&] { form->ShowStatus(); });
  }

  // Belongs to this class and so is destroyed before the members of the base fixture.
  UiKitTesting::TaskThread ui;
};

TEST_F(ResizableFormTest, TheFormIsMadeHiddenWithItsTitleAndPlacedAtTheWorkAreasCorner) {
  const auto snapshot = form->ReadSnapshot();
  EXPECT_FALSE(snapshot->visible);
  EXPECT_EQ(snapshot->text, GetMainWindowTitle());
  EXPECT_EQ(snapshot->text, LoadAppString(2001) + L" - Transfer Status");
  EXPECT_TRUE(snapshot->style & UiKit::Style::kSizingFrame);
  const PixelRect window = ui.Call([&] { return form->GetWindowRect(); });
  // The right edge lands at 1389 + 523 = 1912 and the bottom at 704 + 328 = 1032, which is 8
  // pixels inside 1920 by 1040.
  EXPECT_EQ(window, (PixelRect{1389, 704, 1389 + 523, 704 + 328}));
  // The size the form starts with is also the smallest it accepts; the shrinking test relies on
  // the same 523 by 328.
  EXPECT_EQ(ui.Call([&] { return form->GetMinimumSize(); }), (PixelRect{0, 0, 523, 328}));
}

TEST_F(ResizableFormTest, GrowingByAHundredEachWayMovesAndStretchesTheFourControls) {
  Show();
  const std::map<int, PixelRect> before = Controls();
  Size(HVXUi::kSizeRestored, 623, 428);
  const std::map<int, PixelRect> after = Controls();

  EXPECT_EQ(after.at(kList), Grown(before.at(kList), 100, 100));
  EXPECT_EQ(after.at(kViewLog), Moved(before.at(kViewLog), 0, 100));
  // The status text keeps its left edge, goes down by 100 and gets 100 wider, while its height
  // stays the same.
  EXPECT_EQ(after.at(kStatus), Grown(Moved(before.at(kStatus), 0, 100), 100, 0));
  EXPECT_EQ(after.at(kClose), Moved(before.at(kClose), 100, 100));
  // What the presenter shows follows, in dialog units.
  const auto close = user.ReadControl(desktop, form->GetId(), kClose);
  EXPECT_EQ(close->rect, HVXUi::PixelsToDialog(after.at(kClose)));

  // Back to the first size: everything is where it began, however often the window was sized.
  Size(HVXUi::kSizeRestored, 700, 500);
  // Passing through 700 by 500 first shows that positions do not drift: an error added at each
  // sizing would still be there after the return.
  Size(HVXUi::kSizeRestored, 523, 328);
  EXPECT_EQ(Controls(), before);
}

TEST_F(ResizableFormTest, ShrinkingStopsAtTheMinimumSize) {
  Show();
  const std::map<int, PixelRect> before = Controls();
  // Both 300 and 200 lie below the minimum of 523 by 328, so the client area comes out at the
  // minimum and no control moves.
  Size(HVXUi::kSizeRestored, 300, 200);
  EXPECT_EQ(ui.Call([&] { return form->GetClientRect(); }), (PixelRect{0, 0, 523, 328}));
  EXPECT_EQ(Controls(), before);

  // Each direction is limited by itself: 400 is under the minimum width and becomes 523, but over
  // the minimum height of 328 and is kept.
  Size(HVXUi::kSizeRestored, 400, 400);  // only the height can grow
  EXPECT_EQ(ui.Call([&] { return form->GetClientRect(); }), (PixelRect{0, 0, 523, 400}));
}

TEST_F(ResizableFormTest, MaximizingHidesAndDisablesTheGripAndRestoringBringsItBack) {
  Show();
  EXPECT_TRUE(ui.Call([&] { return form->IsGripShown() && form->IsGripEnabled(); }));
  // The grip is a square of 17 pixels in the bottom right corner, here from (506, 311) to (523,
  // 328).
  EXPECT_EQ(ui.Call([&] { return form->GetGripRect(); }), (PixelRect{523 - 17, 328 - 17, 523, 328}));

  Size(HVXUi::kSizeMaximized, 1920, 1040);
  // With "or" inside, the expectation fails if the grip is still shown or still enabled; both must
  // be off.
  EXPECT_FALSE(ui.Call([&] { return form->IsGripShown() || form->IsGripEnabled(); }));
  ui.Call([&] { form->Restore(); });
  EXPECT_TRUE(ui.Call([&] { return form->IsGripShown() && form->IsGripEnabled(); }));
  EXPECT_EQ(ui.Call([&] { return form->GetClientRect(); }), (PixelRect{0, 0, 523, 328}));
}

TEST_F(ResizableFormTest, MinimizingMovesNothingAndTheMessagesOfOtherWindowsAreIgnored) {
  Show();
  const std::map<int, PixelRect> before = Controls();
  // Minimizing reports 0 by 0, which must not be taken as a size to lay the controls out for.
  Size(HVXUi::kSizeMinimized, 0, 0);
  EXPECT_EQ(Controls(), before);
  Size(HVXUi::kSizeMaxHide, 900, 900);
  Size(HVXUi::kSizeMaxShow, 900, 900);
  EXPECT_EQ(Controls(), before);
  EXPECT_EQ(ui.Call([&] { return form->GetClientRect(); }), (PixelRect{0, 0, 523, 328}));
}

TEST_F(ResizableFormTest, AControlThatFollowsAndStretchesWaitsWhileTheWindowIsHiddenAndThenCatchesUp) {
  const std::map<int, PixelRect> before = Controls();
  Size(HVXUi::kSizeRestored, 623, 428);  // hidden: the status text stays
  EXPECT_EQ(Controls().at(kStatus), before.at(kStatus));
  // The close button only moves, and it does so even while the window is hidden; waiting concerns
  // the control that also stretches.
  EXPECT_EQ(Controls().at(kClose), Moved(before.at(kClose), 100, 100));

  Show();
  // The same 623 by 428 is sent again, and the status text ends where it would have been had the
  // window been visible the first time.
  Size(HVXUi::kSizeRestored, 623, 428);
  EXPECT_EQ(Controls().at(kStatus), Grown(Moved(before.at(kStatus), 0, 100), 100, 0));
}

// A plain resizable dialog of the test's own, for the anchors' rules themselves.
class PlainResizable final : public HVXUi::CResizableDialog {
 public:
  // Built from the main form's template, so the ids of its controls can be used here while none of
  // the form's own anchors are in place.
  PlainResizable() : HVXUi::CResizableDialog(HVXUi::kMainFormDialog) {}
  using HVXUi::CResizableDialog::OnInitDialog;
};

TEST_F(ResizableFormTest, AnchorsWithoutFlagsOrControlAndAnUnknownWorkAreaDoNothing) {
  ui.Call([&] {
    auto dialog = desktop.Create<PlainResizable>(nullptr, 0);
    dialog->Build();
    dialog->Show(true);
    dialog->AddAnchor(kClose, 0);  // no flags
    dialog->AddAnchor(4242, 12);   // no such control
    dialog->AddAnchor(kViewLog, 4 | 8);
    const PixelRect close = dialog->GetControlRect(kClose).value();
    dialog->Send({HVXUi::kSizeMessage, HVXUi::kSizeRestored, MakeSizeParam(600, 400)});
    EXPECT_EQ(dialog->GetControlRect(kClose).value(), close);
    // The button starts 7 dialog units from the left, which is 7 * 3 / 2 = 10 pixels in whole
    // numbers. The window grew from 523 to 600, so the left edge is expected at 10 + 77 = 87.
    EXPECT_EQ(dialog->GetControlRect(kViewLog).value().left, 7 * 3 / 2 + 600 - 523);

    // Without a known work area there is no corner to go to, and the window must stay where it is.
    desktop.SetWorkArea(std::nullopt);
    const PixelRect window = dialog->GetWindowRect();
    HVXUi::PlaceAtWorkAreaCorner(*dialog);
    EXPECT_EQ(dialog->GetWindowRect(), window);
    dialog->Destroy();
  });
}

TEST(DialogUnitsTest, PixelsFollowTheDialogFontsScale) {
  // Horizontal units count 3/2 pixel and vertical ones 13/8, rounded down: 349 gives 523 and 202
  // gives 328.
  EXPECT_EQ(HVXUi::DialogToPixels({0, 0, 349, 202}), (PixelRect{0, 0, 523, 328}));
  // A dialog rectangle holds position and size, a pixel rectangle two corners: the width of 4
  // units is 6 pixels, so the right edge is 12 + 6 = 18, and the bottom is 26 + 13 = 39.
  EXPECT_EQ(HVXUi::DialogToPixels({8, 16, 4, 8}), (PixelRect{12, 26, 18, 39}));
  EXPECT_EQ(HVXUi::PixelsToDialog({12, 26, 18, 39}), (UiKit::DialogRect{8, 16, 4, 8}));
}

}  // namespace
}  // namespace HVXUiTests
