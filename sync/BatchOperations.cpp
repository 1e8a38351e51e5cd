#include "sync/BatchOperations.h"

#include <algorithm>
#include <map>
#include <optional>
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

// Whether the service named why it refused: an answer about the path, not a failure of the call (the
// network, the login, an answer without an error of the service's).
bool IsRefusalOfThePath(const ServiceFailure& failure) {
  switch (failure.kind) {
    case ServiceFailureKind::kOther:
    case ServiceFailureKind::kTransient:
    case ServiceFailureKind::kUnreachable:
    case ServiceFailureKind::kLoginExpired:
    case ServiceFailureKind::kAnswerWithoutId: return false;
    default: return true;
  }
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
  // Files go in calls of their own per last synchronized modify time, before the folders.
  std::vector<DeleteGroup> files;
  std::vector<ChangeData*> folders;
  for (ChangeData* change : changes) {
    if (change->side != kRemoteSide) continue;
    if (change->copy->IsDirectory()) {
      folders.push_back(change);
      continue;
    }
    const Common::DateTime time = change->copy->GetOldServiceTime();
    // A file without a known time could only go unchecked: it is left to the single delete.
    if (time.IsNull()) continue;
    auto group = std::find_if(files.begin(), files.end(), [&](const DeleteGroup& g) { return g.modifyTime == time; });
    if (group == files.end()) group = files.insert(files.end(), DeleteGroup{time, {}});
    group->changes.push_back(change);
  }
  if (files.empty() && folders.empty()) return false;

  bool answered = true;
  for (DeleteGroup& group : files) {
    std::stable_sort(group.changes.begin(), group.changes.end(), DeletedBefore);
    // One path gains nothing over the single delete, which checks the path's own date.
    if (group.changes.size() < 2) {
      answered = false;
      continue;
    }
    if (!SendGroup(group, answered)) return false;
  }
  return DeleteFolders(folders, answered) && answered;
}

bool BatchDeleteOperation::DeleteFolders(std::vector<ChangeData*> folders, bool& answered) {
  const auto depth = [](const ChangeData* change) {
    const std::wstring& path = change->copy->GetOldPath();
    return std::count(path.begin(), path.end(), L'/');
  };
  std::stable_sort(folders.begin(), folders.end(),
                   [&](const ChangeData* a, const ChangeData* b) { return depth(a) > depth(b); });
  for (auto level = folders.begin(); level != folders.end();) {
    const auto levelEnd =
        std::find_if(level, folders.end(), [&](const ChangeData* c) { return depth(c) != depth(*level); });
    // The look of a level comes once the deeper ones went: their deletion changed the times of the folders
    // that held them.
    RecordedFolderLook look(*m_settings.calls, m_settings.filespaceId,
                            [this](Common::Operation& call) { m_host.RunCancelable(call); });
    std::vector<DeleteGroup> groups;
    try {
      for (auto it = level; it != levelEnd; ++it) {
        const std::optional<Common::DateTime> time =
            look.FolderTime(RemotePath((*it)->copy->GetOldPath()), (*it)->copy->GetOldEntryId());
        // Not where the records put it: the single delete finds it gone.
        if (!time) {
          answered = false;
          continue;
        }
        auto group =
            std::find_if(groups.begin(), groups.end(), [&](const DeleteGroup& g) { return g.modifyTime == *time; });
        if (group == groups.end()) group = groups.insert(groups.end(), DeleteGroup{*time, {}});
        group->changes.push_back(*it);
      }
    } catch (const Common::Exception& failure) {
      SendFailure(kDeleteBatchFailed, failure, RemoteRelative(RemotePath((*level)->copy->GetOldPath())));
      return false;
    }
    for (const DeleteGroup& group : groups) {
      if (m_host.IsCancelled() || !SendGroup(group, answered)) return false;
    }
    level = levelEnd;
  }
  return true;
}

bool BatchDeleteOperation::SendGroup(const DeleteGroup& group, bool& answered) {
  for (std::size_t first = 0; first < group.changes.size(); first += kPathsPerCall) {
    const std::size_t end = std::min(group.changes.size(), first + kPathsPerCall);
    if (!Send({group.changes.begin() + first, group.changes.begin() + end}, group.modifyTime)) {
      answered = false;
      return false;
    }
  }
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
    // The service answers a call of one path with that path's refusal, which leaves the path pending as a
    // refused path of a longer call does.
    if (paths.size() == 1 && IsRefusalOfThePath(ServiceFailure::Of(failure))) return true;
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
