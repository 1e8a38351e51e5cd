#include "common/CrashCallStack.h"

#include "common/Text.h"
#include "platform/CrashReport.h"

namespace Common {
namespace {

constexpr int kCrashExitCode = 3;

}  // namespace

void SetCallStackDirectory(const std::wstring& folder) {
  // A folder that cannot be created loses the reports to standard output; there is no one to tell.
  Platform::SetCrashFolder(ToFileNameBytes(folder));
}

void InstallCrashHandler() { Platform::InstallCrashHandlerOnThisThread(&OnCrashSignal); }

void OnCrashSignal(int signalNumber) {
  Platform::WriteCallStackReport(signalNumber);
  Platform::EndProcessAfterCrash(kCrashExitCode);
}

void WriteCallStack() { Platform::WriteCallStackReport(0); }

}  // namespace Common
