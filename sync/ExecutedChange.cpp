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

// The service's deletion of an item found nothing at its path here, as a folder above it was moved here (by
// the user, or set aside by the mirror itself) and the move is not carried out yet: the folder's
// synchronized items stay listed at their old paths until then. With its records taken, the item stood in the
// moved folder unseen for good while the service held the folder without it, a walk of the folder made when
// it showed at its new place having found it listed. The list is told where the item stands, so that the
// deletion keeps it as an item moved since, and it goes up with the folder.
void FollowFolderMovedHere(const ListLinkEntry<RemoteFileInfo>& change, LocalSyncList& localList) {
  const std::wstring path = change.GetOldPath();
  const std::optional<LocalFileInfo> synchronized = localList.SynchronizedAt(path, change.Previous().remoteId);
  if (!synchronized || synchronized->localId.IsNull()) return;
  const std::optional<std::wstring> moved = localList.PathInMovedFolder(path);
  if (!moved) return;
  const std::optional<LocalFileInfo> there = StillStanding(*moved, localList);
  if (!there || there->localId != synchronized->localId || there->isDirectory != synchronized->isDirectory) return;
  localList.UpdateItem(*there, false);
}

// The local item a change of the service left at its path, as the local list is to record it (relative).
// That is the item the executor made (`madeHere`: a download's file, a folder made here, the item a rename
// here moved), read before it stood at the path, whatever stands there by now: what the user did to it
// since (an edit, a deletion, an item of the other kind in its place) is this side's change, which the
// detector finds and sends. Read in its place, the user's item passed for the synchronized one: a folder put
// where a downloaded file was never went up (its files met a file of that name on the service for ever), a
// file put where a folder was made rested here while the service kept the folder, and an item deleted right
// after its move failed the record and came back down. A change whose executor does not tell reads the item
// from disk; a rename that finds another kind there, or nothing, records the moved item where the move put
// it, from its last synchronization.
LocalFileInfo LocalItemAfter(const ListLinkEntry<RemoteFileInfo>& change, LocalSyncList& localList,
                             const LocalFileInfo* madeHere) {
  const RemoteFileInfo& current = change.Current();
  if (madeHere != nullptr) {
    LocalFileInfo made = *madeHere;
    made.path = current.path;
    made.CopyAttributes(current);
    return made;
  }
  const std::wstring& root = localList.GetRoot();
  std::optional<LocalFileInfo> local = LocalFileInfo::TryFromPath(FullLocalPath(root, current.path));
  const bool renamed = change.GetChangeFlags() == kChangeRenamed && change.Previous().IsValid();
  if (renamed && (!local || local->isDirectory != current.isDirectory)) {
    if (std::optional<LocalFileInfo> moved = localList.SynchronizedAt(change.Previous().path, current.remoteId)) {
      moved->path = current.path;
      moved->CopyAttributes(current);
      return *moved;
    }
  }
  // Throws as the records' reader says when nothing stands there.
  if (!local) local = LocalFileInfo::FromPath(FullLocalPath(root, current.path));
  local->CopyAttributes(current);
  local->MakeRelative(root);
  return *local;
}

}  // namespace

void CommitExecutedChange(ListLinkEntry<LocalFileInfo>& change, LocalSyncList& localList, RemoteSyncList& remoteList,
                          LocalContents contents) {
  const LocalFileInfo& current = change.Current();
  if (!current.IsValid()) {
    CommitDeletion(change, localList, remoteList);
  } else if (contents == LocalContents::kSame) {
    localList.Commit(current, CommitOrigin::kReadHere);
  } else if (!WentWithItsFolder(change, localList, remoteList)) {
    RemoteFileInfo remote = RemoteFileInfo::FromOtherSide(current.path, current);
    // An edit of an item not renamed here leaves the service's spelling of its name as it is (a first run
    // links names that differ in case alone): only a rename here changes it, and a spelling taken from here
    // would pass for a rename made there.
    if (!current.remoteId.empty() && change.Previous().IsValid() && change.Previous().path == current.path) {
      const std::optional<std::wstring> there = remoteList.CurrentPathOf(current.remoteId.Text());
      if (there && *there != current.path && Common::PathEqual()(*there, current.path)) remote.path = *there;
    }
    LocalFileInfo committed = current;
    const LocalFileInfo& synchronized = change.Previous();
    if (contents == LocalContents::kNotRead && synchronized.IsValid() && !current.isDirectory &&
        !synchronized.isDirectory && current.size == synchronized.size && current.mtime == synchronized.mtime) {
      committed.changeTime = synchronized.changeTime;
    }
    localList.Commit(committed, CommitOrigin::kReadHere);
    remoteList.Commit(remote, CommitOrigin::kUploaded);
  }
  change.SetChangeFlags(0);
}

void CommitExecutedChange(ListLinkEntry<RemoteFileInfo>& change, LocalSyncList& localList, RemoteSyncList& remoteList,
                          const LocalFileInfo* madeHere) {
  const RemoteFileInfo& current = change.Current();
  if (current.IsValid()) {
    const LocalFileInfo item = LocalItemAfter(change, localList, madeHere);
    localList.Commit(item);
    // What the user put at the path right after the act, once this side saw it, is no longer left beside
    // the made item in the records.
    if (madeHere != nullptr) {
      if (const std::optional<LocalFileInfo> standing = StillStanding(item.path, localList)) {
        localList.SettleReplacedBy(item, *standing);
      }
    }
    remoteList.Commit(current);
  } else {
    // A local folder the deletion kept stays in the local list as a new item, and goes up again with what it
    // holds. Without its record it would stand unseen here, and once the service's folder of that name came
    // back, the lists would take it for a folder deleted here and delete that on the service.
    const std::optional<LocalFileInfo> standing = StillStanding(change.GetOldPath(), localList);
    if (!standing) FollowFolderMovedHere(change, localList);
    CommitDeletion(change, localList, remoteList, standing);
  }
  change.SetChangeFlags(0);
}

template <class FI>
void CommitOldPathDeleted(ListLinkEntry<FI>& change, LocalSyncList& localList, RemoteSyncList& remoteList) {
  const std::wstring path = change.GetOldPath();
  localList.DeletePrevious(path);
  remoteList.DeletePrevious(path);
}

template void CommitOldPathDeleted(ListLinkEntry<LocalFileInfo>&, LocalSyncList&, RemoteSyncList&);
template void CommitOldPathDeleted(ListLinkEntry<RemoteFileInfo>&, LocalSyncList&, RemoteSyncList&);

template class SyncList<LocalFileInfo>;
template class SyncList<RemoteFileInfo>;

}  // namespace HVXSync
