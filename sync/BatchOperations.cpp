#include "sync/BatchOperations.h"

#include <algorithm>
#include <map>
#include <utility>

#include "sync/LocalBatchFileRenamer.h"
#include "sync/RemoteFolderDeletion.h"
#include "sync/ServiceNames.h"
#include "sync/ServiceRenameRecovery.h"

namespace HVXSync::Impl2 {
namespace {

using Event = CHVXReqLogEvent::Event;

// At most this many paths go in one "mkdir" or "del" call.
constexpr std::size_t kPathsPerCall = 1000;

enum EventCode : int {
  kLocalRenamed = 7,
  kRemoteFolderCreated = 9,
  kRemoteFolderDeleted = 10,
  kRemoteFileDeleted = 11,
  kRemoteRenamed = 12,
  kFolderBatchStarted = 22,
  kFolderBatchEnded = 23,
  kDeleteBatchStarted = 24,
  kDeleteBatchEnded = 25,
  kRenameBatchStarted = 26,
  kRenameBatchEnded = 27,
  kFolderBatchFailed = 70,
  kDeleteBatchFailed = 71,
  kRenameBatchFailed = 74,
};

std::wstring WithoutTrailingSlash(std::wstring path) {
  while (!path.empty() && path.back() == L'/') path.pop_back();
  return path;
}

// The text after the root and the separator that follows it; `atRoot` when there is none.
std::wstring RelativeTo(const std::wstring& fullPath, const std::wstring& root, const wchar_t* atRoot) {
  if (fullPath.size() <= root.size() + 1) return atRoot;
  return fullPath.substr(root.size() + 1);
}

// Files before folders, deeper paths before the folders that hold them: a folder is deleted after what it
// holds, so it can be deleted without deleting anything else.
bool DeletedBefore(const ChangeData* a, const ChangeData* b) {
  const bool aFolder = a->copy->IsDirectory();
  const bool bFolder = b->copy->IsDirectory();
  if (aFolder != bFolder) return bFolder;
  return a->copy->GetOldPath().size() > b->copy->GetOldPath().size();
}

}  // namespace

// --- template

void TemplateBatchOperation::Run(ChangePriorityList& list) {
  std::vector<ChangeData*> changes;
  list.TakePending(changes);
  if (changes.size() <= 1) return;
  m_host.SendEvent(Event(m_startEvent, Event::Information));
  Execute(changes);
  m_host.CollectFinished(list);
  m_host.SendEvent(Event(m_endEvent, Event::Information));
}

std::wstring TemplateBatchOperation::LocalPath(const std::wstring& path) const {
  return WithoutTrailingSlash(m_settings.localRoot) + path;
}

std::wstring TemplateBatchOperation::RemotePath(const std::wstring& path) const {
  return WithoutTrailingSlash(m_settings.remoteRoot) + path;
}

std::wstring TemplateBatchOperation::LocalRelative(const std::wstring& fullPath) const {
  return RelativeTo(fullPath, WithoutTrailingSlash(m_settings.localRoot), L"/");
}

std::wstring TemplateBatchOperation::RemoteRelative(const std::wstring& fullPath) const {
  return RelativeTo(fullPath, WithoutTrailingSlash(m_settings.remoteRoot), L"/");
}

void TemplateBatchOperation::SendFailure(int code, const Common::Exception& failure, const std::wstring& firstPath) {
  m_host.SendEvent(Event(code, firstPath, std::shared_ptr<const Common::Exception>(failure.Clone())));
}

// --- deletions

BatchDeleteOperation::BatchDeleteOperation(IBatchHost& host, const BatchSettings& settings)
    : TemplateBatchOperation(host, settings, kDeleteBatchStarted, kDeleteBatchEnded) {}

void BatchDeleteOperation::Run(ChangePriorityList& list) {
  if (m_settings.batchedDeletesEnabled) TemplateBatchOperation::Run(list);
}

bool BatchDeleteOperation::Execute(const std::vector<ChangeData*>& changes) {
  // Folders go without a date; files go in calls of their own per last synchronized modify time. In the
  // order of the taken changes, files before folders, deeper folders first.
  std::vector<DeleteGroup> groups;
  bool anyRemote = false;
  for (ChangeData* change : changes) {
    if (change->side != kRemoteSide) continue;
    anyRemote = true;
    const bool folder = change->copy->IsDirectory();
    const Common::DateTime time = folder ? Common::DateTime() : change->copy->GetOldServiceTime();
    // A file without a known time could only go unchecked: it is left to the single delete.
    if (!folder && time.IsNull()) continue;
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const DeleteGroup& g) { return g.folders == folder && g.modifyTime == time; });
    if (group == groups.end()) group = groups.insert(groups.end(), DeleteGroup{folder, time, {}});
    group->changes.push_back(change);
  }
  if (!anyRemote) return false;
  std::stable_sort(groups.begin(), groups.end(),
                   [](const DeleteGroup& a, const DeleteGroup& b) { return !a.folders && b.folders; });

  bool answered = true;
  for (DeleteGroup& group : groups) {
    if (group.folders) {
      const std::size_t asked = group.changes.size();
      if (!KeepRecordedFolders(group.changes)) return false;
      if (group.changes.size() != asked) answered = false;
    }
    std::stable_sort(group.changes.begin(), group.changes.end(), DeletedBefore);
    for (std::size_t first = 0; first < group.changes.size(); first += kPathsPerCall) {
      const std::size_t end = std::min(group.changes.size(), first + kPathsPerCall);
      // One path gains nothing over the single delete, which checks the path's own date.
      if (end - first < 2) {
        answered = false;
        continue;
      }
      if (!Send({group.changes.begin() + first, group.changes.begin() + end}, group.modifyTime)) return false;
    }
  }
  return answered;
}

