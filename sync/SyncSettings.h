#pragma once
// The tuning of the sync engine: what the manager sets at login (SyncSettings) and the engine's own
// intervals and limits (EngineTiming). The sync set keeps a copy and every mirror copies it into its
// configuration record, so each part of a mirror's engine reads it from there. Tests shorten the timing.

#include <chrono>
#include <string>

namespace HVXSync {

// Every interval and limit of the engine, with the values the engine runs with. Tests set them short.
struct EngineTiming {
  // The mirror's worker cycle: how often it looks for a finished synchronization to report, while one was
  // requested (it sleeps otherwise).
  std::chrono::milliseconds mirrorWorkerCycle{500};
  // How often the mirror's preparation thread looks whether its change processor became ready.
  std::chrono::milliseconds preparationPoll{500};
  // The delay before a restarted or relocated mirror prepares again.
  std::chrono::milliseconds restartDelay{180000};
  // A cancelable service call: how long each wait for its end lasts, and the pause after each wait.
  std::chrono::milliseconds cancelableWait{1};
  std::chrono::milliseconds cancelPoll{10};
  // The sync set's stop: how often it looks whether every mirror has stopped.
  std::chrono::milliseconds openMirrorsPoll{10};
  // How far back the periodic transfer statistic looks.
  std::chrono::milliseconds statisticsWindow{std::chrono::hours(1)};
  // How many transfers of all mirrors of the process run at once.
  int runningOperations = 7;
  // The change executor: the pause after each pass that left work (with none it sleeps until a change
  // comes), how often its stop looks for running operations, how long a delayed completion waits, and how
  // long a transfer-state query waits for the queue.
  std::chrono::milliseconds executorPause{400};
  std::chrono::milliseconds executorStopPoll{50};
  std::chrono::milliseconds completionDelay{1000};
  std::chrono::milliseconds transferStateWait{1000};
  // The change processor's detection cycle: how often it compares the lists and queues their differences
  // while work is left (once all is compared and carried out, it sleeps until a list changes).
  std::chrono::milliseconds passInterval{2000};
  // How long the local side must stay unchanged before its changes are compared (a file being written
  // is not uploaded half done).
  std::chrono::milliseconds localQuiet{5000};
  // The longest a file that never stays unchanged for the quiet time waits (a log written all the time): it
  // is then sent as it is, with a notice, and its next wait begins.
  std::chrono::milliseconds localQuietLimit{60000};
  // A change that failed is tried again after a pause that doubles with each failure in a row: from the
  // first pause up to the limit, or up to the shorter limit when the service could not be reached (a
  // network that comes back is used soon; the next listing of the service brings those tries forward).
  std::chrono::milliseconds retryFirstPause{1000};
  std::chrono::milliseconds retryPauseLimit{300000};
  std::chrono::milliseconds unreachableRetryPauseLimit{15000};
  // The longest a change made here waits for the service's listing to tell where another member moved the
  // service entry (or the folder above it) that the change goes to, and for that move to be carried out
  // here; then it goes on as if nothing had moved.
  std::chrono::milliseconds listingWaitLimit{60000};
  // The step of the wait before a mirror's first preparation: how often it looks for a scan request and
  // for the canceler.
  std::chrono::milliseconds firstSyncStep{10};
  // What a progress query pauses in slow mode.
  std::chrono::milliseconds slowProgressPause{200};
};

struct SyncSettings {
  // Period of the remote change detector and of automatic synchronization (ms).
  int syncInterval = 300000;
  // Period of the local change detector (ms).
  int localScanInterval = 5000;
  // Delay before a mirror's first preparation after start-up (ms).
  int firstSyncDelay = 0;
  // Passed to the local sync list at its creation (ms).
  int staleTouchWindow = 10000;
  // When not empty, the folder of the per-mirror change logs.
  std::wstring changeLogFolder;
  // Non-zero: every progress query and every finished operation pauses.
  int slowMode = 0;

  EngineTiming timing;
};

}  // namespace HVXSync
