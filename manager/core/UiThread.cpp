/*
 * Runs one thread that takes messages from a locked queue and hands each to its handler, and runs
 * login dialogs on a second thread beside it. Other threads reach the loop only through the queue
 * and the wake flag, both signalled on one condition variable. The handler is called without the
 * lock, so it can post messages or enter a nested loop itself. The login runner's open flag is the
 * state its two threads share.
 */
#include "manager/core/UiThread.h"

#include "common/CrashCallStack.h"
#include "common/Exception.h"

namespace HVXUi {

namespace {
thread_local UiThread* t_current = nullptr;
}

UiThread::UiThread(std::shared_ptr<IMainForm> form, Handler& handler) : m_form(std::move(form)), m_handler(handler) {}

UiThread::~UiThread() {
  Post({kQuit, 0, 0});
  JoinThread();
}

void UiThread::Start() {
  try {
    Threadable::Start("hvx-ui");
  } catch (const ExInternalError& failure) {
    throw ExInternalError(1, failure.GetError());
  }
}

bool UiThread::Post(const ThreadMessage& message) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_ended) {
      return false;
    }
    m_queue.push_back(message);
  }
  m_changed.notify_all();
  return true;
}

bool UiThread::WaitForEnd(std::chrono::milliseconds timeout) { return JoinThreadFor(timeout); }

UiThread* UiThread::Current() { return t_current; }

void UiThread::Wake() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // The flag stays set until a loop takes it, so a wake that falls between done() and the wait
    // is not lost.
    m_woken = true;
  }
  m_changed.notify_all();
}

bool UiThread::RunModalLoop(const std::function<bool()>& done) {
  for (;;) {
    if (done()) {
      return true;
    }
    ThreadMessage message;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_changed.wait(lock, [this] { return m_quit || m_woken || !m_queue.empty(); });
      if (m_quit) {
        return false;
      }
      // An inner loop may take a wake meant for an outer one; the outer loop still tests done()
      // once OnMessage returns.
      m_woken = false;
      if (m_queue.empty()) {
        continue;
      }
      message = m_queue.front();
      m_queue.pop_front();
      if (message.message == kQuit) {
        m_quit = true;
        return false;
      }
    }
    m_handler.OnMessage(message);
  }
}

void UiThread::Run() {
  t_current = this;
  RunModalLoop([] { return false; });
  m_handler.OnExit();
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Posts made during OnExit are still accepted, but the clear below drops them unhandled.
    m_ended = true;
    m_queue.clear();
  }
  t_current = nullptr;
}

LoginDialogRunner::~LoginDialogRunner() { Join(); }

bool LoginDialogRunner::OnMessage(const ThreadMessage& message) {
  if (message.message != kShowLogin && message.message != kShowLoginWhileWaiting) {
    return false;
  }
  bool alreadyOpen = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    alreadyOpen = m_open;
    m_open = true;
  }
  if (alreadyOpen) {
    m_host.ReleaseLoginWaiters();
    return true;
  }
  // The previous dialog has ended; its thread only has to be collected.
  if (m_thread.joinable()) {
    // Assigning to a std::thread that is still joinable would terminate the process.
    m_thread.join();
  }
  m_thread = std::thread([this] {
    Common::InstallCrashHandler();
    m_dialog(m_host);
    std::lock_guard<std::mutex> lock(m_lock);
    m_open = false;
  });
  return true;
}

void LoginDialogRunner::Join() {
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

bool LoginDialogRunner::IsOpen() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_open;
}

}  // namespace HVXUi
