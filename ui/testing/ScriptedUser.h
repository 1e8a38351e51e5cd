#pragma once
// The scripted user of the window tests: what a person does to the windows (clicks a control, answers a
// message box), the time that passes for them (the virtual clock), and what they read off a window.
//
// Like a person, the scripted user reaches a window only by the messages that input posts to its thread,
// and reads only what the window shows (its snapshot).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "ui/kit/Dialog.h"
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
  // What the window shows now; null when it is gone.
  std::shared_ptr<const UiKit::WindowSnapshot> Read(const UiKit::Desktop& desktop, UiKit::WindowId window) const;
  // The control of a window, by control id; null when there is none.
  std::shared_ptr<const UiKit::WindowSnapshot> ReadControl(const UiKit::Desktop& desktop, UiKit::WindowId window,
                                                           int controlId) const;
  // Lets time pass on the virtual clock (VirtualClock::Advance).
  void AdvanceClock(std::chrono::milliseconds duration) { m_clock.Advance(duration); }
  // Waits until the threads of the desktop's windows and of the clock's timers are idle at once.
  bool WaitUntilIdle(const UiKit::Desktop& desktop, std::chrono::milliseconds timeout) const;

  // Message boxes: each box takes the next queued answer; without one it waits for Answer.
  void QueueAnswer(int button);
  // Waits for a box that is open (asked, not answered, not withdrawn); null after `timeout`.
  std::shared_ptr<UiKit::MessageBoxQuestion> WaitForOpenBox(std::chrono::milliseconds timeout);
  // Every box asked so far, in order.
  std::vector<std::shared_ptr<UiKit::MessageBoxQuestion>> Boxes() const;

  void Ask(const std::shared_ptr<UiKit::MessageBoxQuestion>& question) override;
  void Withdraw(const std::shared_ptr<UiKit::MessageBoxQuestion>& question) override;

 private:
  VirtualClock& m_clock;
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  // Guarded by m_lock.
  std::deque<int> m_answers;
  std::vector<std::shared_ptr<UiKit::MessageBoxQuestion>> m_boxes;
};

}  // namespace UiKitTesting
