/*
 * Converts wide program names, paths and arguments into the byte strings the platform launcher
 * takes, and sends both plain programs and the desktop opener through that one launcher.
 */
#include "shell/com/ProgramStart.h"

#include "platform/Launch.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace Com {

DWORD StartDetachedProgram(const std::wstring& program, const std::vector<std::wstring>& arguments, int* processId) {
  std::vector<std::string> bytes;
  bytes.reserve(arguments.size());
  for (const std::wstring& argument : arguments) {
    bytes.push_back(Platform::FileNameToBytes(argument));
  }
  return Platform::StartDetachedProgram(Platform::FileNameToBytes(program), bytes, processId);
}

DWORD OpenWithDesktop(const std::wstring& path) {
  std::string argument;
  // A path that cannot be turned into an argument ends here, before any process is started.
  if (const DWORD error = Platform::OpenerPathArgument(path, argument); error != Platform::kErrorSuccess) {
    return error;
  }
  return Platform::StartDetachedProgram("xdg-open", {argument});
}

}  // namespace Com
