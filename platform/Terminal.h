#pragma once
// The terminal as the console of a program without windows (ReadConsole with and without echo,
// WriteConsole, and CancelIoEx for a read that waits for the user): a login asked on the controlling
// terminal, texts shown there.

#include <optional>
#include <string>

#include "platform/Types.h"
#include "platform/UniqueFd.h"

namespace Platform {

// Ends the reads of the terminals that watch it. Its reads and Cancel may run on different threads.
class TerminalCancel {
 public:
  TerminalCancel();
  // 0, or why it could not be made (4: no descriptors left): reads that watch it cannot be cancelled then.
  DWORD GetError() const { return m_error; }
  // Every read that watches this ends, now and from then on. Any thread.
  void Cancel();

 private:
  friend class Terminal;
  UniqueFd m_readEnd;
  UniqueFd m_writeEnd;
  DWORD m_error = 0;
};

// One conversation with a terminal: open while the object lives. One thread at a time.
class Terminal {
 public:
  // Opens `path` (a terminal, such as "/dev/tty", the controlling one) for reading and writing, without
  // making it the process's controlling terminal. `cancel`, when given, ends its reads; it outlives this.
  explicit Terminal(const std::string& path, const TerminalCancel* cancel = nullptr);

  // It opened, and is a terminal.
  bool IsOpen() const;
  // How many columns the terminal shows; 0 when it does not say.
  unsigned Columns() const;
  // Writes `text` (UTF-8). A terminal that cannot take it has nobody to tell: a failure is dropped.
  void Write(const std::string& text);
  // Writes `prompt` and reads one line, returned without its end. With `echo` false, what the user types
  // is not shown (only the line end is): echo goes off before the prompt shows, so nothing typed after it
  // is echoed, and comes back on afterwards. Nothing at the end of input, on a failure or when cancelled;
  // a line given up is wiped from memory.
  std::optional<std::string> Ask(const std::string& prompt, bool echo);
  // A read ended because its TerminalCancel was cancelled.
  bool WasCancelled() const { return m_cancelled; }

 private:
  std::optional<std::string> ReadLine();

  const UniqueFd m_fd;
  const TerminalCancel* const m_cancel;
  bool m_cancelled = false;
};

// Whether the process's standard input is a terminal (a person types the commands, rather than a file or
// a pipe giving them).
bool StandardInputIsTerminal();
// Whether the process's standard output is a terminal (a person reads it as it comes, rather than a file
// or a pipe taking it), and how many columns it shows (0 when it is none or does not say).
bool StandardOutputIsTerminal();
unsigned StandardOutputColumns();

// Overwrites the bytes of a secret before it is let go.
void WipeSecret(std::string& secret);
void WipeSecret(std::wstring& secret);

}  // namespace Platform
