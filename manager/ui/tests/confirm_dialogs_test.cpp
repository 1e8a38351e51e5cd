// The transfers' questions: the replace questions' answers and texts, and the logoff question with its
// link to the transfer status window.

#include "manager/ui/ConfirmDialogs.h"

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "ipc/AppStrings.h"
#include "ipc/DatesAndNames.h"
#include "manager/ui/tests/ManagerDesktop.h"
#include "testing/support/Eventually.h"
#include "testing/support/TempFolder.h"
#include "ui/testing/TaskThread.h"
#include "ui/testing/TestDesktop.h"

namespace HVXUiTests {
namespace {

using namespace std::chrono_literals;
using HVXUi::CHVXDlgFileExists;
using HVXUi::CHVXDlgFolderExists;
using HVXUi::CHVXDlgTransferExists;
// An upper bound, not a delay: the waits end as soon as their condition holds, so the full time is
// spent just when something has gone wrong.
constexpr std::chrono::milliseconds kPatience = 20s;

// The test's thread plays the user while the dialogs live on the `ui` thread. A modal dialog
// blocks the thread that runs it, so with a single thread nobody could click its buttons.
class ConfirmDialogsTest : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  // Runs the dialog modal on the test's thread; returns once it shows, with the future of its answer.
  std::future<int> ShowModal(const std::shared_ptr<UiKit::Dialog>& dialog) {
    // The promise is shared with the task because DoModal is still running when this method
    // returns. The task also holds its own reference to the dialog.
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> future = result->get_future();
    ui.Run([dialog, result] { result->set_value(dialog->DoModal()); });
    // Input comes after this wait, so that it meets a visible dialog. EXPECT is used because
    // ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(TestSupport::Eventually([&] { return dialog->ReadSnapshot()->visible; }, kPatience));
    return future;
  }
  // get() consumes the future, so call this once for each ShowModal.
  int Answer(std::future<int>& answer) {
    EXPECT_EQ(answer.wait_for(kPatience), std::future_status::ready);
    return answer.get();
  }

