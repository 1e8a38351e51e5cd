#include "sync/simplesync/Downloads.h"

#include "common/File.h"
#include "common/FileUtils.h"
#include "common/Observer.h"
#include "common/PathCompare.h"
#include "common/TransferInfo.h"
#include "platform/FileAttributes.h"
#include "platform/FileSystem.h"
#include "platform/SystemError.h"
#include "sync/simplesync/ActionSupport.h"
#include "sync/simplesync/Listings.h"
#include "sync/simplesync/SimpleSync.h"

namespace SimpleSync {
namespace {

using HVXSync::ServiceFailure;
using HVXSync::ServiceFailureKind;

// What the transfer status shows of a download.
constexpr int kTransferDownload = 0;

std::wstring NameOf(const FileKey& key) { return Common::FileUtils::GetFileName(key.path, L'/'); }

std::shared_ptr<const Common::Exception> Shared(const Common::Exception& failure) {
  return std::shared_ptr<const Common::Exception>(failure.Clone());
}

// The warning for a newer remote version left alone because the cached file holds edits of its own.
CHVXReqLogEvent::Event KeptEditsEvent(const std::wstring& localPath) {
  return CHVXReqLogEvent::Event(
      1, CHVXReqLogEvent::Event::Warning, localPath, std::wstring(),
      L"The service holds a newer version of \"" + localPath +
          L"\", but the cached file has changes that were not uploaded: the cached file was kept.");
}

}  // namespace

// --- The check.

ActionCheck::ActionCheck(SimpleSync& engine, IActionSupport& owner, std::shared_ptr<FileState> state, bool checkOnly)
    : Action(engine, engine.GetQueue()), m_owner(owner), m_state(std::move(state)), m_checkOnly(checkOnly) {}

ActionCheck::~ActionCheck() = default;

void ActionCheck::Start() {
  const FileKey& key = m_state->key;
  try {
    m_call = m_owner.GetService().List(key.filespaceId, key.path);
    m_state->check = shared_from_this();
    m_call->Begin(Common::MakeCompletionToCallQueue(&m_engine.GetQueue(), shared_from_this(), &ActionCheck::OnDirDone));
  } catch (const Common::Exception& e) {
    // The call never ends: nothing else will release the waiters.
    m_call.reset();
    if (m_state->check.get() == this) m_state->check.reset();
    Fail(ExSimpleSync(ExSimpleSync::kCheckFailed, key.filespaceId, key.path, Shared(e)));
  }
}

void ActionCheck::Abort() {
  m_aborted = true;
  if (m_call) m_call->Abort();
}

void ActionCheck::OnDirDone(const Common::Exception* failure) {
  // The call has ended; it goes with this step.
  const std::unique_ptr<HVXSync::ServiceCall<CacheService::DirEntryList>> call = std::move(m_call);
  if (m_aborted) return;
  if (m_state->check.get() == this) m_state->check.reset();
  const FileKey& key = m_state->key;
  if (failure != nullptr) {
    // A file the service does not have: the cached copy is all there is. A placeholder (or no file) is no
    // copy, and would be handed out as the file's content: the file is not found.
    if (ServiceFailure::Of(*failure).Is(ServiceFailureKind::kFileMissing)) {
      if (!HoldsCachedContent(m_engine.LocalPathOf(key))) {
        return Fail(ExSimpleSync(ExSimpleSync::kNotFound, key.filespaceId, key.path));
      }
      return Complete();
    }
    return Fail(ExSimpleSync(ExSimpleSync::kCheckFailed, key.filespaceId, key.path, Shared(*failure)));
  }
  Decide(call->GetResult());
}

void ActionCheck::Decide(const HVXClient::Records::DirEntryList& listing) {
  const FileKey& key = m_state->key;
  if (!m_state->download) {
    try {
      Common::File file(m_engine.LocalPathOf(key), Common::File::ReadAttributesAccess | Common::File::ShareRead |
                                                       Common::File::ShareWrite | Common::File::ShareDelete);
      m_state->localTime = file.GetModificationTime();
    } catch (const Common::Exception&) {
      m_state->localTime = Common::DateTime();
    }
  }
  const bool found = listing.entries.size() == 1 && Common::PathEqual()(listing.entries[0].entryName, NameOf(key)) &&
                     listing.entries[0].type != HVXClient::Records::DirEntry::kFolder;
  if (!found) return Fail(ExSimpleSync(ExSimpleSync::kNotFound, key.filespaceId, key.path));
  const HVXClient::Records::DirEntry& entry = listing.entries[0];
  if (!(m_state->localTime < entry.modifyTime)) return Complete();

  if (m_state->pending || m_state->upload) {
    // Edits of the cached file that the service has not got yet win over the newer remote version.
    m_engine.NotifyEvent(KeptEditsEvent(m_engine.LocalPathOf(key)));
    return Complete();
  }
  m_engine.CompleteIsCurrentWaiters(*m_state, false);
  if (m_checkOnly) return Complete();
  if (m_state->download) {
    m_state->download->Abort();
    m_state->download.reset();
  }
  m_state->localTime = entry.modifyTime;
  std::make_shared<ActionDownload>(m_engine, m_owner, m_state, entry.size)->Start();
}

void ActionCheck::Complete() {
  if (!m_state->download) m_engine.CompleteAllWaitersAndForget(m_state);
}

void ActionCheck::Fail(const Common::Exception& failure) {
  if (m_state->download) return;
  m_engine.NotifyEvent(CHVXReqLogEvent::Event(SimpleSync::kEventCheckFailed, Shared(failure)));
  m_engine.FailAllWaitersAndForget(m_state, failure);
}

// --- The download.

ActionDownload::ActionDownload(SimpleSync& engine, IActionSupport& owner, std::shared_ptr<FileState> state,
                               std::int64_t size)
    : Action(engine, engine.GetQueue()), m_owner(owner), m_state(std::move(state)), m_size(size) {}

ActionDownload::~ActionDownload() {
  m_file.reset();
  if (!m_temporaryPath.empty()) Common::FileUtils::TryDeleteFile(m_temporaryPath);
}

void ActionDownload::Start() {
  const FileKey& key = m_state->key;
  m_owner.CancelEntryRetry(key);
  try {
    while (!m_file) {
      const std::wstring path = m_engine.NewTemporaryFolderPath(NameOf(key));
      Common::FileUtils::CreateDirectory(m_engine.GetTemporaryFolder());
      try {
        // The owner's alone until it takes its name (PutIntoPlace), as everything the cache makes.
        m_file = std::make_unique<Common::File>(path, Common::File::WriteAccess | Common::File::CreateNew |
                                                          Common::File::ShareRead | Common::File::OverlappedIo |
                                                          Common::File::OwnerOnly);
        m_temporaryPath = path;
      } catch (const Common::ExSystemError& e) {
        if (!e.IsAlreadyExists()) throw;
      }
    }
  } catch (const Common::ExSystemError& e) {
    return Fail(ExSimpleSync(ExSimpleSync::kTemporaryFile, key.filespaceId, key.path, Shared(e)));
  }
  try {
    m_call = m_owner.GetService().GetFile(key.filespaceId, key.path, m_file->CreateAsyncWrite());
    m_state->download = shared_from_this();
    BeginObserved(m_engine, *m_call,
                  Common::MakeObservedCompletionToCallQueue(&m_engine.GetQueue(), shared_from_this(),
                                                            &ActionDownload::OnGetFileDone),
                  HVXClient::TransferInfo(kTransferDownload, key.path, m_size));
  } catch (const Common::Exception& e) {
    // The call never ends: nothing else will release the waiters.
    m_call.reset();
    Detach();
    const bool system = dynamic_cast<const Common::ExSystemError*>(&e) != nullptr;
    Fail(ExSimpleSync(system ? ExSimpleSync::kTemporaryFile : ExSimpleSync::kDownload, key.filespaceId, key.path,
                      Shared(e)));
  }
}

void ActionDownload::Abort() {
  m_aborted = true;
  if (m_call) m_call->Abort();
  m_retry = TimerTable::Timer();
}

void ActionDownload::OnGetFileDone(const Common::Exception* failure) {
  m_call.reset();
  if (m_aborted) return;
  try {
    m_file->SetModificationTime(m_state->localTime);
  } catch (const Common::Exception&) {
  }
  m_file.reset();
  if (failure == nullptr) return Finish();
  Detach();
  const FileKey& key = m_state->key;
  Fail(ExSimpleSync(ExSimpleSync::kDownload, key.filespaceId, key.path, Shared(*failure)));
}

void ActionDownload::Finish() {
  if (m_aborted) return;
  if (m_state->pending || m_state->upload) {
    // Local edits came up while the file was on its way: they stay, the download is dropped.
    m_engine.NotifyEvent(KeptEditsEvent(m_engine.LocalPathOf(m_state->key)));
    Detach();
    if (!m_state->check) m_engine.CompleteAllWaitersAndForget(m_state);
    return;
  }
  try {
    PutIntoPlace();
  } catch (const Common::ExSystemError& e) {
    const bool retrying = e.IsAccessDenied();
    if (retrying) {
      // The old copy is in use: try again later, and stay the state's download meanwhile.
      const std::weak_ptr<ActionDownload> self = weak_from_this();
      m_retry = m_engine.AddTimer(
          [self] {
            if (const auto download = self.lock()) download->Finish();
          },
          m_engine.GetSettings().replaceRetryDelay);
    } else {
      Detach();
    }
    if (m_failureSeen || !retrying) {
      const FileKey& key = m_state->key;
      Fail(ExSimpleSync(ExSimpleSync::kPlacing, key.filespaceId, key.path, Shared(e)));
    }
    m_failureSeen = true;
    return;
  }
  Detach();
  if (!m_state->check) m_engine.CompleteAllWaitersAndForget(m_state);
}

void ActionDownload::PutIntoPlace() {
  const FileKey& key = m_state->key;
  const std::wstring finalPath = m_engine.LocalPathOf(key);
  const std::wstring parentPath = Common::FileUtils::GetParentPath(key.path, L'/');
  const std::wstring parent = m_engine.LocalPathOf(FileKey(key.filespaceId, parentPath));
  // A folder that vanished meanwhile starts the steps again; a few rounds are enough for any honest race.
  for (int round = 0;; ++round) {
    try {
      // Read before the copy there goes aside for the new one.
      const std::optional<DWORD> kept = CopyPermissions(finalPath);
      m_engine.EnsureLocalEntry(finalPath, false, false);
      Common::FileUtils::CreateDirectory(parent);
      std::wstring inPlace;
      for (;;) {
        const FileKey inPlaceKey(key.filespaceId, parentPath + L"/" + m_engine.NewCacheTemporaryName());
        inPlace = m_engine.LocalPathOf(inPlaceKey);
        try {
          Common::FileUtils::MoveFile(m_temporaryPath, inPlace, false, false);
          m_owner.NoteOwnWrite(RelativeLocalPath(inPlaceKey));
          break;
        } catch (const Common::ExSystemError& e) {
          if (!e.IsAlreadyExists()) throw;
        }
      }
      if (kept) GivePermissions(inPlace, *kept);
      NotePlacedCopy(inPlace);
      try {
        Common::FileUtils::MoveFile(inPlace, finalPath, true, false);
      } catch (const std::exception&) {
        try {
          Common::FileUtils::MoveFile(inPlace, m_temporaryPath, false, false);
        } catch (const std::exception&) {
        }
        throw;
      }
      m_temporaryPath.clear();
      m_engine.NotifyEvent(CHVXReqLogEvent::Event(SimpleSync::kEventDownloaded, finalPath));
      return;
    } catch (const Common::ExSystemError& e) {
      if (e.GetError() != Platform::kErrorPathNotFound || round >= 8) throw;
    }
  }
}

std::optional<DWORD> ActionDownload::CopyPermissions(const std::wstring& finalPath) {
  Platform::FileSystem& files = Platform::CurrentFileSystem();
  DWORD attributes = 0;
  DWORD permissions = 0;
  if (files.GetFileAttributes(finalPath, attributes) != Platform::kErrorSuccess ||
      (attributes & (Platform::kFileAttributeDirectory | Platform::kFileAttributeReparsePoint |
                     Platform::kFileAttributeDevice)) != 0 ||
      files.GetPermissions(finalPath, permissions) != Platform::kErrorSuccess) {
    return std::nullopt;
  }
  return permissions;
}

void ActionDownload::GivePermissions(const std::wstring& inPlace, DWORD permissions) {
  try {
    // Opened without data access: an open for writing would make a file in the cache the owner's alone again.
    Common::File(inPlace, Common::File::ReadAttributesAccess).SetPermissions(permissions);
  } catch (const Common::ExFile&) {
    // A file system without modes: the copy stays the owner's alone, as it was made.
  }
}

void ActionDownload::NotePlacedCopy(const std::wstring& inPlace) {
  try {
    Common::File placed(inPlace, Common::File::ReadAttributesAccess | Common::File::ShareRead |
                                     Common::File::ShareWrite | Common::File::ShareDelete);
    m_owner.NotePlacedCopy(RelativeLocalPath(m_state->key), placed.GetModificationTime(), placed.GetSize());
  } catch (const std::exception&) {
    // Not known as placed: its next change record uploads it, as any edit.
  }
}

void ActionDownload::Detach() {
  if (m_state->download.get() == this) m_state->download.reset();
}

void ActionDownload::Fail(const Common::Exception& failure) {
  if (m_state->check) return;
  m_engine.NotifyEvent(CHVXReqLogEvent::Event(SimpleSync::kEventDownloadFailed, Shared(failure)));
  m_engine.FailAllWaitersAndForget(m_state, failure);
}

}  // namespace SimpleSync
