#pragma once
// What the owner of a pipe server makes of failures. The server knows only the pipe: which failures are
// worth a user's attention, how they read to a user and where a box shows them belong to the program that
// owns the server (the manager tells its users of web failures, which the pipe layer knows nothing of).
//
// Threads: both calls come from the server's connection threads (UserText also from the accept loop),
// several at once, so an implementation must be thread-safe.

#include <exception>
#include <stdexcept>
#include <string>

class PipeErrorPresenter {
 public:
  virtual ~PipeErrorPresenter() = default;

  // The text for the user of `failure`. May throw (the text names a setting that is missing, say).
  virtual std::wstring UserText(const std::exception& failure) = 0;

  // The text that the error answer to a failed request carries, that the log names and that a box shows:
  // UserText(failure); when that throws, the text of what went wrong in making it; at last the
  // application's "cannot perform" text. Never throws.
  std::wstring TextFor(const std::exception& failure);

  // A failure of the accept loop or of a handshake. Returns true when the owner has dealt with it (shown
  // it to the user, returning once the box is closed, or ignored a passing failure worth a retry); false
  // leaves it to the server, which logs it.
  virtual bool Present(const std::runtime_error& failure) = 0;
};

// For a server without a user to tell (a test double of another program, a benchmark): the text is the
// failure's own (its what()), and every failure of the accept loop is left to the server's log.
class PlainPipeErrors final : public PipeErrorPresenter {
 public:
  std::wstring UserText(const std::exception& failure) override;
  bool Present(const std::runtime_error& failure) override { return false; }
};
