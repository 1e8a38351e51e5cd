#pragma once
// Modal dialogs and message boxes.
//
// A modal dialog runs a loop of its thread's queue (DoModal) until EndDialog: the thread keeps handling its
// posted messages, thread messages, timers and sent messages meanwhile, and a dialog shown from one of
// those handlers nests inside. A quit taken by any of the loops ends every one of them.
//
// A message box is asked of the desktop's user agent: the presenter shows it to the person, the scripted
// user of the tests answers it. The asking thread runs a loop of its queue until the answer comes.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ui/kit/Message.h"
#include "ui/kit/Window.h"

namespace UiKit {

class Desktop;
class MessageQueue;

class Dialog : public Window {
 public:
  explicit Dialog(std::wstring className = L"Dialog");

  // Shows the dialog and handles the thread's messages until EndDialog; returns its result, or
  // kResultCancel when the thread's quit ended the loop or the dialog was destroyed meanwhile. An
  // EndDialog that came before the first DoModal makes it return that result at once, showing nothing.
  // Owning thread.
  int DoModal();
  // Ends the running DoModal with `result` (the first result counts). Before the first DoModal it is kept
  // for it; after DoModal returned it does nothing. Any thread.
  void EndDialog(int result);

 protected:
  // kCloseMessage and the commands kResultOk and kResultCancel end the dialog with that result.
  std::intptr_t DefaultProc(const Message& message) override;

 private:
  bool IsEnded() const;

  enum class Phase { kNotShown, kRunning, kDone };
  mutable std::mutex m_endLock;
  // Guarded by m_endLock.
  Phase m_phase = Phase::kNotShown;
  std::optional<int> m_result;
};

// One message box, as the user agent sees it.
class MessageBoxQuestion {
 public:
  MessageBoxQuestion(WindowId owner, std::wstring text, std::wstring caption, unsigned style,
                     std::shared_ptr<MessageQueue> asker);

  WindowId GetOwner() const { return m_owner; }
  const std::wstring& GetText() const { return m_text; }
  const std::wstring& GetCaption() const { return m_caption; }
  unsigned GetStyle() const { return m_style; }

  // The person's button (a DialogResult). The first answer counts; an answer to a box that was withdrawn
  // does nothing. Any thread.
  void Answer(int button);
  std::optional<int> GetAnswer() const;
  // Whether the box ended without an answer (its thread's quit).
  bool IsWithdrawn() const;

 private:
  friend int MessageBox(Desktop&, WindowId, const std::wstring&, const std::wstring&, unsigned);
  void Withdraw();

  const WindowId m_owner;
  const std::wstring m_text;
  const std::wstring m_caption;
  const unsigned m_style;
  const std::shared_ptr<MessageQueue> m_asker;
  mutable std::mutex m_lock;
  std::optional<int> m_answer;  // guarded by m_lock
  bool m_withdrawn = false;     // guarded by m_lock
};

// Answers message boxes: the presenter, or the scripted user of the tests.
class UserAgent {
 public:
  virtual ~UserAgent() = default;
  // A box to show; the answer goes to the question (Answer), from any thread. Called on the asking thread:
  // return at once.
  virtual void Ask(const std::shared_ptr<MessageBoxQuestion>& question) = 0;
  // The box ended without an answer; take it away. On the asking thread.
  virtual void Withdraw(const std::shared_ptr<MessageBoxQuestion>& question) = 0;
};

// Asks the desktop's user agent and handles the calling thread's messages until the answer comes; returns
// the button, or kNoResult when the thread's quit ended the wait.
int MessageBox(Desktop& desktop, WindowId owner, const std::wstring& text, const std::wstring& caption, unsigned style);

}  // namespace UiKit
