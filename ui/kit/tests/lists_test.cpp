// Report lists: virtual rows asked for when shown, the painted page of an owner-drawn list, hit tests of
// points and of the presenter's cell clicks, header clicks and drags, tool tips by tool id.
#include <functional>
#include <set>

#include "ui/kit/ReportList.h"
#include "ui/kit/tests/KitFixture.h"

namespace UiKitTests {
namespace {

constexpr int kListId = 1020;

// The list's parent: answers the cells of a virtual list ("r<row>c<column>") and keeps what it heard.
class ListParent final : public UiKit::Dialog {
 public:
  ListParent() : UiKit::Dialog(L"Dialog") {}

  std::vector<std::pair<int, int>> asked;  // owning thread
  std::vector<UiKit::ListClick> clicks;
  std::vector<UiKit::ListColumnNotification> columns;

 protected:
  std::intptr_t WindowProc(const UiKit::Message& message) override {
    if (message.message != UiKit::kNotifyMessage) {
      return UiKit::Dialog::WindowProc(message);
    }
    auto& notification = *reinterpret_cast<UiKit::Notification*>(message.lParam);
    switch (notification.code) {
      case UiKit::kListGetDisplayInfo: {
        auto& info = static_cast<UiKit::ListDisplayInfo&>(notification);
        asked.emplace_back(info.row, info.column);
        info.text = L"r" + std::to_wstring(info.row) + L"c" + std::to_wstring(info.column);
        break;
      }
      case UiKit::kNotifyClick:
      case UiKit::kNotifyDoubleClick:
      case UiKit::kListHotTrack: clicks.push_back(static_cast<UiKit::ListClick&>(notification)); break;
      case UiKit::kListColumnClick:
      case UiKit::kHeaderItemChanged:
        columns.push_back(static_cast<UiKit::ListColumnNotification&>(notification));
        break;
      default: break;
    }
    return 0;
  }
};

class ListsTest : public KitTest {
 protected:
  // A shown parent with list L of `columns` widths, `height` pixels high (header included).
  template <class L = UiKit::ReportList>
  std::shared_ptr<L> MakeList(std::vector<int> columns, int height, unsigned style = 0, unsigned exStyle = 0) {
    parent = ui.Call([&] {
      auto made = desktop.Create<ListParent>(nullptr, 0);
      made->Show(true);
      return made;
    });
    return ui.Call([&] {
      auto list = desktop.Create<L>(parent, kListId);
      list->SetStyle(style);
      list->SetExStyle(exStyle);
      int width = 0;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        list->InsertColumn(static_cast<int>(i), UiKit::ListColumn{L"Column " + std::to_wstring(i), columns[i],
                                                                  UiKit::TextAlign::kLeft, UiKit::SortArrow::kNone});
        width += columns[i];
      }
      list->SetClientSize(width + 20, height);
      list->Show(true);
      return list;
    });
  }
  std::shared_ptr<const UiKit::WindowSnapshot> ShownList() {
    return user.ReadControl(desktop, parent->GetId(), kListId);
  }
  std::vector<std::pair<int, int>> TakeAsked() {
    return ui.Call([&] { return std::exchange(parent->asked, {}); });
  }

