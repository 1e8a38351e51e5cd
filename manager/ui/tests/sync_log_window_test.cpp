// The Synchronization Log window: reading the log's lines back, the rows of a record, the level and source
// filters, the incremental refresh on the poll timer (following the end, a trimmed head, a log cleared or
// changed elsewhere), Find, Copy Log and Clear log. The log is scripted, line for line, except in the test
// that reads what the manager's own log wrote.
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/LogText.h"
#include "common/Text.h"
#include "ipc/Edition.h"
#include "ipc/PipeClient.h"
#include "manager/core/HVXSyncLog.h"
#include "manager/core/LogManager.h"
#include "manager/core/testing/FakeManager.h"
#include "manager/ui/MainThread.h"
#include "manager/ui/SystemReport.h"
#include "manager/ui/ViewSyncLogDlg.h"
#include "manager/ui/tests/MainFormFixture.h"
#include "manager/ui/tests/ManagerDesktop.h"
#include "testing/support/Eventually.h"
#include "testing/support/HostileText.h"
#include "testing/support/TempFolder.h"
#include "ui/kit/Desktop.h"
#include "ui/testing/TaskThread.h"
#include "ui/testing/TestDesktop.h"
#include "usertext/ExceptionText.h"

namespace SyncLogWindowTests {
namespace {

using namespace std::chrono_literals;
using HVXUi::CHVXViewSyncLogDlg;
using HVXUi::ParseSyncLogLine;
using HVXUi::SyncLogRecord;
using HVXUiTesting::FakeManager;
using Row = CHVXViewSyncLogDlg::Row;

// Upper limit for one wait in Settle. The wait's result is asserted there, so a window that does
// not become idle fails the test instead of hanging it.
constexpr std::chrono::milliseconds kWait = 20s;

// A log whose in-memory lines the test sets: each set marks the log changed.
class ScriptedLog final : public LogManager {
 public:
  ScriptedLog() : LogManager(L"") {}

  // Replaces the whole log at once, as a trim, a clear or an edit from elsewhere would look to the
  // window. The lines and the flag change under one lock, so a reader on the window's thread that
  // sees the flag also finds the new lines.
  void SetLines(std::vector<std::wstring> lines) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lines = std::move(lines);
    m_changedFlag = true;
  }
  // Grows the log at its end and leaves the older lines as they are, the plain case of a log being
  // written to.
  void AddLines(const std::vector<std::wstring>& lines) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lines.insert(m_lines.end(), lines.begin(), lines.end());
    m_changedFlag = true;
  }
  // Returns a copy made under the lock, so a test may look at it while the window's thread goes on
  // using the log.
  std::vector<std::wstring> Lines() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
  }
  // Clear throws this from now on.
  void FailClear(std::function<void()> thrower) {
    // An empty function turns the failure off again, because Clear tests the function before
    // calling it.
    std::lock_guard<std::mutex> lock(m_lock);
    m_failClear = std::move(thrower);
  }

  // Each line gets its CR LF, the last one too, because SplitSyncLogLines drops a tail without
  // one. The lines {a, b} come out as "a\r\nb\r\n".
  void GetText(std::wstring& text) override {
    std::lock_guard<std::mutex> lock(m_lock);
    text.clear();
    for (const std::wstring& line : m_lines) text += line + L"\r\n";
  }
  // Asking resets the flag, so a change is reported once, to whoever asks first. A test that calls
  // this itself takes the change away from the window's next tick.
  bool HasChanged() override {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::exchange(m_changedFlag, false);
  }
  // Does not set the changed flag, so a cleared log by itself gives the next tick nothing to read.
  void Clear() override {
    std::lock_guard<std::mutex> lock(m_lock);
    // Runs before the lines are erased: when it throws, the log still holds its lines, and the
    // guard releases the lock as the exception leaves.
    if (m_failClear) m_failClear();
    m_lines.clear();
  }

 protected:
  // The hooks for writing do nothing, so events given to this log add no lines; its content comes
  // from SetLines and AddLines alone.
  void Enqueue(LogQueueRecord) override {}
  void Open() override {}
  void WritePending() override {}

 private:
  // Mutable because Lines is const and still has to lock.
  mutable std::mutex m_lock;
  std::vector<std::wstring> m_lines;
  bool m_changedFlag = false;
  std::function<void()> m_failClear;
};

// Builds a record's first line without its CR LF, which GetText adds. Line(L"a") gives
// "[2026-12-15 10:00:00] [ERROR] [Mirror] [/home/ann/Projects] a". The default level is ERROR, so
// such a record passes the filter the window opens with.
std::wstring Line(const std::wstring& text, const std::wstring& level = L"ERROR",
                  const std::wstring& info = L"/home/ann/Projects", const std::wstring& issuer = L"Mirror",
                  const std::wstring& time = L"2026-12-15 10:00:00") {
  return L"[" + time + L"] [" + level + L"] [" + issuer + L"] [" + info + L"] " + text;
}