  // As a member it is constructed after the desktop in the base class and destroyed before it.
  UiKitTesting::TaskThread ui;
};

// Both dialogs go through the same six cases, twelve runs in all, each with a fresh dialog.
TEST_F(ConfirmDialogsTest, TheReplaceQuestionsAnswerWithTheirButtonsAndEscapeOrTheCloseBoxCancelTheJob) {
  enum class Act { kClick, kEscape, kClose };
  // `button` matters for kClick alone; the Escape and close box cases leave it 0 and expect 2, the
  // same answer as the cancel button.
  const struct {
    Act act;
    int button;
    int answer;
  } cases[] = {
      {Act::kClick, 6, 6},  // replace
      {Act::kClick, 4, 4},  // replace this and every later conflict
      {Act::kClick, 7, 7},  // skip
      {Act::kClick, 2, 2},  // cancel the job
      {Act::kEscape, 0, 2}, {Act::kClose, 0, 2},
  };
  for (const bool folder : {false, true}) {
    for (const auto& item : cases) {
      SCOPED_TRACE(std::to_string(folder) + " " + std::to_string(item.button) + " " + std::to_string(int(item.act)));
      // The return type is spelled out because the two branches create different classes, and a
      // lambda cannot deduce one common type from them. Creation happens on the `ui` thread, where
      // DoModal will run too.
      const std::shared_ptr<UiKit::Dialog> dialog = ui.Call([&]() -> std::shared_ptr<UiKit::Dialog> {
        if (folder) {
          return desktop.Create<CHVXDlgFolderExists>(nullptr, 0);
        }
        return desktop.Create<CHVXDlgFileExists>(nullptr, 0);
      });
      std::future<int> answer = ShowModal(dialog);
      switch (item.act) {
        case Act::kClick: ASSERT_TRUE(user.Click(desktop, dialog->GetId(), item.button)); break;
        case Act::kEscape: ASSERT_TRUE(user.PressEscape(desktop, dialog->GetId())); break;
        case Act::kClose: ASSERT_TRUE(user.Close(desktop, dialog->GetId())); break;
      }
      EXPECT_EQ(Answer(answer), item.answer);
      // Done after the answer has arrived, so DoModal has returned, and on the thread that created
      // the dialog.
      ui.Call([&] { dialog->Destroy(); });
    }
  }
}

// The name holds "%s" and a lone "%", which must show up literally and not be taken as format
// directives. The size 3000000000 is above 2147483647, so it would not survive a signed 32-bit
// integer.
TEST_F(ConfirmDialogsTest, TheFileQuestionNamesTheFileAndDescribesBothSides) {
  const Common::DateTime destinationTime({2014, 3, 29}, {19, 13, 30, 0});
  const Common::DateTime sourceTime({2015, 1, 2}, {3, 4, 5, 0});
  const auto dialog = ui.Call([&] {
    auto made = desktop.Create<CHVXDlgFileExists>(nullptr, 0);
    // The destination's size and time come before the source's: the first pair ends up in the
    // "existing" control, the second in the "new" one.
    made->SetCopyConflict(L"report %s 100%.txt", 3000000000LL, destinationTime, 12, sourceTime);
    return made;
  });
  std::future<int> answer = ShowModal(dialog);
  EXPECT_EQ(user.ReadControl(desktop, dialog->GetId(), CHVXDlgFileExists::kHeaderId)->text,
            L"Folder already contains the file 'report %s 100%.txt'.");
  // The expected time goes through the same local-time formatting, so the check holds in whatever
  // time zone the test runs.
  EXPECT_EQ(user.ReadControl(desktop, dialog->GetId(), CHVXDlgFileExists::kExistingId)->text,
            L"3000000000 bytes\nModified: " + FormatLocalDateTime(destinationTime));
  EXPECT_EQ(user.ReadControl(desktop, dialog->GetId(), CHVXDlgFileExists::kNewId)->text,
            L"12 bytes\nModified: " + FormatLocalDateTime(sourceTime));
  EXPECT_EQ(dialog->ReadSnapshot()->text, L"Confirm file replacing");
  // Any button would do here; the click just lets DoModal return so that the dialog can be
  // destroyed.
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), 7));
  EXPECT_EQ(Answer(answer), 7);
  ui.Call([&] { dialog->Destroy(); });
}

TEST_F(ConfirmDialogsTest, ALocalFileIsDescribedBySizeAndLastWriteAndAMissingOneByZeros) {
  TestSupport::TempFolder folder;
  // The colon, backslash and leading dash belong to the file name, which has to reach the file
  // system unchanged.
  const std::filesystem::path file = folder.path() / "-odd:name\\.txt";
  // The stream is a temporary, so it is flushed and closed at the end of the statement and all 5
  // bytes are on disk before the file is described.
  std::ofstream(file) << "12345";
  const std::wstring described = CHVXDlgFileExists::DescribeLocalFile(file.wstring());
  // rfind with position 0 tests for a prefix; the time after it depends on when the file was
  // written and is left open.
  EXPECT_EQ(described.rfind(L"5 bytes\nModified: ", 0), 0u) << described;
  // Same size but a default time: the texts must differ, which shows that the last write time was
  // really read.
  EXPECT_NE(described, CHVXDlgFileExists::DescribeFile(5, Common::DateTime()));
  EXPECT_EQ(CHVXDlgFileExists::DescribeLocalFile((folder.path() / "missing").wstring()),
            CHVXDlgFileExists::DescribeFile(0, Common::DateTime()));
  // A name that is not UTF-8 is looked at in its own bytes.
  const std::filesystem::path notUtf8 = folder.path() / "b\xff\xfe.txt";
  // Seven bytes, so the prefix checked below cannot come from the 5-byte file or from the zeros of
  // a missing one.
  std::ofstream(notUtf8) << "1234567";
  EXPECT_EQ(CHVXDlgFileExists::DescribeLocalFile(Common::FromFileNameBytes(notUtf8.string())).rfind(L"7 bytes\n", 0),
            0u);

  const Common::DateTime versionTime({2014, 3, 29}, {19, 13, 30, 250000});
  // The dialogs from here on are plain objects without a window, since the texts can be read
  // through the getters once a conflict is set.
  CHVXDlgFileExists upload;
  upload.SetUploadConflict(L"a.txt", 7, versionTime, file.wstring());
  // In an upload the stored version, 7 bytes, is the existing side and the local file is the new
  // one.
  EXPECT_EQ(upload.GetExisting(), CHVXDlgFileExists::DescribeFile(7, versionTime));
  EXPECT_EQ(upload.GetNew(), described);
  CHVXDlgFileExists version;
  version.SetVersionDownloadConflict(L"a.txt", 9, versionTime, file.wstring());
  // A version download swaps the sides: the local file exists already and the 9-byte version is
  // new. Its header names the file with the version's time added.
  EXPECT_EQ(version.GetHeader(), FormatAppString(1035, {AppendTimestampToFileName(L"a.txt", versionTime)}));
  EXPECT_EQ(version.GetExisting(), described);
  EXPECT_EQ(version.GetNew(), CHVXDlgFileExists::DescribeFile(9, versionTime));
}