  UiKitTesting::TaskThread ui;
  std::shared_ptr<ListParent> parent;
};

TEST_F(ListsTest, AVirtualListOfAHundredThousandRowsIsAskedForTheVisibleRowsOnlyAlsoAtTheEnd) {
  // Ten whole rows and part of an eleventh below the header.
  const auto list = MakeList({120, 80, 60}, 24 + 10 * 20 + 7, UiKit::ListStyle::kOwnerData);
  ui.Call([&] { list->SetItemCount(100000); });
  Settle();

  std::vector<std::pair<int, int>> asked = TakeAsked();
  EXPECT_EQ(asked.size(), 11u * 3u);
  const std::set<std::pair<int, int>> distinct(asked.begin(), asked.end());
  EXPECT_EQ(distinct.size(), asked.size()) << "a cell asked twice";
  for (const auto& [row, column] : asked) {
    EXPECT_LT(row, 11);
  }
  auto shown = ShownList();
  EXPECT_EQ(shown->rowCount, 100000);
  EXPECT_EQ(shown->rowsPerPage, 10);
  ASSERT_EQ(shown->cells.size(), 33u);
  EXPECT_EQ(shown->cells[4].ops.back().text, L"r1c1");

  ASSERT_TRUE(user.Scroll(desktop, parent->GetId(), kListId, 99999));
  Settle();
  asked = TakeAsked();
  // The last page shows whole rows: the top stops where the last row is the page's last.
  EXPECT_EQ(asked.size(), 10u * 3u);
  for (const auto& [row, column] : asked) {
    EXPECT_GE(row, 99990);
    EXPECT_LT(row, 100000);
  }
  shown = ShownList();
  EXPECT_EQ(shown->topIndex, 99990);
  ASSERT_EQ(shown->cells.size(), 30u);
  EXPECT_EQ(shown->cells.back().row, 99999);
  EXPECT_EQ(shown->cells.back().rect, (UiKit::PixelRect{200, 24 + 9 * 20, 260, 24 + 10 * 20}));
}

// Draws as the transfer list does: a name, a progress fill and a "Cancel" link on every row.
class TransferList final : public UiKit::ReportList {
 protected:
  void DrawCell(UiKit::Surface& surface, const CellState& cell) override {
    const UiKit::SystemColours& colours = GetColours();
    const UiKit::Colour back =
        cell.selected ? (cell.listFocused ? colours.highlight : colours.buttonFace) : colours.window;
    surface.Fill(cell.rect, back);
    switch (cell.column) {
      case 0:
        surface.Text(cell.rect, GetItemText(cell.row, 0),
                     cell.selected ? colours.highlightText
                     : cell.hot    ? colours.hotLight
                                   : colours.windowText);
        break;
      case 1: surface.Progress(cell.rect, cell.row * 0.25, colours.highlight, colours.window); break;
      default: surface.Text(cell.rect, L"Cancel", colours.hotLight, UiKit::kNoColour, {false, false, true}); break;
    }
    if (cell.focusedRow && cell.column == 0) {
      surface.FocusRect(cell.rect);
    }
  }
};

TEST_F(ListsTest, OnePaintedPageOfAnOwnerDrawnListRecordsTheCellsOfASelectedAFocusedAndAHotRow) {
  const auto list = MakeList<TransferList>({150, 100, 60}, 24 + 5 * 30, UiKit::ListStyle::kOwnerDrawFixed,
                                           UiKit::ListStyle::kFullRowSelect);
  ui.Call([&] {
    list->SetRowHeight(30);
    for (int row = 0; row < 5; ++row) {
      list->InsertItem(row, L"file" + std::to_wstring(row));
    }
    list->SetFocus();
    list->SetSelected(1, true);
    list->SetFocusedRow(2);
  });
  ASSERT_TRUE(user.Hover(desktop, parent->GetId(), kListId, 3, 0, 10));
  Settle();

  const UiKit::SystemColours colours;
  const auto shown = ShownList();
  EXPECT_EQ(shown->hotRow, 3);
  EXPECT_EQ(shown->focusedRow, 2);
  EXPECT_EQ(shown->selectedRows, (std::vector<int>{1}));
  ASSERT_EQ(shown->cells.size(), 15u);
  for (const UiKit::DrawnCell& cell : shown->cells) {
    SCOPED_TRACE(testing::Message() << "row " << cell.row << " column " << cell.column);
    EXPECT_EQ(cell.rect.top, 24 + cell.row * 30);
    EXPECT_EQ(cell.rect.Height(), 30);
    ASSERT_GE(cell.ops.size(), 2u);
    EXPECT_EQ(cell.ops[0].kind, UiKit::DrawOp::kFill);
    EXPECT_EQ(cell.ops[0].colour, cell.row == 1 ? colours.highlight : colours.window) << "the selected row, full row";
    const UiKit::DrawOp& content = cell.ops[1];
    if (cell.column == 0) {
      EXPECT_EQ(content.text, L"file" + std::to_wstring(cell.row));
      const UiKit::Colour text = cell.row == 1   ? colours.highlightText
                                 : cell.row == 3 ? colours.hotLight
                                                 : colours.windowText;
      EXPECT_EQ(content.colour, text);
      EXPECT_EQ(cell.ops.size(), cell.row == 2 ? 3u : 2u) << "the focus frame belongs to the focused row";
    } else if (cell.column == 1) {
      EXPECT_EQ(content.kind, UiKit::DrawOp::kProgress);
      EXPECT_DOUBLE_EQ(content.fraction, std::min(1.0, cell.row * 0.25));
    } else {
      EXPECT_EQ(content.text, L"Cancel");
      EXPECT_TRUE(content.font.underline) << "a link is underlined";
      EXPECT_EQ(content.colour, colours.hotLight);
    }
  }
}

TEST_F(ListsTest, SelectedRowsOfAListWithoutTheFocusAreNotDrawnSelected) {
  const auto list = MakeList({100, 100}, 24 + 4 * 20);
  ui.Call([&] {
    for (int row = 0; row < 3; ++row) {
      list->InsertItem(row, L"row" + std::to_wstring(row));
    }
    list->SetSelected(0, true);
    list->SetSelected(2, true);
  });
  Settle();
  const UiKit::SystemColours colours;
  for (const UiKit::DrawnCell& cell : ShownList()->cells) {
    EXPECT_EQ(cell.ops[0].colour, colours.window) << "row " << cell.row;
  }
  // With the focus, the selected rows' first cells are (no full-row select).
  ui.Call([&] {
    list->SetFocus();
    list->Invalidate();
  });
  Settle();
  for (const UiKit::DrawnCell& cell : ShownList()->cells) {
    const bool selected = (cell.row == 0 || cell.row == 2) && cell.column == 0;
    EXPECT_EQ(cell.ops[0].colour, selected ? colours.highlight : colours.window)
        << "row " << cell.row << " column " << cell.column;
  }
}

TEST_F(ListsTest, SubItemHitTestsMapPointsToCellsIncludingGridLinesAndBelowTheLastRow) {
  const auto list = MakeList({100, 50, 80}, 200, 0, UiKit::ListStyle::kGridLines);
  ui.Call([&] {
    for (int row = 0; row < 5; ++row) {
      list->InsertItem(row, L"row");
    }
  });
  struct Case {
    int x;
    int y;
    UiKit::ListHit hit;
  };
  const Case cases[] = {
      {0, 24, {0, 0}},     // the first cell's corner
      {99, 43, {0, 0}},    // its last pixel
      {100, 24, {0, 1}},   // the line between two columns belongs to the right one
      {150, 44, {1, 2}},   // the line between two rows belongs to the lower one
      {229, 103, {3, 2}},  // the last column's last pixel
      {230, 30, {}},       // beyond the last column
      {10, 23, {}},        // in the header
      {10, 123, {4, 0}},   // the last row's last pixel
      {10, 124, {}},       // below the last row
      {10, 199, {}},      {-1, 30, {}},
  };
  ui.Call([&] {
    for (const Case& test : cases) {
      EXPECT_EQ(list->SubItemHitTest(test.x, test.y), test.hit) << test.x << "," << test.y;
    }
    EXPECT_EQ(list->GetSubItemRect(3, 1), (UiKit::PixelRect{100, 84, 150, 104}));
    EXPECT_EQ(list->GetItemRect(3), (UiKit::PixelRect{0, 84, 230, 104}));
    EXPECT_EQ(list->GetItemRect(5), std::nullopt);
    EXPECT_EQ(list->GetCountPerPage(), 8);
  });
}

TEST_F(ListsTest, AScrolledListHitsFromItsTopRowAndAPresentersClickIsDecidedByTheListsOwnHitTest) {
  const auto list = MakeList({100, 50, 80}, 24 + 8 * 20);
  ui.Call([&] {
    for (int row = 0; row < 100; ++row) {
      list->InsertItem(row, L"row");
    }
    list->SetTopIndex(10);
    EXPECT_EQ(list->SubItemHitTest(0, 24), (UiKit::ListHit{10, 0}));
    EXPECT_EQ(list->GetItemRect(9)->top, 4);
  });

  // x inside the cell as the presenter measured it; 60 pixels into a 50-pixel column is the next column.
  ASSERT_TRUE(user.ClickCell(desktop, parent->GetId(), kListId, 13, 1, 10));
  ASSERT_TRUE(user.ClickCell(desktop, parent->GetId(), kListId, 14, 1, 60));
  // A row the list does not have hits nothing, and nothing is told or selected.
  ASSERT_TRUE(user.ClickCell(desktop, parent->GetId(), kListId, 100, 0, 5));
  // Where the presenter knows y inside the cell, the point has it; beyond the cell it stays in the cell.
  ASSERT_TRUE(user.ClickCell(desktop, parent->GetId(), kListId, 12, 0, 5, 3));
  ASSERT_TRUE(user.ClickCell(desktop, parent->GetId(), kListId, 12, 0, 5, 50));
  Settle();
  auto clicks = ui.Call([&] { return parent->clicks; });
  ASSERT_EQ(clicks.size(), 4u);
  EXPECT_EQ(clicks[2].y, 24 + 2 * 20 + 3);
  EXPECT_EQ(clicks[3].y, 24 + 2 * 20 + 19);
  EXPECT_EQ(clicks[3].hit, (UiKit::ListHit{12, 0}));
  clicks.resize(2);
  ui.Call([&] {
    list->SetSelected(12, false);
    list->SetSelected(14, true);
    list->SetFocusedRow(14);
  });
  EXPECT_EQ(clicks[0].hit, (UiKit::ListHit{13, 1}));
  EXPECT_EQ(clicks[0].x, 110);
  EXPECT_EQ(clicks[0].y, 24 + 3 * 20 + 10);
  EXPECT_EQ(clicks[1].hit, (UiKit::ListHit{14, 2}));
  const auto shown = ShownList();
  EXPECT_EQ(shown->selectedRows, (std::vector<int>{14}));
  EXPECT_EQ(shown->focusedRow, 14);
  EXPECT_EQ(user.Read(desktop, parent->GetId())->focus, shown->id);
}

TEST_F(ListsTest, AHeaderDragBelowTheMinimumWidthStaysAtTheMinimumAndAClickIsTold) {
  const auto list = MakeList({100, 80}, 100);
  ui.Call([&] { list->SetMinimumColumnWidth(50); });

  ASSERT_TRUE(user.DragHeader(desktop, parent->GetId(), kListId, 1, 20));
  Settle();
  EXPECT_EQ(ShownList()->columns[1].width, 50);
  ASSERT_TRUE(user.DragHeader(desktop, parent->GetId(), kListId, 1, 70));
  ASSERT_TRUE(user.ClickHeader(desktop, parent->GetId(), kListId, 0));
  EXPECT_FALSE(user.ClickHeader(desktop, parent->GetId(), 4711, 0));
  Settle();
  EXPECT_EQ(ShownList()->columns[1].width, 70);
  const auto heard = ui.Call([&] { return parent->columns; });
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0].code, UiKit::kHeaderItemChanged);
  EXPECT_EQ(heard[0].width, 50);
  EXPECT_EQ(heard[2].code, UiKit::kListColumnClick);
  EXPECT_EQ(heard[2].column, 0);

  // The program's own width is not a drag, and the sort arrow shows in the header.
  ui.Call([&] {
    list->SetColumnWidth(0, 10);
    list->SetSortArrow(0, UiKit::SortArrow::kUp);
  });
  EXPECT_EQ(ShownList()->columns[0].width, 10);
  EXPECT_EQ(ShownList()->columns[0].arrow, UiKit::SortArrow::kUp);
}

