#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace Platform {

void* ProgramSymbol(const char* name) { return ::dlsym(RTLD_DEFAULT, name); }

}  // namespace Platform
