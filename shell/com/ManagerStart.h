#pragma once
// Starting the manager program from a shell library, and asking a running manager whether a member is
// logged in.
//
// The manager is always the program "hvxmanager" in the machine's installation folder (the machine-wide
// registry value "Install_Dir"), never a program found on a search path or named by the user's own
// settings. It is started detached, without arguments and without a shell (shell/com/ProgramStart.h).
// When to start it and how long to wait for it is the business of each library's client.

#include <memory>
#include <string>

#include "ipc/PipeClient.h"
#include "ipc/messages/ManagerMessages.h"

namespace Com {

// The manager program's file name inside the installation folder.
inline constexpr wchar_t kManagerProgramName[] = L"hvxmanager";

// The machine's "Install_Dir" value followed by "/hvxmanager". Throws the registry accessor's
// ExRegistryError when the value is missing.
std::wstring GetManagerExePath();

// Starts the manager program; true once it runs. False when it cannot be started (no program there, an
// installation folder that is not an absolute path). A missing "Install_Dir" value throws ExRegistryError.
bool StartManager();

// Asks `client`'s manager whether a member is logged in (the manager only reports, it starts no login).
// Null for any other answer and for every failure: no manager, a broken pipe, an error answer.
std::unique_ptr<CHVXResIsLogged> QueryIsLogged(CHVXPipeClientManager& client);
// QueryIsLogged gave an answer whose logged flag is set. Never throws.
bool IsManagerLoggedIn(CHVXPipeClientManager& client);

}  // namespace Com
