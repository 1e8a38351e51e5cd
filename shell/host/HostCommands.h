#pragma once
// The commands of hvxshell, as run from its command line:
//
//   register LIB                  loads LIB, calls DllRegisterServer
//   unregister LIB                loads LIB, calls DllUnregisterServer
//   install [COMMANDLINE] LIB     loads LIB, calls DllInstall(TRUE, COMMANDLINE) ("user": for this user only)
//   regdump KEY                   prints KEY (HKCR\..., HKLM\..., HKCU\...) and everything below it
//   watch [CLSID...]              prints change notices (WatchCommand.h, which the program calls itself)
//   browse [--answers FILE] [ADDRESS]  a browsing session (BrowseCommand.h, which the program calls itself)
//
// A library call prints "<entry point>: <HRESULT>" ("DllRegisterServer: 0x80070005 (E_ACCESSDENIED)") and
// the library is unloaded afterwards if it allows it. After a registration call that succeeded the user's
// desktop entries of link schemes follow the registry (LinkSchemeEntries.h). Exit codes: 0 success, 1 the call or the
// dump failed, 2 a usage error or a library that cannot be loaded or lacks the entry point.

#include <ostream>
#include <string>
#include <vector>

#include "shell/com/ShellRegistry.h"

namespace Host {

int RunHostCommand(const std::vector<std::string>& arguments, Com::ShellRegistry& registry, std::ostream& out,
                   std::ostream& err);

}  // namespace Host
