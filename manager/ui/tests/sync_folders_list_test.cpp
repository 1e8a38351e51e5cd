// The Synchronized Folders list: the layout of a row, its texts and links per state, its drawn children,
// hit tests to clicks and double clicks, tips, and views made again when the row count changes.
#include <algorithm>

#include "ipc/Edition.h"
#include "manager/ui/SyncFoldersListCtrl.h"
#include "manager/ui/tests/ListFixture.h"
#include "manager/ui/tests/ManagerDesktop.h"
#include "platform/FileSystem.h"

namespace ManagerUiTests {
namespace {

using ManagerUi::SyncRowAction;
using UiKit::PixelRect;

// One synchronized folder as the Synchronized Folders window answers its cells.
struct MirrorRow {
  std::wstring path = L"/home/ann/Projects";
  std::wstring filespace = L"Design";
  std::wstring remote = L"/projects/";
  std::wstring lastUpdate = L"12/14/26 10:00:00";
  // "1" is on, "0" off. The check box reports the opposite as its action: a click on a row with
  // "1" asks for kActionAutoSyncOff.
  std::wstring automatic = L"1";
  std::wstring nextSync = L"Next Sync: 5 min";
  // Total bytes, bytes done, bytes per second and the state: 0 idle, 1 synchronizing, 2
  // transferring, 3 stopping, 4 resuming.
  std::wstring progress = L"0,0,0,0";
  // "2" makes the row use the one-way icons.
  std::wstring mode = L"1";
  // "1" means the folder does not run: the row then draws neither its check box nor its next
  // synchronization.
  std::wstring missing = L"0";
};

// Stands in for the window that owns the list. The list asks it for each cell's text by message
// and reports clicks to it the same way, so a test changes what a row shows by changing `rows` and
// redrawing.
class MirrorsParent final : public UiKit::Dialog {
 public:
  MirrorsParent() : UiKit::Dialog(L"Dialog") {}

  // The owning thread.
  std::vector<MirrorRow> rows;
  // Kept in the order of arrival, with the message, so that a test can tell a click from a double
  // click.
  std::vector<std::pair<unsigned, SyncRowAction>> heard;

