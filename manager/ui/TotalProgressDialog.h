#pragma once
// The progress dialog of one copy, move, upload or download job (dialog 1011): two lines saying from where
// to where, a bar that follows the operation's progress, and Cancel, which asks the operation to abort.
//
// While the operation runs, the dialog counts itself in the manager's counter of running calls (the logoff
// asks before it ends them). The count goes back down exactly once, however the dialog or its operation
// ends: when the operation's end reaches the dialog, or when the dialog is destroyed first. An operation
// that completes after its dialog is gone touches nothing of it.
//
// An observed dialog begins its operation through the manager's observer with a description of the
// transfer, so that the transfer status window lists it while it runs and the observer hears its outcome.
//
// The dialog runs on the job's user-interface thread; the operation completes on whatever thread ends it.
// A creator whose modal loop may end before the operation (the thread's quit) calls AbortAndWait before
// it releases what the operation writes into.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/Observer.h"
#include "common/Operation.h"
#include "ui/kit/Dialog.h"

namespace HVXUi {

// The bits a progress bar's values are shifted right by, so that a total fits in 20 bits: the position
// (from 1) of the total's highest set bit minus 20, at least 0.
int ProgressShift(std::int64_t total);

class CHVXDlgTotalProgress final : public UiKit::Dialog {
 public:
  static constexpr unsigned kOperationEndedMessage = 32774;
  static constexpr std::uintptr_t kProgressTimer = 3;
  static constexpr int kBarId = 1012;
  static constexpr int kFirstLineId = 12305;
  static constexpr int kSecondLineId = 12304;

  // `counter` may be null; it must outlive the dialog.
  CHVXDlgTotalProgress(std::shared_ptr<Common::Operation> operation, const std::wstring& source,
                       const std::wstring& target, std::atomic<int>* counter);
  // An operation begun through `observer`, described to it as a transfer of `size` bytes to or from
  // `descriptionPath`.
  CHVXDlgTotalProgress(std::shared_ptr<Common::Operation> operation, std::shared_ptr<Common::Observer> observer,
                       const std::wstring& descriptionPath, std::int64_t descriptionSize, const std::wstring& source,
                       const std::wstring& target, std::atomic<int>* counter);
  ~CHVXDlgTotalProgress() override;

  // When the operation was begun and has not ended: asks it to abort and blocks (alertably, so that an end
  // delivered to this thread arrives) until it has ended, and answers true. Otherwise false at once. The
  // dialog's thread.
  bool AbortAndWait();

  // The dialog's thread.
  bool IsCancelled() const { return m_cancelled; }
  // -1 until the first reading with a total.
  int GetShift() const { return m_shift; }

 protected:
  // Begins the operation, counts the dialog in and starts the bar's timer.
  bool OnInitDialog() override;
  // Cancel and Escape: the operation is asked to abort and the dialog waits for its end; without an
  // operation the dialog ends at once.
  void OnCancel() override;
  std::intptr_t WindowProc(const UiKit::Message& message) override;

 private:
  class Receiver;

  void OnTimer();
  void OnOperationEnd();
  // Takes the dialog out of the counter, the first time only.
  void Uncount();

  const std::wstring m_source;
  const std::wstring m_target;
  std::atomic<int>* const m_counter;
  const std::shared_ptr<Common::Observer> m_observer;  // null for a plain operation
  const std::wstring m_descriptionPath;
  const std::int64_t m_descriptionSize = -1;
  std::shared_ptr<Receiver> m_receiver;

  // The dialog's thread only.
  std::shared_ptr<Common::Operation> m_operation;  // held until its end reached the dialog
  bool m_counted = false;
  bool m_cancelled = false;
  int m_shift = -1;
};

}  // namespace HVXUi
