#pragma once
// How the folder tree shows a failure: every operation of the library that catches one (enumeration,
// commands, delete, rename, content stream, drops) hands it here. An error box captioned with the product
// name, owned by the window of whoever asked (none: a box without owner).

#include <exception>
#include <string>

#include "ipc/DesktopServices.h"

class ExErrorResponse;

namespace Explorer {

// The window of whoever asks, as the shell hands it over, as the desktop's boxes name their owner.
WindowHandle OwnerHandle(const void* owner);
// An error box with `text`, owned by `owner`. Never throws.
void ShowErrorText(const void* owner, const std::wstring& text) noexcept;

// The manager's error answer: its text as the manager wrote it. Any other failure: the user text of its
// class; when no text can be made, "Can't perform required operation". Never throws; needs no manager.
void ShowException(const void* owner, const std::exception& e) noexcept;
// The manager's text of an error answer.
void ShowErrorResponse(const void* owner, const ExErrorResponse& e) noexcept;

}  // namespace Explorer
