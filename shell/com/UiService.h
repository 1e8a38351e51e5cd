#pragma once
// The user interface the shell lends its libraries: message boxes and confirmations, popup menus and
// progress dialogs. The process has one (ShellSite::Ui); the host installs one that renders on its
// terminal and takes answers from a person or a script (TerminalUi.h). Without one, nobody answers: a box
// gets its "No" (or Cancel, or OK when it has nothing else), a menu is dismissed, a progress dialog runs
// to its end without a Cancel.
//
// Threads: any thread may ask; questions of several threads are asked one after the other.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "shell/com/MenuModel.h"

namespace Com {

// MessageBoxW styles: the buttons in the low 4 bits, the icon above them.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_TYPEMASK = 0xF;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_ICONMASK = 0xF0;
inline constexpr UINT MB_SETFOREGROUND = 0x10000;

// Answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// TrackPopupMenu flags. The chosen command is returned whatever the flags say: there is no window to
// post it to.
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_RIGHTALIGN = 0x0008;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;

// The buttons of a style, in the order shown ({IDYES, IDNO} for MB_YESNO); MB_OK for an unknown style.
std::vector<int> MessageBoxButtons(UINT style);
// The answer when nobody answers: No, else Cancel, else Abort, else OK.
int UnansweredButton(UINT style);
// "Yes", "No", "OK"...
const char* ButtonName(int button);

// A shown progress dialog as its code and worker see it. Every call may come from any thread.
class ProgressWindow {
 public:
  void SetStatus(const std::wstring& text);
  void SetRange(std::int64_t low, std::int64_t high);
  void SetPosition(std::int64_t position);
  void EnableCancel(bool enabled);
  // Ends the dialog with `result` (a worker posts IDOK when it is done).
  void EndDialog(int result);

  struct Snapshot {
    std::wstring status;
    std::int64_t low = 0, high = 0, position = 0;
    bool cancelEnabled = true;
    bool ended = false;
    int result = 0;
  };
  Snapshot Current() const;
  // Waits until the dialog ends or `timeout` passes; true when it ended.
  bool WaitForEnd(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  Snapshot m_state;  // guarded by m_mutex
};

// A modal progress dialog: what its code does at the moments the dialog has. All of them run on the
// thread that shows the dialog.
class ProgressDialog {
 public:
  virtual ~ProgressDialog() = default;
  virtual std::wstring Title() const = 0;
  // The dialog is shown: set the first status, start the worker.
  virtual void OnInitDialog(ProgressWindow& window) = 0;
  // Every TimerPeriod while the dialog is shown.
  virtual void OnTimer(ProgressWindow& window) {}
  // The Cancel button was pressed (only while it is enabled). The dialog stays until EndDialog.
  virtual void OnCancel(ProgressWindow& window) {}
  virtual std::chrono::milliseconds TimerPeriod() const { return std::chrono::milliseconds(200); }
};

class UiService {
 public:
  // The button pressed (IDYES, IDNO...). `owner` is the window the box belongs to, or null.
  virtual int MessageBox(const void* owner, const std::wstring& text, const std::wstring& caption, UINT style) = 0;
  // The command chosen from `menu` (or one of its pop-ups), 0 when the menu was dismissed. Grayed items,
  // separators and pop-up titles cannot be chosen.
  virtual UINT TrackPopupMenu(const MenuModel& menu, UINT flags) = 0;
  // Shows `dialog` until it ends; returns its result.
  virtual int RunProgressDialog(ProgressDialog& dialog) = 0;
  // In-place editing of an item's name that shows `current`: true with the name typed, false when the
  // editing was given up. Nobody edits by default.
  virtual bool EditName(const void* owner, const std::wstring& current, std::wstring* name);

 protected:
  ~UiService() = default;
};

// The shell's calls, through the process's UI service.
int MessageBoxW(const void* owner, const wchar_t* text, const wchar_t* caption, UINT style);
UINT TrackPopupMenu(HMENU menu, UINT flags, int x, int y, const void* owner);
int RunProgressDialog(ProgressDialog& dialog);
// A Yes/No question (MB_YESNO | MB_ICONQUESTION); true for Yes.
bool ConfirmBox(const void* owner, const std::wstring& text, const std::wstring& caption);
// In-place editing of a name (UiService::EditName).
bool EditName(const void* owner, const std::wstring& current, std::wstring* name);

}  // namespace Com
