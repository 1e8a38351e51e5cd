#include "shell/com/ManagerStart.h"

#include <exception>

#include "common/FileUtils.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/RegistryValues.h"
#include "shell/com/ProgramStart.h"

namespace Com {

std::wstring GetManagerExePath() {
  const std::wstring folder = CRegistryAccessor::instance()->ReadMachineString(RegistryValues::kInstallDir);
  return Common::FileUtils::JoinPath(folder, kManagerProgramName, L'/');
}

bool StartManager() {
  const std::wstring program = GetManagerExePath();
  // A relative folder would name a program of whatever folder the shell happens to run in.
  if (program.empty() || program.front() != L'/') {
    return false;
  }
  return StartDetachedProgram(program, {}) == 0;
}

std::unique_ptr<CHVXResIsLogged> QueryIsLogged(CHVXPipeClientManager& client) {
  try {
    const std::shared_ptr<CHVXRequestBase> answer = client.Send(CHVXReqNoParams<PipeTag::IsLogged>(), false);
    if (const auto* logged = dynamic_cast<const CHVXResIsLogged*>(answer.get())) {
      return std::make_unique<CHVXResIsLogged>(*logged);
    }
  } catch (const std::exception&) {
  }
  return nullptr;
}

bool IsManagerLoggedIn(CHVXPipeClientManager& client) {
  const std::unique_ptr<CHVXResIsLogged> answer = QueryIsLogged(client);
  return answer != nullptr && answer->m_logged;
}

}  // namespace Com
