/*
 * Finds, records and launches the manager program, and asks a running manager one question through
 * a pipe client. The functions meet in one machine-wide registry value: RecordInstallFolder checks
 * a folder with HoldsManagerProgram before writing it there, and StartManager reads it back on
 * each call through GetManagerExePath. Recording and querying turn standard exceptions into empty
 * results, while StartManager lets registry errors reach its caller.
 */
#include "shell/com/ManagerStart.h"

#include <exception>
#include <filesystem>

#include "common/FileUtils.h"
#include "ipc/AppStrings.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/RegistryValues.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "shell/com/ProgramStart.h"

namespace Com {

std::wstring GetManagerExePath() {
  const std::wstring folder = CRegistryAccessor::instance()->ReadMachineString(RegistryValues::kInstallDir);
  return Common::FileUtils::JoinPath(folder, kManagerProgramName, L'/');
}

bool HoldsManagerProgram(const std::wstring& folder) {
  try {
    // The empty test comes first because front() needs at least one character. A relative folder
    // is refused before the disk is looked at.
    return !folder.empty() && folder.front() == L'/' &&
           Common::FileStatus(Common::FileUtils::JoinPath(folder, kManagerProgramName, L'/')).IsFile();
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::wstring> RecordInstallFolder(const std::vector<std::wstring>& candidates) {
  try {
    const std::shared_ptr<IRegistryAccessor> registry = CRegistryAccessor::instance();
    // A separate try keeps a failed read from ending the search: the registry error is dropped
    // here and the candidates still get their turn.
    try {
      const std::wstring recorded = registry->ReadMachineString(RegistryValues::kInstallDir);
      if (HoldsManagerProgram(recorded)) {
        return recorded;
      }
    } catch (const ExRegistryError&) {
      // Not recorded yet.
    }
    for (const std::wstring& candidate : candidates) {
      // Normalizing works on the text alone and can leave a trailing slash: "/opt/app/lib/.."
      // becomes "/opt/app/", which is then trimmed to "/opt/app". The length test keeps the root
      // "/" from becoming empty.
      const std::wstring folder = Platform::FileNameFromBytes(
          std::filesystem::path(Platform::FileNameToBytes(candidate)).lexically_normal().string());
      const std::wstring trimmed =
          folder.size() > 1 && folder.back() == L'/' ? folder.substr(0, folder.size() - 1) : folder;
      if (HoldsManagerProgram(trimmed)) {
        // If this write throws, the outer catch returns nothing and later candidates are not
        // tried.
        registry->WriteMachineString(RegistryValues::kInstallDir, trimmed);
        return trimmed;
      }
    }
  } catch (const std::exception&) {
    // The machine's settings cannot be written here: starting the manager says what to do.
  }
  return std::nullopt;
}

std::vector<std::wstring> InstallFolderCandidates(const std::wstring& libraryPath, const std::wstring& fromLibrary) {
  const std::wstring folder = Common::FileUtils::GetParentPath(libraryPath, L'/');
  std::vector<std::wstring> candidates{folder};
  if (!fromLibrary.empty()) {
    candidates.push_back(Common::FileUtils::JoinPath(folder, fromLibrary, L'/'));
  }
  return candidates;
}

bool StartManager() {
  std::wstring program;
  try {
    program = GetManagerExePath();
  } catch (const ExRegistryError& missing) {
    if (missing.GetError() != Platform::kErrorFileNotFound) {
      throw;
    }
    // Nothing installed the libraries (registering them, or the file manager's extension, sets it).
    throw ExErrorResponse(LoadAppString(kStrInstallFolderMissing));
  }
  // A relative folder would name a program of whatever folder the shell happens to run in.
  if (program.empty() || program.front() != L'/') {
    return false;
  }
  return StartDetachedProgram(program, {}) == 0;
}

std::unique_ptr<CHVXResIsLogged> QueryIsLogged(CHVXPipeClientManager& client, std::chrono::milliseconds limit) {
  try {
    const std::shared_ptr<CHVXRequestBase> answer = client.Send(CHVXReqNoParams<PipeTag::IsLogged>(), false, limit);
    // The cast gives null both for a null answer and for another message type, so both end in the
    // null return below.
    if (const auto* logged = dynamic_cast<const CHVXResIsLogged*>(answer.get())) {
      return std::make_unique<CHVXResIsLogged>(*logged);
    }
  } catch (const std::exception&) {
  }
  return nullptr;
}

bool IsManagerLoggedIn(CHVXPipeClientManager& client, std::chrono::milliseconds limit) {
  const std::unique_ptr<CHVXResIsLogged> answer = QueryIsLogged(client, limit);
  return answer != nullptr && answer->m_logged;
}

}  // namespace Com
