/*
 * Acts as a mirror's change processor without synchronizing anything: it opens, waits to be
 * cancelled and reports no work or progress. Open settles the state from whether the local folder
 * exists, and RunAndShutdown then keeps its calling thread until the canceler ends the wait. The
 * configuration is shared by reference and accessed under its lock once construction is done,
 * while the state and the cancel flag are atomics read without it.
 */
#include <atomic>

#include "common/FileUtils.h"
#include "common/PathCompare.h"
#include "sync/ChangeProcessor.h"

namespace HVXSync::Impl2 {
namespace {

class IdleChangeProcessor final : public IChangeProcessor {
 public:
  explicit IdleChangeProcessor(const ChangeProcessorContext& context)
      : m_canceler(context.canceler),
        m_configuration(context.configuration),
        m_configurationLock(context.configurationLock),
        m_pollInterval(context.configuration.settings.timing.cancelPoll) {}

  bool Open() override {
    // Reset first, so a reopen that fails does not keep kPrepared from an earlier success.
    m_state = kNotOpened;
    if (!Common::FileUtils::Exists(LocalPath(), true)) return false;
    m_state = kPrepared;
    return true;
  }
  void RunAndShutdown() override {
    // Only the canceler ends this loop; RequestCancel merely sets a flag that is not looked at
    // here.
    while (!m_canceler->WaitFor(m_pollInterval)) {
    }
    Shutdown();
  }
  void Shutdown() override {}
  int GetState() const override { return m_state; }

  void RequestScan() override {}
  void RequestCancel() override { m_cancelRequested = true; }
  bool IsCancelRequested() const override { return m_cancelRequested; }
  void ClearCancelRequest() override { m_cancelRequested = false; }
  void SetFullPassPending() override {}
  bool IsBusy() const override { return false; }
  bool IsFirstPassPending() const override { return false; }
  bool HasWork() override { return false; }
  std::int64_t GetTransferTotalBytes() override { return 0; }
  void HoldDetectors() override {}
  void ResumeDetectors() override {}
  Common::DateTime GetRemoteLastDirChange() override { return {}; }
  void SetAutomatic(bool on) override {
    const std::lock_guard lock(m_configurationLock);
    m_configuration.isAutomaticSync = on;
  }
  // Only the mirror's root is known: with local folder C:\M, C:\M is synchronized but C:\M\a.txt
  // is unknown.
  int GetPathState(const std::wstring& path) override {
    return Common::PathEqual()(path, LocalPath()) ? IMirror::kPathSynchronized : IMirror::kPathUnknown;
  }
  IMirror::ProgressInfo GetProgress() override { return {}; }
  std::chrono::milliseconds GetTimeToNextSync() override { return std::chrono::milliseconds(0); }

 private:
  // Returns a copy, so callers use the path after the lock is released.
  std::wstring LocalPath() const {
    const std::lock_guard lock(m_configurationLock);
    return m_configuration.localPath;
  }

  const std::shared_ptr<SimpleCanceler> m_canceler;
  // Not owned: the configuration and its lock must outlive this object.
  IMirror::Conf& m_configuration;
  std::recursive_mutex& m_configurationLock;
  const std::chrono::milliseconds m_pollInterval;
  std::atomic<int> m_state{kNotOpened};
  std::atomic<bool> m_cancelRequested{false};
};

}  // namespace

std::shared_ptr<IChangeProcessor> MakeIdleChangeProcessor(const ChangeProcessorContext& context) {
  return std::make_shared<IdleChangeProcessor>(context);
}

}  // namespace HVXSync::Impl2
