#pragma once
// Windows and controls as plain objects.
//
// A window belongs to the thread that made it (Desktop::Create) and only that thread changes it or reads
// it directly: every such call checks the thread, in every build, and throws ExWrongThread from any other.
// Other threads reach a window by posting or sending it a message (Post, Send), and read what it shows
// through a snapshot (ReadSnapshot). Each change marks the window dirty for the desktop's presenter
// (Presenter.h).
//
// A window class handles its messages in a table (MessageMap), as a message map does: GetMessageMap
// returns the class's table, which names the table of the base class to try next; what no table takes
// goes to DefaultProc.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/kit/Message.h"
#include "ui/kit/MessageQueue.h"
#include "ui/kit/WindowSnapshot.h"

namespace UiKit {

class Desktop;
class Presenter;
class UiClock;
class Window;

// A window used from a thread that does not own it.
class ExWrongThread final : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A registered message's name as the desktop compares it: names differ only by case name one message.
std::wstring FoldMessageName(const std::wstring& name);

// The handlers of one window class.
class MessageTable {
 public:
  virtual ~MessageTable() = default;
  // Runs the handler this table (or a base table) has for `message`; false when none has one.
  virtual bool Dispatch(Window& window, const Message& message, std::intptr_t& result) const = 0;
};

template <class W>
class MessageMap final : public MessageTable {
 public:
  using Handler = std::intptr_t (W::*)(const Message&);
  using CommandHandler = void (W::*)();
  using NotifyHandler = std::intptr_t (W::*)(const Notification&);

  // `base`: the table of the base class, tried for what this one does not handle.
  explicit MessageMap(const MessageTable* base = nullptr) : m_base(base) {}

  MessageMap& On(unsigned message, Handler handler) {
    m_messages[message] = handler;
    return *this;
  }
  // A command (kCommandMessage) by its id, whatever its notification.
  MessageMap& OnCommand(std::uint16_t id, CommandHandler handler) {
    m_commands[id] = handler;
    return *this;
  }
  // A notification (kNotifyMessage) `code` from the control `controlId`.
  MessageMap& OnNotify(int controlId, int code, NotifyHandler handler) {
    m_notifications[{controlId, code}] = handler;
    return *this;
  }
  // A message registered by name (Desktop::RegisterMessage); its number differs from desktop to desktop.
  MessageMap& OnRegistered(const std::wstring& name, Handler handler) {
    m_registered.emplace_back(FoldMessageName(name), handler);
    return *this;
  }

  bool Dispatch(Window& window, const Message& message, std::intptr_t& result) const override;

 private:
  const MessageTable* m_base;
  std::map<unsigned, Handler> m_messages;
  std::map<std::uint16_t, CommandHandler> m_commands;
  std::map<std::pair<int, int>, NotifyHandler> m_notifications;
  std::vector<std::pair<std::wstring, Handler>> m_registered;
};

// What a window asks of the desktop that holds it (Desktop.h).
class WindowHost {
 public:
  // The presenter the window's changes wake, or null.
  virtual Presenter* GetPresenter() const = 0;
  // The clock of the window's timers.
  virtual UiClock& GetClock() const = 0;
  // The folded name of a registered message number, "" for other numbers.
  virtual std::wstring RegisteredMessageName(unsigned message) const = 0;
  // The window leaves the desktop (Destroy).
  virtual void Unregister(WindowId id) = 0;

 protected:
  ~WindowHost() = default;
};

class Window : public std::enable_shared_from_this<Window>, public MessageTarget {
 public:
  explicit Window(std::wstring className);
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // --- Any thread; constant once made ---
  WindowId GetId() const { return m_id; }
  int GetControlId() const { return m_controlId; }
  const std::wstring& GetClassName() const { return m_className; }
  Desktop& GetDesktop() const { return *m_desktop; }
  std::shared_ptr<Window> GetParent() const { return m_parent.lock(); }
  const std::shared_ptr<MessageQueue>& GetOwnerQueue() const override { return m_owner; }
  bool IsOwnedByCurrentThread() const;

