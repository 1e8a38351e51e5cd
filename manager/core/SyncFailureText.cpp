/*
 * Chooses the text by the failure's dynamic type: ExLocalFolderLost, or a type derived from it,
 * gives an empty text, and the rest goes to ExceptionToUserText.
 */
#include "manager/core/SyncFailureText.h"

#include "sync/LocalRootGuard.h"
#include "usertext/ExceptionText.h"

std::wstring SyncFailureText(const Common::Exception& failure) {
  if (dynamic_cast<const HVXSync::ExLocalFolderLost*>(&failure) != nullptr) {
    return {};
  }
  return ExceptionToUserText(failure);
}
