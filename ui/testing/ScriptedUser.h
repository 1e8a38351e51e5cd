#pragma once
// The scripted user of the window tests: what a person does to the windows (clicks a control, types into a
// field, picks a combo item, presses Enter or Escape, uses the close box, answers a message box), the time
// that passes for them (the virtual clock), and what they read off a window.
//
// Like a person, the scripted user reaches a window only by the messages that input posts to its thread,
// and reads only what the window shows (its snapshot). Each action returns false, doing nothing, where a
// person could not do it: a control that is missing, hidden or disabled, in a window that is hidden or
// disabled.
//
// Message boxes: a box takes the next queued answer (QueueAnswer); a box the test said it will answer
// itself (ExpectBox) stays open for WaitForOpenBox. Any other box is unexpected: it fails the running test
// with the box's text, and is answered as a person who closes it would (Cancel, else No, else OK), so that
// the code under test goes on.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/Choosers.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/Menu.h"
#include "ui/kit/Tray.h"
#include "ui/kit/UserAgent.h"
#include "ui/kit/WindowSnapshot.h"
#include "ui/testing/VirtualClock.h"

namespace UiKit {
class Desktop;
}

namespace UiKitTesting {

class ScriptedUser final : public UiKit::UserAgent {
 public:
  explicit ScriptedUser(VirtualClock& clock) : m_clock(clock) {}

  // Clicks control `controlId` of `window`: posts the window the button's command (kCommandMessage with
  // kButtonClicked). False when the window has no such control, or it is hidden or disabled, where a person
  // could not click it.
  bool Click(const UiKit::Desktop& desktop, UiKit::WindowId window, int controlId);
  // Types `text` into field `controlId` in place of what it held (false also for a read-only field).
  bool Type(const UiKit::Desktop& desktop, UiKit::WindowId window, int controlId, const std::wstring& text);
  // Picks the item shown as `item` in the list of combo box `controlId` (false when it has no such item).
  bool Pick(const UiKit::Desktop& desktop, UiKit::WindowId window, int controlId, const std::wstring& item);
  // Clicks link number `item` (from 0) of link text `controlId`.
  bool ClickLink(const UiKit::Desktop& desktop, UiKit::WindowId window, int controlId, int item);
  // Presses Enter or Escape in the window.
  bool PressEnter(const UiKit::Desktop& desktop, UiKit::WindowId window);
  bool PressEscape(const UiKit::Desktop& desktop, UiKit::WindowId window);
  // Report lists: what the presenter reports of the person's mouse on list `listId`, a cell event as (row,
  // column, x inside the cell); the list's own hit test decides what was hit.
  // y inside the cell as well where it matters (-1: its vertical centre).
  bool ClickCell(const UiKit::Desktop& desktop, UiKit::WindowId window, int listId, int row, int column, int x,
                 int y = -1);
  bool DoubleClickCell(const UiKit::Desktop& desktop, UiKit::WindowId window, int listId, int row, int column, int x,
                       int y = -1);
  // The mouse rests on the cell; row -1: it left the rows.
  bool Hover(const UiKit::Desktop& desktop, UiKit::WindowId window, int listId, int row, int column, int x, int y = -1);
  bool ClickHeader(const UiKit::Desktop& desktop, UiKit::WindowId window, int listId, int column);
  // Drags the divider right of `column` until the column is `width` pixels wide.
  bool DragHeader(const UiKit::Desktop& desktop, UiKit::WindowId window, int listId, int column, int width);
  // Scrolls the list so that `row` is its top row.
  bool Scroll(const UiKit::Desktop& desktop, UiKit::WindowId window, int listId, int row);
  // Trees: the person acts on `item` of tree `treeId`, which must be shown (every item above it expanded).
  bool ClickTreeItem(const UiKit::Desktop& desktop, UiKit::WindowId window, int treeId, std::uint64_t item);
  bool RightClickTreeItem(const UiKit::Desktop& desktop, UiKit::WindowId window, int treeId, std::uint64_t item);
  // Opens (expand true) or closes the item's branch by its button (false for an item without one).
  bool ExpandTreeItem(const UiKit::Desktop& desktop, UiKit::WindowId window, int treeId, std::uint64_t item,
                      bool expand = true);
  bool HoverTreeItem(const UiKit::Desktop& desktop, UiKit::WindowId window, int treeId, std::uint64_t item);
  // Edits the item's label: types `label` and presses Enter, or presses Escape for nothing.
  bool EditTreeLabel(const UiKit::Desktop& desktop, UiKit::WindowId window, int treeId, std::uint64_t item,
                     const std::optional<std::wstring>& label);
  // Property sheets: clicks the tab of page `page`.
  bool ClickTab(const UiKit::Desktop& desktop, UiKit::WindowId sheet, int page);
  // The tray: clicks the icon `id` of window `owner` (false when the panel shows no such icon).
  bool ClickTrayIcon(UiKit::Desktop& desktop, UiKit::WindowId owner, unsigned id, UiKit::TrayMouse mouse);

