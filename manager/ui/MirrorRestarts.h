#pragma once
// The restarts of synchronized folders that the Synchronized Folders window asks for ("Resume sync", and
// "Stop sync" once the changes are being carried out), each on a thread of its own. A restart stops the
// mirror first, and the stop waits for the engine's threads (a transfer being given up, the results of
// finished ones being recorded, a request to the sync service): the window's thread never waits for the
// engine. The window asks which restart runs, to show it in the folder's row, and hears of each end through
// the callback it gave, which the restart's thread calls once the restart is over.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sync/IMirror.h"

namespace HVXUi {

class MirrorRestarts {
 public:
  enum class Kind {
    kStop,    // "Stop sync": the synchronization stops, the folder opens again
    kResume,  // "Resume sync" of a folder that does not run
  };
  struct Ended {
    std::shared_ptr<HVXSync::IMirror> mirror;
    Kind kind;
  };

  // `ended` is called on a restart's thread, once that restart is over (it posts to the window).
  explicit MirrorRestarts(std::function<void()> ended);
  // Waits for the restarts still running: they end with the window, which ends with the manager.
  ~MirrorRestarts();
  MirrorRestarts(const MirrorRestarts&) = delete;
  MirrorRestarts& operator=(const MirrorRestarts&) = delete;

  // Starts the restart of `mirror`; false, and nothing started, while one runs for it already.
  bool Start(const std::shared_ptr<HVXSync::IMirror>& mirror, Kind kind);
  // The restart that runs for `mirror`, if any.
  std::optional<Kind> RunningFor(const HVXSync::IMirror& mirror) const;
  // The restarts that ended since the last call, their threads joined.
  std::vector<Ended> TakeEnded();

 private:
  class Restart;

  // Moves `restart` from the running ones to the ended ones (its own thread, at its end).
  void OnEnded(const Restart& restart);

  const std::function<void()> m_ended;
  mutable std::mutex m_lock;
  // Guarded by m_lock.
  std::vector<std::unique_ptr<Restart>> m_running;
  std::vector<std::unique_ptr<Restart>> m_finished;
};

}  // namespace HVXUi
