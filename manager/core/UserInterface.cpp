/*
 * Holds the thread-safe state behind modal dialogs and progress windows, while derived classes
 * supply the visible part through Show, OnEndRequested and OnClosed. A dialog's end is recorded as
 * a result under its lock, then signalled both to a plain waiter and to a message loop. A progress
 * window closes once, whether its operation ends or the user cancels.
 */
#include "manager/core/UserInterface.h"

#include "ui/kit/UiThread.h"

namespace HVXUi {

namespace {

class PlaceholderForm final : public IMainForm {
 public:
  void PostLogEvent(const CHVXReqLogEvent::Event&) override {}
  std::shared_ptr<IWindow> GetSyncListWindow() override { return nullptr; }
  void RefreshSyncList() override {}
  void ShowLoggedInState() override {}
  void ShowLoggedOffState() override {}
  WindowHandle GetWindow() override { return kNoWindow; }
};

}  // namespace

std::shared_ptr<IMainForm> PlaceholderMainForm() {
  static const std::shared_ptr<IMainForm> form = std::make_shared<PlaceholderForm>();
  return form;
}

int ModalDialog::DoModal() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    const bool first = !m_wasShown;
    m_wasShown = true;
    // Only the first showing uses an early end: after EndDialog(kIdCancel) and then
    // EndDialog(kIdOk), the first DoModal returns kIdCancel, and a second one shows the dialog.
    if (first && m_endedEarly) {
      return *m_endedEarly;
    }
    m_hasWindow = true;
    // Clears the result of an earlier showing, which would otherwise end this one at once.
    m_endedResult.reset();
    m_uiThread = UiKit::UiThread::Current();
  }
  int result = Show();
  std::lock_guard<std::mutex> lock(m_lock);
  // A result from EndDialog wins over what Show returned, even when both came at nearly the same
  // time.
  if (m_endedResult) {
    result = *m_endedResult;
  }
  m_hasWindow = false;
  m_uiThread = nullptr;
  return result;
}

void ModalDialog::EndDialog(int result) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_wasShown && !m_endedEarly) {
    m_endedEarly = result;
    return;
  }
  if (!m_hasWindow || m_endedResult) {
    return;
  }
  m_endedResult = result;
  m_changed.notify_all();
  OnEndRequested(result);
  // Under the lock: the thread cannot leave DoModal, so it is still there to be woken.
  if (m_uiThread != nullptr) {
    m_uiThread->Wake();
  }
}

bool ModalDialog::HasWindow() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_hasWindow;
}

bool ModalDialog::IsEnded() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_endedResult.has_value();
}

int ModalDialog::WaitForEnd() {
  std::unique_lock<std::mutex> lock(m_lock);
  if (UiKit::UiThread* const uiThread = m_uiThread) {
    // The loop's condition calls IsEnded, which takes m_lock, and EndDialog needs it too; holding
    // it here would deadlock.
    lock.unlock();
    if (!uiThread->RunModalLoop([this] { return IsEnded(); })) {
      return kIdCancel;
    }
    lock.lock();
  }
  m_changed.wait(lock, [this] { return m_endedResult.has_value(); });
  return *m_endedResult;
}

ProgressWindow::ProgressWindow(std::wstring operation, std::wstring from, std::wstring to,
                               std::atomic<int>* runningCounter)
    : m_operation(std::move(operation)), m_from(std::move(from)), m_to(std::move(to)), m_counter(runningCounter) {
  if (m_counter != nullptr) {
    // The count follows the object's lifetime, not End: a closed window that is still held stays
    // counted.
    ++*m_counter;
  }
}

ProgressWindow::~ProgressWindow() {
  if (m_counter != nullptr) {
    --*m_counter;
  }
}

void ProgressWindow::End() {
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    first = !m_ended;
    m_ended = true;
  }
  m_changed.notify_all();
  if (first) {
    OnClosed();
  }
}

void ProgressWindow::SetOperation(std::weak_ptr<Common::Operation> operation) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_observed = std::move(operation);
}

Common::Progress ProgressWindow::GetProgress() const {
  std::shared_ptr<Common::Operation> operation;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    operation = m_observed.lock();
  }
  // The operation is asked outside the lock, and the shared pointer keeps it alive during the
  // call.
  return operation ? operation->GetProgress() : Common::Progress{};
}

void ProgressWindow::MarkCancelled() {
  // Set before End, so a thread that WaitUntilClosed releases after a cancel already sees
  // IsCancelled as true.
  m_cancelled = true;
  End();
}

void ProgressWindow::SetCancelHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_cancelHandler = std::move(handler);
}

void ProgressWindow::Cancel() {
  MarkCancelled();
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Copied so that it runs without the lock and may call back into this window.
    handler = m_cancelHandler;
  }
  if (handler) {
    handler();
  }
}

void ProgressWindow::WaitUntilClosed() {
  std::unique_lock<std::mutex> lock(m_lock);
  m_changed.wait(lock, [this] { return m_ended; });
}

}  // namespace HVXUi
