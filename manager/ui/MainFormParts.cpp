/*
 * Tells the manager to stop through a pipe connection that lasts for one function call.
 */
#include "manager/ui/MainFormParts.h"

#include "ipc/PipeClient.h"
#include "ipc/PipeNames.h"

namespace HVXUi {

void StopManagerThroughPipe() {
  constexpr std::uint32_t kStopServerCommand = 1;
  CHVXPipeClient connection(GetManagerPipeName(), kStopServerCommand, std::chrono::seconds(5));
}

}  // namespace HVXUi
