// Prints what the edition test decides for this program file, wherever it was copied.
#include <cstdio>

#include "common/Text.h"
#include "ipc/Edition.h"

int main() {
  std::printf("%s\n%s\n", IsQuillonEdition() ? "server" : "desktop", Common::ToUtf8(GetModulePath()).c_str());
  return 0;
}