TEST(SyncLogLineTest, ARecordLineHasFourFieldsAndA19CharacterTime) {
  const std::optional<SyncLogRecord> record =
      ParseSyncLogLine(L"[2026-12-15 10:00:00] [WARNING] [Mirror] [/home/ann/Projects] Sync started");
  ASSERT_TRUE(record);
  // The members are level, time, issuer, information and text lines. The levels count ERROR 0,
  // WARNING 1, INFORMATION 2 and DEBUG 3; the order of the fields in the line is different, with
  // the level after the time.
  EXPECT_EQ(*record, (SyncLogRecord{1, L"2026-12-15 10:00:00", L"Mirror", L"/home/ann/Projects", {L"Sync started"}}));

  struct Case {
    const char* name;
    std::wstring line;
    std::optional<SyncLogRecord> record;
  };
  // No value means that the line does not start a record. The leading blank decides for a
  // continuation line, so a second line of some event's text that imitates a header cannot become
  // a record of its own. The time "2026-12-15 10:00:00" has 10 + 1 + 8 = 19 characters, and the
  // cases with 18 and 20 hold the length from both sides.
  const Case cases[] = {
      {"a continuation line", L" the second line of a record", std::nullopt},
      {"a continuation line that looks like a record", L" [2026-12-15 10:00:00] [ERROR] [Mirror] [/a] forged",
       std::nullopt},
      {"an 18-character first field", L"[2026-12-15 10:00:0] [ERROR] [Mirror] [/a] text", std::nullopt},
      {"a 20-character first field", L"[2026-12-15 10:00:000] [ERROR] [Mirror] [/a] text", std::nullopt},
      {"three fields", L"[2026-12-15 10:00:00] [ERROR] [Mirror] text", std::nullopt},
      {"a fourth field without its blank", L"[2026-12-15 10:00:00] [ERROR] [Mirror] [/a]", std::nullopt},
      {"an empty line", L"", std::nullopt},
      {"empty fields and text", L"[2026-12-15 10:00:00] [] [] [] ",
       SyncLogRecord{0, L"2026-12-15 10:00:00", L"", L"", {L""}}},
      {"brackets in the text stay text", L"[2026-12-15 10:00:00] [DEBUG] [Pipe] [7] got [x] ] y",
       SyncLogRecord{3, L"2026-12-15 10:00:00", L"Pipe", L"7", {L"got [x] ] y"}}},
      {"an unknown level reads as an error", L"[2026-12-15 10:00:00] [Warning] [M] [i] t",
       SyncLogRecord{0, L"2026-12-15 10:00:00", L"M", L"i", {L"t"}}},
      {"information", L"[2026-12-15 10:00:00] [INFORMATION] [M] [i] t",
       SyncLogRecord{2, L"2026-12-15 10:00:00", L"M", L"i", {L"t"}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Compares the optionals themselves, so a case that expects no record fails as soon as the
    // parser returns one, whatever it holds.
    EXPECT_EQ(ParseSyncLogLine(test.line), test.record);
  }
}

TEST(SyncLogLineTest, LinesEndWithCrLfAndAnUnendedTailIsNotALine) {
  using HVXUi::SplitSyncLogLines;
  // "c" has no CR LF yet and is left out: it may be the first half of a line still being written.
  // The blank before "b" stays, since it marks a continuation line.
  EXPECT_EQ(SplitSyncLogLines(L"a\r\n b\r\nc"), (std::vector<std::wstring>{L"a", L" b"}));
  // A lone LF does not end a line, and two CR LF in a row give an empty line between them.
  EXPECT_EQ(SplitSyncLogLines(L"a\nb\r\n\r\n"), (std::vector<std::wstring>{L"a\nb", L""}));
  EXPECT_EQ(SplitSyncLogLines(L""), (std::vector<std::wstring>{}));
}

// The window lives on the thread of the member ui, so its rows, selection and life are handled
// inside ui.Call, while the test's own thread plays the person through user. A test fills the log,
// calls Open, changes the log, calls Poll and then compares what the window holds.
class SyncLogWindowTest : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  // The scripted log is in place before a window exists, so the first read already finds it. Tests
  // that need the manager's own log put it back with SetLog(nullptr) before they open the window.
  SyncLogWindowTest() { manager.SetLog(log); }
  // The body runs before the members are destroyed, so the window's thread is still there to
  // destroy it. A test that never opened a window, or reset the pointer, leaves nothing to do.
  ~SyncLogWindowTest() override {
    if (window) ui.Call([&] { window->Destroy(); });
  }

  // Creates and shows the window in one call on its own thread, then waits, so the log's first
  // read is over when Open returns. Without a report builder, Copy Log gives the log's text as it
  // is.
  void Open(CHVXViewSyncLogDlg::ReportBuilder report = {}) {
    window = ui.Call([&] {
      auto made = desktop.Create<CHVXViewSyncLogDlg>(nullptr, 0, manager, report);
      made->ShowLog();
      return made;
    });
    Settle();
  }
  // A failed ASSERT in a helper leaves only the helper: the test is marked failed but runs on with
  // the next line.
  void Settle() { ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait)); }
  // One tick of the poll timer.
  void Poll() {
    // Moves the desktop's clock by one period instead of sleeping, so a tick costs no real time
    // and comes exactly when the test wants it.
    user.AdvanceClock(CHVXViewSyncLogDlg::kPollPeriod);
    Settle();
  }
  // Takes the rows on the window's thread and hands back a copy, so a later refresh does not
  // change what a test compares.
  std::vector<Row> Rows() {
    return ui.Call([&] { return window->GetRows(); });
  }
  std::vector<std::wstring> Texts() {
    std::vector<std::wstring> texts;
    for (const Row& row : Rows()) texts.push_back(row.text);
    return texts;
  }
  std::vector<int> Selected() {
    return ui.Call([&] { return window->GetList()->GetSelectedRows(); });
  }
  std::vector<std::wstring> Sources() {
    return user.ReadControl(desktop, window->GetId(), CHVXViewSyncLogDlg::kSourceId)->items;
  }
  // Needed wherever a test expects warnings, information or debug rows, since the window starts
  // with errors only.
  void ShowAll() {
    ASSERT_TRUE(user.Pick(desktop, window->GetId(), CHVXViewSyncLogDlg::kLevelId, L"Show all log activity"));
    Settle();
  }
  // Selects by a click in the list, as a person would, so the window's next refresh treats the row
  // as the person's choice.
  void Select(int row) {
    ASSERT_TRUE(user.ClickCell(desktop, window->GetId(), CHVXViewSyncLogDlg::kListId, row, 0, 10));
    Settle();
  }
  void Find(const std::wstring& text) {
    const UiKit::WindowId id = window->GetId();
    // Types only when the field holds another text. A repeated Find with the same text is then
    // just one more click, which goes on to the next hit instead of starting a new search.
    if (user.ReadControl(desktop, id, CHVXViewSyncLogDlg::kSearchId)->text != text) {
      ASSERT_TRUE(user.Type(desktop, id, CHVXViewSyncLogDlg::kSearchId, text));
      Settle();
    }
    ASSERT_TRUE(user.Click(desktop, id, CHVXViewSyncLogDlg::kFindId));
    Settle();
  }

  // Members are built from here down and destroyed in reverse. The edition is set before the
  // manager is built, the folder exists before the manager gets its path, and the window's thread
  // ends before the manager it uses.
  ScopedQuillonEditionForTest desktopEdition{false};
  TestSupport::TempFolder folder{"sync-log"};
  FakeManager manager{folder.path()};
  std::shared_ptr<ScriptedLog> log = std::make_shared<ScriptedLog>();
  UiKitTesting::TaskThread ui{"sync-log-ui"};
  std::shared_ptr<CHVXViewSyncLogDlg> window;
};

