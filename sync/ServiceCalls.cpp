#include "sync/ServiceCalls.h"

#include "webapi/methods/ErrorIds.h"
#include "webapi/transport/ClientExceptions.h"

namespace HVXSync {

bool IsRemoteFolderGone(const Common::Exception& failure) {
  namespace Ids = HVXClient::ErrorIds;
  for (const char* id : {Ids::FILE_DOES_NOT_EXIST, Ids::ACCESS_TO_FILESPACE_DENIED, Ids::FILESPACE_DOES_NOT_EXIST,
                         Ids::FOLDER_DOES_NOT_EXIST, Ids::WRONG_PATH}) {
    if (HVXClient::IsAPIFailureWithErrorId(failure, id)) return true;
  }
  return false;
}

}  // namespace HVXSync
