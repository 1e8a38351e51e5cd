// A program the tests run in folders and under accounts of their choice. It prints, one per line, what
// the edition test decides and its module path, or with the argument "pipe" the manager pipe name.
#include <cstdio>
#include <cstring>

#include "common/Text.h"
#include "ipc/Edition.h"
#include "ipc/PipeNames.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "pipe") == 0) {
    std::printf("%s\n", Common::ToUtf8(GetManagerPipeName()).c_str());
    return 0;
  }
  std::printf("%s\n%s\n", IsQuillonEdition() ? "server" : "desktop", Common::ToUtf8(GetModulePath()).c_str());
  return 0;
}
