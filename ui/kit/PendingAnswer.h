#pragma once
// The answer to a question the user agent shows (a popup menu, a chooser): given once, from any thread,
// and waited for by the asking thread while it goes on handling its messages.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "ui/kit/MessageQueue.h"

namespace UiKit {

template <class T>
class PendingAnswer {
 public:
  // `asker`: the queue of the thread that waits (woken by the answer).
  explicit PendingAnswer(std::shared_ptr<MessageQueue> asker) : m_asker(std::move(asker)) {}

  // The first answer counts; an answer after the question was withdrawn does nothing. Any thread.
  void Answer(T value) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_answer || m_withdrawn) {
        return;
      }
      m_answer = std::move(value);
    }
    m_asker->Wake();
  }
  std::optional<T> GetAnswer() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_answer;
  }
  // Whether the question ended without an answer (its thread's quit).
  bool IsWithdrawn() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_withdrawn;
  }
  bool IsOpen() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return !m_answer && !m_withdrawn;
  }

  // On the asking thread: handles its messages until the answer comes. Nothing when the thread's quit
  // ended the wait first: the question is then withdrawn, and a late answer is ignored.
  std::optional<T> Wait() {
    if (m_asker->RunLoop([this] { return GetAnswer().has_value(); })) {
      return GetAnswer();
    }
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_answer) {
      m_withdrawn = true;
    }
    return m_answer;  // answered just as the quit came, or nothing
  }

 private:
  const std::shared_ptr<MessageQueue> m_asker;
  mutable std::mutex m_lock;
  std::optional<T> m_answer;  // guarded by m_lock
  bool m_withdrawn = false;   // guarded by m_lock
};

}  // namespace UiKit
