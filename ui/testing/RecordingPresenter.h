#pragma once
// A presenter for tests: a thread of its own, as the GTK thread is, that takes the snapshot of every
// window that woke it, once per frame, and keeps every snapshot it took.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/Threadable.h"
#include "ui/kit/Presenter.h"
#include "ui/kit/WindowSnapshot.h"

namespace UiKitTesting {

class RecordingPresenter final : public UiKit::Presenter, private Common::Threadable {
 public:
  // Takes the snapshots of the windows that woke it at most once per `frame`.
  explicit RecordingPresenter(std::chrono::milliseconds frame = std::chrono::milliseconds(1));
  ~RecordingPresenter() override;

  void OnWindowChanged(const std::shared_ptr<UiKit::Window>& window) override;
  // Whether the presenter says it shows web pages: false unless a test sets it.
  bool CanShowWebPages() override { return m_webPages.load(); }
  void SetShowsWebPages(bool shows) { m_webPages = shows; }

  // Every snapshot taken of the window, in the order taken.
  std::vector<std::shared_ptr<const UiKit::WindowSnapshot>> Snapshots(UiKit::WindowId id) const;
  std::shared_ptr<const UiKit::WindowSnapshot> Latest(UiKit::WindowId id) const;
  std::size_t SnapshotCount() const;
  // Wake-ups that came for a window whose previous wake-up was still pending (the kit promises none).
  std::size_t ExtraWakeUps() const;
  // Waits until the latest snapshot of the window satisfies `condition`; false after `timeout`.
  bool WaitForLatest(UiKit::WindowId id, const std::function<bool(const UiKit::WindowSnapshot&)>& condition,
                     std::chrono::milliseconds timeout) const;
  // The same, once no change of the window waits for its snapshot: the latest then shows the window as it
  // is, not as it was before a change made a moment ago.
  bool WaitForCurrent(UiKit::WindowId id, const std::function<bool(const UiKit::WindowSnapshot&)>& condition,
                      std::chrono::milliseconds timeout) const;

 private:
  void Run() override;

  const std::chrono::milliseconds m_frame;
  std::atomic<bool> m_webPages{false};
  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  // Guarded by m_lock.
  bool m_stopping = false;
  std::vector<std::weak_ptr<UiKit::Window>> m_woken;
  std::map<UiKit::WindowId, bool> m_pending;
  std::optional<UiKit::WindowId> m_taking;  // the window whose snapshot is being taken
  std::map<UiKit::WindowId, std::vector<std::shared_ptr<const UiKit::WindowSnapshot>>> m_snapshots;
  std::size_t m_count = 0;
  std::size_t m_extraWakeUps = 0;
};

}  // namespace UiKitTesting
