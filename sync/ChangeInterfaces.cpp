/*
 * Maps a change's flags to one kind; the tests' order matters, as the first match wins.
 */
#include "sync/ChangeInterfaces.h"

namespace HVXSync {

int ChangeKindOf(int flags, bool isDirectory) {
  if ((flags & kChangeCreated) != 0 && isDirectory) return kFolderCreation;
  if ((flags & kChangeDeleted) != 0) return isDirectory ? kFolderDeletion : kFileDeletion;
  // Exact match: renamed plus modified (8 + 4 = 12) falls through to a transfer.
  if (flags == kChangeRenamed) return isDirectory ? kFolderRename : kFileRename;
  return kFileTransfer;
}

}  // namespace HVXSync
