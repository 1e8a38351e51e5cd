#pragma once
// The desktop services (ipc/DesktopServices.h) of a library loaded into a shell: the question and error
// boxes of the shared helpers (ConfirmBox, ShowError) go to the shell's UI service, the clipboard bytes
// (CopyToClipboard, SetClipboardBuffer) to the shell's clipboard (ShellSite.h). A library has its own copy
// of those helpers, so it installs these services into its copy when it loads
// (InstallShellDesktopServices); without them its questions would be answered No by the headless
// services, unseen by the shell's user.
//
// There are no windows: titles are empty and setting one does nothing; the foreground is the shell's.

#include <memory>

#include "ipc/DesktopServices.h"

namespace Com {

std::shared_ptr<IDesktopServices> CreateShellDesktopServices();

// SetDesktopServices(CreateShellDesktopServices()) in the calling library's copy.
void InstallShellDesktopServices();

}  // namespace Com