  // Web pages: the page that control `pageId` shows closes its window (the page's script).
  bool ClosePage(const UiKit::Desktop& desktop, UiKit::WindowId window, int pageId);

  // Clicks the window's close box (false for a window without one, Style::kSystemMenu).
  bool Close(const UiKit::Desktop& desktop, UiKit::WindowId window);
  // What the window shows now; null when it is gone.
  std::shared_ptr<const UiKit::WindowSnapshot> Read(const UiKit::Desktop& desktop, UiKit::WindowId window) const;
  // The control of a window, by control id; null when there is none.
  std::shared_ptr<const UiKit::WindowSnapshot> ReadControl(const UiKit::Desktop& desktop, UiKit::WindowId window,
                                                           int controlId) const;
  // Lets time pass on the virtual clock (VirtualClock::Advance).
  void AdvanceClock(std::chrono::milliseconds duration) { m_clock.Advance(duration); }
  // Waits until the threads of the desktop's windows and of the clock's timers are idle at once.
  bool WaitUntilIdle(const UiKit::Desktop& desktop, std::chrono::milliseconds timeout) const;

  // Message boxes: the next box takes this answer.
  void QueueAnswer(int button);
  // The next box without a queued answer is the test's to answer (WaitForOpenBox, Answer).
  void ExpectBox();
  // Waits for a box that is open (asked, not answered, not withdrawn); null after `timeout`.
  std::shared_ptr<UiKit::MessageBoxQuestion> WaitForOpenBox(std::chrono::milliseconds timeout);
  // Every box asked so far, in order.
  std::vector<std::shared_ptr<UiKit::MessageBoxQuestion>> Boxes() const;

  // Popup menus: the next menu is answered with `command` (0: closed without a pick); a menu without a
  // queued pick is closed.
  void QueueMenuPick(int command);
  // Every popup menu shown so far, in order.
  std::vector<std::shared_ptr<UiKit::PopupMenuQuestion>> Menus() const;
  // Choosers: the next chooser is answered with `path` (nothing: cancelled). A chooser without a queued
  // answer fails the running test and is cancelled.
  void QueueChoice(std::optional<std::wstring> path);
  std::vector<std::shared_ptr<UiKit::ChooserQuestion>> Choosers() const;

  void Ask(const std::shared_ptr<UiKit::MessageBoxQuestion>& question) override;
  void Withdraw(const std::shared_ptr<UiKit::MessageBoxQuestion>& question) override;
  void ShowMenu(const std::shared_ptr<UiKit::PopupMenuQuestion>& question) override;
  void Choose(const std::shared_ptr<UiKit::ChooserQuestion>& question) override;

 private:
  // The control a person could reach now, or null.
  std::shared_ptr<UiKit::Window> Reachable(const UiKit::Desktop& desktop, UiKit::WindowId window, int controlId) const;
  bool PressKey(const UiKit::Desktop& desktop, UiKit::WindowId window, std::uintptr_t key);
  bool PostTo(const UiKit::Desktop& desktop, UiKit::WindowId window, int controlId, const UiKit::Message& message);
  // The tree control when `item` is shown in it, else null.
  std::shared_ptr<UiKit::Window> ShownTreeItem(const UiKit::Desktop& desktop, UiKit::WindowId window, int treeId,
                                               std::uint64_t item) const;

  VirtualClock& m_clock;
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  // Guarded by m_lock.
  std::deque<int> m_answers;
  int m_expected = 0;
  std::vector<std::shared_ptr<UiKit::MessageBoxQuestion>> m_boxes;
  std::deque<int> m_menuPicks;
  std::vector<std::shared_ptr<UiKit::PopupMenuQuestion>> m_menus;
  std::deque<std::optional<std::wstring>> m_choices;
  std::vector<std::shared_ptr<UiKit::ChooserQuestion>> m_choosers;
};

}  // namespace UiKitTesting