// Tips by tool id: one tool per cell.
class TipList final : public UiKit::ReportList {
 protected:
  int ToolHitTest(int x, int y) const override {
    const UiKit::ListHit hit = SubItemHitTest(x, y);
    return hit.row < 0 ? -1 : hit.row * 1000 + hit.column + 1;
  }
  std::wstring GetToolTipText(int tool) override { return L"tip " + std::to_wstring(tool); }
};

TEST_F(ListsTest, TheMouseOnACellMakesItsRowHotAndShowsItsToolsTip) {
  const auto list = MakeList<TipList>({100, 100}, 24 + 4 * 20);
  ui.Call([&] {
    for (int row = 0; row < 3; ++row) {
      list->InsertItem(row, L"row");
    }
  });
  ASSERT_TRUE(user.Hover(desktop, parent->GetId(), kListId, 2, 1, 5));
  Settle();
  EXPECT_EQ(ShownList()->toolTip, L"tip 2002");
  EXPECT_EQ(ShownList()->hotRow, 2);
  ASSERT_TRUE(user.Hover(desktop, parent->GetId(), kListId, -1, 0, 0));
  Settle();
  EXPECT_EQ(ShownList()->toolTip, L"");
  EXPECT_EQ(ShownList()->hotRow, -1);
  const auto heard = ui.Call([&] { return parent->clicks; });
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].code, UiKit::kListHotTrack);
  EXPECT_EQ(heard[0].hit, (UiKit::ListHit{2, 1}));
  EXPECT_EQ(heard[1].hit, UiKit::ListHit{});
}