TEST_F(SyncLogWindowTest, TheWindowOpensWithItsColumnsFiltersAndADisabledFind) {
  Open();
  const UiKit::WindowId id = window->GetId();
  const auto shown = user.Read(desktop, id);
  EXPECT_EQ(shown->text, L"HVX Dazozuvi - Synchronization Log");
  EXPECT_TRUE(shown->visible);
  EXPECT_EQ(shown->icon, 1004);
  const auto list = user.ReadControl(desktop, id, CHVXViewSyncLogDlg::kListId);
  const std::vector<UiKit::ListColumn> columns{
      {L"Date/Time", 135}, {L"Text", 300}, {L"Description", 350}, {L"Module", 50}};
  EXPECT_EQ(list->columns, columns);
  EXPECT_EQ(user.ReadControl(desktop, id, CHVXViewSyncLogDlg::kLevelId)->items,
            (std::vector<std::wstring>{L"Show errors only", L"Show all log activity"}));
  // Selection 0 is "Show errors only" in the level list and "All" in the source list, the choices
  // a fresh window filters by.
  EXPECT_EQ(user.ReadControl(desktop, id, CHVXViewSyncLogDlg::kLevelId)->selection, 0);
  EXPECT_EQ(user.ReadControl(desktop, id, CHVXViewSyncLogDlg::kSourceId)->selection, 0);
  EXPECT_EQ(Sources(), (std::vector<std::wstring>{L"All", L"Displayed messages"}));
  EXPECT_FALSE(user.ReadControl(desktop, id, CHVXViewSyncLogDlg::kFindId)->enabled);
  // The button follows the search field: text enables it, and emptying the field disables it
  // again, so a search for nothing cannot be started with it.
  ASSERT_TRUE(user.Type(desktop, id, CHVXViewSyncLogDlg::kSearchId, L"sync"));
  Settle();
  EXPECT_TRUE(user.ReadControl(desktop, id, CHVXViewSyncLogDlg::kFindId)->enabled);
  ASSERT_TRUE(user.Type(desktop, id, CHVXViewSyncLogDlg::kSearchId, L""));
  Settle();
  EXPECT_FALSE(user.ReadControl(desktop, id, CHVXViewSyncLogDlg::kFindId)->enabled);
}

TEST_F(SyncLogWindowTest, ARecordGivesOneRowPerTextLineWithTheImageOfItsLevel) {
  // Four records in six lines: the two lines with a leading blank belong to the failed upload
  // above them.
  log->SetLines({Line(L"Upload failed", L"ERROR"), L" the file is locked", L" try again later",
                 Line(L"Disk almost full", L"WARNING", L"/home/ann/Photos", L"Monitor"),
                 Line(L"Sync started", L"INFORMATION"), Line(L"Listing", L"DEBUG")});
  Open();
  ShowAll();
  // A row holds time, text, description, module and image. Rows of continuation lines repeat the
  // time and the image of their record but leave description and module empty, and their text is
  // set in by three blanks where the log has one. Information and debug share image 2.
  const std::vector<Row> expected{
      {L"2026-12-15 10:00:00", L"Upload failed", L"/home/ann/Projects", L"Mirror", 0},
      {L"2026-12-15 10:00:00", L"   the file is locked", L"", L"", 0},
      {L"2026-12-15 10:00:00", L"   try again later", L"", L"", 0},
      {L"2026-12-15 10:00:00", L"Disk almost full", L"/home/ann/Photos", L"Monitor", 1},
      {L"2026-12-15 10:00:00", L"Sync started", L"/home/ann/Projects", L"Mirror", 2},
      {L"2026-12-15 10:00:00", L"Listing", L"/home/ann/Projects", L"Mirror", 2},
  };
  EXPECT_EQ(Rows(), expected);
  // The list shows them: the time column carries the image.
  const auto list = user.ReadControl(desktop, window->GetId(), CHVXViewSyncLogDlg::kListId);
  EXPECT_EQ(list->rowCount, 6);
  // A level outside the known ones gets the error's image, in line with the parser, which reads an
  // unknown level name as an error.
  EXPECT_EQ(CHVXViewSyncLogDlg::ImageOfLevel(7), 0);
}

