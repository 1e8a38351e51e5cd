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
void CommitExecutedChange(ListLinkEntry<LocalFileInfo>& change, LocalSyncList& localList, RemoteSyncList& remoteList);
void CommitExecutedChange(ListLinkEntry<RemoteFileInfo>& change, LocalSyncList& localList, RemoteSyncList& remoteList,
                          const LocalFileInfo* madeHere = nullptr);

// Records the first step of a change found on the local disk that deleted the item's old path on the service
// before its transfer to the new path (a rename the service refused, carried out as a deletion and an
// upload): the entry of the old path is gone from the service, and nothing stands for the item there until
// the transfer lands. Both lists drop the previous records of the old path; the local item stays as a new
// one, so a transfer that fails goes up again as a file of its own. Recorded as synchronized at the new path
// with the deleted entry's id instead, the item took that entry's deletion, once listed, for a deletion
// made on the service, and the local file (another name of it still held by the user) was deleted here.
void CommitOldPathDeleted(ListLinkEntry<LocalFileInfo>& change, LocalSyncList& localList, RemoteSyncList& remoteList);

}  // namespace HVXSync
