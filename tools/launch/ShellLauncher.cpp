#include "tools/launch/ShellLauncher.h"

#include <cstdio>
#include <filesystem>

#include "platform/CurrentProcess.h"
#include "platform/Launch.h"
#include "platform/Module.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace Launch {

namespace {

// The desktop's notification tool; where it is missing, standard error is all there is.
constexpr char kNotifier[] = "notify-send";

}  // namespace

void ReportStartFailure(const std::string& reason) {
  const std::string caption = Platform::EncodeUtf8(kErrorCaption);
  const std::string text = Platform::EncodeUtf8(kErrorText);
  std::fprintf(stderr, "%s: %s\n%s\n", caption.c_str(), text.c_str(), reason.c_str());
  std::fflush(stderr);
  if (!Platform::StandardErrorIsTerminal()) {
    // Neither text begins with "-", so the tool takes both as texts, never as options.
    Platform::StartProgram(kNotifier, {"--app-name=HVX Dazozuvi", "--urgency=critical", "--icon=dialog-error", caption,
                                       text + "\n" + reason});
  }
}

int RunLauncher(const std::vector<std::string>& arguments) {
  const std::string launcher = Platform::FileNameToBytes(Platform::GetModuleFileName());
  if (launcher.empty()) {
    ReportStartFailure("The launcher cannot find its own folder.");
    return kStartFailedExitCode;
  }
  const std::string shell = (std::filesystem::path(launcher).parent_path() / kShellProgramName).string();
  const DWORD error = Platform::ReplaceWithProgram(shell, arguments);
  ReportStartFailure("Cannot start " + shell + ": " +
                     Platform::EncodeUtf8(Platform::SystemMessageText(error, Platform::LastErrno())));
  return kStartFailedExitCode;
}

}  // namespace Launch