  // --- Any thread ---
  bool IsDestroyed() const { return m_destroyed.load(std::memory_order_acquire); }
  // Queues `message` for the window; false when it is destroyed or its thread has ended.
  bool Post(const Message& message);
  // The handler's value; see MessageQueue::Send.
  std::intptr_t Send(const Message& message);
  // What the window shows now, for anyone but the presenter.
  std::shared_ptr<const WindowSnapshot> ReadSnapshot() const;
  // The presenter's read: the same, and the window may wake the presenter again with its next change.
  std::shared_ptr<const WindowSnapshot> TakeSnapshot();
  // The folded name (FoldMessageName) of a registered message, "" for other numbers.
  std::wstring RegisteredMessageName(unsigned message) const;
  // Queues input that carries a text (kTypeInput): the window takes the text when it handles the message
  // (TakePostedText), in the order posted. False when the window is destroyed or its thread has ended.
  bool PostText(unsigned message, std::wstring text);

  // --- The owning thread only (ExWrongThread otherwise) ---
  void SetText(const std::wstring& text);
  std::wstring GetText() const;
  void Enable(bool enabled);
  bool IsEnabled() const;
  void Show(bool visible);
  bool IsVisible() const;
  // Asks the desktop to bring the window to the front and give it the keyboard: the presenter passes the
  // request on to the window manager, which decides. A request, never a change of the desktop's settings.
  void Activate();
  // Style bits (ui/kit/Styles.h) and the place in dialog units.
  void SetStyle(unsigned style);
  unsigned GetStyle() const;
  void SetExStyle(unsigned exStyle);
  unsigned GetExStyle() const;
  void SetRect(const DialogRect& rect);
  DialogRect GetRect() const;
  // A top-level window with a sizing frame: the smallest client size, in dialog units, that the person can
  // size it to (0 by 0: none). The presenter asks the desktop to keep to it.
  void SetMinimumSize(int width, int height);
  void SetFont(const std::wstring& face, int points);
  // The icon the window or icon control shows (a resource id; 0 for none).
  void SetIcon(int icon);
  int GetIcon() const;
  // The top-level window the window belongs to (itself for a top-level window).
  std::shared_ptr<Window> GetTopLevel() const;
  // Gives the window the keyboard focus of its top-level window.
  void SetFocus();
  // A top-level window: the window with its keyboard focus, or null.
  std::shared_ptr<Window> GetFocus() const;
  // The child with this control id, or null.
  std::shared_ptr<Window> GetChild(int controlId) const;
  std::vector<std::shared_ptr<Window>> GetChildren() const;
  // A timer message (kTimerMessage, wParam `id`) every `period` on the desktop's clock.
  void SetTimer(std::uintptr_t id, std::chrono::milliseconds period);
  bool KillTimer(std::uintptr_t id);
  // Sends kDestroyMessage, destroys the children, kills the timers and leaves the desktop. Twice: nothing.
  void Destroy();
  // The mouse over the window shows the wait cursor from the first Begin to the matching last End.
  void BeginWaitCursor();
  void EndWaitCursor();
  // The cursor the mouse shows over the window (SetCursor on Windows, here kept until changed): the hand over
  // a link a list draws, the arrow elsewhere.
  void SetCursor(Cursor cursor);

 protected:
  // Every message the window handles: by default its table, then DefaultProc.
  virtual std::intptr_t WindowProc(const Message& message);
  virtual const MessageTable* GetMessageMap() const { return nullptr; }
  // What no table handled: kCloseMessage destroys the window; kClickInput tells the parent that the
  // control was clicked (kButtonClicked); everything else returns 0.
  virtual std::intptr_t DefaultProc(const Message& message);

  // Adds what a control kind shows to its snapshot; under the window's state lock, so it reads only state
  // that its owner changes inside Change.
  virtual void FillSnapshot(WindowSnapshot& snapshot) const {}
  // The text posted with `message` (PostText), or nothing when it carries none. Owning thread.
  std::optional<std::wstring> TakePostedText(const Message& message);
  // Sends the parent a command from this control (kCommandMessage with `notification`); 0 without one.
  std::intptr_t NotifyParent(std::uint16_t notification);
  // Sends the parent a notification from this control (kNotifyMessage); 0 without one.
  std::intptr_t NotifyParent(Notification& notification);