 protected:
  std::intptr_t WindowProc(const UiKit::Message& message) override {
    using namespace ManagerUi;
    if (message.message == kListCellInfoMessage) {
      // lParam carries the address of the list's own structure; the answer is written into it and
      // read there once the message returns.
      auto& cell = *reinterpret_cast<ListCellInfo*>(message.lParam);
      // A row beyond the data leaves the text as it came, instead of reading past the vector.
      if (cell.item < 0 || cell.item >= static_cast<int>(rows.size())) {
        return 0;
      }
      const MirrorRow& row = rows[static_cast<std::size_t>(cell.item)];
      const std::map<int, std::wstring> cells{
          {kColumnLocalPath, row.path},        {kColumnFilespace, row.filespace},     {kColumnRemotePath, row.remote},
          {kColumnLastUpdate, row.lastUpdate}, {kColumnAutomaticSync, row.automatic}, {kColumnNextSync, row.nextSync},
          {kColumnProgress, row.progress},     {kColumnSyncMode, row.mode},           {kColumnMissing, row.missing}};
      const auto found = cells.find(cell.subItem);
      // Fails the test when the list asks for a column the window does not answer, which an empty
      // text alone would hide.
      EXPECT_NE(found, cells.end()) << "column " << cell.subItem << " is not one the window answers";
      cell.text = found == cells.end() ? L"" : found->second;
      return 0;
    }
    if (message.message == kListClickMessage || message.message == kListDoubleClickMessage) {
      const auto& action = *reinterpret_cast<const SyncRowAction*>(message.lParam);
      // The action is copied, since the pointer refers to the list's object and the test reads the
      // record later.
      heard.emplace_back(message.message, action);
      // As the window does: the check box turns the folder's automatic synchronization on or off.
      if (action.action == kActionAutoSyncOn || action.action == kActionAutoSyncOff) {
        rows.at(static_cast<std::size_t>(action.row)).automatic = action.action == kActionAutoSyncOn ? L"1" : L"0";
      }
      return 0;
    }
    return UiKit::Dialog::WindowProc(message);
  }
};

constexpr int kRowWidth = 780;

// The window, its rows and the list belong to the UI thread. Tests reach them through ui.Call and
// read what was drawn from the presenter's snapshot.
class SyncFoldersListTest : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  // A list 780 pixels wide showing `shownRows` whole rows.
  void MakeList(std::vector<MirrorRow> rows, int shownRows = 3) {
    parent = ui.Call([&] {
      auto made = desktop.Create<MirrorsParent>(nullptr, 0);
      made->Show(true);
      // The rows must be in place before the item count is set, because from then on the list may
      // ask for their cells.
      made->rows = std::move(rows);
      list = desktop.Create<ManagerUi::CSyncFoldersListCtrl>(made, kListId);
      list->SetStyle(UiKit::ListStyle::kOwnerData);
      list->InsertColumn(0, UiKit::ListColumn{L"", kRowWidth, UiKit::TextAlign::kLeft, UiKit::SortArrow::kNone});
      list->Initialize();
      // A height of whole rows fixes which rows are in view: with 3 rows shown, the list at its
      // top shows rows 0 to 2.
      list->SetClientSize(kRowWidth, shownRows * ManagerUi::CSyncFoldersListCtrl::kRowHeight);
      list->SetItemCount(static_cast<int>(made->rows.size()));
      // The last index is inclusive, hence the count less one.
      list->RedrawRows(0, static_cast<int>(made->rows.size()) - 1);
      list->Show(true);
      return made;
    });
  }
  // Needed after each change or input before the result is read, as drawing happens on the UI
  // thread in its own time.
  void Settle() { ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait)); }
  std::vector<std::pair<unsigned, SyncRowAction>> TakeHeard() {
    // Empties the record as it reads it, so a later call returns only what was heard since.
    return ui.Call([&] { return std::exchange(parent->heard, {}); });
  }
  ManagerUi::SyncFolderRowView View(int row) {
    // Returns a copy made on the UI thread, so its plain fields can be compared on the test thread
    // while the list goes on.
    return ui.Call([&] { return list->GetRowView(row); });
  }
  // The texts drawn in a row, by where they were drawn relative to the row.
  std::map<std::pair<int, int>, UiKit::DrawOp> DrawnTexts(int row) {
    const auto shown = user.ReadControl(desktop, parent->GetId(), kListId);
    std::map<std::pair<int, int>, UiKit::DrawOp> texts;
    for (const UiKit::DrawnCell& cell : shown->cells) {
      if (cell.row != row) {
        continue;
      }
      for (const UiKit::DrawOp& op : cell.ops) {
        // Offsets count from the cell, so a row has the same keys wherever it is scrolled to.
        // Operations other than texts are kept as well, and of several at one place the last drawn
        // remains.
        texts[{op.rect.left - cell.rect.left, op.rect.top - cell.rect.top}] = op;
      }
    }
    return texts;
  }
  bool Drew(int row, UiKit::DrawOp::Kind kind) {
    for (const auto& [where, op] : DrawnTexts(row)) {
      if (op.kind == kind) {
        return true;
      }
    }
    return false;
  }

  ScopedQuillonEditionForTest desktopEdition{false};
  // Without a connection a transferring row would show "No Connection" and no progress bar, so the
  // result must not depend on the machine the test runs on.
  Platform::ScopedInternetConnectedForTest online{true};
  UiKitTesting::TaskThread ui;
  std::shared_ptr<MirrorsParent> parent;
  std::shared_ptr<ManagerUi::CSyncFoldersListCtrl> list;
};

