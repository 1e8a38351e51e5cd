/*
 * Links the manager's threads to the one thread that owns the form. Start builds the object and
 * launches the thread; OnStart makes the form and hands it to the port, and OnExit undoes this.
 * Requests come by two paths: thread messages end in OnMessage, while calls on the port reach the
 * form directly or as a posted window message. The thread object and the port each keep their own
 * pointer to the form under their own lock.
 */
#include "manager/ui/MainThread.h"

#include "ui/kit/Desktop.h"

namespace HVXUi {

// The form as IMainForm: the manager calls it from any thread, so what changes the form runs on the form's
// thread (directly when called there, else posted).
class CHVXMainThread::FormPort final : public IMainForm {
 public:
  void Attach(std::shared_ptr<CHVXMainForm> form) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_form = std::move(form);
  }

  void PostLogEvent(const CHVXReqLogEvent::Event& event) override {
    if (const auto form = Form()) {
      form->PostLogEvent(event);
    }
  }

  std::shared_ptr<IWindow> GetSyncListWindow() override {
    const auto form = Form();
    std::shared_ptr<UiKit::Window> window = form ? form->GetSyncListWindow() : nullptr;
    // Each call makes a new wrapper, so two results for the same window compare unequal. The
    // wrapper shares ownership of the window object while the caller keeps it.
    return window ? std::make_shared<KitWindow>(std::move(window)) : nullptr;
  }

  void RefreshSyncList() override {
    if (const auto form = Form()) {
      form->RefreshSyncList();
    }
  }

  void ShowLoggedInState() override {
    RunOnFormThread(CHVXMainForm::kShowLoggedInMessage, &CHVXMainForm::ShowLoggedInState);
  }
  void ShowLoggedOffState() override {
    RunOnFormThread(CHVXMainForm::kShowLoggedOffMessage, &CHVXMainForm::ShowLoggedOffState);
  }

  WindowHandle GetWindow() override {
    const auto form = Form();
    return form && !form->IsDestroyed() ? form->GetId() : kNoWindow;
  }

 private:
  class KitWindow final : public IWindow {
   public:
    explicit KitWindow(std::shared_ptr<UiKit::Window> window) : m_window(std::move(window)) {}
    bool Post(const ThreadMessage& message) override { return m_window->Post(message); }

   private:
    const std::shared_ptr<UiKit::Window> m_window;
  };

  // Returns a copy of the pointer, so the lock is free again before the form is called, and the
  // form object outlives that call even if Attach(nullptr) runs meanwhile.
  std::shared_ptr<CHVXMainForm> Form() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_form;
  }

  void RunOnFormThread(unsigned message, void (CHVXMainForm::*operation)()) {
    const auto form = Form();
    if (!form || form->IsDestroyed()) {
      return;
    }
    // On the form's own thread the operation is done when this returns; from another thread it is
    // only queued, so `message` and `operation` must stand for the same action.
    if (form->IsOwnedByCurrentThread()) {
      ((*form).*operation)();
    } else {
      form->Post({message, 0, 0});
    }
  }

  mutable std::mutex m_lock;
  std::shared_ptr<CHVXMainForm> m_form;  // guarded by m_lock
};

std::shared_ptr<CHVXMainThread> CHVXMainThread::Start(UiKit::Desktop& desktop, IHVXManager& manager,
                                                      ILoginHost& loginHost, Options options) {
  // The private constructor is out of make_shared's reach. The thread starts only after it, so its
  // callbacks find every member built.
  std::shared_ptr<CHVXMainThread> thread(new CHVXMainThread(desktop, manager, loginHost, std::move(options)));
  thread->m_thread.Start();
  return thread;
}

CHVXMainThread::CHVXMainThread(UiKit::Desktop& desktop, IHVXManager& manager, ILoginHost& loginHost, Options options)
    : m_desktop(desktop),
      m_manager(manager),
      m_loginHost(loginHost),
      m_options(std::move(options)),
      m_port(std::make_shared<FormPort>()),
      m_thread(*this, "hvx-main-ui") {}

// The thread's own end (m_thread, the last member) posts the quit and waits for it.
CHVXMainThread::~CHVXMainThread() = default;

bool CHVXMainThread::Post(const ThreadMessage& message) { return m_thread.Post(message); }

bool CHVXMainThread::WaitForEnd(std::chrono::milliseconds timeout) { return m_thread.WaitForEnd(timeout); }

std::shared_ptr<IMainForm> CHVXMainThread::GetMainForm() { return m_port; }

std::shared_ptr<CHVXMainForm> CHVXMainThread::GetForm() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_form;
}

void CHVXMainThread::OnStart() {
  auto form =
      m_desktop.Create<CHVXMainForm>(nullptr, 0, m_manager, m_loginHost, m_options.parts, m_options.serverEdition);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_form = form;
  }
  // GetForm and the port both lead to the form before CreateModeless, so code that runs during
  // that call can already reach it.
  m_port->Attach(form);
  if (!m_options.publishedTitle.empty()) {
    // Another manager that publishes the title already keeps it; this one is then found by nobody, which
    // the program's single-instance lock rules out outside of tests.
    UiKit::WindowPublication::Publish(form, m_options.publishedTitle, m_publication);
  }
  form->CreateModeless();
}

void CHVXMainThread::OnMessage(const ThreadMessage& message) {
  const std::shared_ptr<CHVXMainForm> form = GetForm();
  if (!form || form->IsDestroyed()) {
    return;
  }
  if (message.message == kShowLogin) {
    form->ShowLogin(message.wParam != 0);
  } else if (message.message == kShowLoginWhileWaiting) {
    // Unlike kShowLogin, this request ignores wParam and never reports a failed login.
    form->ShowLogin(false);
  }
}

void CHVXMainThread::OnExit() {
  // The publication ends before the form is destroyed, so the title is not left pointing to a
  // destroyed window.
  m_publication.reset();
  if (const std::shared_ptr<CHVXMainForm> form = GetForm()) {
    form->Destroy();
  }
  m_port->Attach(nullptr);
}

}  // namespace HVXUi