  // Throws ExWrongThread unless the calling thread owns the window.
  void CheckOwner(const char* operation) const;
  // Runs `change` on the window's state under its lock and wakes the presenter. Owning thread only.
  void Change(const std::function<bool()>& change);

 private:
  friend class Desktop;

  // Called by Desktop::Create on the making thread; `host` is the desktop.
  void Attach(Desktop& desktop, WindowHost& host, WindowId id, std::shared_ptr<MessageQueue> owner,
              const std::shared_ptr<Window>& parent, int controlId);
  void AddChild(const std::shared_ptr<Window>& child);
  void RemoveChild(const Window& child);
  // The message loop's entry: 0 for a destroyed window.
  std::intptr_t Dispatch(const Message& message) override;
  std::shared_ptr<const WindowSnapshot> SnapshotLocked() const;
  // Under m_stateLock: marks the window dirty; true when the presenter is to be woken (after the lock).
  bool MarkDirtyLocked();
  void WakePresenter();

  // Constant after Attach.
  const std::wstring m_className;
  Desktop* m_desktop = nullptr;
  WindowHost* m_host = nullptr;
  WindowId m_id = kNoWindowId;
  int m_controlId = 0;
  std::weak_ptr<Window> m_parent;
  std::shared_ptr<MessageQueue> m_owner;

  std::atomic<bool> m_destroyed{false};

  // Written by the owning thread under m_stateLock; read by it freely and by others under the lock.
  mutable std::mutex m_stateLock;
  std::wstring m_text;
  bool m_enabled = true;
  bool m_visible = false;
  std::vector<std::shared_ptr<Window>> m_children;
  unsigned m_style = 0;
  unsigned m_exStyle = 0;
  DialogRect m_rect;
  int m_minimumWidth = 0;
  int m_minimumHeight = 0;
  std::wstring m_font;
  int m_fontSize = 0;
  int m_icon = 0;
  std::weak_ptr<Window> m_focus;
  int m_waitCursors = 0;
  Cursor m_cursor = Cursor::kArrow;
  std::uint64_t m_activations = 0;
  std::uint64_t m_version = 0;
  // Guarded by m_stateLock: the presenter was woken and has not taken the snapshot since.
  bool m_wakePending = false;
  // Guarded by m_stateLock: the last snapshot made, handed out again while the version holds.
  mutable std::shared_ptr<const WindowSnapshot> m_snapshot;

  // Texts of posted input, by the ticket the message carries.
  std::mutex m_postedLock;
  std::uint64_t m_lastTicket = 0;                       // guarded by m_postedLock
  std::map<std::uint64_t, std::wstring> m_postedTexts;  // guarded by m_postedLock
};

// Shows the wait cursor over the window (the top-level window of a busy thread) while it lives: for work
// that holds the window's thread. The owning thread.
class WaitCursor {
 public:
  explicit WaitCursor(std::shared_ptr<Window> window);
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  const std::shared_ptr<Window> m_window;
};

template <class W>
bool MessageMap<W>::Dispatch(Window& window, const Message& message, std::intptr_t& result) const {
  W& target = static_cast<W&>(window);
  if (message.message == kCommandMessage) {
    const auto command = m_commands.find(CommandId(message.wParam));
    if (command != m_commands.end()) {
      (target.*(command->second))();
      result = 0;
      return true;
    }
  }
  if (message.message == kNotifyMessage && message.lParam != 0) {
    const auto& notification = *reinterpret_cast<const Notification*>(message.lParam);
    const auto handler = m_notifications.find({notification.controlId, notification.code});
    if (handler != m_notifications.end()) {
      result = (target.*(handler->second))(notification);
      return true;
    }
  }
  const auto handler = m_messages.find(message.message);
  if (handler != m_messages.end()) {
    result = (target.*(handler->second))(message);
    return true;
  }
  if (message.message >= kFirstRegisteredMessage && !m_registered.empty()) {
    const std::wstring name = window.RegisteredMessageName(message.message);
    for (const auto& [registered, registeredHandler] : m_registered) {
      if (registered == name) {
        result = (target.*registeredHandler)(message);
        return true;
      }
    }
  }
  return m_base != nullptr && m_base->Dispatch(window, message, result);
}

}  // namespace UiKit
