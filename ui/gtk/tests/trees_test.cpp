// Trees on the screen: the view shows the tree's items and changes nothing by itself. Expanding, clicking,
// editing a label, a right click and the mouse resting on an item reach the tree's thread as its inputs,
// and the view shows what the tree and its parent made of them.

#include <set>

#include "ui/gtk/tests/GtkFixture.h"
#include "ui/kit/TreeView.h"
#include "ui/testing/TaskThread.h"

namespace GtkTests {
namespace {

using UiKit::TreeItem;

constexpr int kTreeId = 1045;
// Bottom right of the test's screen (1280 x 1024), where no window of the test is.
constexpr std::pair<int, int> kScreenCorner{1270, 1014};

// A window with a tree; it records what the tree tells it, lists an item's children when it first
// expands, refuses to open "Locked" and names an item's tip after it.
class TreeHost final : public RecordingDialog {
 public:
  // Set on the owning thread in SetUp before the window shows. The notification code below uses it
  // to read and add items, and the tests reach it through Tree().
  std::shared_ptr<UiKit::TreeView> tree;
  std::set<TreeItem> refuseExpanding;  // owning thread

 protected:
  std::intptr_t WindowProc(const UiKit::Message& message) override {
    // Notifications carry the sender's control id in wParam. Whatever is not a notification from
    // this tree goes on to RecordingDialog.
    if (message.message != UiKit::kNotifyMessage || static_cast<int>(message.wParam) != kTreeId) {
      return RecordingDialog::WindowProc(message);
    }
    // A reference to the sender's own structure, not a copy: the text written for a tip below goes
    // back to the tree through it.
    auto& told = *reinterpret_cast<UiKit::TreeNotification*>(message.lParam);
    const std::string item = std::to_string(told.item);
    switch (told.code) {
      case UiKit::kTreeItemExpanding:
        Record("expanding " + item);
        // The event is recorded before this check, so a test can wait for a refused expansion too.
        // Returning 1 refuses it, and leaving here also keeps the item without children.
        if (refuseExpanding.count(told.item)) {
          return 1;
        }
        // Items that already have children keep them as they are: Music holds Live from the start
        // and gets no Letters or Taxes, and a repeated notification would not add the pair twice.
        if (tree->GetChildren(told.item).empty()) {
          tree->InsertItem(told.item, L"Letters");
          tree->InsertItem(told.item, L"Taxes");
        }
        return 0;
      case UiKit::kTreeSelectionChanged: Record("selected " + item + (told.byUser ? " by the person" : "")); return 0;
      case UiKit::kTreeBeginLabelEdit: Record("begin edit " + item); return 0;
      case UiKit::kTreeEndLabelEdit:
        // No text means the edit was cancelled. For an item numbered 2 the event reads "end edit 2
        // Podcasts" or "end edit 2 cancelled". The 1 returned afterwards accepts the new label.
        Record("end edit " + item + (told.text ? " " + Common::ToUtf8(*told.text) : " cancelled"));
        return 1;
      case UiKit::kTreeGetInfoTip:
        Record("tip " + item);
        told.text = L"Files of " + tree->GetItemText(told.item);
        return 0;
      case UiKit::kTreeRightClick: Record("right click " + item); return 0;
      default: return 0;
    }
  }
};

class TreesTest : public GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // asked about here before the desktop is used.
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    // The mouse rests in a corner, away from where the tree comes: what it hovers is the test's doing.
    ASSERT_TRUE(MoveTo(kScreenCorner.first, kScreenCorner.second));
    // The window, its tree and the items are made in one call on the thread that owns them, and
    // Show comes last, so the first view already has the three top rows.
    host = ui.Call([&] {
      auto made = desktop->Create<TreeHost>(nullptr, 0);
      made->SetText(L"Folders");
      made->SetRect({8, 8, 200, 150});
      made->tree = AddControl<UiKit::TreeView>(*desktop, made, kTreeId, {7, 7, 186, 120});
      // The final true gives the item an expander although it has no children yet; they are
      // inserted when it first expands.
      documents = made->tree->InsertItem(UiKit::kTreeRoot, L"Documents", nullptr, UiKit::kTreeLast, true);
      music = made->tree->InsertItem(UiKit::kTreeRoot, L"Music");
      live = made->tree->InsertItem(music, L"Live");
      locked = made->tree->InsertItem(UiKit::kTreeRoot, L"Locked", nullptr, UiKit::kTreeLast, true);
      made->refuseExpanding.insert(locked);
      made->Show(true);
      return made;
    });
    shown = ShownWindow(L"Folders");
    WaitUntilSettled(Tree()->GetId());
  }

  // The screenshots need the window still on the screen, so they come before Destroy. The host is
  // null when SetUp stopped early.
  void TearDown() override {
    KeepEndScreenshots();
    if (host) {
      ui.Call([&] { host->Destroy(); });
    }
    GtkTest::TearDown();
  }

