/*
 * Asks for lines on a terminal device and lets another thread end the wait. Ask switches echo off
 * if wanted, writes the prompt, has ReadLine collect the answer and then restores the saved
 * settings. ReadLine polls the terminal together with the read end of the TerminalCancel pipe.
 */
#include "platform/Terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace Platform {

TerminalCancel::TerminalCancel() { m_error = CreatePipe(m_readEnd, m_writeEnd, true); }

void TerminalCancel::Cancel() {
  if (m_writeEnd.IsValid()) {
    // One byte stays readable for good: every read that watches the pipe ends. A full pipe holds one.
    (void)!::write(m_writeEnd.Get(), "x", 1);
  }
}

Terminal::Terminal(const std::string& path, const TerminalCancel* cancel)
    : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)), m_cancel(cancel) {}

bool Terminal::IsOpen() const { return m_fd.IsValid() && ::isatty(m_fd.Get()) == 1; }

namespace {

unsigned ColumnsOf(int fd) {
  winsize size{};
  return fd >= 0 && ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

}  // namespace

unsigned Terminal::Columns() const { return IsOpen() ? ColumnsOf(m_fd.Get()) : 0; }

void Terminal::Write(const std::string& text) { WriteAll(m_fd.Get(), text.data(), text.size()); }

std::optional<std::string> Terminal::Ask(const std::string& prompt, bool echo) {
  termios saved{};
  const bool quiet = !echo && ::tcgetattr(m_fd.Get(), &saved) == 0;
  if (quiet) {
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still shows the line end, so later output starts on a new line.
    silent.c_lflag |= ECHONL;
    ::tcsetattr(m_fd.Get(), TCSAFLUSH, &silent);
  }
  Write(prompt);
  std::optional<std::string> line = ReadLine();
  if (quiet) {
    ::tcsetattr(m_fd.Get(), TCSANOW, &saved);
  }
  return line;
}

std::optional<std::string> Terminal::ReadLine() {
  const int cancel = m_cancel != nullptr ? m_cancel->m_readEnd.Get() : -1;
  std::string line;
  for (;;) {
    // Without a cancel pipe, only the first entry is passed to poll.
    pollfd fds[2] = {{m_fd.Get(), POLLIN, 0}, {cancel, POLLIN, 0}};
    if (::poll(fds, cancel >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    // Checked before the terminal, so a cancel wins over input that is ready too. The byte is left
    // in the pipe for other and later reads.
    if (cancel >= 0 && fds[1].revents != 0) {
      m_cancelled = true;
      break;
    }
    char c = 0;
    // Reading single bytes leaves whatever follows the line end unread.
    const ssize_t n = ::read(m_fd.Get(), &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    // End of input gives up a partial line: "ab" without a line end returns nothing.
    if (n <= 0) {
      break;
    }
    if (c == '\n' || c == '\r') {
      return line;
    }
    line.push_back(c);
  }
  WipeSecret(line);
  return std::nullopt;
}

// clear alone would leave the bytes in the buffer, and explicit_bzero is a write that the compiler
// may not drop.
void WipeSecret(std::string& secret) {
  ::explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

unsigned StandardOutputColumns() { return StandardOutputIsTerminal() ? ColumnsOf(STDOUT_FILENO) : 0; }

void WipeSecret(std::wstring& secret) {
  ::explicit_bzero(secret.data(), secret.size() * sizeof(wchar_t));
  secret.clear();
}

}  // namespace Platform
