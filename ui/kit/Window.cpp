/*
 * Keeps a window's state, which its owning thread changes and the presenter reads through
 * snapshots. Setters go through Change, which edits under the state lock, raises the version and
 * wakes the presenter at most once until TakeSnapshot runs. Messages given to Dispatch pass the
 * window's message table and fall back to DefaultProc, while notifications climb to the parent
 * with Send. Attach must come before any of this, since it supplies the host, the queue and the
 * id. Destroy ends the children before the window itself.
 */
#include "ui/kit/Window.h"

#include <algorithm>
#include <cwctype>
#include <utility>

#include "platform/ThreadName.h"
#include "ui/kit/MessageQueue.h"
#include "ui/kit/Presenter.h"

namespace UiKit {

// Folds one character at a time by the C locale, so names that differ only in case become equal:
// L"MyMessage" and L"MYMESSAGE" both give L"mymessage".
std::wstring FoldMessageName(const std::wstring& name) {
  std::wstring folded = name;
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); });
  return folded;
}

Window::Window(std::wstring className) : m_className(std::move(className)) {}

Window::~Window() = default;

// Kept out of the constructor because shared_from_this works only once a shared_ptr owns the
// window. With a parent, the call must come from the parent's thread, as AddChild goes through
// Change.
void Window::Attach(Desktop& desktop, WindowHost& host, WindowId id, std::shared_ptr<MessageQueue> owner,
                    const std::shared_ptr<Window>& parent, int controlId) {
  m_desktop = &desktop;
  m_host = &host;
  m_id = id;
  m_owner = std::move(owner);
  m_parent = parent;
  m_controlId = controlId;
  if (parent) {
    parent->AddChild(shared_from_this());
  }
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    // Announces the new window to the presenter even if nothing changes it afterwards.
    wake = MarkDirtyLocked();
  }
  if (wake) {
    WakePresenter();
  }
}

bool Window::IsOwnedByCurrentThread() const { return m_owner && m_owner->IsCurrent(); }

// Before Attach there is no owner, so the check fails on any thread and the text shows "?" for the
// owning one.
void Window::CheckOwner(const char* operation) const {
  if (IsOwnedByCurrentThread()) {
    return;
  }
  std::string name(m_className.begin(), m_className.end());
  throw ExWrongThread(std::string(operation) + " on window " + std::to_string(m_id) + " (" + name + ", control " +
                      std::to_string(m_controlId) + ") of thread " + (m_owner ? m_owner->ThreadName() : "?") +
                      " from thread " + Platform::GetCurrentThreadName() +
                      ": only the thread that made a window changes it");
}

// The callback runs with the state lock held and returns whether it altered anything; false leaves
// the version and the presenter alone. It must not call Change or take a snapshot of the same
// window, since the lock is not recursive.
void Window::Change(const std::function<bool()>& change) {
  CheckOwner("Change");
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (!change()) {
      return;
    }
    ++m_version;
    wake = MarkDirtyLocked();
  }
  // Told after the lock is released, so the presenter may take a snapshot from within
  // OnWindowChanged.
  if (wake) {
    WakePresenter();
  }
}

// True only for the first change since TakeSnapshot last ran: three different texts set in a row
// give one wake-up, and the snapshot taken after them holds the last.
bool Window::MarkDirtyLocked() {
  // Set with the change under the lock: a snapshot either holds the change or comes after this wake-up.
  return !std::exchange(m_wakePending, true);
}

void Window::WakePresenter() {
  if (Presenter* const presenter = m_host->GetPresenter()) {
    presenter->OnWindowChanged(shared_from_this());
  }
}

bool Window::Post(const Message& message) { return !IsDestroyed() && m_owner->Post(shared_from_this(), message); }

std::intptr_t Window::Send(const Message& message) { return MessageQueue::Send(shared_from_this(), message); }

