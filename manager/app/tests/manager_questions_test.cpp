// The manager's questions as the desktop's dialogs: the file replace question shows both files' sizes and
// times from the texts the job gives it and answers with the button pressed; the folder chooser answers
// with the folder chosen, which the manager reads from the question; questions without a window (or a
// chooser without a manager) take the terminal's answer and show nothing.
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "manager/app/ManagerQuestions.h"
#include "manager/core/FileConflictTexts.h"
#include "manager/core/testing/FakeFolderService.h"
#include "manager/ui/ConfirmDialogs.h"
#include "manager/ui/SelectFilespaceFolderDlg.h"
#include "manager/ui/tests/ManagerDesktop.h"
#include "testing/support/Eventually.h"
#include "testing/support/TempFolder.h"
#include "ui/testing/TestDesktop.h"

namespace {

using namespace std::chrono_literals;

// DoModal holds its caller until the dialog ends, so each test asks on a second thread and plays
// the person on its own: Ask, then clicks or keys, then Answer. Only one question can be open at a
// time, because Ask overwrites the pending answer.
class ManagerQuestionsTest : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  // The question's dialog once it shows, on a thread of its own that asks it.
  std::shared_ptr<UiKit::Window> Ask(const std::shared_ptr<HVXUi::ModalDialog>& question) {
    // The launch policy is needed: a deferred call would never run DoModal, since Answer only
    // waits with a timeout. The lambda copies the pointer, so the question lives until DoModal
    // returns even when the caller passes a temporary.
    answered = std::async(std::launch::async, [question] { return question->DoModal(); });
    std::shared_ptr<UiKit::Window> shown;
    // The front window is taken to be the question's, so no other top-level window may be open
    // when Ask is called. An empty desktop gives null, which the tests assert against.
    TestSupport::Eventually([&] {
      const auto windows = desktop.TopLevelWindows();
      shown = windows.empty() ? nullptr : windows.front();
      return shown && shown->ReadSnapshot()->visible;
    });
    return shown;
  }
  // Works once for each Ask, because get() empties the future. -99 stands for a dialog that did
  // not end within 20 seconds.
  int Answer() { return answered.wait_for(20s) == std::future_status::ready ? answered.get() : -99; }
  std::wstring Text(const std::shared_ptr<UiKit::Window>& shown, int control) {
    const auto read = user.ReadControl(desktop, shown->GetId(), control);
    return read ? read->text : L"<none>";
  }

  std::shared_ptr<HVXUiTesting::FakeFolderService> service = std::make_shared<HVXUiTesting::FakeFolderService>();
  // The lambda reads the service member when it is called, so what a test sets on the service
  // before asking is what the chooser finds.
  HVXUi::ManagerQuestions questions{desktop, [this] { return service; }, nullptr};
  // Declared last, so destroyed first: the destructor of a future from std::async waits for its
  // thread, and the question then ends while the members above still exist.
  std::future<int> answered;
};

HVXClient::Records::DirEntry EntryOf(const std::wstring& name, std::int64_t size, const char* time) {
  HVXClient::Records::DirEntry entry;
  entry.entryName = name;
  entry.size = size;
  entry.modifyTime = Common::DateTime(std::string(time));
  return entry;
}

TEST_F(ManagerQuestionsTest, TheFileReplaceQuestionShowsBothFilesAndAnswersWithTheButtonPressed) {
  using Dlg = HVXUi::CHVXDlgFileExists;
  TestSupport::TempFolder folder;
  // The local name differs from the service's "report.txt" on purpose: in the upload case a header
  // built from the local name would show 'report:1.txt' and fail the search below.
  const std::string local = (folder.path() / "report:1.txt").string();
  // The temporary stream closes at the end of this statement, so the 12 bytes are on disk before
  // the file is described.
  std::ofstream(local) << "twelve bytes";
  // The two entries differ in both size and time, so a dialog that swapped the existing file and
  // the new one would fail.
  const auto existing = EntryOf(L"report.txt", 2048, "2026-03-01 10:20:30");
  const auto source = EntryOf(L"report.txt", 77, "2026-04-02 08:00:00");
  struct Case {
    const char* what;
    std::vector<std::wstring> texts;
    std::wstring existing;
    std::wstring replacement;
    int button;
  };
  // ForCopy takes the source first, ForUpload the existing entry first. With names alone there is
  // no size or time to pass on, so both sides are expected to read like a file of size 0 with a
  // default time.
  const Case cases[] = {
      {"a copy in the service", HVXUi::FileConflict::ForCopy(source, existing),
       Dlg::DescribeFile(2048, existing.modifyTime), Dlg::DescribeFile(77, source.modifyTime), HVXUi::kReplaceAll},
      {"an upload", HVXUi::FileConflict::ForUpload(existing, Common::FromUtf8(local)),
       Dlg::DescribeFile(2048, existing.modifyTime), Dlg::DescribeLocalFile(Common::FromUtf8(local)), HVXUi::kSkip},
      {"names only",
       {L"report.txt", L"report.txt"},
       Dlg::DescribeFile(0, Common::DateTime()),
       Dlg::DescribeFile(0, Common::DateTime()),
       HVXUi::kReplace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto shown = Ask(questions.Create(HVXUi::kFileExistsDialog, c.texts));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetClassName(), L"Dialog");
    EXPECT_NE(Text(shown, Dlg::kHeaderId).find(L"'report.txt'"), std::wstring::npos)
        << Common::ToUtf8(Text(shown, Dlg::kHeaderId));
    EXPECT_EQ(Text(shown, Dlg::kExistingId), c.existing);
    EXPECT_EQ(Text(shown, Dlg::kNewId), c.replacement);
    // A button's control id is also the dialog's result, so one value serves for the click and for
    // the expected answer.
    ASSERT_TRUE(user.Click(desktop, shown->GetId(), c.button));
    EXPECT_EQ(Answer(), c.button);
    // The next round's Ask takes the front window, so this one must be gone first.
    EXPECT_TRUE(TestSupport::Eventually([&] { return desktop.TopLevelWindows().empty(); }));
  }
}

