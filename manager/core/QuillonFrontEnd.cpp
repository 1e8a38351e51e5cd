/*
 * Runs the server edition's logins and keep-alives on a thread of their own, beside the wrapped
 * interface's thread. Login messages posted to MainThread become a flag that wakes the loop in
 * Run, while other messages pass to the inner thread. The flags guarded by m_lock carry requests
 * from the posting threads to the loop, which releases the lock before it calls the service, so a
 * poster never waits for a login. A quit message, WaitForEnd and the destructor end the loop
 * through the same flag.
 */
#include "manager/core/QuillonFrontEnd.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "common/Threadable.h"
#include "ipc/AppStrings.h"
#include "ipc/Display.h"
#include "usertext/ExceptionText.h"
#include "webapi/transport/ClientExceptions.h"

namespace {

constexpr unsigned kStrLoginFailed = 2005;

}  // namespace

class QuillonFrontEnd::MainThread final : public HVXUi::IMainThread, private Common::Threadable {
 public:
  MainThread(std::shared_ptr<HVXUi::IMainThread> inner, HVXUi::ILoginHost& host, ExtensionLocator extension,
             std::shared_ptr<QuillonServiceStarter> starter, Timing timing)
      : m_inner(std::move(inner)),
        m_host(host),
        m_extension(std::move(extension)),
        m_starter(std::move(starter)),
        m_timing(timing) {}

  // Joins before the members are destroyed, since Run uses the lock and the extension locator. A
  // login or keep-alive in progress is finished first: the loop looks at m_ending only between
  // steps.
  ~MainThread() override {
    RequestEnd();
    JoinThread();
  }

  void Begin() { Start("quillon-front"); }

  bool Post(const HVXUi::ThreadMessage& message) override {
    if (message.message == HVXUi::kShowLogin || message.message == HVXUi::kShowLoginWhileWaiting) {
      {
        std::lock_guard lock(m_lock);
        if (m_ending) {
          return false;
        }
        // A login that runs releases the waiters when it ends: a request meanwhile needs nothing more.
        if (!m_loggingIn) {
          m_loginRequested = true;
        }
      }
      m_changed.notify_all();
      return true;
    }
    // A quit has to end both loops, this one through its flag and the inner one through the
    // message passed on below.
    if (message.message == HVXUi::kQuit) {
      RequestEnd();
    }
    return m_inner->Post(message);
  }

  // Both threads share one time budget: of 5000 ms, an inner thread that takes 3000 ms leaves 2000
  // ms for this one. If the inner thread does not end in time, this one is not asked to end here.
  bool WaitForEnd(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!m_inner->WaitForEnd(timeout)) {
      return false;
    }
    RequestEnd();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return JoinThreadFor(std::max(left, std::chrono::milliseconds(0)));
  }

  std::shared_ptr<HVXUi::IMainForm> GetMainForm() override { return m_inner->GetMainForm(); }

 private:
  void RequestEnd() {
    {
      // Set under the lock, so the change cannot fall between the loop's check of m_ending and its
      // wait, where the wake-up would be lost.
      std::lock_guard lock(m_lock);
      m_ending = true;
    }
    m_changed.notify_all();
  }

  // The login flag starts out true, so the first pass logs in before any wait. Each step goes back
  // to the loop's head, so an end requested meanwhile is seen before more work starts.
  void Run() override {
    std::unique_lock lock(m_lock);
    auto nextKeepAlive = std::chrono::steady_clock::now() + m_timing.keepAlive;
    while (!m_ending) {
      if (m_loginRequested) {
        m_loginRequested = false;
        m_loggingIn = true;
        lock.unlock();
        LogIn();
        lock.lock();
        m_loggingIn = false;
        continue;
      }
      if (std::chrono::steady_clock::now() >= nextKeepAlive) {
        lock.unlock();
        KeepAlive();
        lock.lock();
        // Counted from the end of the call, so a slow service is not sent keep-alives back to
        // back.
        nextKeepAlive = std::chrono::steady_clock::now() + m_timing.keepAlive;
        continue;
      }
      m_changed.wait_until(lock, nextKeepAlive);
    }
  }

  void LogIn() {
    // Without an extension yet, the login is skipped and only the waiters are released.
    if (const std::shared_ptr<IQuillonExtension> extension = m_extension()) {
      try {
        m_starter->EnsureRunning();
        extension->Login();
      } catch (const HVXClient::ExLoginFailed& failure) {
        ShowError(GetMainForm()->GetWindow(), LoginFailureText(failure.GetReasonText(), failure.GetCode()));
      } catch (const std::exception& failure) {
        ShowError(GetMainForm()->GetWindow(), ExceptionToUserText(failure));
      }
    }
    // Also after a login that found the manager logged in already: nobody is left waiting for it.
    m_host.ReleaseLoginWaiters();
  }

  void KeepAlive() {
    if (const std::shared_ptr<IQuillonExtension> extension = m_extension()) {
      extension->HvxManagerRunning();
    }
  }

  const std::shared_ptr<HVXUi::IMainThread> m_inner;
  // Held by reference: the login host must outlive this object and its thread.
  HVXUi::ILoginHost& m_host;
  const ExtensionLocator m_extension;
  const std::shared_ptr<QuillonServiceStarter> m_starter;
  const Timing m_timing;

  std::mutex m_lock;
  std::condition_variable m_changed;
  // Guarded by m_lock.
  bool m_loginRequested = true;  // the login at start
  bool m_loggingIn = false;
  bool m_ending = false;
};

QuillonFrontEnd::QuillonFrontEnd(std::shared_ptr<HVXUi::IUserInterface> inner, ExtensionLocator extension,
                                 std::shared_ptr<QuillonServiceStarter> starter, Timing timing)
    : m_inner(std::move(inner)), m_extension(std::move(extension)), m_starter(std::move(starter)), m_timing(timing) {}

std::shared_ptr<HVXUi::IMainThread> QuillonFrontEnd::StartMainThread(HVXUi::ILoginHost& loginHost) {
  auto thread =
      std::make_shared<MainThread>(m_inner->StartMainThread(loginHost), loginHost, m_extension, m_starter, m_timing);
  // Started only after construction, because the loop runs on the finished object.
  thread->Begin();
  return thread;
}

// A message "Denied" with code 5 gives "Denied (5)"; an empty message puts the general text before
// " (5)".
std::wstring QuillonFrontEnd::LoginFailureText(const std::wstring& message, int code) {
  return (message.empty() ? LoadAppString(kStrLoginFailed) : message) + L" (" + std::to_wstring(code) + L")";
}
