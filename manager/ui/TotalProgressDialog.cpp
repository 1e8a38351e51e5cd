/*
 * Runs one operation behind a modal progress bar and carries its end, which may come on another
 * thread, back to the dialog's thread. OnInitDialog begins the operation with a Receiver as its
 * completion, and from then on a timer polls the progress into the bar. The Receiver stores the
 * outcome under its lock, posts kOperationEndedMessage and then sets an event, in that order.
 * OnOperationEnd picks the outcome up from the Receiver, reports a failure and closes the dialog,
 * while AbortAndWait waits on the event instead.
 */
#include "manager/ui/TotalProgressDialog.h"

#include <bit>

#include "common/TransferInfo.h"
#include "ipc/AppStrings.h"
#include "platform/Apc.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/Resources.h"
#include "usertext/ExceptionText.h"

namespace HVXUi {

namespace {

enum : unsigned {
  kStrFrom = 1038,
  kStrTo = 1039,
};
constexpr int kApplicationIcon = 1004;
constexpr unsigned kBoxIconError = 0x10;
constexpr int kBarBits = 20;
constexpr std::chrono::milliseconds kProgressPeriod{200};

}  // namespace

// A total of 1,048,575 needs 20 bits and gives 0; 1,048,576 needs 21 and gives 1, which makes the
// bar's range 524,288.
int ProgressShift(std::int64_t total) {
  // A negative total cast to unsigned would have its 64th bit set and give a shift of 44, so it is
  // answered here together with 0.
  if (total <= 0) {
    return 0;
  }
  const int highest = std::bit_width(static_cast<std::uint64_t>(total));
  return std::max(highest - kBarBits, 0);
}

// What the operation's completion reaches: the dialog's outcome, kept apart from the dialog so that a
// completion that comes after the dialog is gone finds nothing to touch. An observed operation's end comes
// with the observer's report, which hears the outcome before the dialog does.
class CHVXDlgTotalProgress::Receiver final : public Common::Completion, public Common::ObservedCompletion {
 public:
  explicit Receiver(std::weak_ptr<CHVXDlgTotalProgress> dialog) : m_dialog(std::move(dialog)) {}

  void OnComplete(Common::Operation* operation, int) override {
    std::wstring error;
    bool failed = false;
    try {
      operation->End();
    } catch (const std::runtime_error& failure) {
      failed = true;
      error = ExceptionToUserText(failure);
    }
    Ended(failed, std::move(error));
  }

  void OnComplete(Common::Operation* operation, int, std::unique_ptr<Common::Observer::Report> report) override {
    std::wstring error;
    bool failed = false;
    try {
      operation->End();
      // Reached only when End() did not throw; End() is where the operation's failure comes out.
      report->Success();
    } catch (const Common::Exception& failure) {
      failed = true;
      error = ExceptionToUserText(failure);
      report->Failure(failure);
    } catch (const std::runtime_error& failure) {
      failed = true;
      error = ExceptionToUserText(failure);
      // Wrapped for the report, while a Common::Exception, caught above, is passed on as it was
      // thrown.
      report->Failure(Common::ExUnknownStdException(failure));
    }
    // The report goes before Ended, which may let a creator waiting in AbortAndWait go on.
    report.reset();
    Ended(failed, std::move(error));
  }

  // Whether the operation has ended, with its failure's text when it failed.
  bool Outcome(bool& failed, std::wstring& error) const {
    std::lock_guard<std::mutex> lock(m_lock);
    failed = m_failed;
    error = m_error;
    return m_ended;
  }

  // Blocks alertably until the operation has ended.
  void WaitForEnd() {
    // An alertable wait can also return because a call was delivered to this thread, so it is
    // repeated until the event itself is set.
    while (m_endedEvent.Wait(Platform::kInfinite, true) != Platform::kWaitObject0) {
    }
  }

 private:
  void Ended(bool failed, std::wstring error) {
    {
      // Stored before the message is posted, so that OnOperationEnd finds m_ended set; the lock is
      // released before Post.
      std::lock_guard<std::mutex> lock(m_lock);
      m_ended = true;
      m_failed = failed;
      m_error = std::move(error);
    }
    // The dialog learns of the end before a creator waiting in AbortAndWait goes on, which may destroy it.
    if (const std::shared_ptr<CHVXDlgTotalProgress> dialog = m_dialog.lock()) {
      dialog->Post({kOperationEndedMessage, 0, 0});
    }
    m_endedEvent.Set();
  }

