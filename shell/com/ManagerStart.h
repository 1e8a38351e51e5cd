#pragma once
// Starting the manager program from a shell library, and asking a running manager whether a member is
// logged in.
//
// The manager is always the program "hvxmanager" in the machine's installation folder (the machine-wide
// registry value "Install_Dir"), never a program found on a search path or named by the user's own
// settings. It is started detached, without arguments and without a shell (shell/com/ProgramStart.h).
// When to start it and how long to wait for it is the business of each library's client.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipc/PipeClient.h"
#include "ipc/messages/ManagerMessages.h"
#include "shell/com/RequestLimits.h"

namespace Com {

// The manager program's file name inside the installation folder.
inline constexpr wchar_t kManagerProgramName[] = L"hvxmanager";

// The machine's "Install_Dir" value followed by "/hvxmanager". Throws the registry accessor's
// ExRegistryError when the value is missing.
std::wstring GetManagerExePath();

// Whether `folder` holds the manager program. Never throws.
bool HoldsManagerProgram(const std::wstring& folder);

// What installs a shell library names the manager's folder: sets the machine's "Install_Dir" to the first
// of `candidates` (absolute folders; "." and ".." are resolved by their text) that holds the manager
// program, unless the value already names a folder that holds it. Returns the folder the value names
// afterwards when that holds the program, else nothing (no candidate did, or the value cannot be written:
// a user who may not write the machine's settings). Never throws.
std::optional<std::wstring> RecordInstallFolder(const std::vector<std::wstring>& candidates);

// The candidates for a library at `libraryPath`: its own folder (an installation keeps the programs and
// libraries together), then the folder `fromLibrary` leads to (where the build puts the manager).
std::vector<std::wstring> InstallFolderCandidates(const std::wstring& libraryPath, const std::wstring& fromLibrary);

// Starts the manager program; true once it runs. False when it cannot be started (no program there, an
// installation folder that is not an absolute path). A missing "Install_Dir" value throws
// ExErrorResponse with a text that says how it is set (what installs the shell libraries sets it).
bool StartManager();

// Asks `client`'s manager whether a member is logged in (the manager only reports, it starts no login),
// waiting at most `limit`. Null for any other answer and for every failure: no manager, a broken pipe,
// an error answer, no answer in time.
std::unique_ptr<CHVXResIsLogged> QueryIsLogged(CHVXPipeClientManager& client,
                                               std::chrono::milliseconds limit = kQuestionLimit);
// QueryIsLogged gave an answer whose logged flag is set. Never throws.
bool IsManagerLoggedIn(CHVXPipeClientManager& client, std::chrono::milliseconds limit = kQuestionLimit);

}  // namespace Com
