/*
 * Keeps a mirror's whole visible state in memory, so that a test decides what code working through
 * the IMirror interface gets to see. The test's setters store values, the interface's getters hand
 * back copies, and one mutex lets the two sides run on different threads. No synchronization takes
 * place: requests such as SyncNow raise a counter, and log events are collected in order for the
 * test to read back. Restart and Remove also run a hook outside the mutex, where a test can block
 * or change the mirror while the call is under way.
 */
#pragma once
// A mirror for the manager's tests: the status, progress and statistics the test scripts, and every event
// and synchronization request handed to it.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sync/IMirror.h"

namespace HVXUiTesting {

class FakeMirror final : public HVXSync::IMirror {
 public:
  // Both paths are const after construction, which is why their getters take no lock.
  explicit FakeMirror(std::wstring localPath, int state = kLoaded, std::wstring remotePath = L"/")
      : m_localPath(std::move(localPath)), m_remotePath(std::move(remotePath)), m_state(state) {}

  std::wstring GetLogIssuerName() const override { return L"Mirror"; }
  std::wstring GetLogIssuerInstance() const override { return m_localPath; }

  // State and errors are copied under one lock, so a reader can't get a new state together with
  // the errors of an older one.
  Status GetStatus() const override {
    std::lock_guard<std::mutex> lock(m_lock);
    return Status{m_state, m_errors};
  }
  // Leaves the stored errors alone: after SetState(s, {e}) a plain SetState(kStopped) still
  // reports e in GetStatus. Pass an empty vector to the other overload to clear them.
  void SetState(int state) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_state = state;
  }
  // A state with the failures that led to it (the status window shows the last one).
  void SetState(int state, std::vector<std::shared_ptr<const Common::Exception>> errors) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_state = state;
    m_errors = std::move(errors);
  }
  std::wstring GetLocalPath() const override { return m_localPath; }
  std::wstring GetFilespaceId() const override { return L"fs"; }
  std::wstring GetRemotePath() const override { return m_remotePath; }
  int GetSyncMode() const override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_syncMode;
  }
  Common::DateTime GetLastSyncTime() override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastSync;
  }
  void SetLastSyncTime(const Common::DateTime& time) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lastSync = time;
  }
  Common::DateTime GetLastSuccessfulSyncTime() override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastSuccess;
  }
  void SetLastSuccessfulSyncTime(const Common::DateTime& time) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lastSuccess = time;
  }
  // Gives just the flag from SetSyncing. SyncNow does not raise it and CancelSync does not clear
  // it, so a test that needs a running synchronization sets it itself.
  bool IsSyncing() override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_syncing;
  }
  void SetSyncing(bool syncing) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_syncing = syncing;
  }
  Info GetInfo() const override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_info;
  }
  void SetInfo(Info info) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_info = std::move(info);
  }
  // Counts the request and changes nothing else; the sync times and progress stay as the test set
  // them.
  void SyncNow() override {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_syncNowCalls;
  }
  void CancelSync() override {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_cancelSyncCalls;
  }
  int SyncNowCalls() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_syncNowCalls;
  }
  int CancelSyncCalls() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cancelSyncCalls;
  }
  // Counted, then the hook set for the restart runs (where a real mirror waits for its threads); the state
  // is left as the test or the hook set it.
  void Restart(const std::shared_ptr<IMirror>&) override {
    // The hook is copied under the lock and called after its release. The mutex is not recursive,
    // so a hook that calls SetState would block forever if the lock were still held. The copy also
    // stays valid if SetRestartHook replaces the hook meanwhile.
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // Raised before the hook runs, so a test whose hook blocks can already see RestartCalls() at
      // 1 while the restart is in progress.
      ++m_restartCalls;
      hook = m_restartHook;
    }
    if (hook) {
      hook();
    }
  }
  void SetRestartHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_restartHook = std::move(hook);
  }
  int RestartCalls() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_restartCalls;
  }
  void SetSyncMode(int mode) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_syncMode = mode;
  }
  // Runs the hook set for the removal (where a real mirror waits for its threads), then state 7.
  void Remove(const std::shared_ptr<IMirror>&) override {
    if (m_removeHook) {
      m_removeHook();
    }
    // Comes after the hook has returned: while a hook blocks, GetStatus still gives the state from
    // before the removal. Errors set earlier are kept.
    SetState(kRemoved);
  }
  void SetRemoveHook(std::function<void()> hook) { m_removeHook = std::move(hook); }
  void Stop() override { SetState(kStopped); }
  // Ignored, since the local path is const; GetLocalPath keeps giving the path from the
  // constructor.
  void Relocate(const std::shared_ptr<IMirror>&, const std::wstring&) override {}
  void OnLogEvent(const CHVXReqLogEvent::Event& event) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.push_back(event);
  }
  // kPathUnknown for a path without a state set.
  int GetPathState(const std::wstring& path) override {
    std::lock_guard<std::mutex> lock(m_lock);
    // Looked up with find because operator[] would add an entry with state 0 for an unknown path.
    // The match is on the exact string, so another spelling of the same path counts as unknown.
    const auto found = m_pathStates.find(path);
    return found == m_pathStates.end() ? kPathUnknown : found->second;
  }
  void SetPathState(const std::wstring& path, int state) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pathStates[path] = state;
  }
  bool IsAutomaticSync() const override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_automatic;
  }
  // Part of the interface, unlike most setters here, so the code under test can switch it as well
  // as the test. It starts switched on.
  void SetAutomaticSync(bool on) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_automatic = on;
  }
  ProgressInfo GetProgressInfo() override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_progress;
  }
  void SetProgressInfo(ProgressInfo progress) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_progress = std::move(progress);
  }
  std::chrono::milliseconds GetTimeToNextSync() override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_timeToNextSync;
  }
  void SetTimeToNextSync(std::chrono::milliseconds time) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_timeToNextSync = time;
  }
  // A reset read gives the counters and then starts them again from zero, as the engine's do.
  HVXSync::TransferStatistic GetTransferStatistic(bool reset) override {
    std::lock_guard<std::mutex> lock(m_lock);
    // Copy and reset happen under one lock, so a statistic set by another thread can't fall
    // between them and be lost. After SetTransferStatistic(s), a read with reset gives s and the
    // next read gives an empty statistic.
    HVXSync::TransferStatistic statistic = m_statistic;
    if (reset) {
      m_statistic = {};
    }
    return statistic;
  }
  void SetTransferStatistic(HVXSync::TransferStatistic statistic) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_statistic = std::move(statistic);
  }
  HVXSync::PeriodicTransferStatistic GetPeriodicTransferStatistic() override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_periodic;
  }
  void SetPeriodicTransferStatistic(HVXSync::PeriodicTransferStatistic statistic) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_periodic = std::move(statistic);
  }
  bool HasCanceledOperations() const override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_canceled;
  }
  void SetCanceledOperations(bool canceled) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_canceled = canceled;
  }
  bool IsFirstPassPending() override { return false; }
  // Records are dropped here, and LoadRecord reports false without touching the object it was
  // given, so nothing carries over from one mirror to the next.
  void SaveRecord(const std::wstring&, Common::ClassSerializatorBase&) override {}
  bool LoadRecord(const std::wstring&, Common::ClassSerializatorBase&) override { return false; }

  // Returns a copy, which a test can walk through while other threads still add events.
  std::vector<CHVXReqLogEvent::Event> Events() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events;
  }

 private:
  const std::wstring m_localPath;
  const std::wstring m_remotePath;
  // Mutable so that the const getters can lock it. It is not recursive: a method that holds it
  // must not call another one that locks.
  mutable std::mutex m_lock;
  int m_state;
  std::vector<CHVXReqLogEvent::Event> m_events;
  std::map<std::wstring, int> m_pathStates;
  std::function<void()> m_removeHook;
  std::function<void()> m_restartHook;
  bool m_automatic = true;
  bool m_canceled = false;
  bool m_syncing = false;
  int m_syncNowCalls = 0;
  int m_cancelSyncCalls = 0;
  int m_restartCalls = 0;
  int m_syncMode = kTwoWay;
  std::vector<std::shared_ptr<const Common::Exception>> m_errors;
  Common::DateTime m_lastSync;
  Common::DateTime m_lastSuccess;
  Info m_info;
  ProgressInfo m_progress;
  std::chrono::milliseconds m_timeToNextSync{0};
  HVXSync::TransferStatistic m_statistic;
  HVXSync::PeriodicTransferStatistic m_periodic;
};

}  // namespace HVXUiTesting
