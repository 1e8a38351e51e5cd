// The folder and save choosers on the screen: a file chooser of its own answers the kit's question with
// the path chosen, nothing for a cancel, and leaves the screen when the asking thread quits.

#include <filesystem>
#include <future>

#include "ui/gtk/tests/GtkFixture.h"
#include "ui/kit/Choosers.h"
#include "ui/testing/TaskThread.h"

namespace GtkTests {
namespace {

using Chosen = std::optional<std::wstring>;

class ChoosersTest : public GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    // A folder name as any other: a colon and a letter beyond ASCII.
    folder =
        std::filesystem::temp_directory_path() / ("hvx-choosers-" + std::to_string(::getpid())) / "caf\xC3\xA9: notes";
    std::filesystem::create_directories(folder);
    owner = ui.Call([&] {
      auto made = desktop->Create<RecordingDialog>(nullptr, 0);
      made->SetText(L"Synchronized Folders");
      made->SetRect({8, 8, 200, 80});
      made->Show(true);
      return made;
    });
    ShownWindow(L"Synchronized Folders");
  }

  void TearDown() override {
    KeepEndScreenshots();
    if (owner) {
      ui.Call([&] { owner->Destroy(); });
    }
    GtkTest::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(folder.parent_path(), ignored);
  }

  std::wstring Folder() const { return Common::FromFileNameBytes(folder.string()); }

  // Asks on `thread`; the answer comes in the future.
  std::future<Chosen> Ask(UiKitTesting::TaskThread& thread, std::function<Chosen()> ask) {
    auto result = std::make_shared<std::promise<Chosen>>();
    std::future<Chosen> future = result->get_future();
    thread.Run([result, ask = std::move(ask)] { result->set_value(ask()); });
    return future;
  }
  std::future<Chosen> ChooseFolder() {
    return Ask(ui, [this] { return UiKit::ChooseFolder(*desktop, owner->GetId(), L"Choose a folder", Folder()); });
  }

  // The chooser's X window, with a screenshot kept while it is open (it leaves before the test ends); a
  // chooser may be larger than the test's screen.
  unsigned long ShownChooser(const std::wstring& title) {
    // Once GTK shows its buttons: the chooser is laid out.
    EXPECT_TRUE(TestSupport::Eventually(
        [&] { return presenter->LocateChooserButtonForTest(title, GTK_RESPONSE_ACCEPT).has_value(); }, kWait));
    const std::optional<unsigned long> window = FindWindowByTitle(Common::ToUtf8(title));
    EXPECT_TRUE(window) << "no chooser titled \"" << Common::ToUtf8(title) << "\" appeared";
    ScreenshotOfScreen("chooser");
    return window.value_or(0);
  }

  bool ClickChooserButton(const std::wstring& title, int response, std::future<Chosen>& answer) {
    return RepeatUntil(
        [&] {
          std::optional<UiGtk::ScreenRect> button;
          ASSERT_TRUE(TestSupport::Eventually(
              [&] { return (button = presenter->LocateChooserButtonForTest(title, response)).has_value(); }, kWait));
          ClickAt(button->x + button->width / 2, button->y + button->height / 2);
        },
        [&] { return answer.wait_for(0s) == std::future_status::ready; });
  }

  UiKitTesting::TaskThread ui{"folders-ui"};
  std::shared_ptr<RecordingDialog> owner;
  std::filesystem::path folder;
};

TEST_F(ChoosersTest, AFolderChooserAnswersTheFolderChosen) {
  std::future<Chosen> answer = ChooseFolder();
  const unsigned long chooser = ShownChooser(L"Choose a folder");
  ASSERT_TRUE(ClickChooserButton(L"Choose a folder", GTK_RESPONSE_ACCEPT, answer));
  const Chosen chosen = answer.get();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(Common::ToFileNameBytes(*chosen), folder.string());
  EXPECT_TRUE(TestSupport::Eventually([&] { return !IsWindowShown(chooser); }, kWait));
}

TEST_F(ChoosersTest, ASaveChooserAnswersTheNameItProposesInItsFolder) {
  std::future<Chosen> answer = Ask(ui, [this] {
    return UiKit::ChooseSaveFile(*desktop, owner->GetId(), L"Save the system report", Folder(), L"report.txt",
                                 {{L"Text files", {L"*.txt"}}});
  });
  const unsigned long chooser = ShownChooser(L"Save the system report");
  ASSERT_TRUE(ClickChooserButton(L"Save the system report", GTK_RESPONSE_ACCEPT, answer));
  const Chosen chosen = answer.get();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(Common::ToFileNameBytes(*chosen), (folder / "report.txt").string());
  EXPECT_TRUE(TestSupport::Eventually([&] { return !IsWindowShown(chooser); }, kWait));
}

TEST_F(ChoosersTest, CancelAnswersNothing) {
  std::future<Chosen> answer = ChooseFolder();
  ASSERT_TRUE(ClickChooserButton(L"Choose a folder", GTK_RESPONSE_CANCEL, answer));
  EXPECT_FALSE(answer.get());
}

TEST_F(ChoosersTest, TheAskingThreadsQuitTakesTheChooserAway) {
  UiKitTesting::TaskThread pipe("pipe");
  std::future<Chosen> answer =
      Ask(pipe, [this] { return UiKit::ChooseFolder(*desktop, UiKit::kNoWindowId, L"Choose a folder", Folder()); });
  ASSERT_TRUE(TestSupport::Eventually(
      [&] { return presenter->LocateChooserButtonForTest(L"Choose a folder", GTK_RESPONSE_ACCEPT).has_value(); },
      kWait));
  ASSERT_TRUE(pipe.Post({UiKit::kQuitMessage, 0, 0}));
  ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
  EXPECT_FALSE(answer.get());
  EXPECT_TRUE(TestSupport::Eventually(
      [&] { return !presenter->LocateChooserButtonForTest(L"Choose a folder", GTK_RESPONSE_ACCEPT).has_value(); },
      kWait));
}

}  // namespace
}  // namespace GtkTests
