/*
 * Makes the staging folder through the COM layer and turns any nonzero result into an exception
 * carrying a loaded message text.
 */
#include "shell/explorer/UploadStaging.h"

#include "ipc/AppStrings.h"
#include "ipc/PipeClient.h"
#include "shell/com/StagingFolder.h"

namespace Explorer {

namespace {
constexpr unsigned kStrCannotGetTempPath = 2023;
}

std::wstring GetUploadStagingFolder() {
  std::wstring path;
  if (Com::CreateStagingFolder(path) != 0) {
    throw ExErrorResponse(LoadAppString(kStrCannotGetTempPath));
  }
  return path;
}

}  // namespace Explorer