  std::shared_ptr<UiKit::TreeView> Tree() { return host->tree; }
  UiGtk::ShownState ShownTree() { return ShownNow(Tree()); }
  // Waits until the view shows these rows.
  bool ShowsRows(const std::vector<std::wstring>& rows) {
    // The whole list must match, in order. A child's row starts with two spaces, as in "  Live",
    // and the children of a closed item have no row.
    return TestSupport::Eventually([&] { return ShownTree().treeRows == rows; }, kWait);
  }
  // If the item does not appear in time, the test is marked failed but goes on with an empty
  // rectangle, so callers need no check of their own.
  UiGtk::ScreenRect LocateItem(TreeItem item) {
    std::optional<UiGtk::ScreenRect> rect;
    EXPECT_TRUE(TestSupport::Eventually(
        [&] { return (rect = presenter->LocatePartForTest(Tree()->GetId(), item)).has_value(); }, kWait))
        << "item " << item << " is not on the screen";
    return rect.value_or(UiGtk::ScreenRect{});
  }
  // Clicks the expander left of the item's label until `reached` holds.
  bool ClickExpander(TreeItem item, const std::function<bool()>& reached) {
    return RepeatUntil(
        [&] {
          // Located anew for each attempt, because rows move when an item above them opens or
          // closes.
          const UiGtk::ScreenRect rect = LocateItem(item);
          // Eight pixels left of the label, at half the row's height: a label at x 40, y 100 and
          // 20 high is clicked at 32, 110.
          ClickAt(rect.x - 8, rect.y + rect.height / 2);
        },
        reached);
  }
  bool ClickItem(TreeItem item, const std::function<bool()>& reached, int button = 1) {
    return RepeatUntil(
        [&] {
          const UiGtk::ScreenRect rect = LocateItem(item);
          ClickAt(rect.x + 10, rect.y + rect.height / 2, 1, button);
        },
        reached);
  }
  // Looks once without waiting, since RepeatUntil does the repeating. The event is captured by
  // value because callers pass a temporary string that is gone by the time the function runs.
  std::function<bool()> Told(const std::string& event) {
    return [this, event] { return host->WaitForEvent(event, 0s); };
  }
  std::function<bool()> Rows(std::vector<std::wstring> rows) {
    return [this, rows] { return ShownTree().treeRows == rows; };
  }
  // Counts exact matches: "selected 2 by the person" does not count as "selected 2". Events are
  // taken once, so both iterators belong to the same vector.
  std::size_t Count(const std::string& event) {
    const std::vector<std::string> events = host->Events();
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
  }

  // Declared before the host, so it is destroyed after it: members go in reverse order.
  UiKitTesting::TaskThread ui{"folders-ui"};
  std::shared_ptr<TreeHost> host;
  // Item numbers are given out by InsertItem in SetUp. In the shown state, 0 stands for no item
  // selected or edited.
  TreeItem documents = 0;
  TreeItem music = 0;
  TreeItem live = 0;
  TreeItem locked = 0;
  unsigned long shown = 0;
};

TEST_F(TreesTest, ShowsTheItemsWithExpandersAndAnItemsChildrenWhenItIsOpen) {
  EXPECT_TRUE(ShowsRows({L"Documents", L"Music", L"Locked"}));
  ui.Call([&] { Tree()->Expand(music); });
  EXPECT_TRUE(ShowsRows({L"Documents", L"Music", L"  Live", L"Locked"}));
  Screenshot(shown, "music-open");
}

TEST_F(TreesTest, AnExpandPostsTheExpandingNotificationOnlyTheFirstTime) {
  ASSERT_TRUE(ClickExpander(documents, Rows({L"Documents", L"  Letters", L"  Taxes", L"Music", L"Locked"})));
  EXPECT_TRUE(host->WaitForEvent("expanding " + std::to_string(documents)));
  Screenshot(shown, "documents-open");

  ASSERT_TRUE(ClickExpander(documents, Rows({L"Documents", L"Music", L"Locked"})));
  EXPECT_FALSE(ui.Call([&] { return Tree()->IsExpanded(documents); }));
  ASSERT_TRUE(ClickExpander(documents, Rows({L"Documents", L"  Letters", L"  Taxes", L"Music", L"Locked"})));
  // The item was opened, closed and opened again, yet the parent was told once.
  EXPECT_EQ(Count("expanding " + std::to_string(documents)), 1u);
}

TEST_F(TreesTest, AnExpandTheParentRefusesLeavesTheItemClosed) {
  // Waits for the event and not for rows, because a refused expansion changes no row.
  ASSERT_TRUE(ClickExpander(locked, Told("expanding " + std::to_string(locked))));
  // A later change that the view must show after the refusal: the refused item is still closed then.
  ui.Call([&] { Tree()->Expand(music); });
  EXPECT_TRUE(ShowsRows({L"Documents", L"Music", L"  Live", L"Locked"}));
  EXPECT_FALSE(ui.Call([&] { return Tree()->IsExpanded(locked); }));
}

