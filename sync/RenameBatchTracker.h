#pragma once
// Our own rename batches on the service, as a listing of the service sees them: several entries' renames in
// one "ren" call, or one entry's rename in steps through a temporary name (a new name in letter case alone).
// From a batch's "ren" call to the end of its recovery (ServiceRenameRecovery.h), the service's entries pass
// through states the batch does not end in: an entry under one of the batch's temporary names, entries moved
// by a batch that is then undone. A listing taken meanwhile shows such a state, and the remote list would
// take it for renames made on the service by another member, and carry them out here. The executor marks
// each batch; the remote detector drops a look that overlapped one and takes it again later.
//
// Threads: any; every method takes the tracker's lock for a few instructions only.

#include <cstdint>
#include <mutex>

namespace HVXSync {

class RenameBatchTracker {
 public:
  // Marks one batch under way for its lifetime.
  class Batch {
   public:
    explicit Batch(RenameBatchTracker* tracker) : m_tracker(tracker) {
      if (m_tracker == nullptr) return;
      const std::lock_guard lock(m_tracker->m_mutex);
      ++m_tracker->m_running;
      ++m_tracker->m_started;
    }
    ~Batch() {
      if (m_tracker == nullptr) return;
      const std::lock_guard lock(m_tracker->m_mutex);
      --m_tracker->m_running;
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    RenameBatchTracker* const m_tracker;
  };

  // Where the batches stood when a look began.
  struct LookStart {
    std::uint64_t started = 0;
    bool running = false;
  };

  LookStart StartLook() const {
    const std::lock_guard lock(m_mutex);
    return {m_started, m_running > 0};
  }

  // Whether a batch was under way at some time between the look's start and now.
  bool Overlapped(const LookStart& start) const {
    const std::lock_guard lock(m_mutex);
    return start.running || m_running > 0 || m_started != start.started;
  }

 private:
  mutable std::mutex m_mutex;
  // Guarded by m_mutex.
  int m_running = 0;
  std::uint64_t m_started = 0;
};

}  // namespace HVXSync
