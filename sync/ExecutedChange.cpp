#include "sync/ExecutedChange.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/PathCompare.h"

namespace HVXSync {

namespace {

// The service's folder at `path` went with everything in it, while the local folder stays for what it holds:
// nothing synchronized below it is on the service any more, though a listing taken before our last uploads
// into it landed may still show some of it. Those service records go, and the items here below the folder
// count as new, so they go up with it wherever it ends (made again, or moved aside under a conflict name).
// Kept as synchronized, they rested here unsent: a move of the folder carried their records along as if in
// step, and a deletion from the service's side went to their old paths and found nothing there. An item the
// service moved out of the folder keeps its records, and its rename follows.
void ForgetWhatWentWithTheFolder(const std::wstring& path, LocalSyncList& localList, RemoteSyncList& remoteList) {
  std::set<std::wstring> gone;
  for (const RemoteFileInfo& record : remoteList.Forget(remoteList.SynchronizedBelow(path))) {
    gone.insert(record.remoteId);
  }
  localList.Unlink(gone);
  // Changes under way below the folder are not unlinked yet: their result would link them again.
  localList.MarkUnderWayBelowGoneFolder(path);
}

// The change was under way here when the service's deletion of a folder above the item was recorded, with
// the local folder kept for what it holds: what the change made on the service (an upload that landed in
// the folder before the folder went) went with the folder. Recorded as synchronized, the item would rest
// here unsent against a service item that is no more; it counts as new instead, as the items the folder's
// deletion freed do, and goes up again with the folder. False when no such deletion came meanwhile.
bool WentWithItsFolder(const ListLinkEntry<LocalFileInfo>& change, LocalSyncList& localList,
                       RemoteSyncList& remoteList) {
  std::optional<std::set<std::wstring>> linked = localList.UnlinkIfItsFolderWent(change.Current());
  if (!linked) return false;
  linked->insert(change.Current().remoteId.Text());
  linked->erase(std::wstring());
  remoteList.Forget(std::vector<std::wstring>(linked->begin(), linked->end()));
  return true;
}

// The change deleted the item: both lists drop its previous records. `standing`: the local item still at
// its path after the deletion.
template <class FI>
void CommitDeletion(ListLinkEntry<FI>& change, LocalSyncList& localList, RemoteSyncList& remoteList,
                    const std::optional<LocalFileInfo>& standing = std::nullopt) {
  const std::wstring path = change.GetOldPath();
  localList.DeletePrevious(path, standing);
  remoteList.DeletePrevious(path);
  if (standing && standing->isDirectory) ForgetWhatWentWithTheFolder(path, localList, remoteList);
  change.MarkDeleted();
}

// The local item at the path of a deletion carried out here, if it is still there: a folder the deletion
// keeps while it holds what was never synchronized (files added or changed here since the other side deleted
// it). Its path relative to the list's root.
std::optional<LocalFileInfo> StillStanding(const std::wstring& path, const LocalSyncList& localList) {
  std::optional<LocalFileInfo> standing = LocalFileInfo::TryFromPath(FullLocalPath(localList.GetRoot(), path));
  if (standing) standing->MakeRelative(localList.GetRoot());
  return standing;
}

// The local item a change of the service left at its path, as the local list is to record it (relative):
// read from disk, as the change made it. A rename carried out here moved the synchronized item, though; an
// item of the other kind at the new name is another one, put there by the user between the move and this
// record (the moved folder turned into a file). The moved item is recorded where the move put it, so what
// became of it since is this side's change: its deletion goes out from there, and the newcomer goes up as a
// new item. Recorded in its place, the newcomer passed for the service's item of the other kind and never
// went up, and the moved item's deletion went to its old name, where nothing stood.
LocalFileInfo LocalItemAfter(const ListLinkEntry<RemoteFileInfo>& change, LocalSyncList& localList) {
  const RemoteFileInfo& current = change.Current();
  const std::wstring& root = localList.GetRoot();
  LocalFileInfo local = LocalFileInfo::FromPath(FullLocalPath(root, current.path));
  const bool renamed = change.GetChangeFlags() == kChangeRenamed && change.Previous().IsValid();
  if (renamed && local.isDirectory != current.isDirectory) {
    if (std::optional<LocalFileInfo> moved = localList.SynchronizedAt(change.Previous().path, current.remoteId)) {
      moved->path = current.path;
      moved->CopyAttributes(current);
      return *moved;
    }
  }
  local.CopyAttributes(current);
  local.MakeRelative(root);
  return local;
}

}  // namespace

void CommitExecutedChange(ListLinkEntry<LocalFileInfo>& change, LocalSyncList& localList, RemoteSyncList& remoteList) {
  const LocalFileInfo& current = change.Current();
  if (!current.IsValid()) {
    CommitDeletion(change, localList, remoteList);
  } else if (!WentWithItsFolder(change, localList, remoteList)) {
    RemoteFileInfo remote = RemoteFileInfo::FromOtherSide(current.path, current);
    // An edit of an item not renamed here leaves the service's spelling of its name as it is (a first run
    // links names that differ in case alone): only a rename here changes it, and a spelling taken from here
    // would pass for a rename made there.
    if (!current.remoteId.empty() && change.Previous().IsValid() && change.Previous().path == current.path) {
      const std::optional<std::wstring> there = remoteList.CurrentPathOf(current.remoteId.Text());
      if (there && *there != current.path && Common::PathEqual()(*there, current.path)) remote.path = *there;
    }
    localList.Commit(current, CommitOrigin::kReadHere);
    remoteList.Commit(remote, CommitOrigin::kUploaded);
  }
  change.SetChangeFlags(0);
}

void CommitExecutedChange(ListLinkEntry<RemoteFileInfo>& change, LocalSyncList& localList, RemoteSyncList& remoteList) {
  const RemoteFileInfo& current = change.Current();
  if (current.IsValid()) {
    localList.Commit(LocalItemAfter(change, localList));
    remoteList.Commit(current);
  } else {
    // A local folder the deletion kept stays in the local list as a new item, and goes up again with what it
    // holds. Without its record it would stand unseen here, and once the service's folder of that name came
    // back, the lists would take it for a folder deleted here and delete that on the service.
    CommitDeletion(change, localList, remoteList, StillStanding(change.GetOldPath(), localList));
  }
  change.SetChangeFlags(0);
}

template class SyncList<LocalFileInfo>;
template class SyncList<RemoteFileInfo>;

}  // namespace HVXSync
