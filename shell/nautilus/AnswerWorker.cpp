#include "shell/nautilus/AnswerWorker.h"

#include <pthread.h>

namespace NautilusExt {

AnswerWorker::AnswerWorker() : m_thread([this] { Run(); }) {}

AnswerWorker::~AnswerWorker() { Stop(); }

bool AnswerWorker::Post(const std::string& key, std::function<void()> job) {
  {
    std::lock_guard lock(m_lock);
    if (m_stop || (!key.empty() && !m_waitingKeys.insert(key).second)) {
      return false;
    }
    m_jobs.push_back({key, std::move(job)});
  }
  m_wake.notify_one();
  return true;
}

void AnswerWorker::Stop() {
  {
    std::lock_guard lock(m_lock);
    m_stop = true;
    m_jobs.clear();
    m_waitingKeys.clear();
  }
  m_wake.notify_one();
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
    m_thread.join();
  }
}

void AnswerWorker::Run() {
  pthread_setname_np(pthread_self(), "hvx-nautilus");
  for (;;) {
    Job job;
    {
      std::unique_lock lock(m_lock);
      m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
      if (m_stop) {
        return;
      }
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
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