TEST_F(SyncLogWindowTest, TheFiltersChooseByLevelAndBySource) {
  // The information fields "/home/a", "/home/ab" and "/HOME/A" differ by a longer ending or by
  // case only, so a filter that compared loosely would mix them up. The box and the tray note have
  // an empty field and are told apart by their issuer.
  log->SetLines({Line(L"error a", L"ERROR", L"/home/a"), Line(L"info a", L"INFORMATION", L"/home/a"),
                 Line(L"error ab", L"ERROR", L"/home/ab"), Line(L"error A", L"ERROR", L"/HOME/A"),
                 Line(L"shown box", L"ERROR", L"", L"HVXDisplay"),
                 Line(L"tray note", L"INFORMATION", L"", L"Tray notification"),
                 Line(L"error a again", L"ERROR", L"/home/a")});
  Open();
  // Errors only, by default.
  EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"error a", L"error ab", L"error A", L"shown box", L"error a again"}));
  // Each issuer once, by its exact text: a prefix or another case is another source.
  EXPECT_EQ(Sources(), (std::vector<std::wstring>{L"All", L"Displayed messages", L"/home/a", L"/home/ab", L"/HOME/A"}));
  ShowAll();
  EXPECT_EQ(Rows().size(), 7U);
  const UiKit::WindowId id = window->GetId();
  struct Case {
    std::wstring source;
    std::vector<std::wstring> texts;
  };
  // "Displayed messages" goes by the issuers HVXDisplay and Tray notification; the other entries
  // go by the information field. Choosing "/home/a" must leave out "error ab".
  const Case cases[] = {
      {L"Displayed messages", {L"shown box", L"tray note"}},
      {L"/home/a", {L"error a", L"info a", L"error a again"}},
      {L"/HOME/A", {L"error A"}},
      {L"All", {L"error a", L"info a", L"error ab", L"error A", L"shown box", L"tray note", L"error a again"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(Common::ToUtf8(test.source));
    ASSERT_TRUE(user.Pick(desktop, id, CHVXViewSyncLogDlg::kSourceId, test.source));
    Settle();
    EXPECT_EQ(Texts(), test.texts);
  }
  // A reload keeps the sources it met.
  EXPECT_EQ(Sources().size(), 5U);
}

TEST_F(SyncLogWindowTest, AnEmptyLogFollowsItsEndAndAnOlderSelectionStaysPut) {
  Open();
  EXPECT_TRUE(Rows().empty());
  log->AddLines({Line(L"first")});
  Poll();
  EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"first"}));
  EXPECT_EQ(Selected(), (std::vector<int>{0})) << "an empty list follows the end";
  // Row 0 is the last row at this moment, so the selection moves with the end to the last of the
  // new rows, index 2.
  log->AddLines({Line(L"second"), Line(L"third")});
  Poll();
  EXPECT_EQ(Selected(), (std::vector<int>{2}));
  // Moving off the last row stops the following, so the next line must not pull the selection
  // away.
  Select(0);
  log->AddLines({Line(L"fourth")});
  Poll();
  EXPECT_EQ(Texts().size(), 4U);
  EXPECT_EQ(Selected(), (std::vector<int>{0})) << "the person's older row stays selected";
  // Row 3 is the last of four, so choosing it starts the following again and the fifth record
  // takes the selection to 4.
  Select(3);
  log->AddLines({Line(L"fifth")});
  Poll();
  EXPECT_EQ(Selected(), (std::vector<int>{4}));
  // Without a change of the log a tick reads nothing.
  const auto before = Rows();
  // The tick before took the changed flag, and nothing has been written since, so HasChanged
  // answers no.
  Poll();
  EXPECT_EQ(Rows(), before);
}