bool BatchDeleteOperation::KeepRecordedFolders(std::vector<ChangeData*>& folders) {
  RecordedFolderLook look(*m_settings.calls, m_settings.filespaceId,
                          [this](Common::Operation& call) { m_host.RunCancelable(call); });
  std::vector<ChangeData*> kept;
  try {
    for (ChangeData* folder : folders) {
      if (look.IsThere(RemotePath(folder->copy->GetOldPath()), folder->copy->GetOldEntryId())) kept.push_back(folder);
    }
  } catch (const Common::Exception& failure) {
    const std::wstring first =
        folders.empty() ? std::wstring() : RemoteRelative(RemotePath(folders.front()->copy->GetOldPath()));
    SendFailure(kDeleteBatchFailed, failure, first);
    return false;
  }
  folders = std::move(kept);
  return true;
}

bool BatchDeleteOperation::Send(const std::vector<ChangeData*>& changes, const Common::DateTime& modifyTime) {
  std::map<std::wstring, ChangeData*> waiting;  // remote path -> change
  std::vector<std::wstring> paths;
  for (ChangeData* change : changes) {
    paths.push_back(RemotePath(change->copy->GetOldPath()));
    waiting[paths.back()] = change;
  }
  try {
    const auto call = m_settings.calls->DeleteEntries(m_settings.filespaceId, paths, modifyTime);
    m_host.RunCancelable(*call);
    for (const HVXClient::Records::DelOutcome& outcome : call->GetResult().outcomes) {
      const auto found = waiting.find(outcome.path);
      if (found == waiting.end()) return false;
      // A path the service kept (a folder that is not empty, a file changed since) stays pending for the
      // single delete.
      if (outcome.success) {
        const int code = found->second->copy->IsDirectory() ? kRemoteFolderDeleted : kRemoteFileDeleted;
        found->second->AddEvent(Event(code, RemoteRelative(outcome.path)));
      }
      waiting.erase(found);
    }
  } catch (const Common::Exception& failure) {
    SendFailure(kDeleteBatchFailed, failure, paths.empty() ? std::wstring() : RemoteRelative(paths.front()));
    return false;
  }
  return waiting.empty();
}

// --- folder creations

BatchMkDirOperation::BatchMkDirOperation(IBatchHost& host, const BatchSettings& settings)
    : TemplateBatchOperation(host, settings, kFolderBatchStarted, kFolderBatchEnded) {}

