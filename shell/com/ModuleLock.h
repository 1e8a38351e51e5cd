#pragma once
// The lock count of the module (the library this code is linked into): every live COM object and every
// reference to a class factory counts, as do explicit IClassFactory::LockServer(TRUE) calls. The module
// may be unloaded only when it is 0.
//
// Each library links its own copy of this code, so each library has its own count. Any thread.

#include "shell/com/Hresult.h"

namespace Com {

// Returns the new count.
long LockModule();
long UnlockModule();
long ModuleLockCount();

}  // namespace Com
