#pragma once
// A desktop: the windows of one user interface, what they need in common (the clock of their timers, the
// user agent that answers message boxes, the presenter that shows them) and the messages registered by
// name.
//
// The desktop must outlive its windows' threads: end every UI thread that has windows on it first.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/kit/Clipboard.h"
#include "ui/kit/Drawing.h"
#include "ui/kit/Message.h"
#include "ui/kit/MessageQueue.h"
#include "ui/kit/TrayArea.h"
#include "ui/kit/Window.h"

namespace UiKit {

class MessageBoxQuestion;
class Presenter;
class Resources;
class UiClock;
class UserAgent;

class Desktop final : private WindowHost, private TrayHost {
 public:
  // `presenter` may be null (nothing is shown); `resources` may be null (no strings, templates, menus or
  // icons). They must outlive the desktop.
  Desktop(UiClock& clock, UserAgent& agent, Presenter* presenter = nullptr, const Resources* resources = nullptr);
  // Closes the message boxes still open (CloseMessageBoxes) and waits until their threads have left them,
  // so that a box open on another thread when its program ends never reaches a desktop that is gone.
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Makes a window of class W (built from `args`) owned by the calling thread, as the child `controlId` of
  // `parent` (null: a top-level window). A parent must be the calling thread's (ExWrongThread otherwise).
  template <class W, class... Args>
  std::shared_ptr<W> Create(const std::shared_ptr<Window>& parent, int controlId, Args&&... args) {
    auto window = std::make_shared<W>(std::forward<Args>(args)...);
    Register(window, parent, controlId);
    return window;
  }

  // --- Any thread ---
  // The window by id while it is not destroyed, else null.
  std::shared_ptr<Window> Find(WindowId id) const;
  // The top-level windows that are not destroyed, in the order they were made.
  std::vector<std::shared_ptr<Window>> TopLevelWindows() const override;
  // The queues of the threads that own windows of the desktop.
  std::vector<std::shared_ptr<MessageQueue>> OwnerQueues() const;
  bool Post(WindowId id, const Message& message) override;
  std::intptr_t Send(WindowId id, const Message& message);

  // The message number for `name`, the same for every caller and every case of the name (from
  // kFirstRegisteredMessage up). Throws std::length_error when all numbers are taken.
  unsigned RegisterMessage(const std::wstring& name) override;
  // The folded name of a registered message number, "" for other numbers.
  std::wstring RegisteredMessageName(unsigned message) const override;

  // The icons of the desktop's panel.
  TrayArea& GetTrayArea() { return m_tray; }
  // The clipboard: the presenter's (SetClipboard) or, until it gives one, one of the desktop's own that
  // keeps a text in memory. The clipboard given must outlive the desktop.
  Clipboard& GetClipboard() const;
  void SetClipboard(Clipboard* clipboard);
  // The part of the screen that windows may cover (without the panels), in logical pixels; nothing until
  // the presenter has told it.
  std::optional<PixelRect> GetWorkArea() const;
  void SetWorkArea(const std::optional<PixelRect>& area);

  // The program ends: every message box open on any thread ends with the answer closing it gives (Cancel,
  // or No, or OK for a box with OK alone), and from now on a box is answered so at once, never shown.
  // The desktop's end does the same, and waits until each asking thread has left its box.
  void CloseMessageBoxes();
  // Whether CloseMessageBoxes was called.
  bool AreMessageBoxesClosed() const;

  UiClock& GetClock() const override { return m_clock; }
  UserAgent& GetUserAgent() const { return m_agent; }
  Presenter* GetPresenter() const override { return m_presenter; }
  const Resources& GetResources() const { return m_resources; }

 private:
  friend int MessageBox(Desktop&, WindowId, const std::wstring&, const std::wstring&, unsigned);

  // The boxes MessageBox shows meanwhile; false when they are closed already. RemoveOpenBox is the box's
  // last use of the desktop: once the last box is removed, the desktop may end.
  bool AddOpenBox(const std::shared_ptr<MessageBoxQuestion>& question);
  void RemoveOpenBox(const MessageBoxQuestion* question);

  void Register(const std::shared_ptr<Window>& window, const std::shared_ptr<Window>& parent, int controlId);
  void Unregister(WindowId id) override;

  UiClock& m_clock;
  UserAgent& m_agent;
  Presenter* const m_presenter;
  const Resources& m_resources;

  mutable std::mutex m_lock;
  // Guarded by m_lock.
  WindowId m_lastId = kNoWindowId;
  std::map<WindowId, std::shared_ptr<Window>> m_windows;
  std::map<std::wstring, unsigned> m_registeredByName;
  std::map<unsigned, std::wstring> m_registeredByNumber;
  std::optional<PixelRect> m_workArea;
  Clipboard* m_clipboard;
  std::vector<std::shared_ptr<MessageBoxQuestion>> m_openBoxes;
  bool m_boxesClosed = false;
  // The MessageBox calls between AddOpenBox and RemoveOpenBox, closed or not; the destructor waits for none.
  int m_boxesInUse = 0;
  std::condition_variable m_boxLeft;

  MemoryClipboard m_ownClipboard;
  TrayArea m_tray{*this};
};

}  // namespace UiKit
