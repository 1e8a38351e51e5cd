#include "sync/ExecutedChange.h"

#include <string>

namespace HVXSync {

namespace {

// The change deleted the item: both lists drop its previous records.
template <class FI>
void CommitDeletion(ListLinkEntry<FI>& change, LocalSyncList& localList, RemoteSyncList& remoteList) {
  const std::wstring path = change.GetOldPath();
  localList.DeletePrevious(path);
  remoteList.DeletePrevious(path);
  change.MarkDeleted();
}

}  // namespace

void CommitExecutedChange(ListLinkEntry<LocalFileInfo>& change, LocalSyncList& localList, RemoteSyncList& remoteList) {
  const LocalFileInfo& current = change.Current();
  if (current.IsValid()) {
    const RemoteFileInfo remote = RemoteFileInfo::FromOtherSide(current.path, current);
    localList.Commit(current);
    remoteList.Commit(remote, true);
  } else {
    CommitDeletion(change, localList, remoteList);
  }
  change.SetChangeFlags(0);
}

void CommitExecutedChange(ListLinkEntry<RemoteFileInfo>& change, LocalSyncList& localList, RemoteSyncList& remoteList) {
  const RemoteFileInfo& current = change.Current();
  if (current.IsValid()) {
    const std::wstring& root = localList.GetRoot();
    LocalFileInfo local = LocalFileInfo::FromPath(FullLocalPath(root, current.path), current);
    local.MakeRelative(root);
    localList.Commit(local);
    remoteList.Commit(current);
  } else {
    CommitDeletion(change, localList, remoteList);
  }
  change.SetChangeFlags(0);
}

template class SyncList<LocalFileInfo>;
template class SyncList<RemoteFileInfo>;

}  // namespace HVXSync