TEST(SyncRowLayoutTest, AWideRowOf780PixelsPlacesEveryPartByTheFormulas) {
  // B = 78 × 4 = 312, X0 = 780 − 312 − 100 = 368, X = 13 + 10 = 23.
  const auto layout = ManagerUi::SyncRowLayout::Compute(780, false);
  EXPECT_EQ(layout.checkBox, (PixelRect{5, 20, 18, 33}));
  // The picture starts at X = 23, which leaves 5 pixels after the check box.
  EXPECT_EQ(layout.picture, (PixelRect{23, 5, 93, 65}));
  EXPECT_EQ(layout.location, (PixelRect{53, 10, 368, 25}));
  EXPECT_EQ(layout.localPath, (PixelRect{93, 40, 368, 55}));
  EXPECT_EQ(layout.status, (PixelRect{348, 5, 418, 25}));
  // Runs from X0 + 20 = 388 to X0 + B = 680. At width 785 B stays 312 and X0 becomes 373, so the
  // same rectangle moves to 393 and 685.
  EXPECT_EQ(layout.nextSync, (PixelRect{388, 5, 680, 25}));
  EXPECT_EQ(layout.progressLine, (PixelRect{368, 30, 680, 45}));
  // 32 pixels square; the animation test picks the frame out of the drawn images by this width.
  EXPECT_EQ(layout.animation, (PixelRect{29, 30, 61, 62}));
  EXPECT_EQ(layout.progressBar, (PixelRect{368, 50, 680, 63}));
  // Both links lie in the 100 pixels kept free at the right, 10 pixels in from where the progress
  // parts end.
  EXPECT_EQ(layout.statusLink, (PixelRect{690, 5, 760, 25}));
  EXPECT_EQ(layout.removeLink, (PixelRect{690, 50, 760, 63}));
  // Without a label the status link's click area is a small square where the status text starts.
  EXPECT_EQ(ManagerUi::SyncRowLayout::Compute(780, true).statusLink, (PixelRect{368, 5, 388, 25}));
  // B is rounded down to whole tenths first: 785 gives the same B.
  EXPECT_EQ(ManagerUi::SyncRowLayout::Compute(785, false).nextSync, (PixelRect{393, 5, 685, 25}));
}

TEST(SyncRowProgressTest, TheProgressCellReadsFourNumbersAMissingOneAsZero) {
  using ManagerUi::SyncRowProgress;
  EXPECT_EQ(SyncRowProgress::Parse(L"10485760,5242880,65536,2"), (SyncRowProgress{10485760, 5242880, 65536, 2}));
  EXPECT_EQ(SyncRowProgress::Parse(L"100,50"), (SyncRowProgress{100, 50, 0, 0}));
  EXPECT_EQ(SyncRowProgress::Parse(L""), (SyncRowProgress{}));
  // An empty number between commas counts as zero but keeps its place, so 7 is still the speed and
  // 1 the state. A total of -1 is kept as it is.
  EXPECT_EQ(SyncRowProgress::Parse(L"-1,,7,1"), (SyncRowProgress{-1, 0, 7, 1}));
  // 50 done of 200 is 25 percent.
  EXPECT_EQ((SyncRowProgress{200, 50, 0, 2}.Percent()), 25);
  EXPECT_EQ((SyncRowProgress{-1, 50, 0, 2}.Percent()), 0) << "no total";
  // Multiplying the bytes done by 100 first would overflow 64 bits here.
  EXPECT_EQ((SyncRowProgress{INT64_MAX, INT64_MAX, 0, 2}.Percent()), 100) << "no overflow";
}

