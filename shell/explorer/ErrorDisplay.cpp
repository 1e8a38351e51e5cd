#include "shell/explorer/ErrorDisplay.h"

#include <cstdint>

#include "ipc/AppStrings.h"
#include "ipc/Display.h"
#include "ipc/MessageFraming.h"
#include "ipc/NamedPipe.h"
#include "ipc/PipeClient.h"
#include "usertext/system/FailureTextIds.h"
#include "usertext/system/SystemFailureText.h"

namespace Explorer {

namespace {

constexpr unsigned kStrManagerEndedConnection = 2301;

}  // namespace

WindowHandle OwnerHandle(const void* owner) {
  return static_cast<WindowHandle>(reinterpret_cast<std::intptr_t>(owner));
}

void ShowErrorText(const void* owner, const std::wstring& text) noexcept {
  try {
    ShowError(OwnerHandle(owner), text);
  } catch (...) {
    // Nothing is left to show it with.
  }
}

void ShowErrorResponse(const void* owner, const ExErrorResponse& e) noexcept { ShowErrorText(owner, e.GetMessage()); }

void ShowException(const void* owner, const std::exception& e) noexcept {
  if (const auto* response = dynamic_cast<const ExErrorResponse*>(&e)) {
    ShowErrorResponse(owner, *response);
    return;
  }
  // The manager closed the connection before its answer: it stopped or was killed, which its users should
  // hear as such rather than as an internal error (the next request starts it again).
  if (const auto* internal = dynamic_cast<const ExInternalError*>(&e);
      internal != nullptr && internal->GetReason() == kMessageEndedEarly) {
    ShowErrorText(owner, LoadAppString(kStrManagerEndedConnection));
    return;
  }
  // The manager's end of the connection went before the answer that opens a new connection (its handshake)
  // or while the request was written: a manager that is stopping still accepts a connection, then goes. The
  // users should hear that it stopped, as above, not that something internal failed.
  if (const auto* pipe = dynamic_cast<const ExPipe*>(&e);
      pipe != nullptr && (pipe->GetReason() == ExPipe::kRead || pipe->GetReason() == ExPipe::kWrite) &&
      pipe->IsOtherEndGone()) {
    ShowErrorText(owner, LoadAppString(kStrManagerEndedConnection));
    return;
  }
  // A manager that let the request's limit pass: busy or hung, which is what its users should hear.
  if (const auto* pipe = dynamic_cast<const ExPipe*>(&e); pipe != nullptr && pipe->GetReason() == ExPipe::kTimeout) {
    ShowErrorText(owner, LoadAppString(kStrManagerNotAnswering));
    return;
  }
  std::wstring text;
  try {
    text = SystemFailureToUserText(e);
  } catch (...) {
    // A text that names the service without its address setting, or no memory: the plain text below.
  }
  if (text.empty()) {
    text = LoadAppString(UserText::kStrCannotPerform);
  }
  ShowErrorText(owner, text);
}

}  // namespace Explorer