TEST_F(SyncLogWindowTest, TheLogsChangesAreFollowedWithoutDuplicatesOrLosses) {
  // Open reads the lines of "first" and one tick then finds those of "then". The rows and the
  // remembered lines are compared apart, because rows of a trimmed head stay in the list while the
  // remembered lines follow the log.
  struct Case {
    const char* name;
    std::vector<std::wstring> first;
    std::vector<std::wstring> then;
    std::vector<std::wstring> texts;       // the rows afterwards
    std::vector<std::wstring> remembered;  // the texts of the remembered lines afterwards
  };
  // The window has to find where the remembered lines go on in the new text. With b, c, d after a,
  // b, c the common part is b, c, so only d is added. With a, b, a, c after x, a, b, a both the
  // long overlap "a, b, a" and the short one "a" would fit; taking the short one would add b and a
  // a second time. Where nothing fits, the list is filled afresh.
  const Case cases[] = {
      {"new lines are appended",
       {Line(L"a"), Line(L"b")},
       {Line(L"a"), Line(L"b"), Line(L"c")},
       {L"a", L"b", L"c"},
       {L"a", L"b", L"c"}},
      {"a trimmed head keeps the rows",
       {Line(L"a"), Line(L"b"), Line(L"c")},
       {Line(L"b"), Line(L"c"), Line(L"d")},
       {L"a", L"b", L"c", L"d"},
       {L"b", L"c", L"d"}},
      {"a head trimmed to a line met twice",
       {Line(L"x"), Line(L"a"), Line(L"b"), Line(L"a")},
       {Line(L"a"), Line(L"b"), Line(L"a"), Line(L"c")},
       {L"x", L"a", L"b", L"a", L"c"},
       {L"a", L"b", L"a", L"c"}},
      // The first line still equals the first remembered one, and the next does not: read again.
      {"a head trimmed to the last of a repeated line",
       {Line(L"a"), Line(L"b"), Line(L"a")},
       {Line(L"a"), Line(L"c")},
       {L"a", L"c"},
       {L"a", L"c"}},
      {"a log cleared elsewhere is read again", {Line(L"a"), Line(L"b")}, {Line(L"n")}, {L"n"}, {L"n"}},
      {"a log changed in the middle is read again",
       {Line(L"a"), Line(L"b"), Line(L"c")},
       {Line(L"a"), Line(L"B"), Line(L"c")},
       {L"a", L"B", L"c"},
       {L"a", L"B", L"c"}},
      {"continuation lines come with their record",
       {Line(L"a")},
       {Line(L"a"), Line(L"b"), L" more"},
       {L"a", L"b", L"   more"},
       {L"a", L"b", L" more"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    log->SetLines(test.first);
    Open();
    log->SetLines(test.then);
    Poll();
    EXPECT_EQ(Texts(), test.texts);
    std::vector<std::wstring> remembered;
    // The remembered lines are raw log lines, so they are parsed here to compare just their texts.
    for (const std::wstring& line : ui.Call([&] { return window->GetRememberedLines(); })) {
      const auto record = ParseSyncLogLine(line);
      // A continuation line does not parse and is compared as it stands, with its single leading
      // blank, unlike the three blanks of its row.
      remembered.push_back(record ? record->textLines[0] : line);
    }
    EXPECT_EQ(remembered, test.remembered);
    // Each case starts with a window that remembers nothing. The pointer is reset as well, so the
    // fixture does not destroy the window a second time.
    ui.Call([&] { window->Destroy(); });
    window.reset();
  }
}

TEST_F(SyncLogWindowTest, AContinuationLineWithoutANewRecordIsDropped) {
  log->SetLines({Line(L"a")});
  Open();
  // Written after the window read "a": the line has no record of its own in this pass.
  log->SetLines({Line(L"a"), L" stray", Line(L"b")});
  Poll();
  EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"a", L"b"}));
  // The dropped line is not remembered either: the two lines are "a" and "b".
  EXPECT_EQ(ui.Call([&] { return window->GetRememberedLines().size(); }), 2U);
}

TEST_F(SyncLogWindowTest, AHiddenWindowAddsNothingAndReadsTheLogWhenShownAgain) {
  log->SetLines({Line(L"a")});
  Open();
  // Escape hides the window and does not destroy it, so it can still be read here and shown again
  // below.
  ASSERT_TRUE(user.PressEscape(desktop, window->GetId()));
  Settle();
  EXPECT_FALSE(user.Read(desktop, window->GetId())->visible);
  log->AddLines({Line(L"b")});
  Poll();
  EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"a"}));
  // The hidden window's tick used up the changed flag without adding rows. A later tick would
  // therefore not bring "b", and ShowLog has to read the log by itself.
  EXPECT_FALSE(log->HasChanged()) << "the tick took the change";
  ui.Call([&] { window->ShowLog(); });
  Settle();
  EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_TRUE(user.Read(desktop, window->GetId())->visible);
}

TEST_F(SyncLogWindowTest, ManyNewRecordsAreAllAddedInOrder) {
  std::vector<std::wstring> lines;
  // Far more records than the other tests use arrive in one read. The numbered texts let the first
  // and last row show that none was lost or moved to the other end.
  for (int i = 0; i < 250; ++i) lines.push_back(Line(L"record " + std::to_wstring(i)));
  log->SetLines(lines);
  Open();
  const std::vector<std::wstring> texts = Texts();
  ASSERT_EQ(texts.size(), 250U);
  EXPECT_EQ(texts.front(), L"record 0");
  EXPECT_EQ(texts.back(), L"record 249");
  // The list must be on screen once a large batch of rows is in.
  EXPECT_TRUE(user.ReadControl(desktop, window->GetId(), CHVXViewSyncLogDlg::kListId)->visible);
  // The last of the 250 rows, index 249, is selected: the first fill ends at the newest record
  // too.
  EXPECT_EQ(Selected(), (std::vector<int>{249}));
}

