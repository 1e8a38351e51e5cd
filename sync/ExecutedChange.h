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

}  // namespace HVXSync
