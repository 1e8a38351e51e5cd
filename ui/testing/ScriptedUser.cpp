/*
 * Plays the person in front of the desktop in tests. Input to a window goes by its snapshot: what
 * a person could not reach is refused, and the rest is posted to the window. True then means that
 * the message was posted, not that it was handled, so WaitUntilIdle belongs before a check of the
 * effect. In the other direction, message boxes, menus and choosers arrive as questions, which are
 * recorded and answered from queues the test filled beforehand. Those queues and records share
 * m_lock, and questions are answered after it is released.
 */
#include "ui/testing/ScriptedUser.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/PropertySheet.h"
#include "ui/kit/ReportList.h"
#include "ui/kit/Styles.h"
#include "ui/kit/TreeView.h"

namespace UiKitTesting {

namespace {

// What a person who closes the box without choosing gets.
int CloseAnswer(unsigned style) {
  // The mask drops the style's other bits. A yes-no box has no Cancel, so closing it counts as No;
  // the kinds not listed fall to Cancel.
  switch (style & UiKit::kBoxButtons) {
    case UiKit::kBoxOk: return UiKit::kResultOk;
    case UiKit::kBoxYesNo: return UiKit::kResultNo;
    default: return UiKit::kResultCancel;
  }
}

}  // namespace

// Gives null when the desktop does not find the id, so callers check before they look inside.
std::shared_ptr<const UiKit::WindowSnapshot> ScriptedUser::Read(const UiKit::Desktop& desktop,
                                                                UiKit::WindowId window) const {
  const std::shared_ptr<UiKit::Window> found = desktop.Find(window);
  return found ? found->ReadSnapshot() : nullptr;
}

// Searches the direct children in the order the parent's snapshot lists them, and the first one
// with the id wins. A child destroyed since that snapshot reads as null and is passed over.
std::shared_ptr<const UiKit::WindowSnapshot> ScriptedUser::ReadControl(const UiKit::Desktop& desktop,
                                                                       UiKit::WindowId window, int controlId) const {
  const std::shared_ptr<const UiKit::WindowSnapshot> parent = Read(desktop, window);
  if (!parent) {
    return nullptr;
  }
  for (const UiKit::WindowId child : parent->children) {
    std::shared_ptr<const UiKit::WindowSnapshot> control = Read(desktop, child);
    if (control && control->controlId == controlId) {
      return control;
    }
  }
  return nullptr;
}

// The gate for control input: both the window and the control must be visible and enabled, so an
// enabled control in a disabled window is refused. Find can still return null if the control goes
// after the snapshots were read, which is why callers test the result.
std::shared_ptr<UiKit::Window> ScriptedUser::Reachable(const UiKit::Desktop& desktop, UiKit::WindowId window,
                                                       int controlId) const {
  const std::shared_ptr<const UiKit::WindowSnapshot> parent = Read(desktop, window);
  const std::shared_ptr<const UiKit::WindowSnapshot> control = ReadControl(desktop, window, controlId);
  if (!parent || !control || !parent->visible || !parent->enabled || !control->visible || !control->enabled) {
    return nullptr;
  }
  return desktop.Find(control->id);
}

bool ScriptedUser::Click(const UiKit::Desktop& desktop, UiKit::WindowId window, int controlId) {
  const std::shared_ptr<UiKit::Window> control = Reachable(desktop, window, controlId);
  return control && control->Post({UiKit::kClickInput, 0, 0});
}

bool ScriptedUser::Type(const UiKit::Desktop& desktop, UiKit::WindowId window, int controlId,
                        const std::wstring& text) {
  const std::shared_ptr<UiKit::Window> control = Reachable(desktop, window, controlId);
  // A read-only control can be reachable and still take no typing, so its style is checked as
  // well.
  if (!control || (control->ReadSnapshot()->style & UiKit::Style::kReadOnly)) {
    return false;
  }
  return control->PostText(UiKit::kTypeInput, text);
}

// The item is named by its exact text and sent as its index: with the items "A" and "B", picking
// "B" posts 1. Of two equal texts the first is picked, and a text not in the list posts nothing.
bool ScriptedUser::Pick(const UiKit::Desktop& desktop, UiKit::WindowId window, int controlId,
                        const std::wstring& item) {
  const std::shared_ptr<UiKit::Window> control = Reachable(desktop, window, controlId);
  if (!control) {
    return false;
  }
  const std::vector<std::wstring> items = control->ReadSnapshot()->items;
  const auto found = std::find(items.begin(), items.end(), item);
  return found != items.end() &&
         control->Post({UiKit::kPickInput, static_cast<std::uintptr_t>(found - items.begin()), 0});
}

bool ScriptedUser::ClickLink(const UiKit::Desktop& desktop, UiKit::WindowId window, int controlId, int item) {
  const std::shared_ptr<UiKit::Window> control = Reachable(desktop, window, controlId);
  // Links count from 0: with two links, 0 and 1 are posted and 2 is refused.
  if (!control || item < 0 || static_cast<std::size_t>(item) >= control->ReadSnapshot()->links.size()) {
    return false;
  }
  return control->Post({UiKit::kClickInput, static_cast<std::uintptr_t>(item), 0});
}

// The shared path for input that needs just a reachable control. Rows, columns and positions
// travel in the message as the caller gave them, without being compared with the snapshot as Pick
// and ClickLink do.
bool ScriptedUser::PostTo(const UiKit::Desktop& desktop, UiKit::WindowId window, int controlId,
                          const UiKit::Message& message) {
  const std::shared_ptr<UiKit::Window> control = Reachable(desktop, window, controlId);
  return control && control->Post(message);
}

bool ScriptedUser::ClosePage(const UiKit::Desktop& desktop, UiKit::WindowId window, int pageId) {
  return PostTo(desktop, window, pageId, {UiKit::kPageClosedInput, 0, 0});
}

bool ScriptedUser::ClickCell(const UiKit::Desktop& desktop, UiKit::WindowId window, int listId, int row, int column,
                             int x, int y) {
  return PostTo(desktop, window, listId, UiKit::ListInputMessage(UiKit::kListClickInput, row, column, x, y));
}

bool ScriptedUser::DoubleClickCell(const UiKit::Desktop& desktop, UiKit::WindowId window, int listId, int row,
                                   int column, int x, int y) {
  return PostTo(desktop, window, listId, UiKit::ListInputMessage(UiKit::kListDoubleClickInput, row, column, x, y));
}

bool ScriptedUser::Hover(const UiKit::Desktop& desktop, UiKit::WindowId window, int listId, int row, int column, int x,
                         int y) {
  return PostTo(desktop, window, listId, UiKit::ListInputMessage(UiKit::kListHoverInput, row, column, x, y));
}

bool ScriptedUser::ClickHeader(const UiKit::Desktop& desktop, UiKit::WindowId window, int listId, int column) {
  return PostTo(desktop, window, listId, {UiKit::kHeaderClickInput, static_cast<std::uintptr_t>(column), 0});
}

bool ScriptedUser::DragHeader(const UiKit::Desktop& desktop, UiKit::WindowId window, int listId, int column,
                              int width) {
  return PostTo(desktop, window, listId, {UiKit::kHeaderDragInput, static_cast<std::uintptr_t>(column), width});
}

bool ScriptedUser::Scroll(const UiKit::Desktop& desktop, UiKit::WindowId window, int listId, int row) {
  return PostTo(desktop, window, listId, {UiKit::kListScrollInput, static_cast<std::uintptr_t>(row), 0});
}

// Returns the tree when the item can be seen in it, otherwise null. Seen means that the items
// above it are all expanded; its own expanded state does not count. For item 5 under 3 under 1,
// both 3 and 1 must be expanded.
std::shared_ptr<UiKit::Window> ScriptedUser::ShownTreeItem(const UiKit::Desktop& desktop, UiKit::WindowId window,
                                                           int treeId, std::uint64_t item) const {
  const std::shared_ptr<UiKit::Window> tree = Reachable(desktop, window, treeId);
  if (!tree) {
    return nullptr;
  }
  // Copied, because the snapshot is held by a temporary pointer and the iterators below need the
  // nodes to outlive this statement.
  const std::vector<UiKit::TreeNodeSnapshot> nodes = tree->ReadSnapshot()->treeItems;
  auto find = [&](std::uint64_t wanted) {
    return std::find_if(nodes.begin(), nodes.end(), [&](const auto& node) { return node.item == wanted; });
  };
  auto node = find(item);
  if (node == nodes.end()) {
    return nullptr;
  }
  // The walk ends at a parent id that no node has, which is also why a root item passes without a
  // check.
  for (auto above = find(node->parent); above != nodes.end(); above = find(above->parent)) {
    if (!above->expanded) {
      return nullptr;
    }
  }
  return tree;
}

bool ScriptedUser::ClickTreeItem(const UiKit::Desktop& desktop, UiKit::WindowId window, int treeId,
                                 std::uint64_t item) {
  const std::shared_ptr<UiKit::Window> tree = ShownTreeItem(desktop, window, treeId, item);
  return tree && tree->Post({UiKit::kTreeClickInput, item, 0});
}

bool ScriptedUser::RightClickTreeItem(const UiKit::Desktop& desktop, UiKit::WindowId window, int treeId,
                                      std::uint64_t item) {
  const std::shared_ptr<UiKit::Window> tree = ShownTreeItem(desktop, window, treeId, item);
  return tree && tree->Post({UiKit::kTreeRightClickInput, item, 0});
}

bool ScriptedUser::ExpandTreeItem(const UiKit::Desktop& desktop, UiKit::WindowId window, int treeId, std::uint64_t item,
                                  bool expand) {
  const std::shared_ptr<UiKit::Window> tree = ShownTreeItem(desktop, window, treeId, item);
  if (!tree) {
    return false;
  }
  const std::vector<UiKit::TreeNodeSnapshot> nodes = tree->ReadSnapshot()->treeItems;
  // An item without children has no button to click, so the request is refused. Otherwise the last
  // parameter is 1 to expand and 0 to collapse.
  const bool hasButton =
      std::any_of(nodes.begin(), nodes.end(), [&](const auto& node) { return node.item == item && node.hasChildren; });
  return hasButton && tree->Post({UiKit::kTreeExpandInput, item, expand ? 1 : 0});
}

bool ScriptedUser::HoverTreeItem(const UiKit::Desktop& desktop, UiKit::WindowId window, int treeId,
                                 std::uint64_t item) {
  const std::shared_ptr<UiKit::Window> tree = ShownTreeItem(desktop, window, treeId, item);
  return tree && tree->Post({UiKit::kTreeHoverInput, item, 0});
}

// Plays a whole edit as two messages, begin and end, posted in that order. A label ends the edit
// with its text, and nullopt ends it without one. True does not tell whether the window let the
// edit begin.
bool ScriptedUser::EditTreeLabel(const UiKit::Desktop& desktop, UiKit::WindowId window, int treeId, std::uint64_t item,
                                 const std::optional<std::wstring>& label) {
  const std::shared_ptr<UiKit::Window> tree = ShownTreeItem(desktop, window, treeId, item);
  if (!tree || !tree->Post({UiKit::kTreeBeginEditInput, item, 0})) {
    return false;
  }
  return label ? tree->PostText(UiKit::kTreeEndEditInput, *label) : tree->Post({UiKit::kTreeEndEditInput, 0, 0});
}

bool ScriptedUser::ClickTab(const UiKit::Desktop& desktop, UiKit::WindowId sheet, int page) {
  const std::shared_ptr<const UiKit::WindowSnapshot> shown = Read(desktop, sheet);
  // The sheet's items stand for its tabs: with three items, pages 0 to 2 are accepted. The size is
  // cast to int so that the comparison stays signed.
  if (!shown || !shown->visible || !shown->enabled || page < 0 || page >= static_cast<int>(shown->items.size())) {
    return false;
  }
  const std::shared_ptr<UiKit::Window> target = desktop.Find(sheet);
  return target && target->Post({UiKit::kSheetTabInput, static_cast<std::uintptr_t>(page), 0});
}

// Goes through the tray area rather than a window's snapshot, so the visible and enabled checks of
// the other clicks are not made here and the result is the tray area's own.
bool ScriptedUser::ClickTrayIcon(UiKit::Desktop& desktop, UiKit::WindowId owner, unsigned id, UiKit::TrayMouse mouse) {
  return desktop.GetTrayArea().Click(owner, id, mouse);
}

// The key is posted to the window itself, not to one of its controls, so what Enter or Escape does
// is up to that window.
bool ScriptedUser::PressKey(const UiKit::Desktop& desktop, UiKit::WindowId window, std::uintptr_t key) {
  const std::shared_ptr<const UiKit::WindowSnapshot> shown = Read(desktop, window);
  if (!shown || !shown->visible || !shown->enabled) {
    return false;
  }
  const std::shared_ptr<UiKit::Window> target = desktop.Find(window);
  return target && target->Post({UiKit::kKeyDownMessage, key, 0});
}

bool ScriptedUser::PressEnter(const UiKit::Desktop& desktop, UiKit::WindowId window) {
  return PressKey(desktop, window, UiKit::kKeyReturn);
}

bool ScriptedUser::PressEscape(const UiKit::Desktop& desktop, UiKit::WindowId window) {
  return PressKey(desktop, window, UiKit::kKeyEscape);
}

// Without the system menu style there is no close box to click, so such a dialog is refused, like
// 1122 in the sample resources. The message is a request: the window's own handling decides
// whether it goes away.
bool ScriptedUser::Close(const UiKit::Desktop& desktop, UiKit::WindowId window) {
  const std::shared_ptr<const UiKit::WindowSnapshot> shown = Read(desktop, window);
  if (!shown || !shown->visible || !(shown->style & UiKit::Style::kSystemMenu)) {
    return false;
  }
  const std::shared_ptr<UiKit::Window> target = desktop.Find(window);
  return target && target->Post({UiKit::kCloseMessage, 0, 0});
}

// Both waits share one time limit: with 500 ms, if the queues take 300, the clock gets the 200
// that remain. The maximum with zero keeps a passed deadline from giving a negative wait. The
// queues are fetched once, so one that is added later is not waited for.
bool ScriptedUser::WaitUntilIdle(const UiKit::Desktop& desktop, std::chrono::milliseconds timeout) const {
  std::vector<std::shared_ptr<UiKit::MessageQueue>> queues = desktop.OwnerQueues();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!WaitUntilAllIdle(queues, timeout)) {
    return false;
  }
  return m_clock.WaitUntilIdle(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero())));
}