// A tip stayed after a click on its tool, over what the click opened (a question) and with the text from
// before the click. The click takes it away; the mouse resting on the same tool brings it back only after
// it was on another tool.
TEST_F(ListsTest, AClickTakesTheTipAwayUntilTheMouseIsOnAnotherTool) {
  const auto list = MakeList<TipList>({100, 100}, 24 + 4 * 20);
  ui.Call([&] {
    for (int row = 0; row < 3; ++row) {
      list->InsertItem(row, L"row");
    }
  });
  struct Step {
    const char* what;
    std::function<bool()> act;
    const wchar_t* tip;
  };
  const UiKit::WindowId window = parent->GetId();
  const Step steps[] = {
      {"rests on a cell", [&] { return user.Hover(desktop, window, kListId, 1, 0, 5); }, L"tip 1001"},
      {"clicks it", [&] { return user.ClickCell(desktop, window, kListId, 1, 0, 5); }, L""},
      {"moves inside it", [&] { return user.Hover(desktop, window, kListId, 1, 0, 30); }, L""},
      {"moves to another cell", [&] { return user.Hover(desktop, window, kListId, 1, 1, 5); }, L"tip 1002"},
      {"comes back", [&] { return user.Hover(desktop, window, kListId, 1, 0, 5); }, L"tip 1001"},
      {"double-clicks", [&] { return user.DoubleClickCell(desktop, window, kListId, 1, 0, 5); }, L""},
      {"leaves the rows", [&] { return user.Hover(desktop, window, kListId, -1, 0, 0); }, L""},
      {"comes back after leaving", [&] { return user.Hover(desktop, window, kListId, 1, 0, 5); }, L"tip 1001"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(step.act());
    Settle();
    EXPECT_EQ(ShownList()->toolTip, step.tip);
  }
}

}  // namespace
}  // namespace UiKitTests
