#pragma once
// Which mirror's preparation runs: one at a time in the process.
//
// Threads: any.

#include <memory>
#include <mutex>
#include <vector>

#include "sync/Canceler.h"

namespace HVXSync::Impl2 {

// One preparation at a time in the process: a preparation holds both sides' scans whole for a moment, and
// the mirrors of a start would otherwise all hold theirs at once. A mirror stopped while it waits for its
// turn stops waiting.
class PreparationTurns {
 public:
  // False when the canceler was set before the turn came.
  bool Take(const ICanceler& canceler);
  void Give();

 private:
  std::mutex m_mutex;
  bool m_taken = false;                              // guarded by m_mutex
  std::vector<std::weak_ptr<WakeSignal>> m_waiting;  // guarded by m_mutex
};

}  // namespace HVXSync::Impl2