// Answers are used up in the order queued, one for each box.
void ScriptedUser::QueueAnswer(int button) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_answers.push_back(button);
}

// Announces a box that the test will answer itself. Ask leaves such a box open, and WaitForOpenBox
// hands it out.
void ScriptedUser::ExpectBox() {
  std::lock_guard<std::mutex> lock(m_lock);
  ++m_expected;
}

// A queued answer comes before an expected box: with one of each, the first box is answered and
// the second stays open. With neither, the box fails the test and is still answered as if closed,
// so that the asking code is not left waiting.
void ScriptedUser::Ask(const std::shared_ptr<UiKit::MessageBoxQuestion>& question) {
  std::optional<int> answer;
  bool unexpected = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_boxes.push_back(question);
    if (!m_answers.empty()) {
      answer = m_answers.front();
      m_answers.pop_front();
    } else if (m_expected > 0) {
      --m_expected;
    } else {
      unexpected = true;
      answer = CloseAnswer(question->GetStyle());
    }
  }
  m_changed.notify_all();
  if (unexpected) {
    ADD_FAILURE() << "a message box nobody expected: \"" << Common::ToUtf8(question->GetText()) << "\" (caption \""
                  << Common::ToUtf8(question->GetCaption()) << "\", style 0x" << std::hex << question->GetStyle()
                  << ")";
  }
  // Done after the lock is released, so code that the answer sets off can call back into this
  // object without deadlock.
  if (answer) {
    question->Answer(*answer);
  }
}

