/*
 * Runs closures on a UI thread by pairing a queue under m_lock with thread messages: Run stores a
 * task and posts kTaskMessage, and OnMessage takes the front task for such a message. Other
 * messages are recorded, which wakes WaitForMessages.
 */
#include "ui/testing/TaskThread.h"

namespace UiKitTesting {

TaskThread::TaskThread(std::string name) : m_thread(*this, std::move(name)) { m_thread.Start(); }

TaskThread::~TaskThread() {
  m_thread.Post({UiKit::kQuitMessage, 0, 0});
  m_thread.WaitForEnd(std::chrono::hours(1));
}

bool TaskThread::Run(std::function<void()> task) {
  {
    // The task is stored before the post, since the thread may handle the message at once and
    // would find m_tasks empty.
    std::lock_guard<std::mutex> lock(m_lock);
    m_tasks.push_back(std::move(task));
  }
  if (m_thread.Post({kTaskMessage, 0, 0})) {
    return true;
  }
  std::lock_guard<std::mutex> lock(m_lock);
  m_tasks.pop_back();
  return false;
}

void TaskThread::SetExit(std::function<void()> exit) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_exit = std::move(exit);
}

std::vector<UiKit::Message> TaskThread::Messages() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_messages;
}

bool TaskThread::WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_changed.wait_for(lock, timeout, [&] { return m_messages.size() >= count; });
}

void TaskThread::OnMessage(const UiKit::Message& message) {
  if (message.message == kTaskMessage) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_tasks.empty()) {
        return;
      }
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    // The task runs with m_lock released, so it may call Run itself or sit in a modal loop whose
    // nested OnMessage calls take the lock.
    task();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_messages.push_back(message);
  }
  m_changed.notify_all();
}

void TaskThread::OnExit() {
  std::function<void()> exit;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    exit = m_exit;
  }
  if (exit) {
    exit();
  }
}

}  // namespace UiKitTesting
