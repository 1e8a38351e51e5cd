// What the desktop offers the windows besides themselves: the folder and save choosers through the user
// agent, the clipboard's text, the work area and the wait cursor.
#include "ui/kit/Choosers.h"
#include "ui/kit/UserAgent.h"
#include "ui/kit/tests/KitFixture.h"

namespace UiKitTests {
namespace {

using DesktopServicesTest = KitTest;

// The tests check what a window's code gets from the desktop and the scripted user or presenter
// behind it. A chooser blocks the calling thread until the user agent answers, so answers are
// queued first and handed out in the order of the calls, with an empty one standing for a
// cancelled chooser. The clipboard and the work area are set and read on the desktop directly,
// while the wait cursor belongs to a window and shows in its snapshot.
TEST_F(DesktopServicesTest, ChoosersAskTheUserAgentAndAnswerThePathOrNothing) {
  UiKitTesting::TaskThread ui;
  const auto owner = Make(ui);
  user.QueueChoice(L"/home/member/-Downloads");
  user.QueueChoice(std::nullopt);
  user.QueueChoice(L"/home/member/report: 1.txt");

  const std::vector<UiKit::FileFilter> filters{{L"Text files", {L"*.txt"}}, {L"All files", {L"*"}}};
  const auto answers = ui.Call([&] {
    return std::vector<std::optional<std::wstring>>{
        UiKit::ChooseFolder(desktop, owner->GetId(), L"Download folder", L"/home/member"),
        UiKit::ChooseFolder(desktop, owner->GetId(), L"Log folder"),
        UiKit::ChooseSaveFile(desktop, owner->GetId(), L"Save report", L"/home/member", L"report.txt", filters)};
  });

  EXPECT_EQ(answers, (std::vector<std::optional<std::wstring>>{L"/home/member/-Downloads", std::nullopt,
                                                               L"/home/member/report: 1.txt"}));
  const auto asked = user.Choosers();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0]->GetKind(), UiKit::ChooserQuestion::Kind::kFolder);
  EXPECT_EQ(asked[0]->GetOwner(), owner->GetId());
  EXPECT_EQ(asked[0]->GetTitle(), L"Download folder");
  EXPECT_EQ(asked[0]->GetFolder(), L"/home/member");
  EXPECT_EQ(asked[2]->GetKind(), UiKit::ChooserQuestion::Kind::kSave);
  EXPECT_EQ(asked[2]->GetFileName(), L"report.txt");
  EXPECT_EQ(asked[2]->GetFilters(), filters);
  ui.Call([&] { owner->Destroy(); });
}

TEST_F(DesktopServicesTest, AChooserThatTheThreadsQuitEndsAnswersNothingAndIsTakenAway) {
  auto ended = std::make_shared<std::promise<std::optional<std::wstring>>>();
  std::future<std::optional<std::wstring>> result = ended->get_future();
  // An agent that leaves the chooser open, as a person who has not chosen yet.
  class SlowAgent final : public UiKit::UserAgent {
   public:
    void Ask(const std::shared_ptr<UiKit::MessageBoxQuestion>&) override {}
    void Withdraw(const std::shared_ptr<UiKit::MessageBoxQuestion>&) override {}
    // Keeps the question without answering it, so ChooseFolder goes on waiting until the quit
    // message ends it.
    void Choose(const std::shared_ptr<UiKit::ChooserQuestion>& question) override { asked = question; }
    void WithdrawChooser(const std::shared_ptr<UiKit::ChooserQuestion>& question) override { withdrawn = question; }
    std::shared_ptr<UiKit::ChooserQuestion> asked;
    std::shared_ptr<UiKit::ChooserQuestion> withdrawn;
  } agent;
  // A second desktop on the fixture's clock and resources, so that its questions go to this agent
  // and not to the scripted user.
  UiKit::Desktop quiet(clock, agent, nullptr, &resources);
  {
    UiKitTesting::TaskThread ui;
    ui.Run([&quiet, ended] { ended->set_value(UiKit::ChooseFolder(quiet, UiKit::kNoWindowId, L"Folder")); });
    ui.Post({UiKit::kQuitMessage, 0, 0});
    // The promise is set after ChooseFolder returns. Once the future is ready, the agent's two
    // pointers have been written and can be read from this thread.
    ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
  }
  EXPECT_EQ(result.get(), std::nullopt);
  ASSERT_NE(agent.asked, nullptr);
  EXPECT_EQ(agent.withdrawn, agent.asked);
  agent.asked->Answer(L"/too/late");  // ignored
  EXPECT_TRUE(agent.asked->GetPendingAnswer().IsWithdrawn());
}

TEST_F(DesktopServicesTest, TheClipboardKeepsTheTextUntilThePresenterGivesItsOwn) {
  EXPECT_EQ(desktop.GetClipboard().GetText(), std::nullopt);
  // The length is given because the text has a zero inside: 17 characters, the zero and 4 more
  // make 22. Without it the string would end at the zero.
  const std::wstring text = std::wstring(L"log line 1\r\nline \0 two", 22);
  EXPECT_TRUE(desktop.GetClipboard().SetText(text));
  EXPECT_EQ(desktop.GetClipboard().GetText(), text);

  UiKit::MemoryClipboard presenters;
  desktop.SetClipboard(&presenters);
  EXPECT_TRUE(desktop.GetClipboard().SetText(L"copied"));
  EXPECT_EQ(presenters.GetText(), std::optional<std::wstring>(L"copied"));
  // The desktop was given a pointer to a local object, so it is taken back before that object
  // goes. The desktop's own clipboard returns with its old text, untouched by the copy made in
  // between.
  desktop.SetClipboard(nullptr);
  EXPECT_EQ(desktop.GetClipboard().GetText(), text);
}

TEST_F(DesktopServicesTest, TheWorkAreaIsUnknownUntilThePresenterTellsIt) {
  EXPECT_EQ(desktop.GetWorkArea(), std::nullopt);
  desktop.SetWorkArea(UiKit::PixelRect{0, 27, 1920, 1080});
  ASSERT_TRUE(desktop.GetWorkArea().has_value());
  // The rectangle holds edges and not sizes: 1080 - 27 is 1053.
  EXPECT_EQ(desktop.GetWorkArea()->Height(), 1053);
}

TEST_F(DesktopServicesTest, TheWaitCursorShowsFromTheFirstToTheLastOfNestedWaits) {
  UiKitTesting::TaskThread ui;
  const auto window = Make(ui);
  auto waiting = [&] { return window->ReadSnapshot()->waitCursor; };
  EXPECT_FALSE(waiting());
  ui.Call([&] {
    UiKit::WaitCursor outer(window);
    EXPECT_TRUE(waiting());
    {
      UiKit::WaitCursor inner(window);
      EXPECT_TRUE(waiting());
    }
    // The end of the inner wait must not clear the cursor while the outer one lasts.
    EXPECT_TRUE(waiting());
  });
  EXPECT_FALSE(waiting());
  // The test's thread does not own the window, so the constructor throws. The braces matter: with
  // parentheses the statement would declare a new variable called window.
  EXPECT_THROW(UiKit::WaitCursor{window}, UiKit::ExWrongThread);
  ui.Call([&] { window->Destroy(); });
}

}  // namespace
}  // namespace UiKitTests