TEST_F(SyncFoldersListTest, TheStatusTheLinkAndTheProgressLineFollowTheRowsState) {
  struct Case {
    const char* name;
    std::wstring progress;
    std::wstring missing;
    bool connected;
    std::wstring status;
    std::wstring link;
    std::wstring linkTip;
    std::wstring progressLine;
  };
  // The link is "Stop sync" in states 1 and 2 and absent in 3 and 4, even for a missing folder; a
  // missing folder at rest offers "Resume sync". Remaining time is given in whole minutes, so 80 s
  // reads "1 min", and speed 0 gives 0 secs instead of a division by zero. A lost connection
  // changes the status and the progress line but not the link.
  const Case cases[] = {
      {"idle", L"0,0,0,0", L"0", true, L"", L"Sync now", L"Synchronize now", L"Last Sync: 12/14/26 10:00:00"},
      {"synchronizing", L"0,0,0,1", L"0", true, L"Syncing", L"Stop sync", L"Stop synchronization",
       L"Last Sync: 12/14/26 10:00:00"},
      // (5 MB left + 32 KB) / 64 KB per second = 80.5 s: 80 s.
      {"transferring", L"10485760,5242880,65536,2", L"0", true, L"Transferring", L"Stop sync", L"Stop synchronization",
       L"1 min remaining. 5 of 10 MBs (64 KBs/sec)"},
      {"transferring at speed 0", L"10485760,5242880,0,2", L"0", true, L"Transferring", L"Stop sync",
       L"Stop synchronization", L"0 secs remaining. 5 of 10 MBs (0 KBs/sec)"},
      {"stop requested", L"0,0,0,3", L"0", true, L"Stop syncing", L"", L"", L"Last Sync: 12/14/26 10:00:00"},
      {"missing", L"0,0,0,0", L"1", true, L"", L"Resume sync", L"Resume synchronize", L"Last Sync: 12/14/26 10:00:00"},
      // The window's restarts: a stop or a resume that runs, of a folder that does not run meanwhile.
      {"stopping", L"0,0,0,3", L"1", true, L"Stop syncing", L"", L"", L"Last Sync: 12/14/26 10:00:00"},
      {"resuming", L"0,0,0,4", L"1", true, L"Resuming", L"", L"", L"Last Sync: 12/14/26 10:00:00"},
      {"no connection while transferring", L"10485760,5242880,65536,2", L"0", false, L"No Connection", L"Stop sync",
       L"Stop synchronization", L"Last Sync: 12/14/26 10:00:00"},
  };
  // One row serves all cases, so each case also checks that nothing of the state before it stays
  // behind.
  MakeList({MirrorRow{}});
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Overrides the fixture's setting for this pass and has to come before the redraw, which reads
    // it.
    Platform::ScopedInternetConnectedForTest connection(test.connected);
    // Both cells change within one task, so the list cannot draw a row with the new progress and
    // the old missing flag.
    ui.Call([&] {
      parent->rows[0].progress = test.progress;
      parent->rows[0].missing = test.missing;
      list->RedrawRows(0, 0);
    });
    Settle();
    const ManagerUi::SyncFolderRowView view = View(0);
    EXPECT_EQ(view.StatusText(), test.status);
    EXPECT_EQ(view.linkLabel, test.link);
    EXPECT_EQ(view.linkToolTip, test.linkTip);
    EXPECT_EQ(view.ProgressLine(), test.progressLine);
    // What the row shows.
    const auto texts = DrawnTexts(0);
    // at() throws if nothing was drawn there, so even an empty status has to be drawn at its
    // place.
    EXPECT_EQ(texts.at({348, 5}).text, test.status);
    EXPECT_EQ(texts.at({368, 30}).text, test.progressLine);
    if (test.link.empty()) {
      // A row without a link draws nothing at all there, not an empty text.
      EXPECT_EQ(texts.count({690, 5}), 0u);
    } else {
      EXPECT_EQ(texts.at({690, 5}).text, test.link);
      EXPECT_TRUE(texts.at({690, 5}).font.underline);
    }
    EXPECT_EQ(texts.at({690, 50}).text, L"Remove sync");
    const bool missing = test.missing == L"1";
    EXPECT_EQ(texts.count({5, 20}), missing ? 0u : 1u) << "the check box";
    EXPECT_EQ(texts.count({388, 5}), missing ? 0u : 1u) << "the next synchronization";
    // The last character of the progress cell is its state; the bar needs state 2 and a connection
    // together.
    const bool bar = test.progress.back() == L'2' && test.connected;
    EXPECT_EQ(Drew(0, UiKit::DrawOp::kProgress), bar);
  }
}

TEST_F(SyncFoldersListTest, LongLocationsAndPathsAreShortenedInTheMiddleAndTheirTipsAreWhole) {
  MirrorRow row;
  // 10 + 60 + 4 = 74 characters, over the limit of 50 for a path; the location below has 72, over
  // its limit of 55.
  row.path = L"/home/ann/" + std::wstring(60, L'p') + L"/end";
  row.filespace = L"Marketing";
  row.remote = L"/" + std::wstring(60, L'r') + L"/";
  MakeList({row});
  Settle();
  const auto texts = DrawnTexts(0);
  const std::wstring location = L"Marketing:" + row.remote;
  // 55 characters: the first and last 22 around "..."; 50: 20 and 20.
  EXPECT_EQ(texts.at({53, 10}).text, location.substr(0, 22) + L"..." + location.substr(location.size() - 22));
  EXPECT_EQ(texts.at({93, 40}).text, row.path.substr(0, 20) + L"..." + row.path.substr(row.path.size() - 20));
  ui.Call([&] {
    // The points are relative to the row and each falls inside one part of the layout: (100, 15)
    // in the location, (100, 45) in the local path, (700, 10) and (700, 55) in the two links, (10,
    // 25) in the check box. (600, 68) lies below the progress bar, which ends at 63, so it has no
    // tip.
    EXPECT_EQ(list->GetToolTipAt(100, 15), location);
    EXPECT_EQ(list->GetToolTipAt(100, 45), row.path);
    EXPECT_EQ(list->GetToolTipAt(700, 10), L"Synchronize now");
    EXPECT_EQ(list->GetToolTipAt(700, 55), L"Remove synchronization (no files deleted)");
    EXPECT_EQ(list->GetToolTipAt(10, 25), L"Syncronize manually");
    EXPECT_EQ(list->GetToolTipAt(600, 68), L"");
  });
  // The tip the person sees is cut to 80 characters.
  ASSERT_TRUE(user.Hover(desktop, parent->GetId(), kListId, 0, 0, 100, 45));
  Settle();
  EXPECT_EQ(user.ReadControl(desktop, parent->GetId(), kListId)->toolTip, row.path.substr(0, 80));
}