// Checks the whole text, including the blank line before the question, and that the name set
// before the dialog is shown reaches it.
TEST_F(ConfirmDialogsTest, TheFolderQuestionNamesTheSubfolder) {
  const auto dialog = ui.Call([&] {
    auto made = desktop.Create<CHVXDlgFolderExists>(nullptr, 0);
    made->SetFolderName(L"Plans");
    return made;
  });
  std::future<int> answer = ShowModal(dialog);
  EXPECT_EQ(user.ReadControl(desktop, dialog->GetId(), CHVXDlgFolderExists::kHeaderId)->text,
            L"Destination folder already contains subfolder 'Plans'.\n\nReplace existing files with new ones?");
  ASSERT_TRUE(user.PressEnter(desktop, dialog->GetId()));  // the default button: replace
  EXPECT_EQ(Answer(answer), 6);
  ui.Call([&] { dialog->Destroy(); });
}

TEST_F(ConfirmDialogsTest, TheLogoffQuestionsLinkShowsTheStatusWindowAndTheQuestionStaysInFront) {
  // Atomic because the callback may run on the `ui` thread while the test reads the count. It is
  // captured by reference, so the dialog is destroyed before this variable goes out of scope.
  std::atomic<int> statusShown{0};
  const auto dialog =
      ui.Call([&] { return desktop.Create<CHVXDlgTransferExists>(nullptr, 0, [&] { ++statusShown; }); });
  std::future<int> answer = ShowModal(dialog);
  EXPECT_EQ(user.ReadControl(desktop, dialog->GetId(), CHVXDlgTransferExists::kIconId)->icon,
            UiKit::kSystemWarningIcon);
  // Taken before the click, so that the difference of exactly one below belongs to the link and
  // not to the dialog's first showing.
  const std::uint64_t activations = dialog->ReadSnapshot()->activations;
  ASSERT_TRUE(user.ClickLink(desktop, dialog->GetId(), CHVXDlgTransferExists::kLinkId, 0));
  // The click's handling has to finish before the count and the snapshot are read.
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kPatience));
  EXPECT_EQ(statusShown.load(), 1);
  EXPECT_EQ(dialog->ReadSnapshot()->activations, activations + 1);
  EXPECT_TRUE(dialog->ReadSnapshot()->visible);
  // A zero wait just polls: the future is not ready, so following the link has not answered the
  // question.
  EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout);

  ASSERT_TRUE(user.PressEscape(desktop, dialog->GetId()));  // refused like "No"
  // What counts is that Escape is not taken as 6, the consenting answer; the exact code is left
  // open.
  EXPECT_NE(Answer(answer), 6);
  ui.Call([&] { dialog->Destroy(); });

  // The buttons return their own numbers even when no callback for the link is given.
  for (const int button : {6, 7}) {
    const auto again = ui.Call([&] { return desktop.Create<CHVXDlgTransferExists>(nullptr, 0, nullptr); });
    std::future<int> result = ShowModal(again);
    ASSERT_TRUE(user.Click(desktop, again->GetId(), button));
    EXPECT_EQ(Answer(result), button);
    ui.Call([&] { again->Destroy(); });
  }
}

}  // namespace
}  // namespace HVXUiTests