TEST_F(SyncLogWindowTest, FindLooksInTheTextColumnIgnoringCaseAndWrapsToNoMoreOccurrences) {
  // The first record carries "sync" in its text, description and module, but only the texts of
  // rows 0 and 2 hold the words searched for.
  log->SetLines({Line(L"Sync started", L"ERROR", L"sync in the description", L"SyncModule"), Line(L"other"),
                 Line(L"sync started again"), Line(L"last")});
  Open();
  // Row 1 is selected first, so a search that started at the selection would find row 2 and not
  // row 0.
  Select(1);
  Find(L"SYNC STARTED");
  EXPECT_EQ(Selected(), (std::vector<int>{0})) << "a new search starts at the top";
  Find(L"SYNC STARTED");
  EXPECT_EQ(Selected(), (std::vector<int>{2}));
  // The answer is queued before the click, because the message box opens during the search and
  // takes its answer from the queue.
  user.QueueAnswer(UiKit::kResultOk);
  Find(L"SYNC STARTED");
  ASSERT_FALSE(user.Boxes().empty());
  EXPECT_EQ(user.Boxes().back()->GetText(), L"No more occurrences found");
  EXPECT_EQ(Selected(), (std::vector<int>{2}));
  // From the last row the search starts over; Enter finds as the button does.
  Select(3);
  // The field still holds "SYNC STARTED", so Enter repeats that search without any typing.
  ASSERT_TRUE(user.PressEnter(desktop, window->GetId()));
  Settle();
  EXPECT_EQ(Selected(), (std::vector<int>{0}));
  // Only the text column counts: the description and the module hold "description" and "Module".
  const std::size_t boxes = user.Boxes().size();
  user.QueueAnswer(UiKit::kResultOk);
  Find(L"description");
  user.QueueAnswer(UiKit::kResultOk);
  Find(L"module");
  EXPECT_EQ(user.Boxes().size(), boxes + 2);
}

TEST_F(SyncLogWindowTest, CopyLogPutsTheReportOrTheLogOnTheClipboard) {
  log->SetLines({Line(L"a"), L" more"});
  Open();
  ASSERT_TRUE(user.Click(desktop, window->GetId(), CHVXViewSyncLogDlg::kCopyLogId));
  Settle();
  // The clipboard gets the log's text and not the list's: the continuation line has its one blank,
  // and the last line its CR LF.
  EXPECT_EQ(desktop.GetClipboard().GetText(), Line(L"a") + L"\r\n more\r\n");
  ui.Call([&] { window->Destroy(); });
  // The builder gets the log's text with its final CR LF, so "end" follows on a line of its own.
  // What it returns is the whole clipboard text.
  Open([](const std::wstring& logText) { return L"report\r\n" + logText + L"end"; });
  ASSERT_TRUE(user.Click(desktop, window->GetId(), CHVXViewSyncLogDlg::kCopyLogId));
  Settle();
  EXPECT_EQ(desktop.GetClipboard().GetText(), L"report\r\n" + Line(L"a") + L"\r\n more\r\nend");
}

TEST_F(SyncLogWindowTest, ClearLogAsksFirstAndKeepsTheRowsWhenTheLogCannotBeCleared) {
  log->SetLines({Line(L"a")});
  Open();
  const UiKit::WindowId id = window->GetId();
  // First the person says no: the question is asked, and neither the log nor the rows change.
  user.QueueAnswer(UiKit::kResultNo);
  ASSERT_TRUE(user.Click(desktop, id, CHVXViewSyncLogDlg::kClearLogId));
  Settle();
  ASSERT_EQ(user.Boxes().size(), 1U);
  EXPECT_EQ(user.Boxes()[0]->GetText(), L"Are you sure you want to clear the entire log?");
  // The question belongs to the log window and not to the desktop at large.
  EXPECT_EQ(user.Boxes()[0]->GetOwner(), id);
  EXPECT_EQ(log->Lines().size(), 1U);
  EXPECT_EQ(Rows().size(), 1U);

  struct Failure {
    const char* name;
    std::function<void()> thrower;
    std::wstring text;
  };
  // Each thrower stands for one way a log refuses to be cleared. The first two are log errors,
  // whose text comes from LogErrorToText; the third is a refusal by the service, whose own words
  // are shown.
  const Failure failures[] = {
      {"a read-only log", [] { throw Common::ExLogError(Common::ExLogError::ClearReadOnly); },
       LogErrorToText(Common::ExLogError(Common::ExLogError::ClearReadOnly))},
      {"a locked file", [] { throw Common::ExLogError(Common::ExLogError::DeleteFailed); },
       LogErrorToText(Common::ExLogError(Common::ExLogError::DeleteFailed))},
      {"the service refused", [] { throw ExErrorResponse(L"The service keeps the log"); },
       L"The service keeps the log"},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    log->FailClear(failure.thrower);
    // Two boxes follow each click, so two answers are queued in their order: yes to the question,
    // then OK to the message about the failure.
    user.QueueAnswer(UiKit::kResultYes);
    user.QueueAnswer(UiKit::kResultOk);
    ASSERT_TRUE(user.Click(desktop, id, CHVXViewSyncLogDlg::kClearLogId));
    Settle();
    // The boxes of the whole test add up, so the message just shown is the last one.
    const auto boxes = user.Boxes();
    EXPECT_EQ(boxes.back()->GetText(), failure.text);
    EXPECT_FALSE(failure.text.empty());
    // The rows go only after the log has really been cleared, so the list still shows what the log
    // holds.
    EXPECT_EQ(Rows().size(), 1U);
  }

  log->FailClear({});
  user.QueueAnswer(UiKit::kResultYes);
  ASSERT_TRUE(user.Click(desktop, id, CHVXViewSyncLogDlg::kClearLogId));
  Settle();
  EXPECT_TRUE(log->Lines().empty());
  EXPECT_TRUE(Rows().empty());
  // After the clear the window remembers no lines, so the next record is added as the first row
  // and "a" does not come back.
  log->AddLines({Line(L"after")});
  Poll();
  EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"after"}));
}

