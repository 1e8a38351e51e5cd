/*
 * Maps message box styles to buttons, holds the shared state of a progress dialog, and forwards
 * the shell's free functions to the process's UI service. Worker and dialog threads meet in
 * ProgressWindow, where each change is made under the mutex and then wakes the waiters. The free
 * functions settle null arguments first, so the service gets real strings and a real menu.
 */
#include "shell/com/UiService.h"

#include <algorithm>

#include "shell/com/ShellSite.h"

namespace Com {

std::vector<int> MessageBoxButtons(UINT style) {
  // The mask drops the icon and other flags: MB_YESNO | MB_ICONQUESTION is 0x24, and 0x24 & 0xF is
  // 0x4.
  switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

int UnansweredButton(UINT style) {
  const std::vector<int> buttons = MessageBoxButtons(style);
  // The order of this list is the order of preference: MB_YESNOCANCEL gives IDNO although it also
  // has IDCANCEL, and MB_RETRYCANCEL gives IDCANCEL.
  for (int button : {IDNO, IDCANCEL, IDABORT}) {
    if (std::find(buttons.begin(), buttons.end(), button) != buttons.end()) {
      return button;
    }
  }
  return IDOK;
}

const char* ButtonName(int button) {
  switch (button) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return "?";
  }
}

void ProgressWindow::SetStatus(const std::wstring& text) {
  std::lock_guard lock(m_mutex);
  m_state.status = text;
  m_changed.notify_all();
}

void ProgressWindow::SetRange(std::int64_t low, std::int64_t high) {
  std::lock_guard lock(m_mutex);
  m_state.low = low;
  m_state.high = high;
  m_changed.notify_all();
}

void ProgressWindow::SetPosition(std::int64_t position) {
  std::lock_guard lock(m_mutex);
  m_state.position = position;
  m_changed.notify_all();
}

void ProgressWindow::EnableCancel(bool enabled) {
  std::lock_guard lock(m_mutex);
  m_state.cancelEnabled = enabled;
  m_changed.notify_all();
}

void ProgressWindow::EndDialog(int result) {
  std::lock_guard lock(m_mutex);
  // The first result stands, so a late second call cannot change what the dialog returned.
  if (!m_state.ended) {
    m_state.ended = true;
    m_state.result = result;
  }
  m_changed.notify_all();
}

ProgressWindow::Snapshot ProgressWindow::Current() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

bool ProgressWindow::WaitForEnd(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  // Status and position changes wake this wait too; the predicate sends it back to sleep until the
  // end. It returns at once when the dialog has already ended.
  return m_changed.wait_for(lock, timeout, [this] { return m_state.ended; });
}

bool UiService::EditName(const void*, const std::wstring&, std::wstring*) { return false; }

int MessageBoxW(const void* owner, const wchar_t* text, const wchar_t* caption, UINT style) {
  return Site().Ui().MessageBox(owner, text != nullptr ? text : L"", caption != nullptr ? caption : L"Error", style);
}

UINT TrackPopupMenu(HMENU menu, UINT flags, int, int, const void*) {
  // A null menu gives 0, the same answer as a dismissed one. The position and owner are not passed
  // on.
  return menu == nullptr ? 0 : Site().Ui().TrackPopupMenu(*menu, flags);
}

int RunProgressDialog(ProgressDialog& dialog) { return Site().Ui().RunProgressDialog(dialog); }

bool ConfirmBox(const void* owner, const std::wstring& text, const std::wstring& caption) {
  return Site().Ui().MessageBox(owner, text, caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

bool EditName(const void* owner, const std::wstring& current, std::wstring* name) {
  // A null `name` is refused before the service is asked, so nobody types a name that has nowhere
  // to go.
  return name != nullptr && Site().Ui().EditName(owner, current, name);
}

}  // namespace Com
