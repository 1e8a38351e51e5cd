#pragma once
// The shell extension's only link to the manager, one per process (Instance):
// - the state of a path for the overlay identifiers, from a cache whose answers live 2000 ms, asking the
//   manager on a miss; the manager is never started for it, and a failure gives the empty state, which is
//   cached nowhere. A manager that lets a question run out of time is not asked again for a pause: the
//   questions meanwhile fail at once, so a hung manager costs the file manager one wait, not one per item;
// - the context menu's questions (server edition, read-only organization);
// - adding and removing a synchronized folder on worker threads, logging the manager in first and
//   starting the manager program when it does not answer;
// - the manager's notifications turned into shell change notices, some at once and some through the
//   deferred updater.
// Nothing here shows a window: every failure ends in a missing overlay, a missing menu or a silently
// ended worker.
//
// Every request has a limit (shell/com/RequestLimits.h): the questions a few seconds, the requests for
// which the manager may ask its user (the login, adding or removing a synchronization) longer.
//
// Threads: the path tests, the questions and the Start* calls from any thread (the shell's). Path-state
// lookups run one after another under the cache lock, the exchange with the manager included.
// OnNotification runs on the listener thread, which alone touches the remembered states. Each worker
// keeps the library loaded (the module lock counts it) until it has ended; the destructor ends the
// requests in progress and joins the workers, the listener and the updater.

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ipc/PipeClient.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/OverlayStates.h"
#include "platform/Types.h"
#include "shell/com/ChangeNotify.h"
#include "shell/com/Hresult.h"
#include "shell/com/NotificationListener.h"
#include "shell/com/RequestLimits.h"
#include "shell/shlext/ChangeNotifyUpdater.h"

class CHVXShellExtClientManager final : public CHVXPipeClientManager, public CHVXPipeClientNotifications {
 public:
  // How long an answer about a path is reused.
  static constexpr DWORD kStateLifetime = 2000;
  // Login attempts after starting the manager, and the pause before each.
  static constexpr int kLoginAttempts = 40;
  static constexpr std::chrono::milliseconds kLoginPause{250};
  // At most this many folders' states are remembered by the notification walk; a full map starts over
  // (which costs at most one extra change notice per folder).
  static constexpr std::size_t kMaxRememberedStates = 4096;
  // After a question ran out of time, the manager is not asked about paths for this long.
  static constexpr std::chrono::milliseconds kUnresponsivePause{10000};

  // The path states of the manager's answer (ipc/messages/OverlayStates.h).
  enum State : int {
    kUnknownPath = PathStates::kInNoMirror,
    kSynchronized = PathStates::kSynchronized,
    kFirstTransferState = PathStates::kFirstTransferState,
    kLastTransferState = PathStates::kLastTransferState,
    kError = PathStates::kError,
    kWarning = PathStates::kWarning,
    kCheckedOut = PathStates::kCheckedOut,
  };

  struct Options {
    std::wstring pipeName;
    // Starts the manager program (Com::StartManager by default).
    std::function<bool()> startManager;
    // Waits `pause` before a login attempt; false when the client is being destroyed meanwhile. By
    // default a wait that the destructor cuts short.
    std::function<bool(std::chrono::milliseconds pause)> pauseBeforeLogin;
    std::chrono::milliseconds flushInterval = CSHChangeNotifyUpdater::kFlushInterval;
    std::chrono::milliseconds reconnectPause = CHVXPipeClientNotifications::kReconnectPause;
    // The limit of a question (a path's state, the menu's questions, whether a member is logged in).
    std::chrono::milliseconds questionLimit = Com::kQuestionLimit;
    // The limit of a request for which the manager may ask its user.
    std::chrono::milliseconds userLimit = Com::kUserLimit;
  };

  // The client of the user's manager.
  CHVXShellExtClientManager();
  explicit CHVXShellExtClientManager(Options options);
  ~CHVXShellExtClientManager() override;

  // The process's client, made on first use.
  static std::shared_ptr<CHVXShellExtClientManager> Instance();
  // Ends the requests of the process's client, if it was made, for good (CancelRequests): for a host that
  // is shutting the library's code down and must not wait for the manager.
  static void CancelProcessRequests();