// The manager's own log: what it writes for a multi-line event reads back as one record with its lines.
TEST_F(SyncLogWindowTest, WhatTheManagersLogWritesReadsBackAsRecords) {
  manager.SetLog(nullptr);
  Open();
  ShowAll();
  const Common::LogIssuerInformation issuer(L"Mirror", L"/home/ann/Projects");
  // One event with two LF in its text. The log writes its second and third line with a leading
  // blank, which is how the window knows they belong to the record.
  manager.LogEvent(issuer, CHVXReqLogEvent::Event(1, CHVXReqLogEvent::Event::Warning, L"", L"",
                                                  L"Sync failed\nthe folder is gone\nretrying"));
  std::wstring text;
  // The log may write an event after LogEvent has returned, so the test waits until its last line
  // can be read.
  ASSERT_TRUE(TestSupport::Eventually([&] {
    manager.GetLog()->GetText(text);
    return text.find(L"retrying") != std::wstring::npos;
  }));
  // Each try is a tick of the poll timer, since the window reads nothing new without one.
  EXPECT_TRUE(TestSupport::Eventually([&] {
    Poll();
    return Rows().size() == 3U;
  }));
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].text, L"Sync failed");
  EXPECT_EQ(rows[0].module, L"Mirror");
  EXPECT_EQ(rows[0].description, L"/home/ann/Projects");
  EXPECT_EQ(rows[0].image, 1);
  // The time comes from the machine's clock, so its length is checked instead of its value.
  EXPECT_EQ(rows[0].time.size(), 19U);
  EXPECT_EQ(rows[1].text, L"   the folder is gone");
  EXPECT_EQ(rows[2].text, L"   retrying");
  EXPECT_EQ(rows[2].time, rows[0].time);
}

// The tray sends the person to the log for an error: "errors only" still shows it after more information
// lines than the memory holds (5000) followed it.
TEST_F(SyncLogWindowTest, ErrorsOnlyShowsAnErrorThatThousandsOfInformationLinesFollowed) {
  manager.SetLog(nullptr);
  const Common::LogIssuerInformation issuer(L"Mirror", L"/home/ann/Projects");
  using Event = CHVXReqLogEvent::Event;
  manager.LogEvent(issuer, Event(1, Event::Error, L"", L"", L"Upload of plan.txt failed"));
  manager.LogEvent(issuer, Event(1, Event::Warning, L"", L"", L"notes.txt was left out"));
  for (int i = 0; i < 6000; ++i) {
    manager.LogEvent(issuer, Event(1, Event::Information, L"", L"", L"step " + std::to_wstring(i)));
  }
  // The window is opened only after the last step is in the log, when the error and the warning
  // already have 6000 lines behind them.
  ASSERT_TRUE(TestSupport::Eventually([&] {
    std::wstring text;
    manager.GetLog()->GetText(text);
    return text.find(L"step 5999") != std::wstring::npos;
  }));
  Open();
  // The warning is left out here because the filter lets errors alone through.
  EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"Upload of plan.txt failed"}));
  // The warning stays too, and the newest lines follow.
  ShowAll();
  const std::vector<std::wstring> all = Texts();
  // How many information rows are kept is left open. The test holds the first two rows and the
  // last one and does not count those between.
  ASSERT_GE(all.size(), 3U);
  EXPECT_EQ(all[0], L"Upload of plan.txt failed");
  EXPECT_EQ(all[1], L"notes.txt was left out");
  EXPECT_EQ(all.back(), L"step 5999");
}

// Names and organization titles of a hostile service in the manager's log, and a record an older manager
// wrote with their bytes as they came: each event is one record with one row of its own level, the names
// read as they were, and nothing the list gets acts on what shows it.
TEST_F(SyncLogWindowTest, TextsOfAHostileServiceGiveOneRowEachAndTheListGetsNoControlCharacter) {
  const std::filesystem::path older = folder.path() / "older";
  std::filesystem::create_directories(older);
  // Written in binary, so the control bytes and the CR LF reach the file as given. The bytes C2 9B
  // are the UTF-8 form of U+009B, a control character that a filter for ASCII controls alone would
  // miss.
  std::ofstream(older / "sync.log", std::ios::binary)
      << "[2026-12-15 10:00:00] [ERROR] [Mirror] [/home/ann/\x1b]0;t\x07] File \"\x1b[2J\xc2\x9b\" failed\r\n";
  const auto hostileLog = std::make_shared<HVXSyncLog>((older / "sync.log").wstring(), (older / "debug.log").wstring());
  manager.SetLog(hostileLog);
  Open();
  ShowAll();
  const std::vector<TestSupport::HostileText>& hostile = TestSupport::HostileTexts();
  for (const TestSupport::HostileText& h : hostile) {
    const std::wstring text = Common::FromUtf8(h.text);
    // The same text goes into the issuer's information and the event's path, so one record tests
    // two of the row's cells.
    hostileLog->Write(Common::LogIssuerInformation(L"Mirror", L"/home/ann/Sync => " + text + L".handbook"),
                      CHVXReqLogEvent::Event(3, L"/Team/" + text));
  }
  // The count may pass the goal only if a name broke a record in two, so the wait ends at "at
  // least" and the check after it asks for the exact number.
  ASSERT_TRUE(TestSupport::Eventually([&] {
    Poll();
    return Rows().size() >= 1 + hostile.size();
  }));
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 1 + hostile.size());
  EXPECT_EQ(rows[0], (Row{L"2026-12-15 10:00:00", L"File \"\\x1b[2J\\u009b\" failed", L"/home/ann/\\x1b]0;t\\x07",
                          L"Mirror", 0}));
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    SCOPED_TRACE(hostile[i].what);
    // Row 0 is the older record, so the row of text i is at i + 1.
    const Row& row = rows[i + 1];
    for (const std::wstring& cell : {row.time, row.text, row.description, row.module}) {
      // A tab, which a record keeps, moves a cell's text to its next column and does nothing else.
      EXPECT_EQ(TestSupport::ActiveByte(Common::ToUtf8(cell), "\t"), std::nullopt);
    }
    const std::string shown = hostile[i].text == "a\tb" ? hostile[i].text : hostile[i].shown;
    EXPECT_EQ(row.image, 2) << "an information, whatever its name says";
    // A name that holds "] " moves where the window splits the fields, never the record.
    EXPECT_NE(Common::ToUtf8(row.description + L"] " + row.text)
                  .find("/home/ann/Sync => " + shown + ".handbook] File \"/Team/" + shown + "\""),
              std::string::npos)
        << Common::ToUtf8(row.text);
  }
}

