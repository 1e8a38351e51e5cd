/*
 * Callers put jobs into two queues and one thread takes them out, turning to the second only when
 * the awaited one is empty. Queues, waiting keys and the stop flag share one lock. It is released
 * while a job runs, so a job may itself post or stop.
 */
#include "shell/nautilus/AnswerWorker.h"

#include "platform/ThreadName.h"

namespace NautilusExt {

AnswerWorker::AnswerWorker() : m_thread([this] { Run(); }) {}

AnswerWorker::~AnswerWorker() { Stop(); }

bool AnswerWorker::Post(const std::string& key, std::function<void()> job, Priority priority) {
  {
    std::lock_guard lock(m_lock);
    if (m_stop || (!key.empty() && !m_waitingKeys.insert(key).second)) {
      return false;
    }
    (priority == Priority::kAwaited ? m_awaited : m_ahead).push_back({key, std::move(job)});
  }
  m_wake.notify_one();
  return true;
}

void AnswerWorker::Stop() {
  {
    std::lock_guard lock(m_lock);
    m_stop = true;
    m_awaited.clear();
    m_ahead.clear();
    m_waitingKeys.clear();
  }
  m_wake.notify_one();
  if (m_thread.joinable() && !m_worker.IsCurrent()) {
    m_thread.join();
  }
}

void AnswerWorker::Run() {
  const Platform::ThreadRole::Scope working(m_worker);
  Platform::SetCurrentThreadName("nautilus");
  for (;;) {
    Job job;
    {
      std::unique_lock lock(m_lock);
      m_wake.wait(lock, [this] { return m_stop || !m_awaited.empty() || !m_ahead.empty(); });
      if (m_stop) {
        return;
      }
      std::deque<Job>& jobs = m_awaited.empty() ? m_ahead : m_awaited;
      job = std::move(jobs.front());
      jobs.pop_front();
      // The key is freed before the job runs, so the same question can be queued again while this
      // one is being answered.
      m_waitingKeys.erase(job.key);
    }
    try {
      job.run();
    } catch (...) {
      // A question that failed leaves its path without an answer; the next one asks again.
    }
  }
}

}  // namespace NautilusExt
