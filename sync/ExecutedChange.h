#pragma once
// A change the executor finished, recorded in both sync lists.

#include "sync/FileInfo.h"
#include "sync/ListLinkEntry.h"
#include "sync/SyncList.h"

namespace HVXSync {

// Records a change the executor finished (the change processor calls them under its gate). A change found
// on the local disk (an entry of the local list) made the remote item equal to it; a change found on the
// service made the local item equal to it: the item the executor made (`madeHere`), when it tells, else
// the one read from disk. A change without a current item was a
// deletion: both lists drop the previous records. A change found on the local disk that was under way when
// the service's deletion of a folder above its item was recorded is not linked: what it made went with that
// folder, and the item stays new here. Either way the change's state becomes 0. A local item
// that cannot be found throws Common::ExFileList; SQL failures throw SQLite::Exception.
//
// What a change found on the local disk did with the local file's contents decides what the records keep of
// it (LocalContents).
enum class LocalContents {
  // Not read (a rename, a folder, a deletion, a file found alike on the service by its size and time): a
  // file whose size and time stay those of its last synchronization keeps the change time it was
  // synchronized at, so that a change time moved since (by the rename, or by other contents) is looked at
  // next.
  kNotRead,
  // Sent as read: the file's state when it was read is the synchronized one.
  kSent,
  // Read and found the ones synchronized (a file only touched, or put back as it was): the local record
  // takes the file's state as it is, and the service's record stays as it is, since nothing went up.
  kSame,
};
void CommitExecutedChange(ListLinkEntry<LocalFileInfo>& change, LocalSyncList& localList, RemoteSyncList& remoteList,
                          LocalContents contents = LocalContents::kNotRead);
void CommitExecutedChange(ListLinkEntry<RemoteFileInfo>& change, LocalSyncList& localList, RemoteSyncList& remoteList,
                          const LocalFileInfo* madeHere = nullptr);

// Records the first step of a change that deleted the item's old path on the other side before its transfer
// to the new path, on its own: nothing stands for the item at the new path until the transfer lands. Both
// lists drop the previous records of the old path; the item stays as a new one, so a transfer that fails is
// tried again as a file of its own.
// - A change found on the local disk (a rename the service refused, carried out as a deletion and an
//   upload): recorded as synchronized at the new path with the deleted entry's id instead, the item took
//   that entry's deletion, once listed, for a deletion made on the service, and the local file (another name
//   of it still held by the user) was deleted here.
// - A change found on the service (another member renamed and edited the file, carried out as the local old
//   file's deletion and a download): recorded as synchronized, the item was read at the new path, where no
//   file stands when the download failed, and the deletion that went well was told as a failure to record.
template <class FI>
void CommitOldPathDeleted(ListLinkEntry<FI>& change, LocalSyncList& localList, RemoteSyncList& remoteList);

}  // namespace HVXSync
