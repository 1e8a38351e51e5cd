#pragma once
// A mirror for the manager's tests: the values the test sets, and every event handed to it.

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
  Common::DateTime GetLastSuccessfulSyncTime() override { return {}; }
  bool IsSyncing() override { return false; }
  Info GetInfo() const override { return {}; }
  void SyncNow() override {}
  void CancelSync() override {}
  void Restart(const std::shared_ptr<IMirror>&) override {}
  void Remove(const std::shared_ptr<IMirror>&) override { SetState(kRemoved); }
  void Stop() override { SetState(kStopped); }
  void Relocate(const std::shared_ptr<IMirror>&, const std::wstring&) override {}
  void OnLogEvent(const CHVXReqLogEvent::Event& event) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.push_back(event);
  }
  int GetPathState(const std::wstring&) override { return kPathUnknown; }
  bool IsAutomaticSync() const override { return true; }
  void SetAutomaticSync(bool) override {}
  ProgressInfo GetProgressInfo() override { return {}; }
  std::chrono::milliseconds GetTimeToNextSync() override { return {}; }
  HVXSync::TransferStatistic GetTransferStatistic(bool) override { return {}; }
  HVXSync::PeriodicTransferStatistic GetPeriodicTransferStatistic() override { return {}; }
  bool HasCanceledOperations() const override { return false; }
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
};

}  // namespace HVXUiTesting
