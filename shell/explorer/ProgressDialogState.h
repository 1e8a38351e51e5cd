#pragma once
// What a progress dialog's worker leaves for the dialog's timer: the status line, the progress bar's range
// and position, and that the dialog is to close. The worker never touches the dialog's window (which goes
// away with the modal loop); the timer, on the dialog's thread, puts what changed into the window at its
// next tick. The state has its own small lock, held only while a value is copied, so the worker and the
// timer never meet inside the text.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "shell/com/UiService.h"

namespace Explorer {

class ProgressDialogState {
 public:
  // Worker side; any thread.
  void SetStatus(std::wstring text);
  void SetRange(std::int64_t high);
  void SetPosition(std::int64_t position);
  // The dialog ends with `result` (IDOK, or IDCANCEL once its Cancel took effect) at the timer's next tick,
  // after everything set before.
  void RequestClose(int result = Com::IDOK);

  // Dialog side: puts what changed since the last call into `window`, and ends the dialog when it was
  // asked to close. True when it ended it.
  bool ApplyTo(Com::ProgressWindow& window);

 private:
  std::mutex m_lock;
  // Guarded by m_lock.
  std::optional<std::wstring> m_status;
  std::optional<std::int64_t> m_high;
  std::optional<std::int64_t> m_position;
  bool m_close = false;
  int m_result = Com::IDOK;
};

}  // namespace Explorer