// The caller holds the state lock. While the version stands, callers share one immutable snapshot;
// a newer version builds a fresh one and leaves those already handed out untouched.
std::shared_ptr<const WindowSnapshot> Window::SnapshotLocked() const {
  if (m_snapshot && m_snapshot->version == m_version) {
    return m_snapshot;
  }
  auto snapshot = std::make_shared<WindowSnapshot>();
  snapshot->id = m_id;
  const std::shared_ptr<Window> parent = m_parent.lock();
  snapshot->parent = parent ? parent->GetId() : kNoWindowId;
  snapshot->controlId = m_controlId;
  snapshot->className = m_className;
  snapshot->text = m_text;
  snapshot->enabled = m_enabled;
  snapshot->visible = m_visible;
  snapshot->destroyed = IsDestroyed();
  for (const std::shared_ptr<Window>& child : m_children) {
    snapshot->children.push_back(child->GetId());
  }
  snapshot->style = m_style;
  snapshot->exStyle = m_exStyle;
  snapshot->rect = m_rect;
  snapshot->minimumWidth = m_minimumWidth;
  snapshot->minimumHeight = m_minimumHeight;
  snapshot->font = m_font;
  snapshot->fontSize = m_fontSize;
  snapshot->icon = m_icon;
  snapshot->activations = m_activations;
  const std::shared_ptr<Window> focus = m_focus.lock();
  snapshot->focus = focus && !focus->IsDestroyed() ? focus->GetId() : kNoWindowId;
  snapshot->waitCursor = m_waitCursors > 0;
  snapshot->cursor = m_cursor;
  // Derived classes add their own fields with the lock still held, so FillSnapshot must not call
  // Change on this window.
  FillSnapshot(*snapshot);
  snapshot->version = m_version;
  m_snapshot = std::move(snapshot);
  return m_snapshot;
}

// Leaves m_wakePending alone, so reading here does not count as the presenter having caught up.
std::shared_ptr<const WindowSnapshot> Window::ReadSnapshot() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return SnapshotLocked();
}

std::shared_ptr<const WindowSnapshot> Window::TakeSnapshot() {
  std::lock_guard<std::mutex> lock(m_stateLock);
  // Cleared with the copy: a change after it wakes the presenter again.
  m_wakePending = false;
  return SnapshotLocked();
}

std::wstring Window::RegisteredMessageName(unsigned message) const { return m_host->RegisteredMessageName(message); }

// Change checks the thread too; checking here first makes the exception name SetText, as in the
// setters below.
void Window::SetText(const std::wstring& text) {
  CheckOwner("SetText");
  Change([&] {
    if (m_text == text) {
      return false;
    }
    m_text = text;
    return true;
  });
}

// Reads without the state lock: the text is written only on the owning thread, and snapshots on
// other threads merely read it.
std::wstring Window::GetText() const {
  CheckOwner("GetText");
  return m_text;
}

void Window::Enable(bool enabled) {
  CheckOwner("Enable");
  // The exchange stores the new value and returns the old one, so enabling an enabled window
  // reports no change and wakes nobody.
  Change([&] { return std::exchange(m_enabled, enabled) != enabled; });
}

bool Window::IsEnabled() const {
  CheckOwner("IsEnabled");
  return m_enabled;
}

void Window::Show(bool visible) {
  CheckOwner("Show");
  Change([&] { return std::exchange(m_visible, visible) != visible; });
}

void Window::Activate() {
  CheckOwner("Activate");
  Change([&] {
    // A count, not a flag, so activating an already active window still shows as a change, such as
    // 1 becoming 2.
    ++m_activations;
    return true;
  });
}

bool Window::IsVisible() const {
  CheckOwner("IsVisible");
  return m_visible;
}

// The text waits in a map and only its ticket travels, in lParam, so the message itself owns no
// memory. A text that is never taken stays as long as the window.
bool Window::PostText(unsigned message, std::wstring text) {
  std::uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(m_postedLock);
    ticket = ++m_lastTicket;
    // Stored before posting, since the owning thread may handle the message before Post returns.
    m_postedTexts.emplace(ticket, std::move(text));
  }
  if (Post({message, 0, static_cast<std::intptr_t>(ticket)})) {
    return true;
  }
  std::lock_guard<std::mutex> lock(m_postedLock);
  m_postedTexts.erase(ticket);
  return false;
}

// A text can be taken once: a second take of the same message, or an lParam that is no ticket,
// gives nothing.
std::optional<std::wstring> Window::TakePostedText(const Message& message) {
  CheckOwner("TakePostedText");
  std::lock_guard<std::mutex> lock(m_postedLock);
  const auto found = m_postedTexts.find(static_cast<std::uint64_t>(message.lParam));
  if (found == m_postedTexts.end()) {
    return std::nullopt;
  }
  std::wstring text = std::move(found->second);
  m_postedTexts.erase(found);
  return text;
}