  const std::weak_ptr<CHVXDlgTotalProgress> m_dialog;
  Platform::Event m_endedEvent{false, false};
  mutable std::mutex m_lock;
  bool m_ended = false;  // guarded by m_lock
  // Guarded by m_lock as well, like m_error; both say something only once m_ended is true.
  bool m_failed = false;
  std::wstring m_error;
};

CHVXDlgTotalProgress::CHVXDlgTotalProgress(std::shared_ptr<Common::Operation> operation, const std::wstring& source,
                                           const std::wstring& target, std::atomic<int>* counter)
    : UiKit::Dialog(1011, L"Dialog"),
      m_source(FormatAppString(kStrFrom, {source})),
      m_target(FormatAppString(kStrTo, {target})),
      m_counter(counter),
      m_operation(std::move(operation)) {}

CHVXDlgTotalProgress::CHVXDlgTotalProgress(std::shared_ptr<Common::Operation> operation,
                                           std::shared_ptr<Common::Observer> observer,
                                           const std::wstring& descriptionPath, std::int64_t descriptionSize,
                                           const std::wstring& source, const std::wstring& target,
                                           std::atomic<int>* counter)
    : UiKit::Dialog(1011, L"Dialog"),
      m_source(FormatAppString(kStrFrom, {source})),
      m_target(FormatAppString(kStrTo, {target})),
      m_counter(counter),
      m_observer(std::move(observer)),
      m_descriptionPath(descriptionPath),
      m_descriptionSize(descriptionSize),
      m_operation(std::move(operation)) {}

// Catches a dialog that goes without having seen kDestroyMessage; after an earlier Uncount it does
// nothing.
CHVXDlgTotalProgress::~CHVXDlgTotalProgress() { Uncount(); }

bool CHVXDlgTotalProgress::OnInitDialog() {
  UiKit::Dialog::OnInitDialog();
  SetIcon(kApplicationIcon);
  if (const auto line = GetChild(kFirstLineId)) {
    line->SetText(m_source);
  }
  if (const auto line = GetChild(kSecondLineId)) {
    line->SetText(m_target);
  }
  if (const auto bar = std::dynamic_pointer_cast<UiKit::ProgressBar>(GetChild(kBarId))) {
    bar->SetRange32(0, 0);
    bar->SetStep(1);
    bar->SetPos(0);
  }
  // Counted in before the operation begins, so a running operation is already in the count. When
  // Begin throws, the destructor takes the dialog out again.
  if (m_counter != nullptr) {
    m_counter->fetch_add(1);
    m_counted = true;
  }
  if (m_operation) {
    // shared_from_this needs the dialog to be owned by a shared_ptr already.
    const auto receiver =
        std::make_shared<Receiver>(std::static_pointer_cast<CHVXDlgTotalProgress>(shared_from_this()));
    // Kept only once begun: an operation whose Begin throws never completes, and nothing may wait for it.
    if (m_observer) {
      m_observer->Begin(*m_operation, receiver, HVXClient::TransferInfo(0, m_descriptionPath, m_descriptionSize));
    } else {
      m_operation->Begin(receiver);
    }
    m_receiver = receiver;
  }
  SetTimer(kProgressTimer, kProgressPeriod);
  return true;
}

void CHVXDlgTotalProgress::Uncount() {
  // m_counted is set only with a non-null m_counter, so the flag also stands in for the null
  // check.
  if (m_counted) {
    m_counted = false;
    m_counter->fetch_sub(1);
  }
}

bool CHVXDlgTotalProgress::AbortAndWait() {
  bool failed = false;
  std::wstring error;
  // No receiver means that nothing was begun. Once the outcome is there the event is not waited
  // for, so a second call returns false at once.
  if (!m_receiver || m_receiver->Outcome(failed, error)) {
    return false;
  }
  m_cancelled = true;
  // kDestroyMessage has already released m_operation when the window went first; then no abort is
  // asked for and the wait lasts until the operation ends by itself.
  if (m_operation) {
    m_operation->Abort();
  }
  m_receiver->WaitForEnd();
  return true;
}

void CHVXDlgTotalProgress::OnCancel() {
  // Keeps OnOperationEnd from showing the failure that the abort itself may cause.
  m_cancelled = true;
  if (m_operation) {
    m_operation->Abort();  // the dialog ends with the operation's end
  } else {
    Uncount();
    EndDialog(UiKit::kResultCancel);
  }
}

std::intptr_t CHVXDlgTotalProgress::WindowProc(const UiKit::Message& message) {
  switch (message.message) {
    case UiKit::kTimerMessage:
      if (message.wParam == kProgressTimer) {
        OnTimer();
        return 0;
      }
      break;
    case kOperationEndedMessage: OnOperationEnd(); return 0;
    case UiKit::kDestroyMessage:
      // Gone before its operation ended: the count goes down here, and the operation goes on unwatched.
      Uncount();
      KillTimer(kProgressTimer);
      // An end message that still arrives after this finds no operation in OnOperationEnd and is
      // ignored.
      m_operation.reset();
      break;
    default: break;
  }
  return UiKit::Dialog::WindowProc(message);
}

void CHVXDlgTotalProgress::OnTimer() {
  if (!m_operation) {
    return;
  }
  const Common::Progress progress = m_operation->GetProgress();
  if (progress.done < 0 || progress.total < 0) {
    return;
  }
  const auto bar = std::dynamic_pointer_cast<UiKit::ProgressBar>(GetChild(kBarId));
  // Shift and range are fixed at the first reading without negative figures and stay so when the
  // total changes later. With a total of 5 GiB the shift is 13 and the range 655,360; 1 GiB done
  // then stands at 131,072.
  if (m_shift < 0) {
    m_shift = ProgressShift(progress.total);
    if (bar) {
      bar->SetRange32(0, static_cast<int>(progress.total >> m_shift));
    }
  }
  if (bar) {
    bar->SetPos(static_cast<int>(progress.done >> m_shift));
  }
}

void CHVXDlgTotalProgress::OnOperationEnd() {
  bool failed = false;
  std::wstring error;
  if (!m_operation || !m_receiver || !m_receiver->Outcome(failed, error)) {
    return;
  }
  // Stopped before the message box, so that no tick polls the operation while the box is open.
  KillTimer(kProgressTimer);
  if (failed && !m_cancelled) {
    UiKit::MessageBox(GetDesktop(), GetId(), error, GetDesktop().GetResources().ApplicationTitle(),
                      UiKit::kBoxOk | kBoxIconError);
  }
  Uncount();
  m_operation.reset();
  // The result follows the operation, not the button: one that finished in spite of Cancel still
  // gives kResultOk.
  EndDialog(failed ? UiKit::kResultCancel : UiKit::kResultOk);
}

}  // namespace HVXUi
