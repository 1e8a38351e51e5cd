#include "manager/app/KitProgressWindow.h"

#include "manager/ui/ResizableDialog.h"
#include "manager/ui/TotalProgressDialog.h"
#include "ui/kit/Desktop.h"

namespace HVXUi {

// The operation the dialog watches: the window's, as above.
class KitProgressWindow::Watch final : public Common::Operation {
 public:
  explicit Watch(ProgressWindow& window) : m_window(window), m_id(Common::NewOperationId()) {}

  bool Begin(const std::shared_ptr<Common::Completion>& completion) override {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (!m_closed) {
        m_completion = completion;
        return false;
      }
    }
    completion->OnComplete(this, Common::kCompletedInBegin);
    return true;
  }
  void End() override {
    if (m_window.IsCancelled()) {
      throw Common::ExAbort();
    }
  }
  // The dialog's Cancel: the job is cancelled, which closes the window.
  void Abort() noexcept override { m_window.Cancel(); }
  std::uint32_t GetId() const override { return m_id; }
  Common::Progress GetProgress() const override { return m_window.GetProgress(); }
  std::wstring GetDescription() const override { return m_window.GetOperation(); }

  // The window closed: the dialog learns it through its completion, once.
  void Close() {
    std::shared_ptr<Common::Completion> completion;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_closed = true;
      completion = std::move(m_completion);
    }
    if (completion) {
      completion->OnComplete(this, Common::kCompletedElsewhere);
    }
  }

 private:
  ProgressWindow& m_window;
  const std::uint32_t m_id;
  std::mutex m_lock;
  bool m_closed = false;                             // guarded by m_lock
  std::shared_ptr<Common::Completion> m_completion;  // guarded by m_lock
};

std::shared_ptr<KitProgressWindow> KitProgressWindow::Show(UiKit::Desktop& desktop, const std::wstring& operation,
                                                           const std::wstring& from, const std::wstring& to,
                                                           std::atomic<int>* runningCounter) {
  auto window = std::make_shared<KitProgressWindow>(desktop, operation, from, to, runningCounter);
  window->m_thread.Start();
  std::unique_lock<std::mutex> lock(window->m_lock);
  window->m_shown.wait(lock, [&] { return window->m_started; });
  return window;
}

KitProgressWindow::KitProgressWindow(UiKit::Desktop& desktop, const std::wstring& operation, const std::wstring& from,
                                     const std::wstring& to, std::atomic<int>* runningCounter)
    : ProgressWindow(operation, from, to, runningCounter),
      m_desktop(desktop),
      m_watch(std::make_shared<Watch>(*this)),
      m_thread(*this, "hvx-progress") {}

KitProgressWindow::~KitProgressWindow() {
  m_thread.Post({UiKit::kQuitMessage, 0, 0});
  while (!m_thread.WaitForEnd(std::chrono::hours(1))) {
  }
}

void KitProgressWindow::OnClosed() { m_watch->Close(); }

void KitProgressWindow::OnStart() {
  try {
    // The window counts in the running calls itself (ProgressWindow): the dialog does not count again.
    auto dialog = m_desktop.Create<CHVXDlgTotalProgress>(nullptr, 0, m_watch, GetFrom(), GetTo(), nullptr);
    dialog->CreateModeless();
    dialog->SetText(GetOperation());  // the template has no title: the operation is it
    dialog->Show(true);
    BringWindowToFront(*dialog);
    m_dialog = dialog;
    SetWindow(dialog->GetId());
  } catch (const std::exception&) {
    // No window: the job runs without one to show it.
  }
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_started = true;
  }
  m_shown.notify_all();
}

void KitProgressWindow::OnExit() {
  if (m_dialog) {
    m_dialog->Destroy();
    m_dialog.reset();
  }
}

}  // namespace HVXUi