// The control id is cut to 16 bits to share wParam with the code, so ids must fit: 65537 would
// arrive as 1.
std::intptr_t Window::NotifyParent(std::uint16_t notification) {
  const std::shared_ptr<Window> parent = GetParent();
  if (!parent) {
    return 0;
  }
  return parent->Send({kCommandMessage, MakeCommandParam(static_cast<std::uint16_t>(m_controlId), notification),
                       static_cast<std::intptr_t>(m_id)});
}

// The message carries the address of the caller's object, so it is sent, not posted: the object
// must still exist when the parent handles it, and the caller can then read what the parent wrote
// there.
std::intptr_t Window::NotifyParent(Notification& notification) {
  const std::shared_ptr<Window> parent = GetParent();
  if (!parent) {
    return 0;
  }
  notification.from = m_id;
  notification.controlId = m_controlId;
  return parent->Send(
      {kNotifyMessage, static_cast<std::uintptr_t>(m_controlId), reinterpret_cast<std::intptr_t>(&notification)});
}

void Window::SetStyle(unsigned style) {
  CheckOwner("SetStyle");
  Change([&] { return std::exchange(m_style, style) != style; });
}

unsigned Window::GetStyle() const {
  CheckOwner("GetStyle");
  return m_style;
}

void Window::SetExStyle(unsigned exStyle) {
  CheckOwner("SetExStyle");
  Change([&] { return std::exchange(m_exStyle, exStyle) != exStyle; });
}

unsigned Window::GetExStyle() const {
  CheckOwner("GetExStyle");
  return m_exStyle;
}

void Window::SetRect(const DialogRect& rect) {
  CheckOwner("SetRect");
  Change([&] { return std::exchange(m_rect, rect) != rect; });
}

DialogRect Window::GetRect() const {
  CheckOwner("GetRect");
  return m_rect;
}

void Window::SetMinimumSize(int width, int height) {
  CheckOwner("SetMinimumSize");
  // Negative sizes count as 0, so -5 by 40 is compared and kept as 0 by 40.
  width = std::max(width, 0);
  height = std::max(height, 0);
  Change([&] {
    if (m_minimumWidth == width && m_minimumHeight == height) {
      return false;
    }
    m_minimumWidth = width;
    m_minimumHeight = height;
    return true;
  });
}

void Window::SetFont(const std::wstring& face, int points) {
  CheckOwner("SetFont");
  Change([&] {
    if (m_font == face && m_fontSize == points) {
      return false;
    }
    m_font = face;
    m_fontSize = points;
    return true;
  });
}

void Window::SetIcon(int icon) {
  CheckOwner("SetIcon");
  Change([&] { return std::exchange(m_icon, icon) != icon; });
}

int Window::GetIcon() const {
  CheckOwner("GetIcon");
  return m_icon;
}

std::shared_ptr<Window> Window::GetTopLevel() const {
  CheckOwner("GetTopLevel");
  auto window = std::const_pointer_cast<Window>(shared_from_this());
  while (const std::shared_ptr<Window> parent = window->GetParent()) {
    window = parent;
  }
  return window;
}

// The focus is recorded once for the whole tree, in the top-level window, so it is that window's
// version that rises and its snapshot that shows the move.
void Window::SetFocus() {
  CheckOwner("SetFocus");
  const std::shared_ptr<Window> top = GetTopLevel();
  const std::shared_ptr<Window> self = shared_from_this();
  top->Change([&] {
    if (top->m_focus.lock() == self) {
      return false;
    }
    top->m_focus = self;
    return true;
  });
}

// Looks only at this window's own record; since SetFocus writes to the top-level window, ask that
// one.
std::shared_ptr<Window> Window::GetFocus() const {
  CheckOwner("GetFocus");
  std::shared_ptr<Window> focus = m_focus.lock();
  return focus && !focus->IsDestroyed() ? focus : nullptr;
}

// Searches direct children only; when two share a control id, the one added first is found.
std::shared_ptr<Window> Window::GetChild(int controlId) const {
  CheckOwner("GetChild");
  const auto found = std::find_if(m_children.begin(), m_children.end(),
                                  [controlId](const auto& child) { return child->GetControlId() == controlId; });
  return found == m_children.end() ? nullptr : *found;
}