TEST_F(SyncFoldersListTest, ClicksOnTheLinksTheCheckBoxAndTheRestOfRow110ReachRow110) {
  std::vector<MirrorRow> rows(120);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].path = L"/home/ann/folder" + std::to_wstring(i);
  }
  MakeList(rows);
  // Puts rows 109 to 111 in view. Rows this far down show that a click is reported with the row's
  // own index and not with its place on the screen.
  ASSERT_TRUE(user.Scroll(desktop, parent->GetId(), kListId, 109));
  Settle();
  const UiKit::WindowId window = parent->GetId();
  ASSERT_TRUE(user.ClickCell(desktop, window, kListId, 110, 0, 700, 10));        // the status link
  ASSERT_TRUE(user.ClickCell(desktop, window, kListId, 110, 0, 700, 55));        // the remove link
  ASSERT_TRUE(user.ClickCell(desktop, window, kListId, 110, 0, 10, 25));         // the check box
  // The parent has turned the first click into "0", so the same spot now asks for the opposite
  // action.
  ASSERT_TRUE(user.ClickCell(desktop, window, kListId, 110, 0, 10, 25));         // and again
  ASSERT_TRUE(user.ClickCell(desktop, window, kListId, 110, 0, 300, 68));        // elsewhere
  ASSERT_TRUE(user.DoubleClickCell(desktop, window, kListId, 111, 0, 100, 45));  // the local path
  // The rows end at 119, so this click must reach nobody; the expected list below has no entry for
  // it.
  ASSERT_TRUE(user.ClickCell(desktop, window, kListId, 120, 0, 700, 10));        // no row
  Settle();
  using ManagerUi::kListClickMessage;
  using ManagerUi::kListDoubleClickMessage;
  // The last value is true for the links and the check box, and false for the free part of the row
  // and the local path. The double click is reported once, with no single click before it.
  EXPECT_EQ(TakeHeard(), (std::vector<std::pair<unsigned, SyncRowAction>>{
                             {kListClickMessage, {110, ManagerUi::kActionStatusLink, true}},
                             {kListClickMessage, {110, ManagerUi::kActionRemove, true}},
                             {kListClickMessage, {110, ManagerUi::kActionAutoSyncOff, true}},
                             {kListClickMessage, {110, ManagerUi::kActionAutoSyncOn, true}},
                             {kListClickMessage, {110, ManagerUi::kActionNone, false}},
                             {kListDoubleClickMessage, {111, ManagerUi::kActionLocalPath, false}},
                         }));
  // The double click on row 111 leaves the selection on row 110.
  EXPECT_EQ(user.ReadControl(desktop, window, kListId)->selectedRows, (std::vector<int>{110}));
}

