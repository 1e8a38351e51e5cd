#pragma once
// hvxshell browse [--answers FILE] [ADDRESS]: a browsing session (BrowseSession.h) over the commands read
// from `in`, one a line, until the end of input. ADDRESS (a path, "SCHEME://..." or "idlist:...") is shown
// first. Boxes that the namespaces show are printed and answered from FILE (one answer a line), else by
// the next line of input. On a terminal a prompt names the folder shown. Change notices that arrive
// meanwhile refresh the view between two commands.
//
// A SessionInterrupt raised (Ctrl-C) cancels what the running command started and ends the session once
// that command is over ("hvxshell: interrupted", and that the transfer is cancelled when one was).
//
// Exit codes: 0 when every command succeeded, 1 when one failed, 2 a usage error, 130 (a shell's status
// after SIGINT) when interrupted.

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "shell/com/ShellRegistry.h"
#include "shell/host/SessionInterrupt.h"

namespace Host {

inline constexpr int kInterruptedStatus = 130;

// `arguments` starts with "browse". `prompt`: print a prompt before each command (input is a terminal).
// `terminalColumns`: `out` is a terminal that many columns wide (0: it does not say), where long transfers
// show their progress; none: `out` is no terminal.
int RunBrowseCommand(const std::vector<std::string>& arguments, Com::ShellRegistry& registry, std::istream& in,
                     std::ostream& out, std::ostream& err, bool prompt,
                     std::optional<unsigned> terminalColumns = std::nullopt, SessionInterrupt* interrupt = nullptr);

}  // namespace Host
