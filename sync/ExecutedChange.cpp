#include "sync/ExecutedChange.h"

#include <optional>
#include <string>

#include "common/PathCompare.h"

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
    RemoteFileInfo remote = RemoteFileInfo::FromOtherSide(current.path, current);
    // An edit of an item not renamed here leaves the service's spelling of its name as it is (a first run
    // links names that differ in case alone): only a rename here changes it, and a spelling taken from here
    // would pass for a rename made there.
    if (!current.remoteId.empty() && change.Previous().IsValid() && change.Previous().path == current.path) {
      const std::optional<std::wstring> there = remoteList.CurrentPathOf(current.remoteId.Text());
      if (there && *there != current.path && Common::PathEqual()(*there, current.path)) remote.path = *there;
    }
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