bool BatchMkDirOperation::Execute(const std::vector<ChangeData*>& changes) {
  // Key form of the remote path -> the path and its change.
  std::map<std::wstring, std::pair<std::wstring, ChangeData*>> waiting;
  std::vector<std::wstring> paths;
  bool answered = true;
  const auto send = [&] {
    try {
      const auto call = m_settings.calls->MakeFolders(m_settings.filespaceId, paths);
      m_host.RunCancelable(*call);
      for (const HVXClient::Records::CreatedEntry& entry : call->GetResult().entries) {
        // The service writes a folder's path with a "/" at its end.
        const auto found = waiting.find(ChangePathKey(WithoutTrailingSlash(entry.path)));
        if (found == waiting.end()) return false;
        const auto& [path, change] = found->second;
        change->copy->SetEntryId(entry.entryId);
        change->AddEvent(Event(kRemoteFolderCreated, RemoteRelative(path)));
        waiting.erase(found);
      }
      return true;
    } catch (const Common::Exception& failure) {
      SendFailure(kFolderBatchFailed, failure, RemoteRelative(paths.front()));
      return false;
    }
  };

  for (ChangeData* change : changes) {
    if (m_host.IsCancelled()) return false;
    if (change->side == kRemoteSide) {
      paths.push_back(RemotePath(change->copy->GetPath()));
      waiting[ChangePathKey(paths.back())] = {paths.back(), change};
      if (paths.size() == kPathsPerCall) {
        answered = send() && answered;
        paths.clear();
      }
    } else {
      m_host.ExecuteChange(*change);
    }
  }
  if (!paths.empty() && !m_host.IsCancelled()) answered = send() && answered;
  return answered && waiting.empty() && !m_host.IsCancelled();
}

// --- renames

BatchRenameOperation::BatchRenameOperation(IBatchHost& host, const BatchSettings& settings)
    : TemplateBatchOperation(host, settings, kRenameBatchStarted, kRenameBatchEnded) {}

bool BatchRenameOperation::Execute(const std::vector<ChangeData*>& changes) {
  LocalBatchFileRenamer renamer(m_settings.database);
  std::vector<std::pair<std::wstring, std::wstring>> renames;
  std::map<std::wstring, std::wstring> entryIds;  // by the old remote path
  for (ChangeData* change : changes) {
    if (change->side == kRemoteSide) {
      renames.emplace_back(RemotePath(change->copy->GetOldPath()), RemotePath(change->copy->GetPath()));
      entryIds[renames.back().first] = change->copy->GetEntryId();
    } else {
      renamer.Add(LocalPath(change->copy->GetOldPath()), LocalPath(change->copy->GetPath()), change);
    }
  }
  if (renamer.Count() > 0) renamer.Execute();
  // Names that change hands within the batch (files renamed in a ring, say) are freed before they are
  // taken: the service never replaces, and would refuse the batch for a name this very batch frees.
  const auto pairs = OrderedServiceRenames(std::move(renames));

  bool remoteRenamed = false;
  if (!pairs.empty()) {
    try {
      RenameOnService(*m_settings.calls, m_settings.filespaceId, pairs, entryIds, m_settings.renameBatches,
                      [this](Common::Operation& call) { m_host.RunCancelable(call); });
      remoteRenamed = true;
    } catch (const Common::Exception& failure) {
      // Undone (a taken new path, say): the remote renames run on their own, each checked first.
      SendFailure(kRenameBatchFailed, failure, RemoteRelative(pairs.front().first));
    }
  }

  bool anyDone = false;
  for (ChangeData* change : changes) {
    const std::wstring oldPath = change->copy->GetOldPath();
    const std::wstring path = change->copy->GetPath();
    if (change->side == kRemoteSide && remoteRenamed) {
      change->AddEvent(Event(kRemoteRenamed, RemoteRelative(RemotePath(path)), RemoteRelative(RemotePath(oldPath))));
      anyDone = true;
    } else if (change->side == kLocalSide && renamer.IsRenamed(change)) {
      // Done on the disk whatever became of the remote call.
      change->madeHere = renamer.Moved(change);
      change->AddEvent(Event(kLocalRenamed, LocalRelative(LocalPath(path)), LocalRelative(LocalPath(oldPath))));
      anyDone = true;
    }
  }
  return anyDone;
}

void RunBatchStep(IBatchHost& host, const BatchSettings& settings, ChangePriorityList& list) {
  switch (list.GetKind()) {
    case kFileDeletion:
    case kFolderDeletion: BatchDeleteOperation(host, settings).Run(list); break;
    case kFolderCreation: BatchMkDirOperation(host, settings).Run(list); break;
    case kFileRename: BatchRenameOperation(host, settings).Run(list); break;
    default: break;  // folder renames run one at a time; transfers form small-file sets
  }
}

}  // namespace HVXSync::Impl2
