/*
 * Checks message boxes, pop-up menus, progress dialogs and renames as shown on a terminal. A
 * TerminalUi prints each question to a stream and takes the reply from an answer source, such as a
 * script or an input stream; the tests check the returned value and the transcript. Some call the
 * UI directly. Others use the Windows-style free functions, which find the UI through the
 * process-wide Site(), so a test that installs one must remove it before its local stream is
 * destroyed. The progress tests add threads, and their dialog guards its flags with a mutex.
 */
#include "shell/com/TerminalUi.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "shell/com/ShellSite.h"
#include "shell/com/UiService.h"

namespace Com {
namespace {

std::shared_ptr<ScriptAnswers> Script(std::vector<std::string> lines) {
  return std::make_shared<ScriptAnswers>(std::move(lines));
}

TEST(MessageBoxes, AScriptAnswersInOrderAndNobodyAnswersNo) {
  std::ostringstream out;
  // The comment line and the blank line are skipped, so the first box gets "YES", matched without
  // regard to case. A line that does not fit is spent all the same: "retry" is not offered again,
  // and "cancel" goes to the third box.
  TerminalUi ui(&out, Script({"# the first question", "", "YES", "retry", "cancel"}));
  EXPECT_EQ(
      ui.MessageBox(nullptr, L"Are you sure you want to delete 'a'?", L"HVX Dazozuvi", MB_YESNO | MB_ICONQUESTION),
      IDYES);
  EXPECT_EQ(ui.MessageBox(nullptr, L"Delete 2 items?", L"HVX Dazozuvi", MB_YESNO), IDNO);  // "retry" does not fit
  EXPECT_EQ(ui.MessageBox(nullptr, L"Replace?", L"HVX", MB_YESNOCANCEL), IDCANCEL);
  EXPECT_EQ(ui.MessageBox(nullptr, L"Replace?", L"HVX", MB_YESNOCANCEL), IDNO);  // the script is used up
  EXPECT_EQ(ui.MessageBox(nullptr, L"Can't create file\nsecond line", L"HVX", MB_OK | MB_ICONEXCLAMATION), IDOK);
  EXPECT_EQ(out.str(),
            "[HVX Dazozuvi] Are you sure you want to delete 'a'?\n  Yes/No? -> Yes\n"
            "[HVX Dazozuvi] Delete 2 items?\n  Yes/No? -> \"retry\" does not fit; No (no answer)\n"
            "[HVX] Replace?\n  Yes/No/Cancel? -> Cancel\n"
            "[HVX] Replace?\n  Yes/No/Cancel? -> No (no answer)\n"
            "[HVX] Can't create file\n  second line\n  OK? -> OK (no answer)\n");
}

// The fallback for a question is the button that declines: No where there is one, even beside
// Cancel, otherwise Cancel or Abort. Icon flags must not affect the choice, as the MB_ICONQUESTION
// case shows.
TEST(MessageBoxes, WhatNobodyAnswersForEachKindOfBox) {
  EXPECT_EQ(UnansweredButton(MB_OK), IDOK);
  EXPECT_EQ(UnansweredButton(MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(UnansweredButton(MB_ABORTRETRYIGNORE), IDABORT);
  EXPECT_EQ(UnansweredButton(MB_YESNOCANCEL), IDNO);
  EXPECT_EQ(UnansweredButton(MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(UnansweredButton(MB_RETRYCANCEL), IDCANCEL);
}

TEST(MessageBoxes, APersonAnswersAtTheTerminalUntilTheInputEnds) {
  std::istringstream typed("no\n");
  std::ostringstream out;
  TerminalUi ui(&out, std::make_shared<TypedAnswers>(typed));
  // The one typed line answers this box, and the next box meets the end of the input. Both return
  // IDNO, so only the "(no answer)" in the transcript tells them apart.
  EXPECT_EQ(ui.MessageBox(nullptr, L"Clear the log?", L"HVX", MB_YESNO), IDNO);
  EXPECT_EQ(ui.MessageBox(nullptr, L"Clear the log?", L"HVX", MB_YESNO), IDNO);
  EXPECT_EQ(out.str(), "[HVX] Clear the log?\n  Yes/No?   -> No\n[HVX] Clear the log?\n  Yes/No? -> No (no answer)\n");
}

TEST(MessageBoxes, WithoutAnInstalledServiceNobodyAnswersAndAnInstalledOneIsAsked) {
  EXPECT_FALSE(ConfirmBox(nullptr, L"Create the server ID?", L"HVX"));
  std::ostringstream out;
  Site().InstallUi(std::make_shared<TerminalUi>(&out, Script({"yes"})));
  EXPECT_TRUE(ConfirmBox(nullptr, L"Create the server ID?", L"HVX"));
  EXPECT_EQ(MessageBoxW(nullptr, L"Error getting Windows system path", L"HVX Dazozuvi - error", MB_OK), IDOK);
  // The installed UI points to the local stream, so it has to go before the test returns. The
  // ConfirmBox check at the top also relies on no UI being left installed by another test.
  Site().InstallUi(nullptr);
  EXPECT_EQ(out.str(),
            "[HVX] Create the server ID?\n  Yes/No? -> Yes\n"
            "[HVX Dazozuvi - error] Error getting Windows system path\n  OK? -> OK (no answer)\n");
}

// The folder menu of the shell extension: a pop-up with an image, inserted by position, items grayed.
std::unique_ptr<MenuModel> FolderMenu() {
  auto menu = std::make_unique<MenuModel>();
  AppendMenuW(menu.get(), MF_STRING, 1, L"&Open");
  menu->SetDefaultCommand(1);
  AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu.get(), MF_STRING, 2, L"Propertie&s");
  HMENU popup = CreatePopupMenu();
  AppendMenuW(popup, MF_STRING | MF_GRAYED, 100, L"Read-only organizations can not use 2 way sync");
  AppendMenuW(popup, MF_STRING, 101, L"1 way sync: HVX to &local only...");
  // Position 1 pushes the separator and Properties down, giving Open, the pop-up, the separator,
  // Properties. With MF_POPUP the ID argument carries the menu handle. In the text a single &
  // marks the shortcut letter and && stands for a literal ampersand.
  EXPECT_TRUE(InsertMenuW(menu.get(), 1, MF_BYPOSITION | MF_POPUP | MF_STRING, reinterpret_cast<std::uintptr_t>(popup),
                          L"&HVX Dazozuvi && more"));
  IconImage image{kMenuBitmapSize, kMenuBitmapSize,
                  std::vector<std::uint32_t>(kMenuBitmapSize * kMenuBitmapSize, 0xFF336699u)};
  // The image is a local variable, yet the tests read its pixels after this function has returned,
  // so the menu has to keep a copy and not the pointer.
  EXPECT_TRUE(SetMenuItemBitmaps(menu.get(), 1, MF_BYPOSITION, &image, nullptr));
  return menu;
}

TEST(Menus, ItemsByPositionPopupsAndImages) {
  std::unique_ptr<MenuModel> menu = FolderMenu();
  EXPECT_EQ(GetMenuItemCount(menu.get()), 4);
  HMENU popup = GetSubMenu(menu.get(), 1);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(GetMenuItemCount(popup), 2);
  EXPECT_EQ(GetSubMenu(menu.get(), 0), nullptr);
  // This refers into the menu, so it is used only before items are inserted or removed below.
  const MenuModel::Item& entry = *menu->ItemAt(1);
  ASSERT_TRUE(entry.uncheckedBitmap);
  EXPECT_EQ(entry.uncheckedBitmap->width, 16);
  EXPECT_EQ(entry.uncheckedBitmap->pixels[0], 0xFF336699u);
  EXPECT_FALSE(entry.checkedBitmap);
  EXPECT_TRUE(menu->ItemAt(2)->separator);
  EXPECT_TRUE(popup->ItemAt(0)->grayed);
  // By command, the pop-ups are searched too.
  EXPECT_EQ(EnableMenuItem(menu.get(), 100, MF_BYCOMMAND | MF_ENABLED), static_cast<int>(MF_GRAYED));
  // EnableMenuItem returns the state before the call: grayed for the item it has just enabled, and
  // enabled for the one it grays next. A command that is not found gives -1.
  EXPECT_FALSE(popup->ItemAt(0)->grayed);
  EXPECT_EQ(EnableMenuItem(menu.get(), 3, MF_BYPOSITION | MF_GRAYED), static_cast<int>(MF_ENABLED));
  EXPECT_EQ(EnableMenuItem(menu.get(), 999, MF_BYCOMMAND), -1);
  EXPECT_FALSE(SetMenuItemBitmaps(menu.get(), 9, MF_BYPOSITION, nullptr, nullptr));
  EXPECT_FALSE(InsertMenuW(menu.get(), 0, MF_BYPOSITION | MF_POPUP, 0, L"no pop-up"));
  EXPECT_TRUE(InsertMenuW(menu.get(), 99, MF_BYPOSITION, 7, L"appended"));  // past the end appends
  // The four items hold positions 0 to 3, so the request for position 99 ended up at 4. Removing
  // that position works once, and the second attempt finds nothing there.
  EXPECT_EQ(menu->ItemAt(4)->command, 7u);
  EXPECT_TRUE(menu->Remove(4));
  EXPECT_FALSE(menu->Remove(4));
}

TEST(Menus, AResourceMenuLoadsItsTexts) {
  Menu resource;
  // Each row gives the command, the text ID, the grayed flag and the sub-items. The outer row
  // becomes a pop-up because it has sub-items, the row of zeros becomes a separator, and the row
  // with true becomes a grayed item.
  resource.items.push_back(
      {0, 10, false, {{32779, 11, false, {}}, {32780, 12, false, {}}, {0, 0, false, {}}, {2, 13, true, {}}}});
  auto menu = MenuModel::FromResource(resource, [](unsigned id) { return L"text " + std::to_wstring(id); });
  HMENU sub = GetSubMenu(menu.get(), 0);
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(sub->ItemCount(), 4u);
  EXPECT_EQ(sub->ItemAt(0)->text, L"text 11");
  EXPECT_EQ(sub->ItemAt(1)->command, 32780u);
  EXPECT_TRUE(sub->ItemAt(2)->separator);
  EXPECT_TRUE(sub->ItemAt(3)->grayed);
  EXPECT_EQ(MenuDisplayText(L"&Copy && paste"), L"Copy & paste");
}

TEST(Menus, APopupMenuIsPrintedAndAnsweredByNumberOrText) {
  std::unique_ptr<MenuModel> menu = FolderMenu();
  std::ostringstream out;
  Site().InstallUi(
      std::make_shared<TerminalUi>(&out, Script({"101", "Properties", "100", "42", "none", "HVX Dazozuvi & more"})));
  // Command 101 sits inside the pop-up, so an answer is looked up in nested menus too. The six
  // script lines serve six calls, and the seventh finds the script used up.
  EXPECT_EQ(TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON, 0, 0, nullptr), 101u);
  EXPECT_EQ(TrackPopupMenu(menu.get(), TPM_RETURNCMD, 0, 0, nullptr), 2u);
  EXPECT_EQ(TrackPopupMenu(menu.get(), TPM_RETURNCMD, 0, 0, nullptr), 0u);  // grayed
  EXPECT_EQ(TrackPopupMenu(menu.get(), TPM_RETURNCMD, 0, 0, nullptr), 0u);  // no such command
  EXPECT_EQ(TrackPopupMenu(menu.get(), TPM_RETURNCMD, 0, 0, nullptr), 0u);  // dismissed
  EXPECT_EQ(TrackPopupMenu(menu.get(), TPM_RETURNCMD, 0, 0, nullptr), 0u);  // a pop-up's title
  EXPECT_EQ(TrackPopupMenu(menu.get(), TPM_RETURNCMD, 0, 0, nullptr), 0u);  // nobody answers
  Site().InstallUi(nullptr);
  const std::string listing =
      "[menu]\n"
      "  1    Open (default)\n"
      "  >    HVX Dazozuvi & more [image 16x16]\n"
      "    100  Read-only organizations can not use 2 way sync (grayed)\n"
      "    101  1 way sync: HVX to local only...\n"
      "  ---\n"
      "  2    Properties\n"
      "  choice? ";
  const std::string text = out.str();
  // The 7 is the length of "-> 101" and its newline, so this compares the whole output of the
  // first menu and nothing after it.
  EXPECT_EQ(text.substr(0, listing.size() + 7), listing + "-> 101\n");
  EXPECT_NE(text.find("-> \"100\" is no item that can be chosen; none\n"), std::string::npos);
  EXPECT_NE(text.find("-> \"42\" is no item that can be chosen; none\n"), std::string::npos);
}

// The downloading dialog's shape: a worker that ends the dialog, a timer that reads progress, Cancel
// enabled once progress is known.
class DownloadDialog final : public ProgressDialog {
 public:
  // The worker uses this object's mutex, condition and flags, so it must have ended before they
  // are destroyed. If OnInitDialog never ran there is no thread to join.
  ~DownloadDialog() override {
    if (m_worker.joinable()) m_worker.join();
  }
  std::wstring Title() const override { return L"HVX Dazozuvi - Downloading"; }
  void OnInitDialog(ProgressWindow& window) override {
    window.SetStatus(L"Downloading file /a.txt to the local mirror");
    window.SetRange(0, 0);
    window.EnableCancel(false);
    m_worker = std::thread([this, &window] {
      // Locked before Cancel is enabled, so OnCancel and Finish cannot get in until the wait gives
      // up the mutex. A flag set before this point is not lost either, because the wait tests both
      // flags before it sleeps.
      std::unique_lock lock(m_mutex);
      window.SetRange(0, 100);
      window.SetPosition(50);
      window.EnableCancel(true);
      m_changed.wait(lock, [this] { return m_cancelled || m_finish; });
      // A cancelled run stays at 50 and a finished one reaches 100. Both end with IDOK, so only
      // Cancelled() or the transcript tells them apart.
      window.SetPosition(m_cancelled ? 50 : 100);
      window.EndDialog(IDOK);
    });
  }
  // Only records the request. The worker wakes up and ends the dialog itself, so cancelling and
  // finishing close it by the same path.
  void OnCancel(ProgressWindow&) override {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_changed.notify_all();
  }
  void OnTimer(ProgressWindow&) override { ++m_ticks; }
  std::chrono::milliseconds TimerPeriod() const override { return std::chrono::milliseconds(5); }
  void Finish() {
    std::lock_guard lock(m_mutex);
    m_finish = true;
    m_changed.notify_all();
  }
  // Takes the lock because a test thread may poll this while the dialog is still running.
  bool Cancelled() {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_cancelled = false;
  bool m_finish = false;
  std::atomic<int> m_ticks{0};
  std::thread m_worker;
};

TEST(ProgressDialogs, AScriptedCancelIsPressedOnceCancelIsEnabled) {
  std::ostringstream out;
  // OnInitDialog disables Cancel, so the scripted line has to wait until the worker enables it.
  TerminalUi ui(&out, Script({"cancel"}));
  DownloadDialog dialog;
  EXPECT_EQ(ui.RunProgressDialog(dialog), IDOK);
  EXPECT_TRUE(dialog.Cancelled());
  const std::string text = out.str();
  // With the start position 0, rfind can match only at the very beginning, so this is a test for a
  // prefix.
  EXPECT_EQ(text.rfind("[progress] HVX Dazozuvi - Downloading\n  Downloading file /a.txt to the local mirror\n", 0), 0u)
      << text;
  EXPECT_NE(text.find("  50 of 100\n  Cancel\n"), std::string::npos) << text;
  // The 8 is the length of the expected last line: two spaces, the arrow, a space, OK and the
  // newline.
  EXPECT_EQ(text.substr(text.size() - 8), "  -> OK\n");
}

// A person at the terminal: the lines typed while the dialog shows; "cancel" presses Cancel, any other
// line is left for after the dialog.
class PersonTyping final : public AnswerSource {
 public:
  explicit PersonTyping(std::vector<std::string> typed) : m_typed(typed.begin(), typed.end()) {}
  std::optional<std::string> NextAnswer() override {
    std::lock_guard lock(m_mutex);
    if (m_typed.empty()) return std::nullopt;
    std::string line = m_typed.front();
    m_typed.pop_front();
    return line;
  }
  bool Interactive() const override { return true; }
  // Looks at the front line only and removes it only if it is exactly "cancel", with the check and
  // the removal under one lock. With "ls" in front it returns false and leaves the queue as it
  // was, even if "cancel" stood further back.
  bool TakeCancel() override {
    std::lock_guard lock(m_mutex);
    if (m_typed.empty() || m_typed.front() != "cancel") return false;
    m_typed.pop_front();
    return true;
  }
  std::size_t Left() {
    std::lock_guard lock(m_mutex);
    return m_typed.size();
  }

 private:
  std::mutex m_mutex;
  std::deque<std::string> m_typed;
};

TEST(ProgressDialogs, APersonCancelsByTypingCancelWhileTheDialogShows) {
  std::ostringstream out;
  const auto person = std::make_shared<PersonTyping>(std::vector<std::string>{"cancel"});
  TerminalUi ui(&out, person);
  DownloadDialog dialog;
  EXPECT_EQ(ui.RunProgressDialog(dialog), IDOK);
  EXPECT_TRUE(dialog.Cancelled());
  // The line was used up by the press, so it cannot turn up as the answer to a later question.
  EXPECT_EQ(person->Left(), 0u);
  const std::string text = out.str();
  EXPECT_NE(text.find("  (type \"cancel\" and Enter to cancel)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Cancel\n"), std::string::npos) << text;
}

TEST(ProgressDialogs, AnotherLineTypedMeanwhileIsLeftForAfterTheDialog) {
  std::ostringstream out;
  const auto person = std::make_shared<PersonTyping>(std::vector<std::string>{"ls"});
  TerminalUi ui(&out, person);
  DownloadDialog dialog;
  std::thread finisher([&] {
    // The pause leaves the dialog, whose timer period is 5 ms, time to meet the waiting "ls"
    // before it is told to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    dialog.Finish();
  });
  EXPECT_EQ(ui.RunProgressDialog(dialog), IDOK);
  finisher.join();
  EXPECT_FALSE(dialog.Cancelled());
  EXPECT_EQ(person->Left(), 1u);
  EXPECT_EQ(out.str().find("  Cancel\n"), std::string::npos) << out.str();
}

TEST(ProgressDialogs, NobodyPressesCancelAndTheDialogRunsToItsEnd) {
  std::ostringstream out;
  TerminalUi ui(&out, nullptr);
  DownloadDialog dialog;
  // Finish may well run before the dialog has started. The flag stays set, so the worker's wait
  // then returns at once.
  std::thread finisher([&] { dialog.Finish(); });
  EXPECT_EQ(ui.RunProgressDialog(dialog), IDOK);
  finisher.join();
  EXPECT_FALSE(dialog.Cancelled());
  EXPECT_EQ(out.str().find("Cancel\n"), std::string::npos);
  EXPECT_NE(out.str().find("  100 of 100\n  -> OK\n"), std::string::npos) << out.str();
}

// Ctrl-C at hvxshell: every progress dialog from then on is cancelled as soon as its Cancel is enabled,
// whatever the script says, and nobody answers any more, so no question keeps the session waiting.
TEST(ProgressDialogs, AfterAnInterruptCancelIsPressedAndNoQuestionIsAnswered) {
  std::ostringstream out;
  // None of these lines may be used after the interrupt: "wait" must not hold back Cancel, "yes"
  // must not confirm the box, and "1" must not choose the menu item with that command.
  TerminalUi ui(&out, Script({"wait", "yes", "1"}));
  ui.Interrupt();
  DownloadDialog dialog;
  // A dialog that nobody cancels ends by itself a while later, so that the test ends either way.
  std::thread finisher([&] {
    // At most 500 pauses of 10 ms, so about five seconds, and fewer once the dialog is cancelled.
    for (int i = 0; i < 500 && !dialog.Cancelled(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After a cancel this changes nothing, because the worker looks at m_cancelled first when it
    // sets the final position.
    dialog.Finish();
  });
  EXPECT_EQ(ui.RunProgressDialog(dialog), IDOK);
  finisher.join();
  EXPECT_TRUE(dialog.Cancelled());
  EXPECT_EQ(ui.MessageBox(nullptr, L"Replace?", L"HVX", MB_YESNO), IDNO);
  // CreatePopupMenu returns a plain pointer, and here the caller takes ownership of it.
  std::unique_ptr<MenuModel> menu(CreatePopupMenu());
  AppendMenuW(menu.get(), MF_STRING, 1, L"Open");
  EXPECT_EQ(ui.TrackPopupMenu(*menu, TPM_RETURNCMD), 0u);
  const std::string text = out.str();
  EXPECT_NE(text.find("  50 of 100\n  Cancel\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[HVX] Replace?\n  Yes/No? -> No (no answer)\n"), std::string::npos) << text;
  // This text would mean that a script line had been read and turned down as an answer.
  EXPECT_EQ(text.find("does not fit"), std::string::npos) << text;
}

TEST(Renames, TheAnswerIsTheNewNameAndNoneOrNobodyGivesItUp) {
  std::ostringstream out;
  // Spaces around an answer are dropped and those inside are kept. The byte 0xFF cannot occur in
  // UTF-8, so it is carried as 0xDC00 + 0xFF = 0xDCFF and printed as \xff.
  TerminalUi ui(&out, Script({"  new name.txt  ", "bad\xff", "none"}));
  std::wstring name;
  EXPECT_TRUE(ui.EditName(nullptr, L"a.txt", &name));
  EXPECT_EQ(name, L"new name.txt");
  EXPECT_TRUE(ui.EditName(nullptr, L"a.txt", &name));  // the bytes stand as they are
  EXPECT_EQ(name, std::wstring(L"bad") + wchar_t(0xDCFF));
  EXPECT_FALSE(ui.EditName(nullptr, L"b.txt", &name));
  EXPECT_FALSE(ui.EditName(nullptr, L"c.txt", &name));  // the script is used up
  EXPECT_EQ(out.str(),
            "[rename] a.txt\n  new name? -> new name.txt\n"
            "[rename] a.txt\n  new name? -> bad\\xff\n"
            "[rename] b.txt\n  new name? -> none\n"
            "[rename] c.txt\n  new name? -> none\n");
  // Without an installed service nobody edits.
  EXPECT_FALSE(EditName(nullptr, L"a.txt", &name));
}

// Error texts, names and titles come from the service and the manager: every box, menu and rename shows
// them, but nothing in them acts on the terminal, and a line of its own never starts where a box's line
// would.
TEST(TerminalTexts, WhatTheServiceSaysActsOnNothing) {
  std::ostringstream out;
  // One answer each for the box, the menu and the two renames, in that order.
  TerminalUi ui(&out, Script({"ok", "none", "\x1b[2Jtyped", "none"}));
  // In a box \r\n counts as one line break, while a lone \r is printed as an escape. Each further
  // line is indented by two spaces, so the "[HVX] forged?" inside the message cannot pass for a
  // title, which starts at the margin.
  ui.MessageBox(nullptr, L"Can't upload file:\n/a\x1b]0;owned\x07\u009b2J\u202etxt.exe\r\n[HVX] forged?\rx",
                L"HVX\x1b[31m", MB_OK);
  auto menu = std::make_unique<MenuModel>();
  // A menu item has to stay on one line, so its line break is spelled out as \n where a box would
  // start a new line. Names in renames are treated the same way, tabs included.
  AppendMenuW(menu.get(), MF_STRING, 1, L"Open \x1b[2J\nforged");
  ui.TrackPopupMenu(*menu, TPM_RETURNCMD);
  std::wstring name;
  ui.EditName(nullptr, L"old\nname\tx", &name);
  ui.EditName(nullptr, L"old\xdcff", &name);
  EXPECT_EQ(out.str(),
            "[HVX\\x1b[31m] Can't upload file:\n  /a\\x1b]0;owned\\x07\\u009b2J\\u202etxt.exe\n  [HVX] forged?\\rx\n"
            "  OK? -> OK\n"
            "[menu]\n  1    Open \\x1b[2J\\nforged\n  choice? -> none\n"
            "[rename] old\\nname\\tx\n  new name? -> \\x1b[2Jtyped\n"
            "[rename] old\\xff\n  new name? -> none\n");
  // This is still the answer to the first rename: the second one got "none" and left name
  // unchanged. Only the printed form is escaped.
  EXPECT_EQ(name, L"\x1b[2Jtyped") << "an answer's bytes stand as they are";
}

}  // namespace
}  // namespace Com
