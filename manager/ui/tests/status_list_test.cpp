// The transfer status list: its columns, the rows that follow the running transfers and the engine's steps,
// the percentage and item data of a row, the bar's text, and the Cancel link's press and release.

#include "manager/ui/StatusListCtrl.h"

#include <gmock/gmock.h>

#include "manager/ui/tests/ManagerDesktop.h"
#include "manager/ui/tests/TrayFormFixture.h"
#include "sync/RunningOperationLimit.h"
#include "ui/kit/Dialog.h"
#include "ui/testing/TaskThread.h"

namespace HVXUiTests {
namespace {

using HVXUi::CHVXStatusListCtrl;
using HVXUi::StatusRowData::Make;
using ::testing::ElementsAre;

Common::Observer::Stat Transfer(std::uint32_t id, int kind, const std::wstring& path, std::int64_t size,
                                std::int64_t done) {
  Common::Observer::Stat stat;
  stat.id = id;
  stat.information = HVXClient::TransferInfo(kind, path, size);
  stat.progress.done = done;
  stat.progress.total = size;
  return stat;
}

// ---- a row's numbers ----

TEST(StatusListColumns, TheColumnsShareTheClientWidthInFourteenths) {
  EXPECT_THAT(CHVXStatusListCtrl::ColumnWidths(500), ElementsAre(214, 89, 107, 71));
  EXPECT_THAT(CHVXStatusListCtrl::ColumnWidths(0), ElementsAre(0, -18, 0, 0));
}

TEST(StatusRowProgress, PercentageItemDataAndBarText) {
  const struct {
    const char* name;
    int kind;
    std::int64_t size;
    std::int64_t done;
    int percent;
    bool finishing;
    std::uint32_t data;
    std::wstring text;
  } cases[] = {
      {"upload of nothing", 1, 0, 0, 50, false, 50, L"Uploading 50%"},
      {"upload of a negative size", 1, -5, 3, 50, false, 50, L"Uploading 50%"},
      {"upload, 995 of 1000", 1, 1000, 995, 100, true, 0x1000 | 100, L"Finalizing"},
      {"upload, 991 of 1000: nine left", 1, 1000, 991, 99, true, 0x1000 | 99, L"Finalizing"},
      {"upload, 990 of 1000: ten left", 1, 1000, 990, 99, false, 99, L"Uploading 99%"},
      {"download, 1 of 2", 0, 2, 1, 50, false, 0x100 | 50, L"Downloading 50%"},
      {"download, 1 of 3", 0, 3, 1, 33, false, 0x100 | 33, L"Downloading 33%"},
      {"download, 2 of 3: a half goes up", 0, 3, 2, 67, false, 0x100 | 67, L"Downloading 67%"},
      {"download, 9 left: only uploads finish", 0, 1000, 995, 100, false, 0x100 | 100, L"Downloading 100%"},
      {"download, more done than its size", 0, 10, 25, 100, false, 0x100 | 100, L"Downloading 100%"},
      {"download, nothing known done", 0, 10, -1, 0, false, 0x100, L"Downloading 0%"},
      {"download of 2^62 bytes, half done", 0, std::int64_t{1} << 62, std::int64_t{1} << 61, 50, false, 0x100 | 50,
       L"Downloading 50%"},
      {"a status row", 2, 0, 0, -1, false, 0xC0000000, L"Executing..."},
  };
  for (const auto& c : cases) {
    const HVXUi::RowPercent percent = HVXUi::ComputeRowPercent(HVXClient::TransferInfo(c.kind, L"x", c.size), c.done);
    EXPECT_EQ(percent, (HVXUi::RowPercent{c.percent, c.finishing})) << c.name;
    const std::uint32_t data = Make(c.kind, percent.percent, percent.finishing);
    EXPECT_EQ(data, c.data) << c.name;
    EXPECT_EQ(HVXUi::GetStatusText(data), c.text) << c.name;
  }
  // Any item data from bit 30 on is a status row.
  EXPECT_EQ(HVXUi::GetStatusText(0x40000000), L"Executing...");
}

// ---- the link's hit test ----

// The list alone on a thread of the test: a 500 by 84 pixel list shows its header and three rows.
class StatusListControlTest : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  StatusListControlTest() {
    ui.Call([&] {
      parent = desktop.Create<UiKit::Dialog>(nullptr, 0);
      list = desktop.Create<CHVXStatusListCtrl>(parent, HVXUi::CHVXMainForm::kStatusListId);
      list->SetRect({0, 0, 250, 50});
      list->SetClientSize(500, 84);
      list->Setup();
      const int kinds[] = {1, 2, 0, 1};
      for (int row = 0; row < 4; ++row) {
        list->AddRow(row, L"row " + std::to_wstring(row));
        list->SetRowProgress(row, 10, kinds[row], 50, false);
      }
    });
  }
  ~StatusListControlTest() override {
    ui.Call([&] { parent->Destroy(); });
  }
  // The centre of a row's link place.
  std::pair<int, int> Centre(int row) {
    return ui.Call([&] {
      const UiKit::PixelRect cell = *list->GetSubItemRect(row, 3);
      return std::make_pair((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2);
    });
  }

  UiKitTesting::TaskThread ui;
  std::shared_ptr<UiKit::Dialog> parent;
  std::shared_ptr<CHVXStatusListCtrl> list;
};

TEST_F(StatusListControlTest, TheLinkIsTheCancelTextCentredInItsCellOfARowInViewThatIsNoStatusRow) {
  ui.Call([&] {
    const UiKit::PixelRect cell = *list->GetSubItemRect(0, 3);
    const UiKit::PixelRect link = *list->GetLinkRect(0);
    EXPECT_LE(std::abs((link.left - cell.left) - (cell.right - link.right)), 1);
    EXPECT_LT(link.Width(), cell.Width());
    EXPECT_EQ(list->LinkHitTest(link.left, link.top), 0);
    EXPECT_EQ(list->LinkHitTest(link.left - 1, link.top), -1);
    EXPECT_EQ(list->LinkHitTest(link.right, link.top), -1);
  });
  const auto status = Centre(1);
  const auto download = Centre(2);
  ui.Call([&] {
    EXPECT_EQ(list->LinkHitTest(status.first, status.second), -1) << "a status row has no link";
    EXPECT_EQ(list->LinkHitTest(download.first, download.second), 2);
    // Row 3 lies below the page: it is no link until scrolled into view.
    EXPECT_EQ(list->GetCountPerPage(), 3);
    EXPECT_FALSE(list->GetLinkRect(3));
    list->SetTopIndex(1);
  });
  const auto scrolled = Centre(3);
  ui.Call([&] { EXPECT_EQ(list->LinkHitTest(scrolled.first, scrolled.second), 3); });
}

TEST_F(StatusListControlTest, APressedRowThatGoesAwayIsForgotten) {
  ui.Call([&] { list->SetTopIndex(1); });
  const auto link = Centre(3);
  ui.Call([&] {
    const std::intptr_t point = HVXUi::MakePointParam(link.first, link.second);
    list->Send({CHVXStatusListCtrl::kMouseMoveMessage, 0, point});
    EXPECT_TRUE(list->IsHandCursor());
    list->Send({HVXUi::kLeftButtonDownMessage, 0, point});
    EXPECT_EQ(list->GetPressedRow(), 3);
    list->DeleteRow(0);
    EXPECT_EQ(list->GetPressedRow(), 2) << "the press moves up with its row";
    list->DeleteRow(2);
    EXPECT_EQ(list->GetPressedRow(), -1);
  });
}

// ---- the rows of a running form ----

class StatusListTest : public TrayFormTest {
 protected:
  std::vector<std::wstring> Names() const {
    std::vector<std::wstring> names;
    const auto list = List();
    for (int row = 0; row < list->rowCount; ++row) {
      names.push_back(CellText(row, 0));
    }
    return names;
  }
  std::shared_ptr<UiKit::Window> ListWindow() const { return desktop.Find(List()->id); }
  UiKit::PixelRect CellRect(int row, int column) const {
    for (const UiKit::DrawnCell& cell : List()->cells) {
      if (cell.row == row && cell.column == column) {
        return cell.rect;
      }
    }
    ADD_FAILURE() << "row " << row << " is not painted";
    return {};
  }
  // The centre of a row's link cell, where its Cancel link is drawn.
  std::pair<int, int> LinkCentre(int row) const {
    const UiKit::PixelRect cell = CellRect(row, 3);
    return {(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
  }
  // The same point as the presenter reports a click: x inside the cell.
  int LinkX(int row) const { return LinkCentre(row).first - CellRect(row, 3).left; }
  void Mouse(unsigned message, std::pair<int, int> point) {
    ASSERT_TRUE(ListWindow()->Post({message, 0, HVXUi::MakePointParam(point.first, point.second)}));
  }
  void SendEvents(std::initializer_list<int> codes) {
    for (const int code : codes) {
      form->PostLogEvent(CHVXReqLogEvent::Event(code, CHVXReqLogEvent::Event::Information));
    }
    Settle();
  }
};

TEST_F(StatusListTest, TheListHasItsFourColumnsForItsWidth) {
  StartLoggedIn();
  const auto list = List();
  ASSERT_EQ(list->columns.size(), 4u);
  form->PostShowStatus();
  Settle();
  const int width = HVXUi::DialogToPixels(list->rect).Width();
  const std::array<int, 4> widths = CHVXStatusListCtrl::ColumnWidths(width);
  const wchar_t* titles[] = {L"File", L"Size", L"Status", L""};
  for (std::size_t column = 0; column < 4; ++column) {
    EXPECT_EQ(list->columns[column].title, titles[column]);
    EXPECT_EQ(list->columns[column].width, widths[column]);
  }
  EXPECT_EQ(list->rowHeight, 20);
  EXPECT_TRUE(list->exStyle & UiKit::ListStyle::kGridLines);
  EXPECT_TRUE(list->exStyle & UiKit::ListStyle::kFullRowSelect);
  // A divider dragged below 50 pixels leaves the column 50 wide.
  ASSERT_TRUE(user.DragHeader(desktop, form->GetId(), HVXUi::CHVXMainForm::kStatusListId, 1, 10));
  Settle();
  EXPECT_EQ(List()->columns[1].width, 50);
}

TEST_F(StatusListTest, RowsFollowTheRunningTransfersAndAreEmptiedWhileOffline) {
  StartLoggedIn();
  manager.SetTransfers({Transfer(5, 1, L"/home/bob/up.txt", 1000, 250), Transfer(6, 0, L"/home/bob/-down:\\", 3, 1)});
  Tick();
  ASSERT_THAT(Names(), ElementsAre(L"/home/bob/up.txt", L"/home/bob/-down:\\"));
  EXPECT_EQ(CellText(0, 1), L"1000");
  EXPECT_EQ(CellText(0, 2), L"Uploading 25%");
  EXPECT_EQ(CellText(0, 3), L"Cancel");
  EXPECT_EQ(CellText(1, 1), L"3");
  EXPECT_EQ(CellText(1, 2), L"Downloading 33%");

  // Progress changes the row in place; the same id with another path is another row, appended.
  manager.SetTransfers({Transfer(6, 0, L"/home/bob/-down:\\", 3, 2), Transfer(5, 1, L"/home/bob/other", 10, 0),
                        Transfer(7, 1, L"/home/bob/new", 1000, 995)});
  Tick();
  ASSERT_THAT(Names(), ElementsAre(L"/home/bob/-down:\\", L"/home/bob/other", L"/home/bob/new"));
  EXPECT_EQ(CellText(0, 2), L"Downloading 67%");
  EXPECT_EQ(CellText(2, 2), L"Finalizing");

  // Without a connection (asked every tenth tick) the rows go, and come back with it.
  SetConnected(false);
  Tick(9);
  EXPECT_EQ(List()->rowCount, 0);
  SetConnected(true);
  Tick(10);
  EXPECT_THAT(Names(), ElementsAre(L"/home/bob/-down:\\", L"/home/bob/other", L"/home/bob/new"));

  manager.SetTransfers({});
  Tick();
  EXPECT_EQ(List()->rowCount, 0);
}

// The synchronizations' downloads and uploads are rows as the client calls' are.
TEST_F(StatusListTest, TheSynchronizationsTransfersAreRowsToo) {
  StartLoggedIn();
  const auto item = [](std::uint32_t id, int direction, const std::wstring& path, std::int64_t size,
                       std::int64_t done) {
    Common::Observer::Stat stat;
    stat.id = id;
    stat.information = HVXSync::TransferItem{direction, path, L"", size};
    stat.progress.done = done;
    stat.progress.total = size;
    return stat;
  };
  manager.SetTransfers({item(8, HVXSync::TransferItem::kDownload, L"/home/bob/Projects/plan.txt", 200, 50),
                        item(9, HVXSync::TransferItem::kUpload, L"/home/bob/Projects/notes.txt", 10, 0)});
  Tick();
  ASSERT_THAT(Names(), ElementsAre(L"/home/bob/Projects/plan.txt", L"/home/bob/Projects/notes.txt"));
  EXPECT_EQ(CellText(0, 1), L"200");
  EXPECT_EQ(CellText(0, 2), L"Downloading 25%");
  EXPECT_EQ(CellText(1, 2), L"Uploading 0%");
  manager.SetTransfers({});
  Tick();
  EXPECT_EQ(List()->rowCount, 0);
}

TEST_F(StatusListTest, StatusRowsCountTheirStepsUntilTheLastEnds) {
  const struct {
    const char* name;
    std::initializer_list<int> events;
    std::vector<std::wstring> rows;
  } cases[] = {
      {"a sync that failed to read the remote folders", {42, 59}, {}},
      {"two syncs, one ended", {42, 42, 43}, {L"Sync started"}},
      {"two syncs, both ended", {42, 42, 43, 59}, {}},
      {"an end without a start", {43, 25, 37}, {}},
      {"two groups with one text", {24, 30}, {L"Deleting", L"Deleting"}},
      {"unknown codes change nothing",
       {36, 99, 0, 22, 3},
       {L"Dirs are being scanned, please wait...", L"Creating folders"}},
      {"an end of another group", {26, 33, 44, 41}, {L"Renaming", L"Preparing data"}},
      {"the local scan", {40}, {L"Start scanning the local folder..."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    thread.reset();
    StartLoggedIn();
    SendEvents(c.events);
    Tick();
    EXPECT_EQ(Names(), c.rows);
    for (int row = 0; row < static_cast<int>(c.rows.size()); ++row) {
      EXPECT_EQ(CellText(row, 1), L"");
      EXPECT_EQ(CellText(row, 2), L"Executing...");
      EXPECT_TRUE(CellTexts(row, 3).empty()) << "a status row shows no link";
    }
  }
}

TEST_F(StatusListTest, StatusRowsAnimateAndFollowTheTransfers) {
  StartLoggedIn();
  manager.SetTransfers({Transfer(5, 0, L"/home/bob/a", 10, 5)});
  SendEvents({42});
  Tick();
  EXPECT_THAT(Names(), ElementsAre(L"/home/bob/a", L"Sync started"));
  // The block in the bar moves with the list's own timer (100 ms, ten pixels a step).
  auto blockLeft = [&] {
    for (const UiKit::DrawnCell& cell : List()->cells) {
      if (cell.row == 1 && cell.column == 2) {
        int left = -1;
        for (const UiKit::DrawOp& op : cell.ops) {
          if (op.kind == UiKit::DrawOp::kFill) {
            left = op.rect.left;  // the block is the last fill
          }
        }
        return left - cell.rect.left;
      }
    }
    return -1;
  };
  const int before = blockLeft();
  Tick();
  EXPECT_EQ(blockLeft() - before, 10);
  SendEvents({43});
  Tick();
  EXPECT_THAT(Names(), ElementsAre(L"/home/bob/a"));
}

// The bar's text is drawn twice, each time over one part of the bar only: in the window's colour over the
// filled part, in the text's colour over the rest, so that it stays readable over both.
TEST_F(StatusListTest, TheBarsTextIsInTheWindowColourOverTheFilledPartAndInTheTextColourOverTheRest) {
  StartLoggedIn();
  manager.SetTransfers({Transfer(5, 0, L"/home/bob/a", 1000, 400)});
  Tick();
  ASSERT_THAT(Names(), ElementsAre(L"/home/bob/a"));
  const UiKit::SystemColours colours;
  std::vector<UiKit::DrawOp> texts;
  UiKit::PixelRect bar;
  for (const UiKit::DrawnCell& cell : List()->cells) {
    if (cell.row != 0 || cell.column != 2) continue;
    for (const UiKit::DrawOp& op : cell.ops) {
      if (op.kind == UiKit::DrawOp::kText) texts.push_back(op);
    }
    // Inside the frame, which is inside the cell (2, 2, 1, 3).
    bar = {cell.rect.left + 3, cell.rect.top + 3, cell.rect.right - 2, cell.rect.bottom - 4};
  }
  const int filled = bar.left + bar.Width() * 40 / 100;
  ASSERT_EQ(texts.size(), 2u);
  for (const UiKit::DrawOp& text : texts) {
    EXPECT_EQ(text.text, L"Downloading 40%");
    EXPECT_EQ(text.rect, bar);
    EXPECT_EQ(text.align, UiKit::TextAlign::kCenter);
  }
  EXPECT_EQ(texts[0].colour, colours.window);
  EXPECT_EQ(texts[0].clip, (UiKit::PixelRect{bar.left, bar.top, filled, bar.bottom}));
  EXPECT_EQ(texts[1].colour, colours.windowText);
  EXPECT_EQ(texts[1].clip, (UiKit::PixelRect{filled, bar.top, bar.right, bar.bottom}));
}

TEST_F(StatusListTest, ACancelLinkCancelsOnlyWhenPressedAndReleasedOnTheSameLink) {
  StartLoggedIn();
  manager.SetTransfers({Transfer(5, 1, L"/home/bob/a", 10, 5), Transfer(6, 0, L"/home/bob/b", 10, 5)});
  form->PostShowStatus();
  Tick();
  ASSERT_EQ(List()->rowCount, 2);
  const auto link0 = LinkCentre(0);
  const auto link1 = LinkCentre(1);

  // Pressed on a link, moved away and released elsewhere; pressed on one link and released on another.
  Mouse(HVXUi::kLeftButtonDownMessage, link0);
  Mouse(CHVXStatusListCtrl::kMouseMoveMessage, {link0.first, link0.second + 40});
  Mouse(HVXUi::kLeftButtonUpMessage, {link0.first, link0.second + 40});
  Mouse(HVXUi::kLeftButtonDownMessage, link0);
  Mouse(HVXUi::kLeftButtonUpMessage, link1);
  // A release without a press.
  Mouse(HVXUi::kLeftButtonUpMessage, link1);
  Settle();
  EXPECT_TRUE(CallsNamed(L"CancelTransfer").empty());
  EXPECT_TRUE(List()->selectedRows.empty()) << "a press on a link selects nothing";

  Mouse(HVXUi::kLeftButtonDownMessage, link1);
  Mouse(HVXUi::kLeftButtonUpMessage, {link1.first + 2, link1.second});
  Settle();
  EXPECT_THAT(CallsNamed(L"CancelTransfer"), ElementsAre(FakeManager::Call{L"CancelTransfer", L"", 6}));

  // The presenter's click on a link, and a click beside it that only selects the row.
  ASSERT_TRUE(user.ClickCell(desktop, form->GetId(), HVXUi::CHVXMainForm::kStatusListId, 0, 3, LinkX(0)));
  ASSERT_TRUE(user.ClickCell(desktop, form->GetId(), HVXUi::CHVXMainForm::kStatusListId, 1, 3, 1));
  Settle();
  EXPECT_THAT(CallsNamed(L"CancelTransfer"),
              ElementsAre(FakeManager::Call{L"CancelTransfer", L"", 6}, FakeManager::Call{L"CancelTransfer", L"", 5}));
  EXPECT_THAT(List()->selectedRows, ElementsAre(1));
}

TEST_F(StatusListTest, AStatusRowsEmptyLinkPlaceCancelsNothing) {
  StartLoggedIn();
  // A transfer whose id equals the start code of "Sync started".
  manager.SetTransfers({Transfer(42, 1, L"/home/bob/a", 10, 5)});
  SendEvents({42});
  form->PostShowStatus();
  Tick();
  ASSERT_THAT(Names(), ElementsAre(L"/home/bob/a", L"Sync started"));
  const auto place = LinkCentre(1);
  Mouse(HVXUi::kLeftButtonDownMessage, place);
  Mouse(HVXUi::kLeftButtonUpMessage, place);
  ASSERT_TRUE(user.ClickCell(desktop, form->GetId(), HVXUi::CHVXMainForm::kStatusListId, 1, 3, LinkX(1)));
  // The form's own message for the status row, as a stale click would send it.
  form->Post({HVXUi::CHVXMainForm::kCancelRowMessage, 0, 1});
  Settle();
  EXPECT_TRUE(CallsNamed(L"CancelTransfer").empty());
}

}  // namespace
}  // namespace HVXUiTests