TEST_F(ManagerQuestionsTest, TheFolderChooserAnswersWithTheFolderChosen) {
  using Dlg = ManagerUi::CHVXSelectFilespaceFolderDlg;
  HVXClient::Records::Filespace record;
  record.orgId = L"o1";
  record.orgShortname = L"acme";
  record.fileSpaceId = L"f1";
  record.shortname = L"projects";
  record.title = L"Projects";
  record.authority = L"EDITOR";
  service->SetServerEdition(true);  // plain listings: the tree is complete once the dialog shows
  service->SetMemberOrganizationId(L"o1");
  service->SetFilespaces({record});
  service->SetFolders(L"f1", L"/", {L"docs"});

  // Kept in a variable because the choice is read from the question after its dialog has ended.
  const std::shared_ptr<HVXUi::ModalDialog> question =
      questions.Create(HVXUi::kSelectFilespaceFolderDialog, {L"/home/ann/work"});
  const auto shown = Ask(question);
  ASSERT_NE(shown, nullptr);
  ASSERT_TRUE(user.WaitUntilIdle(desktop, 20s));
  // Reads the tree anew on each call, as item ids and expansion change while the test works. A
  // text that is not shown gives a default node, whose item 0 the asserts below take as not found.
  const auto node = [&](const std::wstring& text) {
    for (const auto& shownNode : user.ReadControl(desktop, shown->GetId(), Dlg::kTreeId)->treeItems) {
      if (shownNode.text == text) return shownNode;
    }
    return UiKit::TreeNodeSnapshot{};
  };
  const auto item = [&](const std::wstring& text) { return node(text).item; };
  ASSERT_NE(item(L"acme"), 0u);
  // The filespace is looked up only once its organization is open. Expanding is skipped when the
  // dialog has already done it.
  if (!node(L"acme").expanded) {
    ASSERT_TRUE(user.ExpandTreeItem(desktop, shown->GetId(), Dlg::kTreeId, item(L"acme")));
    ASSERT_TRUE(user.WaitUntilIdle(desktop, 20s));
  }
  ASSERT_NE(item(L"projects"), 0u);
  ASSERT_TRUE(user.ClickTreeItem(desktop, shown->GetId(), Dlg::kTreeId, item(L"projects")));
  ASSERT_TRUE(user.WaitUntilIdle(desktop, 20s));
  ASSERT_TRUE(user.Click(desktop, shown->GetId(), UiKit::kResultOk));
  ASSERT_EQ(Answer(), HVXUi::kIdOk);
  ASSERT_TRUE(question->GetFolderChoice().has_value());
  // The path is "/" because the filespace's own node was clicked, not its folder "docs"; the
  // names, the title and the authority are those of the record.
  EXPECT_EQ(*question->GetFolderChoice(),
            (HVXUi::FolderChoice{L"f1", L"/", L"acme", L"projects", L"Projects", L"EDITOR", true}));

  // Cancelled: no choice.
  const std::shared_ptr<HVXUi::ModalDialog> cancelled =
      questions.Create(HVXUi::kSelectFilespaceFolderDialog, {L"/home/ann/work"});
  const auto again = Ask(cancelled);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(user.PressEscape(desktop, again->GetId()));
  EXPECT_EQ(Answer(), HVXUi::kIdCancel);
  EXPECT_FALSE(cancelled->GetFolderChoice().has_value());
}

TEST_F(ManagerQuestionsTest, AQuestionWithoutAWindowTakesTheTerminalsAnswerAndShowsNothing) {
  const HVXUi::ManagerQuestions withoutManager{desktop, [] { return nullptr; }, nullptr};
  // DoModal is called on the test's own thread, without Ask: it has to return by itself, as nobody
  // is there to press a button.
  EXPECT_EQ(withoutManager.Create(HVXUi::kSelectFilespaceFolderDialog, {L"/home/ann/work"})->DoModal(),
            HVXUi::kIdCancel);
  // This one uses the fixture's questions, which do have a service, so the cancel comes from the
  // kind of question and not from an absent manager.
  EXPECT_EQ(questions.Create(HVXUi::kCreateFilespaceDialog, {})->DoModal(), HVXUi::kIdCancel);
  EXPECT_TRUE(desktop.TopLevelWindows().empty());
}

}  // namespace
