// The second process of the window publication tests: posts a command to the window of another process
// found by its title. Usage: ui_kit_post_command TITLE COMMAND-ID. Exits with the locator's error (0: sent).
#include <cstdlib>
#include <string>

#include "platform/TextCodec.h"
#include "platform/WindowLocator.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    return 87;
  }
  const auto command = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 10));
  return static_cast<int>(Platform::PostCommandToWindow(Platform::DecodeUtf8Lenient(argv[1]), command));
}