std::vector<std::shared_ptr<Window>> Window::GetChildren() const {
  CheckOwner("GetChildren");
  return m_children;
}

void Window::AddChild(const std::shared_ptr<Window>& child) {
  Change([&] {
    m_children.push_back(child);
    return true;
  });
}

void Window::RemoveChild(const Window& child) {
  Change([&] {
    return std::erase_if(m_children, [&child](const auto& candidate) { return candidate.get() == &child; }) > 0;
  });
}

void Window::SetTimer(std::uintptr_t id, std::chrono::milliseconds period) {
  CheckOwner("SetTimer");
  m_owner->SetTimer(shared_from_this(), id, period, m_host->GetClock());
}

bool Window::KillTimer(std::uintptr_t id) {
  CheckOwner("KillTimer");
  return m_owner->KillTimer(*this, id);
}

void Window::Destroy() {
  CheckOwner("Destroy");
  if (IsDestroyed()) {
    return;
  }
  // Holds the object to the end, as leaving the parent's list below may drop the last other
  // reference.
  const std::shared_ptr<Window> self = shared_from_this();
  // Handled while the children still exist and the window does not yet count as destroyed.
  WindowProc({kDestroyMessage, 0, 0});
  // GetChildren returns a copy, which the loop needs: each child takes itself out of m_children as
  // it ends.
  for (const std::shared_ptr<Window>& child : GetChildren()) {
    child->Destroy();
  }
  m_owner->KillTimers(*this);
  bool wake = false;
  {
    // The flag and the version change under one lock, so the cached snapshot is outdated and the
    // next one shows the window destroyed.
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_destroyed.store(true, std::memory_order_release);
    ++m_version;
    wake = MarkDirtyLocked();
  }
  if (const std::shared_ptr<Window> parent = m_parent.lock(); parent && !parent->IsDestroyed()) {
    parent->RemoveChild(*this);
  }
  m_host->Unregister(m_id);
  if (wake) {
    WakePresenter();
  }
}

// A message can arrive after the window's end, when a holder still keeps the object; it is dropped
// with the result 0.
std::intptr_t Window::Dispatch(const Message& message) {
  if (IsDestroyed()) {
    return 0;
  }
  return WindowProc(message);
}

// A handler in the table wins; DefaultProc sees only what the table does not take.
std::intptr_t Window::WindowProc(const Message& message) {
  std::intptr_t result = 0;
  if (const MessageTable* table = GetMessageMap(); table != nullptr && table->Dispatch(*this, message, result)) {
    return result;
  }
  return DefaultProc(message);
}

// The enabling message lets other threads ask for what Enable refuses them. Clicks are tested when
// handled, so one posted before the window was disabled or hidden notifies nobody.
std::intptr_t Window::DefaultProc(const Message& message) {
  if (message.message == kCloseMessage) {
    Destroy();
  } else if (message.message == kSetEnabledMessage) {
    Enable(message.wParam != 0);
  } else if (message.message == kClickInput && m_enabled && m_visible) {
    NotifyParent(kButtonClicked);
  }
  return 0;
}

// Waits nest by counting, and only 0 to 1 or back alters the snapshot. After two begins, one end
// leaves 1 and the wait cursor stays.
void Window::BeginWaitCursor() {
  CheckOwner("BeginWaitCursor");
  Change([&] { return m_waitCursors++ == 0; });
}

void Window::EndWaitCursor() {
  CheckOwner("EndWaitCursor");
  // An end without a begin leaves the count at 0 instead of going negative.
  Change([&] { return m_waitCursors > 0 && --m_waitCursors == 0; });
}

void Window::SetCursor(Cursor cursor) {
  CheckOwner("SetCursor");
  Change([&] { return std::exchange(m_cursor, cursor) != cursor; });
}

WaitCursor::WaitCursor(std::shared_ptr<Window> window) : m_window(std::move(window)) {
  if (m_window) {
    m_window->BeginWaitCursor();
  }
}

// Must run on the window's own thread, which EndWaitCursor checks; the shared pointer keeps the
// window alive until then.
WaitCursor::~WaitCursor() {
  if (m_window) {
    m_window->EndWaitCursor();
  }
}

}  // namespace UiKit
