/*
 * Passes values from a worker to the dialog through optional slots. Each setter overwrites its
 * slot, and ApplyTo empties the slots under the lock and then calls the window without holding it.
 * Updates between two ticks therefore merge: positions 10, 20 and 30 reach the window as 30.
 */
#include "shell/explorer/ProgressDialogState.h"

#include <utility>

namespace Explorer {

void ProgressDialogState::SetStatus(std::wstring text) {
  std::lock_guard lock(m_lock);
  m_status = std::move(text);
}

void ProgressDialogState::SetRange(std::int64_t high) {
  std::lock_guard lock(m_lock);
  m_high = high;
}

void ProgressDialogState::SetPosition(std::int64_t position) {
  std::lock_guard lock(m_lock);
  m_position = position;
}

void ProgressDialogState::RequestClose(int result) {
  std::lock_guard lock(m_lock);
  m_close = true;
  m_result = result;
}

bool ProgressDialogState::ApplyTo(Com::ProgressWindow& window) {
  std::optional<std::wstring> status;
  std::optional<std::int64_t> high;
  std::optional<std::int64_t> position;
  bool close = false;
  int result = Com::IDOK;
  {
    std::lock_guard lock(m_lock);
    status = std::exchange(m_status, std::nullopt);
    high = std::exchange(m_high, std::nullopt);
    position = std::exchange(m_position, std::nullopt);
    // Copied but not cleared: after a close request each later call ends the dialog again.
    close = m_close;
    result = m_result;
  }
  if (status) {
    window.SetStatus(*status);
  }
  if (high) {
    window.SetRange(0, *high);
  }
  if (position) {
    window.SetPosition(*position);
  }
  if (close) {
    window.EndDialog(result);
  }
  return close;
}

}  // namespace Explorer