TEST_F(SyncFoldersListTest, RowsOutOfViewHideTheirAnimationAndBarAndTheAnimationTurnsWhileTransferring) {
  std::vector<MirrorRow> rows(6);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].path = L"/home/ann/folder" + std::to_wstring(i);
    // All six rows transfer, so whether an animation or a bar shows depends only on the row being
    // in view.
    rows[i].progress = L"100,50,10,2";
  }
  rows[1].mode = L"2";
  MakeList(rows, 2);
  Settle();
  EXPECT_TRUE(View(0).animationShown);
  EXPECT_TRUE(View(0).progressBarShown);
  EXPECT_EQ(View(1).animation->Frames().front(), 1120) << "one-way icons for mode 2";
  EXPECT_EQ(View(0).animation->Frames().front(), 1101);
  // Rows 3 and 4 are now in view and row 0 is not.
  ASSERT_TRUE(user.Scroll(desktop, parent->GetId(), kListId, 3));
  Settle();
  EXPECT_FALSE(View(0).animationShown);
  EXPECT_FALSE(View(0).progressBarShown);
  EXPECT_TRUE(View(0).checkBoxShown) << "the check box stays";
  EXPECT_TRUE(View(3).animationShown);

  // Finds the animation among the row's images by its width of 32 and returns the number of the
  // frame drawn, or 0 if there is none.
  const auto frame = [&] {
    for (const auto& [where, op] : DrawnTexts(3)) {
      if (op.kind == UiKit::DrawOp::kImage && op.rect.Width() == 32) {
        return op.image;
      }
    }
    return 0;
  };
  EXPECT_EQ(frame(), 1101);
  // The test moves the clock itself, so exactly one period passes and the animation goes on by one
  // frame.
  user.AdvanceClock(ManagerUi::CSyncFoldersListCtrl::kAnimationPeriod);
  Settle();
  EXPECT_EQ(frame(), 1102);

  // Once the folder no longer transfers, its animation stands still on the first frame (not on the one it
  // had reached), over the row's own background.
  ui.Call([&] {
    // State 1 is synchronizing without a transfer, which stops the animation though the folder is
    // still busy.
    parent->rows[3].progress = L"100,100,0,1";
    list->RedrawRows(3, 3);
  });
  Settle();
  EXPECT_EQ(frame(), 1101);
  // Row 4 is still in view and transferring, so time goes on for the list; row 3 must not turn
  // with it.
  user.AdvanceClock(2 * ManagerUi::CSyncFoldersListCtrl::kAnimationPeriod);
  Settle();
  EXPECT_EQ(frame(), 1101);
  const auto shown = user.ReadControl(desktop, parent->GetId(), kListId);
  std::vector<UiKit::Colour> backs;  // the row's fill, then the animation's
  for (const UiKit::DrawnCell& cell : shown->cells) {
    for (const UiKit::DrawOp& op : cell.ops) {
      if (cell.row == 3 && op.kind == UiKit::DrawOp::kFill) {
        backs.push_back(op.colour);
      }
    }
  }
  // Exactly two fills are expected. The same colour in both means the standing animation shows no
  // box of its own against the row.
  ASSERT_EQ(backs.size(), 2u);
  EXPECT_EQ(backs[1], backs[0]);
}

TEST_F(SyncFoldersListTest, AChangedRowCountMakesTheViewsAgainInTheNewOrder) {
  MirrorRow a;
  a.path = L"/a";
  MirrorRow b;
  b.path = L"/b";
  b.mode = L"2";
  MakeList({a, b});
  Settle();
  // Drawing the two visible rows has made their views.
  EXPECT_EQ(ui.Call([&] { return list->GetRowViewCount(); }), 2u);
  // /b goes, /c comes first: the old view of /b must not answer for row 1.
  MirrorRow c;
  c.path = L"/c";
  ui.Call([&] {
    // /b moves from row 1 to row 2. Views kept by index would go on showing the old folder in row
    // 1, so a new count has to drop them all.
    parent->rows = {c, a, b};
    list->SetItemCount(3);
    list->RedrawRows(0, 2);
  });
  Settle();
  EXPECT_EQ(View(0).localPath, L"/c");
  EXPECT_EQ(View(2).localPath, L"/b");
  EXPECT_EQ(ui.Call([&] { return list->GetRowViewCount(); }), 3u);
  // The count is read inside the same task, before the list can draw: setting the new count has
  // dropped the three views, and asking for a redraw makes none yet. After Settle the one
  // remaining row has its view again.
  ui.Call([&] {
    parent->rows = {a};
    list->SetItemCount(1);
    list->RedrawRows(0, 0);
    EXPECT_EQ(list->GetRowViewCount(), 0u) << "made again on use";
  });
  Settle();
  EXPECT_EQ(ui.Call([&] { return list->GetRowViewCount(); }), 1u);
}

}  // namespace
}  // namespace ManagerUiTests
