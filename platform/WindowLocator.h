#pragma once
// Top-level windows that other processes of the user find by their title and send messages to
// (FindWindow, SendMessage, PostMessage, GetWindowThreadProcessId).
//
// A process publishes a window under its title: a per-user pipe (platform/NamedPipe.h) whose name is made
// from the title, so its socket lies in the user's socket folder under a hash of the title. Finding the
// window is connecting to that pipe; the process that owns the window is the one at the other end of the
// connection (its credentials, never a process id sent by the owner). Only processes of the same user
// meet: a window published by another user's process is never found.
//
// A message goes as one record {message, wParam, lParam} (32-bit, 64-bit, 64-bit, little-endian); the
// owner's handler runs on the publication's own thread and its 32-bit result comes back. One title has one
// publishing process at a time, as a named pipe has one serving process.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Account.h"
#include "platform/Types.h"

namespace Platform {

inline constexpr unsigned kWmClose = 0x0010;
inline constexpr unsigned kWmCommand = 0x0111;

// How long SendMessage waits for the owner's answer, and how long an owner waits for a record that a
// client has begun.
inline constexpr DWORD kWindowMessageTimeoutMs = 5000;

struct WindowMessage {
  unsigned message = 0;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;

  friend bool operator==(const WindowMessage&, const WindowMessage&) = default;
};

// A window of this process that others can find. Answers messages until it is destroyed.
class PublishedWindow {
 public:
  // Runs on the publication's thread, one message at a time; returns the message's result. It should
  // return soon (post the work to the window's own thread): senders wait for it.
  using Handler = std::function<std::int32_t(const WindowMessage& message)>;

  // Publishes a window titled `title`. Returns 0 and sets `window`, or a Win32 error: 231 when another
  // process publishes a window of that title, 5 when the user's socket folder is refused, else the error
  // of creating the pipe or the thread (8). Any thread.
  static DWORD Publish(const std::wstring& title, Handler handler, std::unique_ptr<PublishedWindow>& window);

  // Stops answering (a message being handled is finished first) and takes the window away.
  virtual ~PublishedWindow() = default;

 protected:
  PublishedWindow() = default;
};

// A window of another process (or of this one), found by its title.
class FoundWindow {
 public:
  // FindWindow by the exact title. Returns 0 and sets `window`, or a Win32 error: 2 when no window of
  // that title is published (a socket file left by an ended process included), 5 when the publisher runs
  // under another user, else the error of connecting. Any thread.
  static DWORD Find(const std::wstring& title, std::unique_ptr<FoundWindow>& window);

  virtual ~FoundWindow() = default;

  // The process that owns the window (GetWindowThreadProcessId), as it was when the window was found.
  virtual int GetProcessId() const = 0;
  // Opens the owning process for waiting and signalling. The handle is for exactly the process the window
  // was found in: when that process has ended meanwhile, 87 (never another process that got its id);
  // 5 when it is not of this user.
  virtual DWORD OpenOwnerProcess(ProcessHandle& process) = 0;
  // SendMessage: delivers the message and waits at most `milliseconds` for its result. Returns 0 and sets
  // `result`, 1460 (time-out) when no answer came in time, 109 when the owner went (or stopped
  // answering) first. One message per found window: a second one gives 6.
  virtual DWORD Send(const WindowMessage& message, std::int32_t& result,
                     DWORD milliseconds = kWindowMessageTimeoutMs) = 0;
  // PostMessage: delivers the message without waiting for it to be handled. Returns 0, or an error as
  // Send does.
  virtual DWORD Post(const WindowMessage& message) = 0;

 protected:
  FoundWindow() = default;
};

// Posts the command `command` (kWmCommand: the id in wParam's low word, notification 0, lParam 0) to the
// window titled `title` of a process of this user, without waiting for it to be handled. Returns 0, or
// an error as Find and Post give. Any thread.
DWORD PostCommandToWindow(const std::wstring& title, std::uint16_t command);

}  // namespace Platform
