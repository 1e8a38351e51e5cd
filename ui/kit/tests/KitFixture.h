#pragma once
// What the kit's tests share: a desktop on a virtual clock, answered by the scripted user and shown to a
// recording presenter, and a window that records the messages it gets.

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ui/kit/Desktop.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/Window.h"
#include "ui/testing/TaskThread.h"
#include "ui/testing/TestDesktop.h"

namespace UiKitTests {

using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds kWait = 20s;

// Records every message of kUserMessage and above and every timer message; answers kUserMessage + 1
// with 2 * wParam + 1.
class RecordingWindow : public UiKit::Dialog {
 public:
  static constexpr unsigned kRecord = UiKit::kUserMessage;
  static constexpr unsigned kDouble = UiKit::kUserMessage + 1;

  RecordingWindow() : UiKit::Dialog(L"Recorder") {}

  std::vector<UiKit::Message> Messages() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_messages;
  }
  bool WaitForMessages(std::size_t count) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, kWait, [&] { return m_messages.size() >= count; });
  }
  std::size_t TimerCount(std::uintptr_t id) const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::size_t count = 0;
    for (const UiKit::Message& message : m_messages) {
      count += message.message == UiKit::kTimerMessage && message.wParam == id ? 1 : 0;
    }
    return count;
  }

 protected:
  std::intptr_t WindowProc(const UiKit::Message& message) override {
    if (message.message == kDouble) {
      return static_cast<std::intptr_t>(2 * message.wParam + 1);
    }
    if (message.message >= UiKit::kUserMessage || message.message == UiKit::kTimerMessage) {
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_messages.push_back(message);
      }
      m_changed.notify_all();
      return 0;
    }
    return UiKit::Dialog::WindowProc(message);
  }

 private:
  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  std::vector<UiKit::Message> m_messages;  // guarded by m_lock
};

class KitTest : public ::testing::Test, protected UiKitTesting::TestDesktop {
 protected:
  KitTest() = default;
  explicit KitTest(UiKit::Resources tables) : UiKitTesting::TestDesktop(std::move(tables)) {}

  // Waits until every window thread of the desktop has handled what the user did.
  void Settle() { ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait)); }

  // A window of `ui` of class T, with the timers given as (id, period).
  template <class T = RecordingWindow>
  std::shared_ptr<T> Make(UiKitTesting::TaskThread& ui,
                          std::vector<std::pair<std::uintptr_t, std::chrono::milliseconds>> timers = {}) {
    return ui.Call([&] {
      auto made = desktop.Create<T>(nullptr, 0);
      for (const auto& [id, period] : timers) {
        made->SetTimer(id, period);
      }
      return made;
    });
  }
  // Runs the dialog's DoModal on `ui`; returns once the dialog shows, with the future of its result.
  std::future<int> ShowModal(UiKitTesting::TaskThread& ui, const std::shared_ptr<UiKit::Dialog>& dialog) {
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> future = result->get_future();
    // Shown by this DoModal: a snapshot newer than the window's present state.
    const std::uint64_t before = dialog->ReadSnapshot()->version;
    ui.Run([dialog, result] { result->set_value(dialog->DoModal()); });
    EXPECT_TRUE(presenter.WaitForLatest(
        dialog->GetId(), [before](const auto& shown) { return shown.visible && shown.version > before; }, kWait));
    return future;
  }
};

}  // namespace UiKitTests