  // The cached or freshly asked state: {0, false, false} when no manager runs; nothing when the manager
  // gave no answer (in time, or of the right class) or is in its pause after one. Then `failure` (when
  // given) says why: E_TIMEOUT for a manager that did not answer in time, else E_FAIL.
  std::optional<CHVXResIsPathInMirror> AskPathState(const std::wstring& path, Com::HRESULT* failure = nullptr);
  // AskPathState, with {0, false, false} for nothing.
  CHVXResIsPathInMirror QueryPathState(const std::wstring& path);
  // Drops the cached state of `path`: the next question asks the manager. For a file manager that keeps
  // the answers itself until it hears of a change, and must then not get the answer from before it.
  void ForgetPathState(const std::wstring& path);
  // The tests of the overlay identifiers on a state the manager gave: whether the overlay of `row` marks it.
  static bool Shows(const CHVXResIsPathInMirror& answer, PathStates::OverlayRow row) {
    return PathStates::Marks(PathStates::kOverlayStates[row], answer.m_state, answer.m_isRoot, answer.m_automaticSync);
  }
  static bool IsInState(const CHVXResIsPathInMirror& answer, int state);
  static bool IsSynced(const CHVXResIsPathInMirror& answer) { return Shows(answer, PathStates::kSyncedOverlay); }
  static bool IsSyncing(const CHVXResIsPathInMirror& answer) { return Shows(answer, PathStates::kSyncingOverlay); }
  static bool IsError(const CHVXResIsPathInMirror& answer) { return Shows(answer, PathStates::kErrorOverlay); }
  static bool IsWarning(const CHVXResIsPathInMirror& answer) { return Shows(answer, PathStates::kWarningOverlay); }
  static bool IsCheckedOut(const CHVXResIsPathInMirror& answer) {
    return Shows(answer, PathStates::kCheckedOutOverlay);
  }
  static bool IsSyncRoot(const CHVXResIsPathInMirror& answer) { return Shows(answer, PathStates::kRootOverlay); }

  // Automatic synchronization on, not the root, and in `state`.
  bool IsPathInState(const std::wstring& path, int state);
  bool IsPathSynced(const std::wstring& path);
  // Automatic synchronization on and a transfer pending or running; the root too.
  bool IsPathSyncing(const std::wstring& path);
  bool IsPathError(const std::wstring& path);
  bool IsPathWarning(const std::wstring& path);
  bool IsPathCheckedOut(const std::wstring& path);
  // A synchronized folder's own folder, whether it synchronizes automatically or not.
  bool IsPathSyncRoot(const std::wstring& path);
  // Known to a synchronized folder.
  bool IsFolderSynced(const std::wstring& path);

  // Whether the folder menu offers `folder` (and how); nothing when no manager runs or it answers with an
  // error or another class. A manager that does not answer in time, or breaks off its answer, throws
  // what the request threw (ExPipe reason 7 for the time-out).
  std::optional<CHVXResCanSync> CanSync(const std::wstring& folder);
  // The manager runs as the server edition; false on any failure.
  bool IsQuillonApplication();
  // The current organization is read-only; true on any failure.
  bool IsCurrentOrganizationReadOnly();

  // Asks the manager to log in (it may ask the user); true when a member is logged in. Throws what the
  // request throws (ExPipe when no manager answers).
  bool Login();
  // Login; when no manager runs (its pipe cannot be opened), starts it and tries again up to
  // kLoginAttempts times, kLoginPause apart. False when it cannot be started or never answers. A missing
  // installation folder throws ExErrorResponse with what to do; other failures pass on (a manager that
  // does not answer in time is not started again).
  bool EnsureLoggedIn();
  // A running manager reports a logged-in member. Never throws.
  bool IsManagerLoggedIn();

  // Adds (`mode` 1 both ways, 2 from the service only) or removes the synchronization of `path` on a
  // worker thread of its own, which takes its own copy of the path (in its long form) and mode.
  void StartAddMirror(const std::wstring& path, int mode);
  void StartRemoveMirror(const std::wstring& path);
  // How many workers have not ended yet.
  std::size_t RunningWorkers();

  // Tells the shell that `path` and every folder below it changed, at once, folder by folder. Symbolic
  // links are not followed; a folder that cannot be listed is left there.
  void RefreshTree(const std::wstring& path);
  // The state of `path` (the cache applies); queues an item update when it differs from the one last
  // remembered for it. Listener thread.
  int RequeryPathState(const std::wstring& path);
  void QueueShellNotify(Com::LONG event, const std::wstring& path);
  // Sends the queued notices now instead of at the updater's next turn.
  void FlushQueuedNotices();

 protected:
  void OnNotification(const CHVXRequestBase& notification) override;

 private:
  struct CachedState {
    DWORD tick = 0;
    CHVXResIsPathInMirror answer;
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };

  // The flag of the manager's answer to the question `Question`; `onFailure` for any other answer and any
  // failure.
  template <class Question>
  bool AskFlag(bool onFailure);
  void OnSyncFolderChanged(const CHVXReqNotifySyncFolderChanged& change);
  void AllowManagerForeground();
  // Starts `body` on a worker thread that holds the module lock while it runs.
  void StartWorker(std::function<void()> body);
  // Whether the worker may go on with its request (a member is logged in).
  bool PrepareWorker();
  bool PauseBeforeLogin(std::chrono::milliseconds pause);
  void JoinEndedWorkers();

  const Options m_options;

  std::map<std::wstring, int> m_rememberedStates;  // listener thread only

  std::unique_ptr<CSHChangeNotifyUpdater> m_updater;

  std::mutex m_cacheLock;
  // Guarded by m_cacheLock.
  std::map<std::wstring, CachedState> m_cache;
  std::optional<std::chrono::steady_clock::time_point> m_unresponsiveUntil;

  std::mutex m_workersLock;
  std::condition_variable m_stopRequested;
  // Guarded by m_workersLock.
  std::list<Worker> m_workers;
  bool m_stopping = false;
};
