#include "sync/MirrorChangeProcessor.h"

#include <optional>
#include <string>

#include "common/Exception.h"
#include "common/Text.h"
#include "common/VisibleText.h"
#include "platform/SystemError.h"
#include "sync/ExecutedChange.h"
#include "sync/MirrorProcessorEvents.h"
#include "sync/SyncedContents.h"

namespace HVXSync::Impl2 {

// The executor's results: a change done is recorded in both lists, a failed one is taken back for its next
// try, or left alone when it could never be carried out as its item is now.

using namespace ProcessorEvents;

namespace {

// Result codes of the executor whose event carries a path only when there was something to do.
bool IsQuietWithoutPath(int code) {
  switch (code) {
    case 3:
    case 5:
    case 6:
    case 8:
    case 10:
    case 11:
    case 47: return true;
    default: return false;
  }
}

// A local deletion the service refused because the file is locked there.
constexpr int kRemoteDeletionFailed = 65;
// A file downloaded into the local folder.
constexpr int kDownloaded = 3;
// Renames of a local and of a remote item.
constexpr int kLocalRenamed = 7;
constexpr int kRemoteRenamed = 12;
// Deletions of a local folder and of a local file.
constexpr int kLocalFolderDeleted = 5;
constexpr int kLocalFileDeleted = 6;
// Deletions of a remote folder and of a remote file.
constexpr int kRemoteFolderDeleted = 10;
constexpr int kRemoteFileDeleted = 11;
// A file sent up, and a file found to hold the contents synchronized (nothing sent).
constexpr int kUploaded = 8;
constexpr int kContentsSame = 47;

// What a change found here did with the local file's contents, by its result event.
LocalContents ContentsOf(const CHVXReqLogEvent::Event& event) {
  if (event.m_code == kContentsSame) return LocalContents::kSame;
  if (event.m_code == kUploaded && !event.GetPath().empty()) return LocalContents::kSent;
  return LocalContents::kNotRead;
}

}  // namespace

void ChangeProcessor::BeginResults() {
  const auto database = m_database->Get();
  if (!database) return;
  try {
    const auto lock = database->Lock();
    if (!database->IsInTransaction()) database->BeginTransaction();
  } catch (const std::exception&) {
    Trace(L"failed to begin transaction");
  }
}

void ChangeProcessor::EndResults() {
  const auto database = m_database->Get();
  if (!database) return;
  try {
    const auto lock = database->Lock();
    if (database->IsInTransaction()) database->CommitTransaction();
  } catch (const std::exception&) {
    Trace(L"failed to commit transaction");
  }
}

void ChangeProcessor::CommitChange(IChangeExecutor::IChange* change, const Event& event,
                                   const LocalFileInfo* madeHere) {
  const int code = event.m_code;
  std::optional<Event> failure;
  {
    // Never waits: the processor's thread may hold the gate while it waits for the executor's queue
    // lock, which the executor holds while it reports.
    const GateUse gate(m_gate, m_gate.EnterUnlessClosed());
    if (!gate.Entered() || !IsValid()) return;
    try {
      if (auto* local = dynamic_cast<ListLinkEntry<LocalFileInfo>*>(change)) {
        // A deletion on the service reported for an item still here is the first step of its transfer to
        // a new path; the transfer's own result follows.
        if ((code == kRemoteFileDeleted || code == kRemoteFolderDeleted) && local->Current().IsValid()) {
          CommitOldPathDeleted(*local, *m_localList, *m_remoteList);
        } else {
          CommitExecutedChange(*local, *m_localList, *m_remoteList, ContentsOf(event));
        }
      } else if (auto* remote = dynamic_cast<ListLinkEntry<RemoteFileInfo>*>(change)) {
        // Likewise a local deletion for an item still on the service, when no download made its file: the
        // download's own result follows (a failure, or a file found in place already); or the old file was
        // kept for an edit made here, and both stay as items of their own.
        if ((code == kLocalFileDeleted || code == kLocalFolderDeleted) && remote->Current().IsValid() &&
            madeHere == nullptr) {
          CommitOldPathDeleted(*remote, *m_localList, *m_remoteList);
        } else {
          CommitExecutedChange(*remote, *m_localList, *m_remoteList, madeHere);
        }
      }
      if ((code == kLocalRenamed || code == kRemoteRenamed) && change->IsDirectory()) {
        m_localList->RenameChildren(change->GetPath(), change->GetOldPath());
        m_remoteList->RenameChildren(change->GetPath(), change->GetOldPath());
      }
      // The other names of files follow our own move here at once, as the records do: the watcher tells of
      // it later, and a download over a file's name at its new place meanwhile must find them.
      if (code == kLocalRenamed) {
        m_leftOutWarnings.FollowMove(FullLocalPath(LocalPath(), change->GetOldPath()),
                                     FullLocalPath(LocalPath(), change->GetPath()));
      }
    } catch (const std::exception& e) {
      // Named by the item's path, as the executor's events name it: relative, without the leading "/".
      std::wstring path = change->GetPath().empty() ? change->GetOldPath() : change->GetPath();
      if (!path.empty() && path.front() == Common::kLocalSeparator) path.erase(0, 1);
      failure = Event(kRecordingFailed, Event::Error, path, std::wstring(),
                      Common::FromUtf8(e.what()) + L", source file '.\\impl2\\change_processor' (line 794)");
    }
  }
  if (failure) m_log.Receive(*failure);
}

namespace {

// Why an item of the service cannot be stored in the local folder as it is, whatever is tried: its name is
// too long for the file system, or it has no date of its last change. Empty for any other failure.
std::wstring UnstorableHere(const Common::Exception& failure) {
  for (const Common::Exception* cause = &failure; cause != nullptr; cause = cause->GetNested()) {
    const auto* system = dynamic_cast<const Common::ExSystemError*>(cause);
    if (system == nullptr) continue;
    if (system->GetError() == Platform::kErrorFilenameExcedRange) {
      return L"its name is too long for the file system of the folder";
    }
    const auto* file = dynamic_cast<const Common::ExFile*>(cause);
    if (file != nullptr && file->GetOperation() == Common::ExFile::SetTime &&
        file->GetError() == Platform::kErrorInvalidParameter) {
      return L"the service gives no date of its last change";
    }
  }
  return std::wstring();
}

}  // namespace

void ChangeProcessor::OnChangeDone(IChangeExecutor::IChange* change, const CHVXReqLogEvent::Event& event,
                                   const LocalFileInfo* madeHere) {
  bool log = !IsQuietWithoutPath(event.m_code) || !event.GetPath().empty();
  std::optional<Event> leftAlone;
  if (event.m_level != Event::Error) {
    CommitChange(change, event, madeHere);
    // A download replaced the file at its path: another name (a hard link) of the file that stood there
    // holds a file of its own now. Read once the records hold the new file, so that the old file, read at
    // its other name, is a new item rather than the synchronized one moved there.
    if (event.m_code == kDownloaded && !event.GetPath().empty() &&
        m_leftOutWarnings.FreeOtherNames(FullLocalPath(LocalPath(), change->GetPath()))) {
      m_freedNamesWaiting = true;
      Wake();
    }
  } else {
    const GateUse gate(m_gate, m_gate.EnterUnlessClosed());
    if (gate.Entered() && IsValid()) {
      // A failure for want of the service is tried again soon after the service answers again.
      const auto& cause = event.GetException();
      const bool unreachable = cause && (ServiceFailure::Of(*cause).Is(ServiceFailureKind::kTransient) ||
                                         ServiceFailure::Of(*cause).Is(ServiceFailureKind::kUnreachable));
      if (auto* local = dynamic_cast<ListLinkEntry<LocalFileInfo>*>(change)) {
        m_localList->TakeBack(*local, local->GetChangeTime(), unreachable);
        // The service keeps a file that is locked there; the local file is gone all the same, so the
        // deletion is recorded as done rather than tried again and again.
        const auto& failure = event.GetException();
        if (local->GetChangeFlags() == kChangeDeleted && event.m_code == kRemoteDeletionFailed && failure &&
            ServiceFailure::Of(*failure).Is(ServiceFailureKind::kLocked)) {
          try {
            CommitExecutedChange(*local, *m_localList, *m_remoteList);
          } catch (const std::exception&) {
            // Taken back: tried again at the next pass.
          }
        }
      } else if (auto* remote = dynamic_cast<ListLinkEntry<RemoteFileInfo>*>(change)) {
        const std::wstring why = cause ? UnstorableHere(*cause) : std::wstring();
        if (why.empty()) {
          m_remoteList->TakeBack(*remote, remote->GetChangeTime(), unreachable);
        } else {
          // Tried again it would fail again: told once, as a warning, and left alone until it changes.
          log = false;
          if (m_remoteList->LeaveAlone(*remote)) {
            const std::wstring path = FullLocalPath(LocalPath(), remote->GetPath());
            leftAlone = Event(kTraceEvent, Event::Warning, path, std::wstring(),
                              L"\"" + Common::VisibleText(path) + L"\" cannot be stored here: " + why +
                                  L". The service's item is left as it is until it changes there.");
          }
        }
      }
    }
  }
  if (leftAlone) m_log.Receive(*leftAlone);
  if (log) m_log.Receive(event);
}

bool ChangeProcessor::FindSynchronizedLocalFile(const std::wstring& path, const std::wstring& entryId,
                                                LocalFileInfo& synchronized,
                                                std::optional<Common::ContentDigest::Value>& digest) {
  // Never waits for the gate: the executor asks under its queue lock (as CommitChange).
  const GateUse gate(m_gate, m_gate.EnterUnlessClosed());
  if (!gate.Entered() || !IsValid() || !IsLocalActive()) return false;
  const std::optional<LocalFileInfo> found = m_localList->SynchronizedAt(path, entryId);
  if (!found || found->isDirectory) return false;
  synchronized = *found;
  digest.reset();
  const auto database = m_database->Get();
  if (!database) return true;
  try {
    const std::optional<SyncedContents::Row> row = SyncedContents(*database).Find(synchronized);
    if (row && row->changeTime == synchronized.changeTime) digest = row->digest;
  } catch (const std::exception&) {
    // Not known what was synchronized: the file is judged without it.
  }
  return true;
}

std::optional<Common::ContentDigest::Value> ChangeProcessor::FindSynchronizedDigest(const LocalFileInfo& record) {
  const GateUse gate(m_gate, m_gate.EnterUnlessClosed());
  if (!gate.Entered() || !IsValid()) return std::nullopt;
  const auto database = m_database->Get();
  if (!database || record.changeTime == 0) return std::nullopt;
  try {
    const std::optional<SyncedContents::Row> row = SyncedContents(*database).Find(record);
    if (row && row->changeTime == record.changeTime) return row->digest;
  } catch (const std::exception&) {
    // Not known: the file goes up.
  }
  return std::nullopt;
}

void ChangeProcessor::OnContentsRead(const LocalFileInfo& record, const Common::ContentDigest::Value& digest) {
  const GateUse gate(m_gate, m_gate.EnterUnlessClosed());
  if (!gate.Entered() || !IsValid()) return;
  const auto database = m_database->Get();
  if (!database) return;
  try {
    SyncedContents(*database).Seal(record, digest);
  } catch (const std::exception&) {
    // Without the digest, the next look at the file reads it as not known to be the same.
  }
}

}  // namespace HVXSync::Impl2
