#pragma once
// A UI thread for tests that runs what the test hands it: each task is a thread message of its own, so
// tasks run in order, inside whatever loop the thread sits in (a modal dialog's, a message box's). The
// thread messages of other senders are kept for the test to read.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/kit/UiThread.h"

namespace UiKitTesting {

class TaskThread final : private UiKit::UiThread::Handler {
 public:
  // The thread message that carries a task.
  static constexpr unsigned kTaskMessage = UiKit::kAppMessage + 0x3F00;

  explicit TaskThread(std::string name = "ui-test");
  // Quits the thread and waits for it.
  ~TaskThread() override;

  // Queues `task`; false once the thread has ended.
  bool Run(std::function<void()> task);
  // Runs `task` on the thread and waits for its value (or exception).
  template <class F>
  auto Call(F task) -> decltype(task()) {
    auto promise = std::make_shared<std::promise<decltype(task())>>();
    auto future = promise->get_future();
    Run([promise, task = std::move(task)]() mutable {
      try {
        if constexpr (std::is_void_v<decltype(task())>) {
          task();
          promise->set_value();
        } else {
          promise->set_value(task());
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    return future.get();
  }

  UiKit::UiThread& Thread() { return m_thread; }
  bool Post(const UiKit::Message& message) { return m_thread.Post(message); }
  bool WaitForEnd(std::chrono::milliseconds timeout) { return m_thread.WaitForEnd(timeout); }
  // Runs on the thread after the quit, before it ends.
  void SetExit(std::function<void()> exit);

  // The thread messages other than tasks, in the order handled.
  std::vector<UiKit::Message> Messages() const;
  // Waits until at least `count` of them were handled.
  bool WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void OnMessage(const UiKit::Message& message) override;
  void OnExit() override;

  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  // Guarded by m_lock.
  std::deque<std::function<void()>> m_tasks;
  std::vector<UiKit::Message> m_messages;
  std::function<void()> m_exit;
  UiKit::UiThread m_thread;  // last: ends before the members it uses
};

}  // namespace UiKitTesting
