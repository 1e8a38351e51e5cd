#pragma once
// hvxlaunch: starts the shell, hvxshell from the launcher's own folder, with the arguments the launcher was
// given, exactly as they came (an argument vector, never a command line for a shell to split). The link
// scheme's desktop entry (hvxlaunch.desktop) runs it for "HVX://" links.
//
// The shell takes the launcher's place (same process, terminal and environment), so a terminal session of
// the shell is the launcher's terminal session and the exit status is the shell's. When the shell cannot
// be started the launcher says so and exits with 1: on standard error, and also as a desktop
// notification when standard error is no terminal (started from the desktop, nobody reads it).

#include <string>
#include <vector>

namespace Launch {

inline constexpr char kShellProgramName[] = "hvxshell";
inline constexpr int kStartFailedExitCode = 1;
// The launcher's message box: its caption and text.
inline constexpr wchar_t kErrorCaption[] = L"HVX Dazozuvi - error";
inline constexpr wchar_t kErrorText[] = L"Error starting the shell";

// Shows the launcher's error with a second line that says what went wrong (`detail`, UTF-8; a file name in
// it as its bytes).
void ReportStartFailure(const std::string& detail);

// Starts the shell with `arguments`; returns only when it could not be started, with the exit code.
int RunLauncher(const std::vector<std::string>& arguments);

}  // namespace Launch
