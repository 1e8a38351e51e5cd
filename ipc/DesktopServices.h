#pragma once
// The few desktop facilities the shared helpers use: window titles, a yes/no question box, an error box,
// the clipboard and the permission to take the foreground. The user interface installs its
// implementation at start; until then, and in programs without a desktop, the headless implementation
// serves: it has no windows, logs every question and answers No, logs every error box and returns at
// once, has no clipboard, and has no foreground to hand over.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// A top-level window of the desktop, by the 64-bit id that pipe messages carry for it; kNoWindow (0) is
// "no window".
using WindowHandle = std::int64_t;
inline constexpr WindowHandle kNoWindow = 0;

class IDesktopServices {
 public:
  virtual ~IDesktopServices() = default;

  // The window's title, at most `maxLength` characters of it; empty for a window without title or for
  // no window.
  virtual std::wstring GetWindowTitle(WindowHandle window, size_t maxLength) = 0;
  virtual void SetWindowTitle(WindowHandle window, const std::wstring& title) = 0;
  // Shows `text` with `caption`, a question icon and the buttons Yes and No, owned by `owner`; true when
  // the user answers Yes. Blocks the calling thread until answered.
  virtual bool AskYesNo(WindowHandle owner, const std::wstring& text, const std::wstring& caption) = 0;
  // Shows `text` with `caption`, an exclamation icon and the button OK, owned by `owner` (kNoWindow: none)
  // and brought to the front. Blocks the calling thread until the user closes it.
  virtual void ShowErrorBox(WindowHandle owner, const std::wstring& text, const std::wstring& caption) = 0;
  // Replaces the clipboard's contents by `length` bytes in clipboard format `format`. False when the
  // clipboard cannot be opened or the memory not allocated.
  virtual bool SetClipboardBytes(WindowHandle window, const void* bytes, size_t length, unsigned format) = 0;
  // Lets the process `processId` bring a window of its own to the front (a process that is about to
  // handle a request of ours may show a window for it).
  virtual void AllowForeground(std::uint32_t processId) = 0;
};

// The headless implementation; `log` receives each question and error text (with its caption in front).
std::shared_ptr<IDesktopServices> CreateHeadlessDesktopServices(std::function<void(const std::wstring&)> log);

// The process's desktop services: the installed ones, or a headless implementation that writes its log
// lines to standard error. Any thread.
std::shared_ptr<IDesktopServices> GetDesktopServices();

// Installs `services` (null goes back to the headless default) and returns the previous ones. Any thread;
// callers that already hold the previous services keep using them.
std::shared_ptr<IDesktopServices> SetDesktopServices(std::shared_ptr<IDesktopServices> services);

// Puts the product name in front of a window's title: "<product> - <title>". A window with an empty
// title is left unchanged. Reads at most 10340 characters of the old title.
void PrefixWindowTitle(WindowHandle window);

// Asks `text` as a yes/no question captioned with the product name; true for Yes.
bool ConfirmBox(WindowHandle owner, const std::wstring& text);

// Puts `length` bytes in clipboard format `format` on the clipboard; false when that fails.
bool CopyToClipboard(WindowHandle window, const void* bytes, size_t length, unsigned format);