void ScriptedUser::Withdraw(const std::shared_ptr<UiKit::MessageBoxQuestion>&) { m_changed.notify_all(); }

// Returns the oldest box that is neither answered nor withdrawn, or null after the timeout. The
// predicate stores what it found, so the box returned is the one that ended the wait.
std::shared_ptr<UiKit::MessageBoxQuestion> ScriptedUser::WaitForOpenBox(std::chrono::milliseconds timeout) {
  std::shared_ptr<UiKit::MessageBoxQuestion> open;
  std::unique_lock<std::mutex> lock(m_lock);
  m_changed.wait_for(lock, timeout, [&] {
    const auto found = std::find_if(m_boxes.begin(), m_boxes.end(),
                                    [](const auto& box) { return !box->GetAnswer() && !box->IsWithdrawn(); });
    open = found == m_boxes.end() ? nullptr : *found;
    return open != nullptr;
  });
  return open;
}

std::vector<std::shared_ptr<UiKit::MessageBoxQuestion>> ScriptedUser::Boxes() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_boxes;
}

void ScriptedUser::QueueMenuPick(int command) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_menuPicks.push_back(command);
}

std::vector<std::shared_ptr<UiKit::PopupMenuQuestion>> ScriptedUser::Menus() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_menus;
}

void ScriptedUser::ShowMenu(const std::shared_ptr<UiKit::PopupMenuQuestion>& question) {
  // Stays 0 when no pick is queued, which answers with no command. Unlike Ask and Choose, an
  // unplanned menu does not fail the test.
  int pick = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_menus.push_back(question);
    if (!m_menuPicks.empty()) {
      pick = m_menuPicks.front();
      m_menuPicks.pop_front();
    }
  }
  m_changed.notify_all();
  question->Answer(pick);
}

void ScriptedUser::QueueChoice(std::optional<std::wstring> path) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_choices.push_back(std::move(path));
}

std::vector<std::shared_ptr<UiKit::ChooserQuestion>> ScriptedUser::Choosers() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_choosers;
}

void ScriptedUser::Choose(const std::shared_ptr<UiKit::ChooserQuestion>& question) {
  // The outer optional tells whether a choice was queued; the inner one holds the path or, as
  // nullopt, a cancel. The two must stay apart, since a missing choice is a failure and a queued
  // cancel is not.
  std::optional<std::optional<std::wstring>> choice;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_choosers.push_back(question);
    if (!m_choices.empty()) {
      choice = std::move(m_choices.front());
      m_choices.pop_front();
    }
  }
  m_changed.notify_all();
  if (!choice) {
    ADD_FAILURE() << "a chooser nobody expected: \"" << Common::ToUtf8(question->GetTitle()) << "\"";
  }
  if (choice && *choice) {
    question->Answer(**choice);
  } else {
    // Reached by a queued cancel and by an unexpected chooser, so the question is settled in both
    // cases.
    question->Cancel();
  }
}

}  // namespace UiKitTesting
