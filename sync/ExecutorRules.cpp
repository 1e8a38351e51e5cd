#include "sync/ExecutorRules.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "common/File.h"
#include "common/FileUtils.h"
#include "common/PathCompare.h"
#include "sync/ConflictName.h"
#include "sync/FileInfo.h"
#include "sync/ListLinkEntry.h"
#include "sync/LocalContents.h"
#include "sync/LocalFileOperations.h"
#include "sync/LocalItemLook.h"
#include "sync/LocalLinks.h"

namespace HVXSync::Impl2 {
namespace {

using Event = CHVXReqLogEvent::Event;
using HVXClient::Records::DirEntry;

bool FailedWith(const RuleContext& context, ServiceFailureKind kind) {
  return context.failure != nullptr && ServiceFailure::Of(*context.failure).Is(kind);
}

// --- shared steps

// Whether the local item read at the change's path is the change's own item, as far as the file ids tell:
// an item of another id that stands there now is someone else's.
bool IsThisItem(const ChangeData& change, const LocalFileInfo& standing) {
  const auto* local = dynamic_cast<const ListLinkEntry<LocalFileInfo>*>(change.copy.get());
  if (local == nullptr || local->Current().localId.IsNull() || standing.localId.IsNull()) return true;
  return local->Current().localId == standing.localId;
}

void Report(RuleContext& context) { context.change.AddEvent(context.operation.successEvent); }

void FailGenerically(RuleContext& context) {
  Event event = context.operation.errorEvent;
  event.SetException(std::shared_ptr<const Common::Exception>(context.failure->Clone()));
  context.change.AddEvent(std::move(event));
}

// Whether the change is the transfer of a moved file whose old path had to go first: it goes on with the
// transfer of the new path.
bool ContinuesWithTransfer(RuleContext& context) {
  ChangeData& change = context.change;
  if (!change.deleteOldPathFirst || (change.flags & kChangeRenamed) == 0) return false;
  change.deleteOldPathFirst = false;
  return true;
}

// A file changed here and found on the service: true when that decides the change (nothing to send, or
// both sides kept apart), false when the upload follows.
bool DecideUpload(RuleContext& context, const DirEntry& entry) {
  ChangeData& change = context.change;
  const std::optional<LocalItemLook> seen = LocalItemLook::Take(context.host.LocalPath(change.copy->GetPath()));
  if (!seen || !seen->IsPlainFile()) return false;
  const LocalFileInfo& local = seen->Record();
  const RemoteFileInfo remote = RemoteFileInfo::FromDirEntry(entry, std::wstring());
  // Contents found to differ from those synchronized (or not known to be the same) are no match for a
  // service file of the same size and time. Nor is a file whose inode changed since it was synchronized:
  // the file looked at now may be a later state than the one observed (saved again, its old time put back
  // since), whose contents nothing has read, and its size and time alone would record it as synchronized,
  // its edit never sent.
  if (const auto* observed = dynamic_cast<const ListLinkEntry<LocalFileInfo>*>(change.copy.get());
      observed != nullptr && observed->Previous().IsValid() && local.MayDifferFrom(observed->Previous())) {
    change.contentsDiffer = true;
  }
  if (!change.contentsDiffer && local.size == remote.size && local.mtime == remote.mtime) {
    change.AddEvent(Event(kResultUpload, std::wstring()));
    return true;
  }
  const auto changedSince = [&](const FileInfo& file) {
    return file.size != change.copy->GetOldSize() || file.mtime != change.copy->GetOldModifyTime();
  };
  if (!changedSince(remote)) return false;  // the service's file is the last synchronized one
  if (!change.contentsDiffer && !changedSince(local)) {
    // Unchanged here since the last synchronization: the service's file wins and comes down.
    change.AddEvent(Event(kResultUpload, std::wstring()));
    return true;
  }
  // Both changed since the last synchronization, whichever is the newer: both are kept. The local file
  // moves aside under a conflict name (and goes up under it); the service's file comes down. Not while a
  // program may be writing it still: then the change waits.
  if (seen->ChangedWithin(context.host.LocalQuiet())) {
    change.offeredAgain = true;
    change.state = ChangeData::kFinished;
    return true;
  }
  if (!context.host.MoveAside(*seen).empty()) {
    change.state = ChangeData::kFinished;
    return true;
  }
  // It cannot move: it goes up as the newest version, and the service keeps its file as the one before.
  change.localModifyTime = local.mtime;
  change.remoteModifyTime = remote.mtime;
  return false;
}

// An edit of a synchronized file whose service entry is not at its path (the service lists nothing there):
// another member moved or deleted the file since the service was last listed. Sent now it would make a new
// file beside the moved one. It waits instead, while the service's listing is looked at, for the move to be
// carried out here (the edit then goes up where the file went) or the deletion to be seen (the edit then
// goes up as a file of its own).
bool WaitsForMovedEntry(RuleContext& context) {
  ChangeData& change = context.change;
  const std::wstring& entryId = change.copy->GetEntryId();
  if (change.side != kRemoteSide || change.flags != kChangeModified || entryId.empty()) return false;
  if (!context.host.WaitsForServiceListing(entryId, change.copy->GetPath())) return false;
  change.offeredAgain = true;
  change.state = ChangeData::kFinished;
  return true;
}

void DecideFromListing(RuleContext& context, const std::vector<DirEntry>& entries) {
  ChangeData& change = context.change;
  if (entries.empty() && WaitsForMovedEntry(context)) return;
  if (entries.size() == 1) {
    const DirEntry& entry = entries.front();
    if (change.flags == kChangeRenamed) {
      // Done already only when the entry at the new path is this very file.
      if (entry.type == DirEntry::kFile && entry.entryId == change.copy->GetEntryId()) {
        const std::wstring oldPath = change.copy->GetOldPath();
        change.AddEvent(Event(kResultRemoteRename, context.operation.successEvent.m_path,
                              oldPath.size() > 1 ? oldPath.substr(1) : std::wstring(L"/")));
        return;
      }
    } else if (entry.type == DirEntry::kFile &&
               Common::PathEqual()(Common::FileUtils::GetFileName(entry.entryName),
                                   Common::FileUtils::GetFileName(change.copy->GetPath()))) {
      change.copy->SetEntryId(entry.entryId);
      if (DecideUpload(context, entry)) return;
    }
  }
  // Nothing there to compare with, or both sides changed: the upload or the rename itself follows.
  change.verifyBeforeUpload = false;
  context.host.MakePending(change);
}

// Whether the item left the change's path on this side while the change ran (another member moved its
// folder, and the move was carried out here): the change is then carried out where the item went. The change
// keeps the copy it was taken with.
bool MovedHereMeanwhile(RuleContext& context) {
  ChangeData& change = context.change;
  const std::shared_ptr<IChangeExecutor::IChange> taken = change.copy;
  context.host.RefreshChange(change);
  const bool moved = change.copy->GetPath() != taken->GetPath();
  change.copy = taken;
  return moved;
}

// Another member deleted a folder above the item while the item was made or changed here: the folders
// between the mirror's folder and the item are made again, from the top down (one still there is left as
// it is), and the change is tried again, as a download makes its local folders again. Once per change: a
// folder that cannot be made (or a failure that comes back all the same) ends the change with its failure.
// A folder the member moved is missing there all the same: the change waits for the listing that tells,
// and for the move to be carried out here, and then goes where the folder went. Made again, the folder of
// the old name came back empty on both sides.
bool RemakeFolderChain(RuleContext& context) {
  ChangeData& change = context.change;
  if (change.side != kRemoteSide || change.folderChainRemade || context.failure == nullptr) return false;
  if (!FailedWith(context, ServiceFailureKind::kFolderMissing) &&
      !FailedWith(context, ServiceFailureKind::kWrongPath)) {
    return false;
  }
  const std::wstring path = change.copy->GetPath();
  if (MovedHereMeanwhile(context) || context.host.WaitsForMovedFolder(path)) {
    change.offeredAgain = true;
    change.state = ChangeData::kFinished;
    return true;
  }
  change.folderChainRemade = true;
  for (std::size_t slash = path.find(L'/', 1); slash != std::wstring::npos; slash = path.find(L'/', slash + 1)) {
    const std::wstring folder = context.host.RemotePath(path.substr(0, slash));
    try {
      const auto call = context.host.GetClient().MakeFolder(context.host.GetFilespaceId(), folder);
      context.host.RunStoppable(*call);
    } catch (const Common::Exception& e) {
      if (!ServiceFailure::Of(e).Is(ServiceFailureKind::kFolderExists)) return false;
    }
  }
  context.host.MakePending(change);
  return true;
}

// A local rename into a folder that is not here (deleted or set aside here while the other side moved the
// item into it): the folders are made again below the mirror's folder, as a download makes them, and the
// rename is tried once more. Without them the rename failed in every pass, and the service's folder, which
// now holds the item, was asked in every pass to go too. Never through a link: one in the way is set aside
// before the next try.
bool RemakeLocalFolderChain(RuleContext& context) {
  ChangeData& change = context.change;
  if (change.side != kLocalSide || change.folderChainRemade) return false;
  const std::wstring& path = change.copy->GetPath();
  const std::size_t slash = path.rfind(L'/');
  if (slash == std::wstring::npos || slash == 0) return false;
  const std::wstring parent = path.substr(0, slash);
  const std::wstring root = context.host.LocalPath(std::wstring());
  if (LocalFileInfo::TryFromPath(context.host.LocalPath(parent)) || !FirstLinkBelow(root, parent).empty()) {
    return false;
  }
  change.folderChainRemade = true;
  try {
    Common::FileUtils::CreateDirectoryBelow(root, context.host.LocalPath(parent));
  } catch (const Common::Exception&) {
    return false;
  }
  context.host.MakePending(change);
  return true;
}

// --- the rules of a success

void Done(RuleContext& context) { Report(context); }

void DownloadArrived(RuleContext& context) {
  ChangeOperation& operation = context.operation;
  ChangeData& change = context.change;
  const std::wstring temporary = operation.GetFilePath();
  operation.CloseFile();
  operation.operation.reset();
  context.host.Unregister(operation);
  try {
    PlacedDownload placed =
        context.host.FinishDownload(context.host.LocalPath(change.copy->GetPath()), temporary,
                                    change.copy->GetModifyTime(), change.copy->GetRemoteId(), operation.downloadCheck);
    change.contentsRead = ChangeData::ContentsRead{placed.made, placed.digest};
    change.madeHere = std::move(placed.made);
  } catch (const ExLocalFileBusy&) {
    // Left alone while a program may be writing it: the download comes again later.
    Common::FileUtils::TryDeleteFile(temporary);
    change.offeredAgain = true;
    change.state = ChangeData::kFinished;
    return;
  } catch (const Common::Exception& e) {
    Common::FileUtils::TryDeleteFile(temporary);
    RuleContext failed{context.host, operation, change, &e};
    FailGenerically(failed);
    return;
  }
  Common::FileUtils::TryDeleteFile(temporary);
  context.host.AddDoneBytes(change.copy->GetSize());
  Report(context);
}

void UploadSent(RuleContext& context) {
  ChangeOperation& operation = context.operation;
  ChangeData& change = context.change;
  std::wstring entryId;
  if (const auto* call = operation.AsCall<std::vector<HVXClient::Records::CreatedEntry>>()) {
    if (!call->GetResult().empty()) entryId = call->GetResult().front().entryId;
  }
  operation.CloseFile();
  operation.operation.reset();
  context.host.AddDoneBytes(change.copy->GetSize());
  change.copy->SetEntryId(entryId);
  context.host.Unregister(operation);
  // What went up is the file's state when it was opened, read whole and unchanged.
  const auto* local = dynamic_cast<const ListLinkEntry<LocalFileInfo>*>(change.copy.get());
  if (local != nullptr && operation.body && operation.body->Digest()) {
    LocalFileInfo state = local->Current();
    state.changeTime = operation.body->Opened().Stamp().changeTime;
    change.contentsRead = ChangeData::ContentsRead{std::move(state), *operation.body->Digest()};
  }
  Report(context);
}

void RemoteFolderMade(RuleContext& context) {
  if (const auto* call = context.operation.AsCall<HVXClient::Records::CreatedEntryList>()) {
    if (call->GetResult().entries.size() == 1)
      context.change.copy->SetEntryId(call->GetResult().entries.front().entryId);
  }
  Report(context);
}

void Deleted(RuleContext& context) {
  // An edit saved after the deletion was decided kept the file: nothing was deleted, as when the edit is
  // seen before, and the file goes up as this side's.
  const auto* local = dynamic_cast<const LocalDelete*>(context.operation.operation.get());
  if (local != nullptr && local->Kept()) {
    context.change.AddEvent(Event(context.operation.successEvent.m_code, std::wstring()));
    return;
  }
  if (ContinuesWithTransfer(context)) {
    // The old path is gone; the transfer of the new one follows.
    context.change.events.push_back(context.operation.successEvent);
    context.host.MakePending(context.change);
    return;
  }
  Report(context);
}

void LocalFolderMade(RuleContext& context) {
  if (const auto* made = dynamic_cast<const LocalCreateDirectory*>(context.operation.operation.get())) {
    context.change.madeHere = made->Made();
  }
  Report(context);
}

void Renamed(RuleContext& context) {
  if (const auto* rename = dynamic_cast<const LocalRename*>(context.operation.operation.get())) {
    context.change.madeHere = rename->Moved();
  }
  context.host.FollowRename(context.change);
  Report(context);
}

void ServiceLookedAt(RuleContext& context) {
  ChangeOperation& operation = context.operation;
  context.host.Unregister(operation);
  if (const auto* listing = operation.AsCall<HVXClient::Records::DirEntryList>()) {
    DecideFromListing(context, listing->GetResult().entries);
  } else if (const auto* access = operation.AsCall<std::vector<DirEntry>>()) {
    DecideFromListing(context, access->GetResult());
  }
}

// --- the rules of a failure

void Failed(RuleContext& context) { FailGenerically(context); }

void LookAtServiceFailed(RuleContext& context) {
  ChangeOperation& operation = context.operation;
  ChangeData& change = context.change;
  context.host.Unregister(operation);
  if (operation.AsCall<std::vector<DirEntry>>() != nullptr) {
    if (RemakeFolderChain(context)) return;
    const std::wstring path = context.host.RemotePath(change.copy->GetPath());
    change.AddEvent(
        Event(kEventUploadFailed, path.substr(1), std::shared_ptr<const Common::Exception>(context.failure->Clone())));
    return;
  }
  // Nothing at the path (or no listing): the upload or rename itself follows.
  change.verifyBeforeUpload = false;
  context.host.MakePending(change);
}

void LocalRenameFailed(RuleContext& context) {
  ChangeData& change = context.change;
  const bool folder = change.copy->IsDirectory();
  // An item of the other kind at the old path (a folder made here where the file was) is another item: the
  // one to move is gone.
  const std::optional<LocalFileInfo> old =
      LocalFileInfo::TryFromPath(context.host.LocalPath(change.copy->GetOldPath()));
  const bool oldGone = !old || old->isDirectory != folder;
  const std::optional<LocalFileInfo> moved = LocalFileInfo::TryFromPath(context.host.LocalPath(change.copy->GetPath()));
  if (oldGone && moved) {
    // Moved all the same (by someone else, or by an earlier try): done.
    const bool done = folder ? moved->isDirectory
                             : !moved->isDirectory && moved->size == change.copy->GetSize() &&
                                   moved->mtime == change.copy->GetModifyTime();
    if (done) {
      Report(context);
      return;
    }
  }
  if (!oldGone && RemakeLocalFolderChain(context)) return;
  // Nothing left to move: the file comes as a transfer. (A folder would only be renamed again.)
  if (oldGone && !folder && change.flags == kChangeRenamed) {
    change.flags |= kChangeModified;
    context.host.MakePending(change);
    return;
  }
  FailGenerically(context);
}

void RemoteRenameFailed(RuleContext& context) {
  ChangeData& change = context.change;
  const bool folder = change.copy->IsDirectory();
  const ServiceFailure why = ServiceFailure::Of(*context.failure);
  if (why.Is(ServiceFailureKind::kWrongPath) && !folder && change.flags == kChangeRenamed) {
    // The service answers so as well when a folder above the new name is missing: another member moved or
    // deleted it. The entry is still at the old path then, and a deletion there with an upload at the new
    // one would fail the upload and leave the file off the service, its entry and history gone, until it
    // went up again as a new file. The rename waits for the listing that tells, and for a move's being
    // carried out here, and then goes where the folder went.
    if (MovedHereMeanwhile(context) || context.host.WaitsForMovedFolder(change.copy->GetPath())) {
      change.offeredAgain = true;
      change.state = ChangeData::kFinished;
      return;
    }
    // The old path is not there to move: the file goes up at the new one.
    change.flags |= kChangeModified;
    context.host.MakePending(change);
    return;
  }
  // The rename never replaces: an entry at the new path is this one only when it has its id.
  if (why.Is(ServiceFailureKind::kFileExists)) {
    if (!change.copy->GetEntryId().empty() && why.entryId == change.copy->GetEntryId()) {
      Report(context);
      return;
    }
    if (change.side == kRemoteSide && context.host.LeavesByOwnRename(why.entryId, change.copy->GetPath())) {
      // Our own item holds the name, and a rename made here takes it away: the names change hands here (files
      // renamed in a ring whose renames were not carried out together, or together and refused). Nothing
      // goes aside; the rename is tried again, with the one that frees the name.
      FailGenerically(context);
      return;
    }
    // Another member's item holds the new name: the local item moves aside under a conflict name,
    // where the rename goes next, and the service's item comes down to the name.
    const std::wstring path = context.host.LocalPath(change.copy->GetPath());
    const std::optional<LocalItemLook> standing = LocalItemLook::Take(path);
    if (standing && !IsThisItem(change, standing->Record())) {
      // Their item came down to the name meanwhile (ours went aside for it): it keeps its name, and ours is
      // renamed from wherever it stands now once that is observed.
      change.state = ChangeData::kFinished;
      return;
    }
    if (standing && !context.host.MoveAside(*standing).empty()) {
      change.state = ChangeData::kFinished;
      return;
    }
  }
  FailGenerically(context);
}

// The file failure below `failure` that names the temporary file of a download, if any.
const Common::ExFile* TemporaryFileFailure(const Common::Exception& failure, const std::wstring& temporary) {
  for (const Common::Exception* cause = &failure; cause != nullptr; cause = cause->GetNested()) {
    const auto* file = dynamic_cast<const Common::ExFile*>(cause);
    if (file != nullptr && file->GetPath() == temporary) return file;
  }
  return nullptr;
}

void DownloadFailed(RuleContext& context) {
  const std::wstring temporary = context.operation.GetFilePath();
  context.operation.CloseFile();
  if (!temporary.empty()) Common::FileUtils::TryDeleteFile(temporary);
  context.host.Unregister(context.operation);
  // The fetched bytes could not be stored (the disk is full, say): the user is told of the file fetched,
  // not of the temporary file the bytes went to, with the system's cause.
  if (const Common::ExFile* file = temporary.empty() ? nullptr : TemporaryFileFailure(*context.failure, temporary)) {
    const Common::ExFile named(file->GetOperation(), context.host.LocalPath(context.change.copy->GetPath()),
                               file->GetError(), file->GetErrno());
    RuleContext told{context.host, context.operation, context.change, &named};
    FailGenerically(told);
    return;
  }
  FailGenerically(context);
}

void UploadFailed(RuleContext& context) {
  context.operation.CloseFile();
  context.host.Unregister(context.operation);
  if (ChangedWhileRead(*context.failure)) {
    // Written while it was read: nothing became a version. The file's newer observation queues it again
    // once it has been quiet.
    context.change.state = ChangeData::kFinished;
    return;
  }
  if (RemakeFolderChain(context)) return;
  FailGenerically(context);
}

void LocalFolderBlocked(RuleContext& context) {
  const std::wstring path = context.host.LocalPath(context.change.copy->GetPath());
  const std::optional<LocalItemLook> standing = LocalItemLook::Take(path);
  // A file holds the folder's name: it moves aside, and the folder is made in a later pass.
  if (standing && !standing->Record().isDirectory && !context.host.MoveAside(*standing).empty()) {
    context.host.MakePending(context.change);
    return;
  }
  FailGenerically(context);
}

void RemoteFolderAlreadyThere(RuleContext& context) {
  ChangeData& change = context.change;
  if (RemakeFolderChain(context)) return;
  const ServiceFailure why = ServiceFailure::Of(*context.failure);
  if (why.Is(ServiceFailureKind::kFolderExists)) {
    // The folder stands there already: it is this one, known by the id the service names.
    if (why.entryId.empty()) {
      FailGenerically(context);
      return;
    }
    change.copy->SetEntryId(why.entryId);
    Report(context);
    return;
  }
  if (why.Is(ServiceFailureKind::kFileExists)) {
    // Our own file holds the name there, and a rename made here takes it away (the service takes the
    // folder's name and the file's old one, which differ in letter case alone, for one). Set aside, the
    // user's folder lost its name for our own work. While that rename is queued, the folder waits for it
    // without a failure and is made in a later pass; a rename that failed for now is tried again, and so
    // is the folder, as a failure, after its pause.
    if (context.host.OwnRenameUnderWay(why.entryId, change.copy->GetPath())) {
      change.offeredAgain = true;
      change.state = ChangeData::kFinished;
      return;
    }
    if (context.host.LeavesByOwnRename(why.entryId, change.copy->GetPath())) {
      FailGenerically(context);
      return;
    }
    // A file of the service holds the name: the local folder moves aside and comes up under its new
    // name, the file comes down.
    const std::wstring path = context.host.LocalPath(change.copy->GetPath());
    const std::optional<LocalItemLook> standing = LocalItemLook::Take(path);
    if (standing && standing->Record().isDirectory && context.host.MoveAside(*standing).empty()) {
      FailGenerically(context);
      return;
    }
    change.state = ChangeData::kFinished;
    return;
  }
  FailGenerically(context);
}

// A file deletion the service refused because its file is not the one last synchronized: asked with the
// exact time it had at the last synchronization, the service found another. It stays there (and comes
// back): no weaker match (the same second and size) is taken for the file synchronized, since another
// member's edit in that second would go to the deleted files.
void DeletionChangedThere(RuleContext& context) {
  ChangeData& change = context.change;
  const std::wstring relative = context.operation.successEvent.m_path;
  change.AddEvent(Event(context.operation.successEvent.m_code, Event::Warning, relative, std::wstring(),
                        L"\"" + relative +
                            L"\" was not deleted on the service: it was changed there since the last "
                            L"synchronization. The service's file comes back to the folder."));
}

void RemoteDeletionRefused(RuleContext& context) {
  const bool gone =
      FailedWith(context, ServiceFailureKind::kWrongPath) || FailedWith(context, ServiceFailureKind::kFileMissing);
  // Changed on the service since the last synchronization: it stays there.
  const bool changedThere = FailedWith(context, ServiceFailureKind::kChangedThere);
  if (!gone && !changedThere) {
    FailGenerically(context);
    return;
  }
  if (ContinuesWithTransfer(context)) {
    // The new path is transferred all the same.
    context.host.MakePending(context.change);
    return;
  }
  if (gone) {
    context.change.AddEvent(Event(context.operation.successEvent.m_code, std::wstring()));
    return;
  }
  DeletionChangedThere(context);
}

constexpr OutcomeRule kRules[] = {
    {kResultDownload, false, "download arrived", &DownloadArrived},
    {kResultDownload, true, "download failed", &DownloadFailed},
    {kResultLocalFolderCreated, false, "local folder made", &LocalFolderMade},
    {kResultLocalFolderCreated, true, "a file holds the local folder's name", &LocalFolderBlocked},
    {kResultLocalFolderDeleted, false, "deleted", &Deleted},
    {kResultLocalFolderDeleted, true, "local deletion failed", &Failed},
    {kResultLocalFileDeleted, false, "deleted", &Deleted},
    {kResultLocalFileDeleted, true, "local deletion failed", &Failed},
    {kResultLocalRename, false, "renamed", &Renamed},
    {kResultLocalRename, true, "rename failed", &LocalRenameFailed},
    {kResultUpload, false, "upload sent", &UploadSent},
    {kResultUpload, true, "upload failed", &UploadFailed},
    {kResultRemoteFolderCreated, false, "folder made on the service", &RemoteFolderMade},
    {kResultRemoteFolderCreated, true, "folder already there", &RemoteFolderAlreadyThere},
    {kResultRemoteFolderDeleted, false, "deleted", &Deleted},
    {kResultRemoteFolderDeleted, true, "deletion refused", &RemoteDeletionRefused},
    {kResultRemoteFileDeleted, false, "deleted", &Deleted},
    {kResultRemoteFileDeleted, true, "deletion refused", &RemoteDeletionRefused},
    {kResultRemoteRename, false, "renamed", &Renamed},
    {kResultRemoteRename, true, "rename failed on the service", &RemoteRenameFailed},
    {kResultVerification, false, "looked at the service", &ServiceLookedAt},
    {kResultVerification, true, "look at the service failed", &LookAtServiceFailed},
};

constexpr OutcomeRule kPlainSuccess{0, false, "done", &Done};
constexpr OutcomeRule kPlainFailure{0, true, "failed", &Failed};

}  // namespace

std::wstring IRuleHost::MoveAside(const LocalItemLook& seen) {
  const std::wstring& path = seen.Record().path;
  const std::optional<LocalItemLook> now = LocalItemLook::Take(path);
  if (!now || !now->IsSameUnchanged(seen)) return std::wstring();
  return MoveToConflictName(path);
}

std::span<const OutcomeRule> OutcomeRules() { return kRules; }

const OutcomeRule& FindOutcomeRule(int resultCode, bool failed) {
  const auto* found = std::find_if(std::begin(kRules), std::end(kRules), [&](const OutcomeRule& rule) {
    return rule.resultCode == resultCode && rule.failed == failed;
  });
  if (found != std::end(kRules)) return *found;
  return failed ? kPlainFailure : kPlainSuccess;
}

void ApplyOutcomeRule(IRuleHost& host, ChangeOperation& operation, const Common::Exception* failure) {
  RuleContext context{host, operation, operation.change, failure};
  FindOutcomeRule(operation.successEvent.m_code, failure != nullptr).apply(context);
}

}  // namespace HVXSync::Impl2
