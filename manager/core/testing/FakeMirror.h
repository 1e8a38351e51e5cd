#pragma once
// A mirror for the manager's tests: the values the test sets, and every event handed to it.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sync/IMirror.h"

namespace HVXUiTesting {

class FakeMirror final : public HVXSync::IMirror {
 public:
  explicit FakeMirror(std::wstring localPath, int state = kLoaded, std::wstring remotePath = L"/")
      : m_localPath(std::move(localPath)), m_remotePath(std::move(remotePath)), m_state(state) {}

  std::wstring GetLogIssuerName() const override { return L"Mirror"; }
  std::wstring GetLogIssuerInstance() const override { return m_localPath; }

  Status GetStatus() const override {
    std::lock_guard<std::mutex> lock(m_lock);
    return Status{m_state, {}};
  }
  void SetState(int state) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_state = state;
  }
  std::wstring GetLocalPath() const override { return m_localPath; }
  std::wstring GetFilespaceId() const override { return L"fs"; }
  std::wstring GetRemotePath() const override { return m_remotePath; }
  int GetSyncMode() const override { return kTwoWay; }
  Common::DateTime GetLastSyncTime() override { return {}; }
  Common::DateTime GetLastSuccessfulSyncTime() override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastSuccess;
  }
  void SetLastSuccessfulSyncTime(const Common::DateTime& time) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lastSuccess = time;
  }
  bool IsSyncing() override { return false; }
  Info GetInfo() const override { return {}; }
  void SyncNow() override {}
  void CancelSync() override {}
  void Restart(const std::shared_ptr<IMirror>&) override {}
  // Runs the hook set for the removal (where a real mirror waits for its threads), then state 7.
  void Remove(const std::shared_ptr<IMirror>&) override {
    if (m_removeHook) {
      m_removeHook();
    }
    SetState(kRemoved);
  }
  void SetRemoveHook(std::function<void()> hook) { m_removeHook = std::move(hook); }
  void Stop() override { SetState(kStopped); }
  void Relocate(const std::shared_ptr<IMirror>&, const std::wstring&) override {}
  void OnLogEvent(const CHVXReqLogEvent::Event& event) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.push_back(event);
  }
  // kPathUnknown for a path without a state set.
  int GetPathState(const std::wstring& path) override {
    std::lock_guard<std::mutex> lock(m_lock);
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
  void SetAutomaticSync(bool on) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_automatic = on;
  }
  ProgressInfo GetProgressInfo() override { return {}; }
  std::chrono::milliseconds GetTimeToNextSync() override { return {}; }
  HVXSync::TransferStatistic GetTransferStatistic(bool) override { return {}; }
  HVXSync::PeriodicTransferStatistic GetPeriodicTransferStatistic() override { return {}; }
  bool HasCanceledOperations() const override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_canceled;
  }
  void SetCanceledOperations(bool canceled) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_canceled = canceled;
  }
  bool IsFirstPassPending() override { return false; }
  void SaveRecord(const std::wstring&, Common::ClassSerializatorBase&) override {}
  bool LoadRecord(const std::wstring&, Common::ClassSerializatorBase&) override { return false; }

  std::vector<CHVXReqLogEvent::Event> Events() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events;
  }

 private:
  const std::wstring m_localPath;
  const std::wstring m_remotePath;
  mutable std::mutex m_lock;
  int m_state;
  std::vector<CHVXReqLogEvent::Event> m_events;
  std::map<std::wstring, int> m_pathStates;
  std::function<void()> m_removeHook;
  bool m_automatic = true;
  bool m_canceled = false;
  Common::DateTime m_lastSuccess;
};

}  // namespace HVXUiTesting