TEST_F(TreesTest, AClickSelectsTheItemThroughTheTreesThread) {
  // The suffix comes from byUser, which tells a click apart from a selection made by the program.
  ASSERT_TRUE(ClickItem(music, Told("selected " + std::to_string(music) + " by the person")));
  EXPECT_TRUE(TestSupport::Eventually([&] { return ShownTree().treeSelection == music; }, kWait));

  ui.Call([&] { Tree()->SelectItem(locked); });
  EXPECT_TRUE(TestSupport::Eventually([&] { return ShownTree().treeSelection == locked; }, kWait));
  // Selecting the root clears the selection, which the view reports as 0.
  ui.Call([&] { Tree()->SelectItem(UiKit::kTreeRoot); });
  EXPECT_TRUE(TestSupport::Eventually([&] { return ShownTree().treeSelection == 0; }, kWait));
}

TEST_F(TreesTest, AClickOnAnExpanderSelectsNothing) {
  ASSERT_TRUE(ClickExpander(documents, Rows({L"Documents", L"  Letters", L"  Taxes", L"Music", L"Locked"})));
  EXPECT_EQ(ui.Call([&] { return Tree()->GetSelection(); }), UiKit::kTreeRoot);
  EXPECT_EQ(ShownTree().treeSelection, 0u);
}

TEST_F(TreesTest, F2EditsTheLabelAndEnterGivesTheTypedTextToTheParentNotToTheDialog) {
  // F2 edits the selected item, so the view must show the selection before the key is pressed.
  ASSERT_TRUE(ClickItem(music, [&] { return ShownTree().treeSelection == music; }));
  ASSERT_TRUE(FocusWindow(shown));
  ASSERT_TRUE(PressKey("F2"));
  ASSERT_TRUE(host->WaitForEvent("begin edit " + std::to_string(music)));
  // The parent hears of the edit separately from the view showing the field; typing must wait for
  // the field.
  ASSERT_TRUE(TestSupport::Eventually([&] { return ShownTree().treeEditItem == music; }, kWait));
  Screenshot(shown, "editing");
  // The field starts with the label selected: typing replaces it.
  ASSERT_TRUE(Type("Podcasts"));
  ASSERT_TRUE(PressKey("Return"));
  EXPECT_TRUE(host->WaitForEvent("end edit " + std::to_string(music) + " Podcasts"));
  EXPECT_TRUE(ShowsRows({L"Documents", L"Podcasts", L"Locked"}))
      << testing::PrintToString(ShownTree().treeRows) << testing::PrintToString(host->Events())
      << Common::ToUtf8(ui.Call([&] { return Tree()->GetItemText(music); }));
  EXPECT_EQ(ShownTree().treeEditItem, 0u);
  // Enter in a dialog can also press a button. No event may start with "command "; rfind from
  // position 0 matches only at the beginning.
  for (const std::string& event : host->Events()) {
    EXPECT_EQ(event.rfind("command ", 0), std::string::npos) << event;
  }
}

TEST_F(TreesTest, EscapeCancelsTheLabelEdit) {
  ASSERT_TRUE(ClickItem(music, [&] { return ShownTree().treeSelection == music; }));
  ASSERT_TRUE(FocusWindow(shown));
  ASSERT_TRUE(PressKey("F2"));
  ASSERT_TRUE(TestSupport::Eventually([&] { return ShownTree().treeEditItem == music; }, kWait));
  ASSERT_TRUE(Type("Noise"));
  ASSERT_TRUE(PressKey("Escape"));
  EXPECT_TRUE(host->WaitForEvent("end edit " + std::to_string(music) + " cancelled"))
      << testing::PrintToString(host->Events());
  EXPECT_TRUE(TestSupport::Eventually([&] { return ShownTree().treeEditItem == 0; }, kWait));
  // The typed "Noise" is dropped and the old label stays, although the host returns 1 for a
  // cancelled edit as well.
  EXPECT_TRUE(ShowsRows({L"Documents", L"Music", L"Locked"}));
}

TEST_F(TreesTest, ARightClickSelectsTheItemAndTellsTheParent) {
  // Button 3 is the right one. The click is repeated until the parent has been told, and the
  // selection is then checked in the view.
  ASSERT_TRUE(ClickItem(locked, Told("right click " + std::to_string(locked)), 3));
  EXPECT_TRUE(TestSupport::Eventually([&] { return ShownTree().treeSelection == locked; }, kWait));
}

TEST_F(TreesTest, TheMouseRestingOnAnItemShowsTheTipItsParentFilled) {
  const UiGtk::ScreenRect rect = LocateItem(music);
  // The pointer has been in the screen's corner since SetUp, so this move is what starts the
  // hovering; nothing is clicked.
  ASSERT_TRUE(MoveTo(rect.x + 10, rect.y + rect.height / 2));
  EXPECT_TRUE(host->WaitForEvent("tip " + std::to_string(music)));
  EXPECT_TRUE(TestSupport::Eventually([&] { return ShownTree().toolTip == L"Files of Music"; }, kWait))
      << Common::ToUtf8(ShownTree().toolTip);
}

}  // namespace
}  // namespace GtkTests
