// The sortable owner-drawn list: the cell protocol with its parent, sorting by each kind with the arrow
// and direction, the sort dropped by a change of the row count, the hot cell and click messages, cell
// tips, and how cells are drawn.
#include <algorithm>
#include <random>

#include "manager/ui/ListSortKey.h"
#include "manager/ui/tests/ListFixture.h"

namespace ManagerUiTests {
namespace {

using ManagerUi::ColumnSortFlags::kAscending;
using ManagerUi::ColumnSortFlags::kDescending;
using ManagerUi::ColumnSortFlags::kSortable;
using Heard = RowsParent::Heard;

// The tests share one pattern: MakeFiles or MakeList builds the list, list calls go through
// ui.Call, and header clicks come from the simulated user. Results are read from what is shown
// (Shown, ShownList) or from the list's own getters. Display rows are what the person sees; data
// rows are the order given to SetRows, and a sort changes the mapping between them, not the data.
class SortableListTest : public ListTest {
 protected:
  // Name (text), size (clamped integer) and modified (date), all sortable, with four files.
  void MakeFiles() {
    // The header takes 24 pixels and each row 20, so there is room for ten rows and all four files
    // are on the page without scrolling.
    MakeList({{L"Name", 120}, {L"File Size", 80}, {L"Modified", 140}}, 24 + 10 * 20);
    ui.Call([&] {
      list->SetColumnSort(0, kSortable, ManagerUi::kSortTextNoCase);
      list->SetColumnSort(1, kSortable, ManagerUi::kSortClampedInteger);
      list->SetColumnSort(2, kSortable, ManagerUi::kSortDateTime);
    });
    // The values are chosen so that text order and sort order differ. As text "10" and "100" come
    // before "9", and "12/14/26 10:00:00" comes before "12/14/26 9:30:00". The last size is one
    // more than a signed 32-bit integer holds, and "unknown" is no date at all.
    SetRows({{L"b.txt", L"10", L"12/14/26 10:00:00"},
             {L"A.txt", L"9", L"12/15/26 9:00:00"},
             {L"c.txt", L"100", L"12/14/26 9:30:00"},
             {L"a.txt", L"2147483648", L"unknown"}});
  }
  // Reads the arrow from the painted state, not from the list's settings, so it shows what the
  // person sees. The column must exist, as the index is not checked.
  UiKit::SortArrow Arrow(int column) { return ShownList()->columns[static_cast<std::size_t>(column)].arrow; }
  // A failed assertion here ends just this helper and not the calling test, which goes on with its
  // own checks. Settling afterwards makes the result of the click readable at once.
  void ClickHeader(int column) {
    ASSERT_TRUE(user.ClickHeader(desktop, parent->GetId(), kListId, column));
    Settle();
  }
};

TEST_F(SortableListTest, TheParentFillsEachCellForItsDataRowAndTheRecordComesBackWithTheDisplayRow) {
  MakeFiles();
  ClickHeader(1);  // sizes ascending: rows 1, 0, 2, 3
  ui.Call([&] {
    list->SetFocus();
    // Selection goes by display row: row 0 is the smallest size, which is data row 1.
    list->SetSelected(0, true);
    // Earlier requests for cells are forgotten here, so that the list compared at the end holds
    // just the three requests made below.
    parent->askedDataRows.clear();
    // The callback runs inside GetCellInfo, after the list has put its defaults in the record, so
    // the expectations see those defaults before the parent changes anything.
    parent->decorate = [](ManagerUi::ListCellInfo& cell) {
      EXPECT_EQ(cell.image, -1);
      EXPECT_EQ(cell.textColour, ManagerUi::kDefaultColour);
      EXPECT_EQ(cell.selectedImageStyle, ManagerUi::kImageBlend50);
      EXPECT_TRUE(cell.imagePlainBack) << "no full-row select";
      // These two values differ from the defaults, so a record that kept them would fail the
      // checks in the next callback.
      cell.plain = 1;
      cell.image = 3;
    };
    // The record is checked before the next request, because that request resets it. Display row 0
    // maps to data row 1, hence the text "A.txt", while item still says 0.
    const ManagerUi::ListCellInfo& first = list->GetCellInfo(0, 0);
    EXPECT_EQ(first.item, 0);
    EXPECT_EQ(first.subItem, 0);
    EXPECT_EQ(first.text, L"A.txt");
    EXPECT_TRUE(first.selected);
    EXPECT_EQ(first.imageList, &list->GetImageList());
    // The next request resets what the parent set before.
    parent->decorate = [](ManagerUi::ListCellInfo& cell) {
      EXPECT_EQ(cell.plain, 0);
      EXPECT_EQ(cell.image, -1);
    };
    const ManagerUi::ListCellInfo& second = list->GetCellInfo(0, 1);
    EXPECT_FALSE(second.selected) << "only the first column is selected without full-row select";
    EXPECT_EQ(list->GetCellInfo(3, 2).item, 3);
    // The parent is asked by data row: display row 0 twice gives 1 and 1, and display row 3 gives
    // 3, as the largest size is also last in the data.
    EXPECT_EQ(parent->askedDataRows, (std::vector<int>{1, 1, 3}));
  });
}

TEST_F(SortableListTest, HeaderClicksSortAscendingThenDescendingAndTheArrowFollowsTheColumn) {
  MakeFiles();
  ClickHeader(1);
  EXPECT_EQ(Shown(1), (std::vector<std::wstring>{L"9", L"10", L"100", L"2147483648"})) << "9 before 10";
  EXPECT_EQ(Arrow(1), UiKit::SortArrow::kUp);
  // What the person sees is the sorted page.
  const auto shown = ShownList();
  ASSERT_GE(shown->cells.size(), 3u);
  // The last operation of a cell is its text, drawn after the background. Cell 0 is the first
  // row's name, so the whole row has moved with its size and not just the sorted column.
  EXPECT_EQ(shown->cells[0].ops.back().text, L"A.txt");

  ClickHeader(1);
  EXPECT_EQ(Shown(1), (std::vector<std::wstring>{L"2147483648", L"100", L"10", L"9"}));
  EXPECT_EQ(Arrow(1), UiKit::SortArrow::kDown);

  // A column that was not sorted before starts ascending, although the column sorted until now was
  // descending.
  ClickHeader(2);
  EXPECT_EQ(Shown(2),
            (std::vector<std::wstring>{L"12/14/26 9:30:00", L"12/14/26 10:00:00", L"12/15/26 9:00:00", L"unknown"}))
      << "by date and time, not by text; what is no date last";
  EXPECT_EQ(Arrow(1), UiKit::SortArrow::kNone);
  EXPECT_EQ(Arrow(2), UiKit::SortArrow::kUp);
  EXPECT_EQ(ui.Call([&] { return list->GetSortedColumn(); }), 2);

  ClickHeader(0);  // case-insensitive: "A.txt" and "a.txt" are equal and keep their data order
  EXPECT_EQ(Shown(0), (std::vector<std::wstring>{L"A.txt", L"a.txt", L"b.txt", L"c.txt"}));
}

TEST_F(SortableListTest, EqualClampedSizesAndOrdinalTextsSortByTheirOwnRules) {
  MakeList({{L"Size", 80}, {L"Name", 80}}, 200);
  ui.Call([&] {
    list->SetColumnSort(0, kAscending, ManagerUi::kSortClampedInteger);  // not sortable: no turning
    list->SetColumnSort(1, kSortable, ManagerUi::kSortText);
  });
  // The sizes 3000000000 and 99999999999 are both clamped to 2147483647, which is exactly the
  // third value, so the three compare equal. Compared unclamped, 2147483647 would come before
  // 3000000000.
  SetRows({{L"3000000000", L"b"}, {L"2147483647", L"B"}, {L"5", L"a"}, {L"99999999999", L"A"}});
  ui.Call([&] { EXPECT_TRUE(list->SortByColumn(0, true)); });
  EXPECT_EQ(Shown(0), (std::vector<std::wstring>{L"5", L"3000000000", L"2147483647", L"99999999999"}))
      << "beyond the 32-bit range all equal, in data order";
  // The second argument asks for the direction to be turned. On a sortable column this repeated
  // call would give descending order; here it returns true and sorts ascending again.
  ui.Call([&] { EXPECT_TRUE(list->SortByColumn(0, true)); });
  EXPECT_EQ(Shown(0)[0], L"5") << "a column without the sortable flag keeps its direction";
  ui.Call([&] { EXPECT_TRUE(list->SortByColumn(1, true)); });
  EXPECT_EQ(Shown(1), (std::vector<std::wstring>{L"A", L"B", L"a", L"b"})) << "ordinal: upper case first";
}

TEST_F(SortableListTest, SortSettingsAreIgnoredOutsideTheHeaderOrWithoutFlagsAndSuchColumnsDoNotSort) {
  MakeList({{L"Name", 80}, {L"Size", 80}}, 200);
  SetRows({{L"b"}, {L"a"}});
  ui.Call([&] {
    // The list has columns 0 and 1, so settings for column 5 are not stored and reading them back
    // gives nothing.
    list->SetColumnSort(5, kSortable, ManagerUi::kSortText);
    EXPECT_FALSE(list->GetColumnSort(5));
    // Settings with flags 0 are stored, unlike those for a missing column, but they do not let the
    // column sort.
    list->SetColumnSort(1, 0, ManagerUi::kSortText);
    EXPECT_EQ(list->GetColumnSort(1)->flags, 0);
    EXPECT_FALSE(list->SortByColumn(1, true)) << "flags 0";
    EXPECT_FALSE(list->SortByColumn(5, true)) << "no settings";
    // A refused sort leaves no trace: no column counts as sorted and display rows still equal data
    // rows.
    EXPECT_EQ(list->GetSortedColumn(), -1);
    EXPECT_EQ(list->MapDisplayRow(0), 0);
    // Without toggling, a sortable column without a direction sorts descending.
    list->SetColumnSort(0, kSortable, ManagerUi::kSortText);
    EXPECT_TRUE(list->SortByColumn(0, false));
    EXPECT_EQ(list->GetColumnSort(0)->flags, kSortable | kDescending);
  });
  EXPECT_EQ(Shown(0), (std::vector<std::wstring>{L"b", L"a"}));
}

TEST_F(SortableListTest, AReloadShowsDataOrderKeepsTheArrowAndTheNextClickContinuesTheDirection) {
  MakeFiles();
  ClickHeader(1);
  ClickHeader(1);  // descending
  // Descending by size puts 2147483648 first, which is data row 3. This proves that a sort is in
  // force before the reload drops it.
  ui.Call([&] { EXPECT_EQ(list->MapDisplayRow(0), 3); });
  // The one-row loading state: the sort is dropped.
  SetRows({{L"Loading..."}});
  ui.Call([&] { EXPECT_EQ(list->MapDisplayRow(0), 0); });
  EXPECT_EQ(Arrow(1), UiKit::SortArrow::kDown) << "the arrow stays";
  // The count goes from one to three. The rows are shown as given even though the column still has
  // its descending arrow.
  SetRows({{L"x", L"1"}, {L"y", L"30"}, {L"z", L"200"}});
  EXPECT_EQ(Shown(1), (std::vector<std::wstring>{L"1", L"30", L"200"})) << "new rows in data order";
  // The kept direction is descending, so this click turns it to ascending instead of starting
  // afresh.
  ClickHeader(1);
  EXPECT_EQ(Arrow(1), UiKit::SortArrow::kUp);
  EXPECT_EQ(Shown(1), (std::vector<std::wstring>{L"1", L"30", L"200"}));
  ClickHeader(1);
  // Ascending order equals the data order of these rows, so it is this descending result that
  // shows the new rows are really sorted.
  EXPECT_EQ(Shown(1), (std::vector<std::wstring>{L"200", L"30", L"1"}));
  // A change of count drops the sort even when the new count is larger.
  SetRows({{L"x", L"1"}, {L"y", L"30"}, {L"z", L"200"}, {L"w", L"5"}});
  // Before this reload display row 0 was data row 2, the size 200. Going from three rows to four
  // puts it back to data row 0.
  ui.Call([&] { EXPECT_EQ(list->MapDisplayRow(0), 0); });
}

TEST_F(SortableListTest, AHundredThousandRowsWithAThirdOfTheDatesUnparsableSortInOrder) {
  MakeList({{L"Modified", 140}}, 200);
  ui.Call([&] { list->SetColumnSort(0, kSortable, ManagerUi::kSortDateTime); });
  // The fixed seed gives the same rows on each run, so a failure can be repeated.
  std::mt19937 random(95);
  std::vector<std::vector<std::wstring>> rows;
  for (int i = 0; i < 100000; ++i) {
    // Every third row is no date, beginning with row 0. Odd ones are plain "n/a"; even ones look
    // like a December date but have the hour 25, so they must be refused for their range and not
    // for their shape.
    if (i % 3 == 0) {
      rows.push_back({i % 2 ? L"n/a" : L"12/" + std::to_wstring(i % 28 + 1) + L"/26 25:00:00"});
      continue;
    }
    const unsigned day = random() % 28 + 1;
    const unsigned hour = random() % 24;
    const unsigned minute = random() % 60;
    wchar_t text[40];
    // The hour has no leading zero, so text order would put 9:00 after 10:00 on the same day. The
    // longest text, such as "11/28/26 23:59:59", has 17 characters and fits the buffer with its
    // terminator.
    std::swprintf(text, 40, L"11/%02u/26 %u:%02u:%02u", day, hour, minute, static_cast<unsigned>(random() % 60));
    rows.push_back({text});
  }
  SetRows(std::move(rows));
  // The order of the two values matters: the first click on the column sorts ascending and the
  // second turns it.
  for (const bool ascending : {true, false}) {
    SCOPED_TRACE(ascending ? "ascending" : "descending");
    ClickHeader(0);
    const std::vector<std::wstring> shown = Shown(0);
    ASSERT_EQ(shown.size(), 100000u);
    std::vector<std::optional<ManagerUi::ListDateTime>> dates;
    for (const std::wstring& text : shown) {
      dates.push_back(ManagerUi::ParseListDateTime(text));
    }
    // In descending order the texts that are no dates come first. Reversed, the result must meet
    // the same conditions as the ascending one, so a single set of checks serves both.
    if (!ascending) {
      std::reverse(dates.begin(), dates.end());
    }
    const auto firstUnparsable = std::find(dates.begin(), dates.end(), std::nullopt);
    // Rows 0, 3, 6 up to 99999 are no dates: 99999 / 3 = 33333, and one more for row 0.
    EXPECT_EQ(dates.end() - firstUnparsable, 33334) << "every text that is no date after the dates";
    EXPECT_TRUE(std::all_of(firstUnparsable, dates.end(), [](const auto& date) { return !date; }));
    // Up to this point each entry holds a date, so the comparison is between dates. Equal dates
    // may stand next to each other.
    EXPECT_TRUE(std::is_sorted(dates.begin(), firstUnparsable));
  }
}

TEST_F(SortableListTest, TheHotCellIsToldOnEnteringAndLeavingAndClicksAreToldAsPressClickRelease) {
  // There is room for five rows but three are filled, which leaves places 3 and 4 below the last
  // row for the clicks that must send nothing.
  MakeList({{L"Name", 100}, {L"Size", 60}}, 24 + 5 * 20);
  SetRows({{L"a", L"1"}, {L"b", L"2"}, {L"c", L"3"}});
  const UiKit::WindowId window = parent->GetId();
  ASSERT_TRUE(user.Hover(desktop, window, kListId, 1, 0, 5));
  ASSERT_TRUE(user.Hover(desktop, window, kListId, 1, 0, 50));  // the same cell: nothing
  // A move to another column of the same row also changes the hot cell: the old cell is told as
  // left before the new one is told as hot.
  ASSERT_TRUE(user.Hover(desktop, window, kListId, 1, 1, 5));
  ASSERT_TRUE(user.Hover(desktop, window, kListId, -1, 0, 0));  // left the rows
  Settle();
  using namespace ManagerUi;
  EXPECT_EQ(TakeHeard(), (std::vector<Heard>{{kListHotCellMessage, {1, 0, false, false}},
                                             {kListHotCellLeftMessage, {1, 0, false, false}},
                                             {kListHotCellMessage, {1, 1, false, false}},
                                             {kListHotCellLeftMessage, {1, 1, false, false}}}));

  ASSERT_TRUE(user.ClickCell(desktop, window, kListId, 2, 1, 10));
  // The double click is expected to send just its own message, without the press, click and
  // release that a single click sends.
  ASSERT_TRUE(user.DoubleClickCell(desktop, window, kListId, 0, 0, 10));
  // Below the last row and beyond the last column: nothing is sent.
  ASSERT_TRUE(user.ClickCell(desktop, window, kListId, 3, 0, 10));
  ASSERT_TRUE(user.DoubleClickCell(desktop, window, kListId, 4, 0, 10));
  // Column 1 is 60 pixels wide, so an offset of 70 from its left edge lies beyond the last column.
  ASSERT_TRUE(user.ClickCell(desktop, window, kListId, 0, 1, 70));
  Settle();
  EXPECT_EQ(TakeHeard(), (std::vector<Heard>{{kListButtonDownMessage, {2, 1, false, false}},
                                             {kListClickMessage, {2, 1, false, false}},
                                             {kListButtonUpMessage, {2, 1, false, false}},
                                             {kListDoubleClickMessage, {0, 0, false, false}}}));
  // Neither the double click on row 0 nor the clicks outside the cells changes the selection made
  // by the click on row 2.
  EXPECT_EQ(ShownList()->selectedRows, (std::vector<int>{2})) << "the list's own handling still selects";
}

TEST_F(SortableListTest, AHitOnTheCellsImageSaysSo) {
  MakeList({{L"Name", 100}}, 24 + 5 * 20);
  SetRows({{L"a"}, {L"b"}});
  ui.Call([&] {
    // The record's image is an index into these ids, so image 1 is the one with id 502.
    list->SetImageList({16, 16, {501, 502}});
    parent->decorate = [](ManagerUi::ListCellInfo& cell) { cell.image = cell.item == 0 ? 1 : -1; };
    // The image lies one pixel in from the cell's left, 16 wide.
    EXPECT_EQ(list->HitTestCell(0, 30), (ManagerUi::ListCellHit{0, 0, false, false}));
    EXPECT_EQ(list->HitTestCell(1, 30), (ManagerUi::ListCellHit{0, 0, true, false}));
    EXPECT_EQ(list->HitTestCell(16, 30), (ManagerUi::ListCellHit{0, 0, true, false}));
    EXPECT_EQ(list->HitTestCell(17, 30), (ManagerUi::ListCellHit{0, 0, false, false}));
    EXPECT_EQ(list->HitTestCell(5, 50), (ManagerUi::ListCellHit{1, 0, false, false})) << "row 1 has no image";
    EXPECT_EQ(list->HitTestCell(5, 70), std::nullopt);
  });
}

TEST_F(SortableListTest, ACellsTipIsItsParentsToolTipTextCutTo80Characters) {
  MakeList({{L"Name", 100}, {L"Size", 60}}, 24 + 5 * 20);
  SetRows({{L"a", std::wstring(100, L'x')}, {L"", L"2"}});
  ui.Call([&] { list->SetColumnSort(0, kSortable, ManagerUi::kSortText); });
  ASSERT_TRUE(user.Hover(desktop, parent->GetId(), kListId, 0, 0, 5));
  Settle();
  EXPECT_EQ(ShownList()->toolTip, L"tip a");
  ASSERT_TRUE(user.Hover(desktop, parent->GetId(), kListId, 0, 1, 5));
  Settle();
  // The parent's tip is "tip " and the cell's text, here 4 + 100 characters. The cut at 80 leaves
  // 76 of the letters.
  EXPECT_EQ(ShownList()->toolTip, L"tip " + std::wstring(76, L'x'));
  ASSERT_TRUE(user.Hover(desktop, parent->GetId(), kListId, 1, 0, 5));
  Settle();
  EXPECT_EQ(ShownList()->toolTip, L"") << "an empty tip shows none";
  // After a sort, the tip is that of the row shown there.
  ui.Call([&] { list->SortByColumn(0, true); });
  // The pointer was already in row 1, column 0 before the sort, so it passes through another cell
  // first and then enters that one anew. The empty text sorts before "a", which brings "a" to
  // display row 1.
  ASSERT_TRUE(user.Hover(desktop, parent->GetId(), kListId, 0, 1, 5));
  ASSERT_TRUE(user.Hover(desktop, parent->GetId(), kListId, 1, 0, 5));
  Settle();
  EXPECT_EQ(ShownList()->toolTip, L"tip a");
}

TEST_F(SortableListTest, LinkTextsGetTheFirstDecoratedFontMadeAndColumnsStayAtTheirMinimumWidth) {
  MakeList({{L"Name", 100}, {L"Size", 60}}, 100);
  ui.Call([&] {
    const UiKit::FontStyle bold{true, false, false};
    EXPECT_EQ(list->GetDecoratedFont(bold, true, false), (UiKit::FontStyle{true, false, true}));
    // This call asks for another style and the other flag, yet gets the font of the first call.
    // The order of the two calls is therefore part of the test.
    EXPECT_EQ(list->GetDecoratedFont({}, false, true), (UiKit::FontStyle{true, false, true}))
        << "later calls get the font made first";
  });
  ASSERT_TRUE(user.DragHeader(desktop, parent->GetId(), kListId, 1, 10));
  Settle();
  EXPECT_EQ(ShownList()->columns[1].width, ManagerUi::CHVXListCtrl::kMinimumColumnWidth);
}

// Drawing: one cell per case, with the record's colours and the list's state.
struct DrawCase {
  const char* name;
  bool fullRow;
  bool focused;
  bool selected;
  bool hot;
  // Null leaves the record as the list and the fixture's parent fill it.
  std::function<void(ManagerUi::ListCellInfo&)> decorate;
  // The operations are compared in order, since a background painted after its letters would hide
  // them.
  std::vector<UiKit::DrawOp> ops;  // of cell (row 0, column 0)
};

TEST_F(SortableListTest, CellsAreDrawnWithTheColoursOfTheirStateAndTheRecord) {
  const UiKit::SystemColours system;
  const UiKit::PixelRect cell{0, 24, 100, 44};
  // Text begins two pixels in from the cell's left. With an image that ends at 17 it begins at 19,
  // by the same two pixels.
  const UiKit::PixelRect text{2, 24, 100, 44};
  using UiKit::DrawOp;
  auto fill = [](UiKit::PixelRect rect, UiKit::Colour colour) {
    DrawOp op;
    op.kind = DrawOp::kFill;
    op.rect = rect;
    op.colour = colour;
    return op;
  };
  auto letters = [](UiKit::PixelRect rect, std::wstring t, UiKit::Colour colour, UiKit::Colour back) {
    DrawOp op;
    op.kind = DrawOp::kText;
    op.rect = rect;
    op.text = std::move(t);
    op.colour = colour;
    op.back = back;
    return op;
  };
  // Leaving out the blend colour expects the image to be drawn as it is.
  auto image = [](UiKit::PixelRect rect, int id, UiKit::Colour blend = UiKit::kNoColour) {
    DrawOp op;
    op.kind = DrawOp::kImage;
    op.rect = rect;
    op.image = id;
    op.colour = blend;
    return op;
  };
  const DrawCase cases[] = {
      {"plain row",
       false,
       true,
       false,
       false,
       nullptr,
       {fill(text, system.window), letters(text, L"Tom & Jerry", system.windowText, system.window)}},
      {"selected with focus, full row",
       true,
       true,
       true,
       false,
       nullptr,
       {fill(text, system.highlight), letters(text, L"Tom & Jerry", system.highlightText, system.highlight)}},
      {"selected with focus, first column only: the letters' background is the selection",
       false,
       true,
       true,
       false,
       nullptr,
       {fill(text, system.window), letters(text, L"Tom & Jerry", system.highlightText, system.highlight)}},
      {"selected without focus: drawn as not selected",
       true,
       false,
       true,
       false,
       nullptr,
       {fill(text, system.window), letters(text, L"Tom & Jerry", system.windowText, system.window)}},
      {"hot row",
       true,
       true,
       false,
       true,
       nullptr,
       {fill(text, system.window), letters(text, L"Tom & Jerry", system.hotLight, system.window)}},
      {"the record's colours",
       true,
       true,
       false,
       true,
       [](ManagerUi::ListCellInfo& c) {
         // The row is hot, so the hot text colour replaces the system's. The background colour
         // shows up twice, in the fill and behind the letters.
         c.hotTextColour = 0x112233;
         c.backColour = 0x445566;
       },
       {fill(text, 0x445566), letters(text, L"Tom & Jerry", 0x112233, 0x445566)}},
      {"selected and plain",
       true,
       true,
       true,
       false,
       [](ManagerUi::ListCellInfo& c) {
         // Plain outweighs the selection: the row is selected and the list has the focus, yet the
         // record's normal text colour and the window's background are used.
         c.plain = 1;
         c.textColour = 0x010203;
       },
       {fill(text, system.window), letters(text, L"Tom & Jerry", 0x010203, system.window)}},
      {"selected, the record's selection colours",
       true,
       true,
       true,
       false,
       [](ManagerUi::ListCellInfo& c) {
         c.selectedTextColour = 0x0000FF;
         c.selectedBackFocused = 0x00FF00;
       },
       {fill(text, 0x00FF00), letters(text, L"Tom & Jerry", 0x0000FF, 0x00FF00)}},
      {"a background of -1 is not painted and the letters are transparent",
       true,
       true,
       false,
       false,
       [](ManagerUi::ListCellInfo& c) { c.backColour = UiKit::kNoColour; },
       {letters(text, L"Tom & Jerry", system.windowText, UiKit::kNoColour)}},
      {"an empty text only fills, from the cell's left",
       true,
       true,
       false,
       false,
       [](ManagerUi::ListCellInfo& c) { c.text.clear(); },
       {fill(cell, system.window)}},
      {"an image behind the selection with full-row select, blended with it, then the text after it",
       true,
       true,
       true,
       false,
       [](ManagerUi::ListCellInfo& c) { c.image = 0; },
       {fill({1, 26, 17, 42}, system.highlight), image({1, 26, 17, 42}, 700, system.highlight),
        fill({19, 24, 100, 44}, system.highlight),
        letters({19, 24, 100, 44}, L"Tom & Jerry", system.highlightText, system.highlight)}},
      {"a selected image on its plain back, blended with the selection's colour",
       false,
       true,
       true,
       false,
       [](ManagerUi::ListCellInfo& c) {
         // Without full-row select the back of the image and the fill behind the text stay in the
         // window's colour. The record's selection colour appears just as the blend of the image
         // and behind the letters.
         c.image = 0;
         c.selectedBackFocused = 0x00FF00;
       },
       {fill({1, 26, 17, 42}, system.window), image({1, 26, 17, 42}, 700, 0x00FF00),
        fill({19, 24, 100, 44}, system.window),
        letters({19, 24, 100, 44}, L"Tom & Jerry", system.highlightText, 0x00FF00)}},
      {"a selected image whose style is to be drawn as it is",
       true,
       true,
       true,
       false,
       [](ManagerUi::ListCellInfo& c) {
         c.image = 0;
         // Style 0 replaces the default half blend. The selection still fills behind the image and
         // the text; the image itself gets no colour.
         c.selectedImageStyle = 0;
       },
       {fill({1, 26, 17, 42}, system.highlight), image({1, 26, 17, 42}, 700), fill({19, 24, 100, 44}, system.highlight),
        letters({19, 24, 100, 44}, L"Tom & Jerry", system.highlightText, system.highlight)}},
      {"a selected image with no selection colour to blend with",
       true,
       true,
       true,
       false,
       [](ManagerUi::ListCellInfo& c) {
         c.image = 0;
         // Without a selection colour there is neither a fill nor a blend. The text is cleared as
         // well, so the image is the one operation left.
         c.selectedBackFocused = UiKit::kNoColour;
         c.text.clear();
       },
       {image({1, 26, 17, 42}, 700)}},
      {"a plain selected image is drawn as it is",
       true,
       true,
       true,
       false,
       [](ManagerUi::ListCellInfo& c) {
         c.image = 0;
         c.plain = 1;
         // With no text the remaining fill starts at 17, directly at the image's right edge, and
         // not at 19 where text would begin.
         c.text.clear();
       },
       {fill({1, 26, 17, 42}, system.window), image({1, 26, 17, 42}, 700), fill({17, 24, 100, 44}, system.window)}},
      {"an unselected image is drawn as it is",
       true,
       true,
       false,
       false,
       [](ManagerUi::ListCellInfo& c) {
         c.image = 0;
         c.text.clear();
       },
       {fill({1, 26, 17, 42}, system.window), image({1, 26, 17, 42}, 700), fill({17, 24, 100, 44}, system.window)}},
      {"a centred image behind the selection when its back is not plain",
       true,
       true,
       true,
       false,
       [](ManagerUi::ListCellInfo& c) {
         c.image = 0;
         // The free width is 100 - 16 = 84, half of it is 42, and the one pixel inset makes the
         // left edge 43. The right edge is 43 + 16 = 59, where the remaining fill begins.
         // Vertically the 16 pixel image has two pixels above and below in the 20 pixel row.
         c.centreImage = true;
         c.imagePlainBack = false;
         c.text.clear();
       },
       {fill({43, 26, 59, 42}, system.highlight), image({43, 26, 59, 42}, 700, system.highlight),
        fill({59, 24, 100, 44}, system.highlight)}},
      {"an image the list does not know is not drawn",
       false,
       true,
       false,
       false,
       [](ManagerUi::ListCellInfo& c) { c.image = 5; },
       {fill(text, system.window), letters(text, L"Tom & Jerry", system.windowText, system.window)}},
  };
  MakeList({{L"Name", 100}, {L"Size", 60}}, 24 + 3 * 20);
  // The ampersand is expected unchanged in the drawn text, not taken as the mark of a shortcut
  // key.
  SetRows({{L"Tom & Jerry", L"1"}, {L"b", L"2"}});
  // All cases use the same list, so each one sets the style, selection, focus, callback and
  // pointer again. A setting left out here would carry over from the case before.
  for (const DrawCase& test : cases) {
    SCOPED_TRACE(test.name);
    ui.Call([&] {
      list->SetExStyle(test.fullRow ? UiKit::ListStyle::kFullRowSelect : 0);
      list->SetImageList({16, 16, {700}});
      list->SetSelected(0, test.selected);
      if (test.focused) {
        list->SetFocus();
      } else {
        // Giving the focus to the parent takes it from the list while the row stays selected.
        parent->SetFocus();
      }
      parent->decorate = test.decorate;
      // The list cannot know that the callback has been replaced, so it has to be told to paint
      // again.
      list->Invalidate();
    });
    // The pointer rests in column 1 although cell (0, 0) is compared: with full-row select, heat
    // in one column colours the whole row. For the other cases it rests on row 1, which keeps row
    // 0 from being hot.
    ASSERT_TRUE(user.Hover(desktop, parent->GetId(), kListId, test.hot ? 0 : 1, 1, 5));
    Settle();
    const auto shown = ShownList();
    ASSERT_FALSE(shown->cells.empty());
    EXPECT_EQ(shown->cells[0].ops, test.ops);
  }
}

TEST_F(SortableListTest, TextsAreAlignedAsTheirColumnsHeader) {
  MakeList({{L"Name", 100}}, 24 + 3 * 20);
  ui.Call([&] {
    // The second column is inserted by hand because it needs an alignment of its own, while the
    // first keeps the one MakeList gives it.
    list->InsertColumn(1, UiKit::ListColumn{L"Size", 60, UiKit::TextAlign::kRight, UiKit::SortArrow::kNone});
  });
  SetRows({{L"a", L"1 KB"}});
  Settle();
  const auto shown = ShownList();
  // One row of two columns gives two cells; the empty places below it are not painted as cells.
  ASSERT_EQ(shown->cells.size(), 2u);
  EXPECT_EQ(shown->cells[1].ops.back().align, UiKit::TextAlign::kRight);
  EXPECT_EQ(shown->cells[0].ops.back().align, UiKit::TextAlign::kLeft);
}

}  // namespace
}  // namespace ManagerUiTests
