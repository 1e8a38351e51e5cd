#include "ui/testing/ScriptedUser.h"

#include <algorithm>

#include "ui/kit/Desktop.h"

namespace UiKitTesting {

std::shared_ptr<const UiKit::WindowSnapshot> ScriptedUser::Read(const UiKit::Desktop& desktop,
                                                                UiKit::WindowId window) const {
  const std::shared_ptr<UiKit::Window> found = desktop.Find(window);
  return found ? found->ReadSnapshot() : nullptr;
}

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

bool ScriptedUser::Click(const UiKit::Desktop& desktop, UiKit::WindowId window, int controlId) {
  const std::shared_ptr<const UiKit::WindowSnapshot> parent = Read(desktop, window);
  const std::shared_ptr<const UiKit::WindowSnapshot> control = ReadControl(desktop, window, controlId);
  if (!parent || !control || !parent->visible || !parent->enabled || !control->visible || !control->enabled) {
    return false;
  }
  const UiKit::Message click{UiKit::kCommandMessage,
                             UiKit::MakeCommandParam(static_cast<std::uint16_t>(controlId), UiKit::kButtonClicked),
                             static_cast<std::intptr_t>(control->id)};
  const std::shared_ptr<UiKit::Window> target = desktop.Find(window);
  return target && target->Post(click);
}

bool ScriptedUser::WaitUntilIdle(const UiKit::Desktop& desktop, std::chrono::milliseconds timeout) const {
  std::vector<std::shared_ptr<UiKit::MessageQueue>> queues = desktop.OwnerQueues();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!WaitUntilAllIdle(queues, timeout)) {
    return false;
  }
  return m_clock.WaitUntilIdle(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero())));
}

void ScriptedUser::QueueAnswer(int button) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_answers.push_back(button);
}

void ScriptedUser::Ask(const std::shared_ptr<UiKit::MessageBoxQuestion>& question) {
  std::optional<int> answer;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_boxes.push_back(question);
    if (!m_answers.empty()) {
      answer = m_answers.front();
      m_answers.pop_front();
    }
  }
  m_changed.notify_all();
  if (answer) {
    question->Answer(*answer);
  }
}

void ScriptedUser::Withdraw(const std::shared_ptr<UiKit::MessageBoxQuestion>&) { m_changed.notify_all(); }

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

}  // namespace UiKitTesting