// The main window's "View log" shows the log window, which reads the log each time it is shown.
TEST_F(SyncLogWindowTest, TheMainWindowsViewLogShowsTheWindowWithTheLogRead) {
  log->SetLines({Line(L"before")});
  manager.SetLoginState(FakeManager::LoginState::LoggedIn);
  HVXUiTests::TestLoginHost host(manager);
  HVXUi::CHVXMainThread::Options options;
  std::shared_ptr<CHVXViewSyncLogDlg> made;
  // The main window gets its log window from this factory, and the test keeps a pointer to it to
  // look at its controls.
  options.parts.makeLogWindow = [&] {
    made = desktop.Create<CHVXViewSyncLogDlg>(nullptr, 0, manager, CHVXViewSyncLogDlg::ReportBuilder{});
    return made;
  };
  auto thread = HVXUi::CHVXMainThread::Start(desktop, manager, host, std::move(options));
  // The form is made on the thread that Start began, so it may not exist yet when Start returns.
  ASSERT_TRUE(TestSupport::Eventually([&] { return thread->GetForm() != nullptr; }));
  const std::shared_ptr<HVXUi::CHVXMainForm> form = thread->GetForm();
  Settle();
  // The tray menu's "View log".
  const UiKit::Message viewLog{UiKit::kCommandMessage, UiKit::MakeCommandParam(HVXUi::CHVXMainForm::kCommandViewLog, 0),
                               0};
  // Sent as a posted command, the way a menu delivers it, so the form handles it on its own
  // thread.
  ASSERT_TRUE(desktop.Post(form->GetId(), viewLog));
  Settle();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(user.Read(desktop, made->GetId())->visible);
  EXPECT_EQ(user.ReadControl(desktop, made->GetId(), CHVXViewSyncLogDlg::kListId)->rowCount, 1);
  ASSERT_TRUE(user.PressEscape(desktop, made->GetId()));
  Settle();
  // Written while the window is hidden and without any tick of the poll timer, so the second row
  // can come only from showing the window again.
  log->AddLines({Line(L"while hidden")});
  ASSERT_TRUE(desktop.Post(form->GetId(), viewLog));
  Settle();
  EXPECT_TRUE(user.Read(desktop, made->GetId())->visible);
  EXPECT_EQ(user.ReadControl(desktop, made->GetId(), CHVXViewSyncLogDlg::kListId)->rowCount, 2);
  // Ends the thread while host and made, which it uses, still exist.
  thread.reset();
}

// Copy Log with the system report: the report, then the log between its banners, on the clipboard.
TEST_F(SyncLogWindowTest, CopyLogPutsTheSystemReportWithTheWholeLogOnTheClipboard) {
  log->SetLines({Line(L"Upload failed")});
  // UserData1 comes back in the report as the member's ID. UserData4 is a secret that must not
  // appear there.
  manager.Registry()->WriteUserString(L"UserData1", L"ann");
  manager.Registry()->WriteUserString(L"UserData4", L"Zm9yZ2V0LW1lLW5vdA==");
  HVXUi::SystemReportSources sources;
  sources.registry = manager.Registry();
  // An empty list keeps the report independent of the proxies set on the machine that runs the
  // test.
  sources.systemProxies = [](const std::string&) { return std::vector<std::string>{}; };
  // Asks the test's own desktop, where the log window is open at the time of the copy, so its
  // title must be in the report.
  sources.windowTitles = [this] { return HVXUi::ShownWindowTitles(desktop); };
  Open(HVXUi::MakeCopyLogReport(manager, sources));
  ASSERT_TRUE(user.Click(desktop, window->GetId(), CHVXViewSyncLogDlg::kCopyLogId));
  Settle();
  const std::optional<std::wstring> copied = desktop.GetClipboard().GetText();
  ASSERT_TRUE(copied);
  EXPECT_NE(copied->find(L"MemberID: 'ann'\r\n"), std::wstring::npos);
  EXPECT_NE(copied->find(L"HVX Dazozuvi - Synchronization Log"), std::wstring::npos) << "the window lists itself";
  // Two CR LF stand before the closing banner: one ends the log's last line and the report adds
  // the other, which leaves an empty line between them.
  EXPECT_NE(copied->find(HVXUi::ReportBanner(L"=== Event log begins ") + L"\r\n" + Line(L"Upload failed") +
                         L"\r\n\r\n" + HVXUi::ReportBanner(L"=== Event log ends ")),
            std::wstring::npos);
  EXPECT_EQ(copied->find(L"Zm9yZ2V0LW1lLW5vdA=="), std::wstring::npos);
}

}  // namespace
}  // namespace SyncLogWindowTests
