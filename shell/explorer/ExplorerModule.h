#pragma once
// hvxexplorer as a server library: its one registered class (the root folder), its names, and what
// registering it writes.
//
// Registering (DllRegisterServer), in this order:
//   1. the class as an in-process server with its program id "Quorlane.RootFolder" (HKCR\Quorlane.RootFolder
//      and its CLSID key, the class key with ProgID and InProcServer32 = the library's path); its result
//      is the result of the call: SELFREG_E_CLASS when a write fails (a machine hive this user may not
//      write), else S_OK;
//   2. the namespace where the root's two registration entries say it shows: the "HVX" link scheme and
//      the Computer folder (shell/nsekit/Registrar.h); a failure there skips the rest of that entry and
//      changes nothing in the result.
// Unregistering undoes step 2, then step 1, whose result is the result.
//
// Nothing is registered with the system and no thread starts when the library loads; the client of the
// manager is made when a node first needs it.

#include "shell/com/Module.h"
#include "shell/explorer/ExplorerResources.h"

namespace Explorer {

// The library's module, made on first use (the first call of an entry point). Making it lets the library's
// questions and error boxes reach the shell's user (shell/com/ShellDesktopServices.h).
Com::ComModule& ExplorerModule();

Com::HRESULT RegisterExplorer();
Com::HRESULT UnregisterExplorer();

}  // namespace Explorer
