#include "sync/ChangeOperations.h"

#include <cerrno>
#include <cstdint>
#include <map>

#include "common/File.h"
#include "common/FileUtils.h"
#include "platform/FileSystem.h"
#include "platform/SystemError.h"
#include "sync/FileInfo.h"
#include "sync/ListLinkEntry.h"
#include "sync/LocalContents.h"
#include "sync/LocalFileOperations.h"
#include "sync/RemoteFolderDeletion.h"
#include "sync/ServiceNames.h"
#include "sync/ServiceRenameRecovery.h"

namespace HVXSync::Impl2 {
namespace {

using Event = CHVXReqLogEvent::Event;

std::wstring ParentOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L'/');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// One entry's rename on the service in several steps (through a temporary name), run on the executor's
// worker. Until it is through, recovery included, a listing of the service may show the entry under the
// temporary name, which is our own step, not a rename made there: the steps are marked as a batch is.
class ServiceRenameInSteps final : public Common::QuickOperation {
 public:
  ServiceRenameInSteps(IOperationHost& host, ServiceRenameRecovery::Pairs pairs, std::wstring entryId)
      : m_host(host), m_pairs(std::move(pairs)), m_entryIds{{m_pairs.front().first, std::move(entryId)}} {}

  std::wstring GetDescription() const override {
    return L"from='" + m_pairs.front().first + L"', to='" + m_pairs.back().second + L"'";
  }

 protected:
  void Run() override {
    RenameOnService(m_host.GetClient(), m_host.GetFilespaceId(), m_pairs, m_entryIds, m_host.GetRenameBatches(),
                    [this](Common::Operation& call) { m_host.RunStoppable(call); });
  }

 private:
  IOperationHost& m_host;
  const ServiceRenameRecovery::Pairs m_pairs;
  const std::map<std::wstring, std::wstring> m_entryIds;  // the entry's id by its old path
};

// The local record of a change found on the local disk (an entry of the local list); null for any other.
const LocalFileInfo* LocalRecordOf(const IChangeExecutor::IChange& change) {
  const auto* local = dynamic_cast<const ListLinkEntry<LocalFileInfo>*>(&change);
  return local == nullptr ? nullptr : &local->Current();
}

}  // namespace

DownloadCheck DownloadCheck::Take(const std::wstring& localPath, const IChangeExecutor::IChange& change) {
  DownloadCheck check;
  // Missing or unreadable: downloaded.
  check.atCheck = LocalItemLook::Take(localPath);
  check.syncedSize = change.GetOldSize();
  check.syncedTime = change.GetOldModifyTime();
  check.targetSize = change.GetSize();
  check.targetTime = change.GetModifyTime();
  return check;
}

DownloadCheck DownloadCheck::Take(const std::wstring& localPath, const IChangeExecutor::IChange& change,
                                  IOperationHost& host) {
  DownloadCheck check = Take(localPath, change);
  LocalFileInfo synchronized;
  std::optional<Common::ContentDigest::Value> digest;
  if (host.FindSynchronizedLocalFile(change.GetPath(), change.GetEntryId(), synchronized, digest)) {
    check.synchronized = std::move(synchronized);
    check.synchronizedDigest = digest;
  }
  return check;
}

DownloadCheck::Verdict DownloadCheck::Judge(const LocalItemLook& now,
                                            const std::optional<Common::ContentDigest::Value>& downloaded,
                                            std::chrono::milliseconds quiet) const {
  if (!now.IsPlainFile()) return Verdict::kKeepAside;
  const LocalFileInfo& file = now.Record();
  if (synchronized) {
    if (now.Shows(*synchronized)) return Verdict::kReplace;
  } else if (!syncedTime.IsNull() && file.size == syncedSize && file.mtime == syncedTime) {
    // The records of this side tell nothing: a file of the service's last synchronized size and time is
    // taken for the one synchronized.
    return Verdict::kReplace;
  }
  // Not the file synchronized as it was: a program that changed it lately may be writing it still.
  if (LeavesAlone(now, quiet)) return Verdict::kWait;
  // A file that may hold the contents synchronized (put back, or only touched) or the downloaded ones is
  // replaced when it does: nothing of it is lost.
  const bool maySynchronized = synchronized && synchronizedDigest && file.size == synchronized->size;
  const bool mayDownloaded = downloaded && file.size == targetSize;
  if (!maySynchronized && !mayDownloaded) return Verdict::kKeepAside;
  std::optional<ContentsDigest> contents;
  try {
    contents = DigestContents(file.path);
  } catch (const ExChangedWhileRead&) {
    return Verdict::kWait;
  }
  if (!contents) return Verdict::kKeepAside;
  if (!contents->read.IsSameUnchanged(now)) return Verdict::kWait;
  if (maySynchronized && contents->digest == *synchronizedDigest) return Verdict::kReplace;
  if (mayDownloaded && contents->digest == *downloaded) return Verdict::kReplace;
  return Verdict::kKeepAside;
}

bool DownloadCheck::LeavesAlone(const LocalItemLook& now, std::chrono::milliseconds quiet) const {
  if (!now.IsPlainFile() || !now.ChangedWithin(quiet)) return false;
  return !synchronized || !now.Shows(*synchronized);
}

bool IsAsObserved(const LocalItemLook& opened, const IChangeExecutor::IChange& change) {
  const LocalFileInfo& file = opened.Record();
  if (file.size != change.GetSize() || file.mtime != change.GetModifyTime()) return false;
  const LocalFileInfo* observed = LocalRecordOf(change);
  return observed == nullptr || ChangeTimesAgree(file.changeTime, observed->changeTime);
}

// --- the wrapper

void ChangeExecOperation::SetOperation(std::shared_ptr<Common::Operation> inner, Event success, Event error) {
  operation = std::move(inner);
  {
    const std::lock_guard lock(m_progressLock);
    m_progressOperation = operation;
  }
  successEvent = std::move(success);
  errorEvent = std::move(error);
  if (const auto transfer = GetTransferItem()) successEvent.SetSize(transfer->totalBytes);
}

void ChangeExecOperation::OnComplete(Common::Operation*, int, std::unique_ptr<Common::Observer::Report> report) {
  std::shared_ptr<const Common::Exception> failure;
  const auto delay = m_host.CompletionDelay();
  {
    const std::lock_guard lock(m_lock);
    m_completed = true;
    m_readyAt = std::chrono::steady_clock::now() + delay;
    m_host.Park(std::move(m_runningReference));
    try {
      operation->End();
    } catch (const Common::Exception& e) {
      m_failure = std::shared_ptr<const Common::Exception>(e.Clone());
    } catch (const std::exception& e) {
      m_failure = std::shared_ptr<const Common::Exception>(Common::CloneException(e));
    }
    failure = m_failure;
    // Under the lock: the executor, which finishes this operation under the same lock, is still there.
    m_host.OnCompleted();
  }
  if (report == nullptr) return;
  if (failure) {
    report->Failure(*failure);
  } else {
    report->Success();
  }
}

Common::Progress ChangeExecOperation::GetInnerProgress() const {
  std::shared_ptr<Common::Operation> inner;
  {
    const std::lock_guard lock(m_progressLock);
    inner = m_progressOperation;
  }
  return inner ? inner->GetProgress() : Common::Progress();
}

void ChangeExecOperation::MarkCompleted(std::shared_ptr<const Common::Exception> failure) {
  const std::lock_guard lock(m_lock);
  m_completed = true;
  m_readyAt = std::chrono::steady_clock::now();
  m_failure = std::move(failure);
}

bool ChangeExecOperation::IsReady(bool ignoreDelay) const {
  const std::lock_guard lock(m_lock);
  return m_completed && (ignoreDelay || m_readyAt <= std::chrono::steady_clock::now());
}

void ChangeExecOperation::Finish() {
  const std::lock_guard lock(m_lock);
  if (!m_completed) return;
  OnExecuted(m_failure);
  operation.reset();
  m_failure.reset();
  m_completed = false;
  const std::lock_guard progressLock(m_progressLock);
  m_progressOperation.reset();
}

void ChangeExecOperation::AbortOperation() {
  std::shared_ptr<Common::Operation> inner;
  {
    // An abort may complete the operation at once, which takes the lock.
    const std::lock_guard lock(m_lock);
    inner = operation;
  }
  if (inner) inner->Abort();
}

// --- the operation of one change

void ReleasableFileWriter::Write(const void* buffer, std::size_t n) { Target().Write(buffer, n); }
void ReleasableFileWriter::Finish() { Target().Finish(); }
std::int64_t ReleasableFileWriter::GetPosition() { return Target().GetPosition(); }

void ReleasableFileWriter::Release() {
  const std::lock_guard lock(m_mutex);
  m_file.reset();
}

Common::File& ReleasableFileWriter::Target() {
  const std::lock_guard lock(m_mutex);
  if (!m_file) throw Common::ExAbort();
  return *m_file;
}

std::shared_ptr<Common::IWrite> ChangeOperation::GetWriter() {
  if (!m_writer) m_writer = std::make_shared<ReleasableFileWriter>(m_file);
  return m_writer;
}

void ChangeOperation::CloseFile() {
  if (m_writer) m_writer->Release();
  m_writer.reset();
  m_file.reset();
}

void ChangeOperation::OpenFile(const std::wstring& path, unsigned flags, int direction, std::int64_t size,
                               const std::wstring& description) {
  if ((flags & Common::File::WriteAccess) != 0) {
    Common::FileUtils::CreateDirectoryBelow(m_host.LocalPath(std::wstring()), ParentOf(path));
  }
  m_file = std::make_shared<Common::File>(path, flags);
  m_filePath = path;
  AddTransferItem({direction, path, description, size});
}

void ChangeOperation::OnExecuted(const std::shared_ptr<const Common::Exception>& failure) {
  m_host.OnFinished(*this, failure.get());
}

// --- the factory

ChangeContext::ChangeContext(IOperationHost& host_, ChangeData& change_)
    : host(host_),
      change(change_),
      side(change_.side),
      flags(change_.flags),
      localPath(host_.LocalPath(change_.copy->GetPath())),
      localOldPath(host_.LocalPath(change_.copy->GetOldPath())),
      remotePath(host_.RemotePath(change_.copy->GetPath())),
      remoteOldPath(host_.RemotePath(change_.copy->GetOldPath())) {}

std::shared_ptr<ChangeOperation> ChangeContext::Make(int state) {
  change.state = state;
  return std::make_shared<ChangeOperation>(host, change);
}

std::shared_ptr<ChangeExecOperation> ChangeContext::NoSlot() {
  // Another mirror took the last slot since it was seen free: the change waits for a later pass.
  change.state = ChangeData::kPending;
  return nullptr;
}

std::optional<std::wstring> ChangeContext::WorkPathOr(int failure, const std::wstring& relative) {
  try {
    return host.NewTemporaryPath();
  } catch (const Common::Exception& e) {
    change.AddEvent(Event(failure, relative, std::shared_ptr<const Common::Exception>(e.Clone())));
    return std::nullopt;
  }
}

std::shared_ptr<ChangeExecOperation> ChangeContext::Delete() {
  const bool folder = change.copy->IsDirectory();
  if (side == kRemoteSide) {
    auto op = Make(ChangeData::kRunning);
    const std::wstring relative = host.RemoteRelative(remoteOldPath);
    // A folder's time on the service is its own (a folder made here took the service's time, not the local
    // one recorded, and it moves on as children come and go), so a folder goes with the time a look at the
    // service finds for it, only while the service still shows it where the records put it
    // (RemoteFolderDeletion).
    std::shared_ptr<Common::Operation> deletion;
    if (folder) {
      deletion = std::make_shared<RemoteFolderDeletion>(
          host.GetClient(), host.GetFilespaceId(), remoteOldPath, change.copy->GetOldEntryId(),
          [&host = host](Common::Operation& call) { host.RunStoppable(call); });
    } else {
      deletion = host.GetClient().DeleteEntry(host.GetFilespaceId(), remoteOldPath, change.copy->GetOldServiceTime());
    }
    op->SetOperation(std::move(deletion),
                     Event(folder ? kResultRemoteFolderDeleted : kResultRemoteFileDeleted, relative),
                     Event(kEventRemoteDeleteFailed, relative));
    host.AddRunning(op);
    return op;
  }
  // Gone already (none seen): the delete finds nothing and succeeds.
  std::optional<LocalItemLook> seen;
  if (!folder) {
    // The file goes only while it is still the one last synchronized, unchanged since: a copy put back, or
    // an edit made since, keeps it even when its size and time are the ones synchronized. Seen here, such a
    // file costs no operation.
    seen = LocalItemLook::Take(localOldPath);
    if (seen && !IsSynchronizedFile(*seen)) {
      change.AddEvent(Event(kResultLocalFileDeleted, std::wstring()));
      return nullptr;
    }
  }
  const std::wstring relative = host.LocalRelative(localOldPath);
  // An edit saved after the look above is looked for again as the file goes, in the work folder.
  std::optional<std::wstring> aside = WorkPathOr(kEventLocalDeleteFailed, relative);
  if (!aside) return nullptr;
  auto op = Make(ChangeData::kRunning);
  std::shared_ptr<LocalDelete> deletion = folder ? std::make_shared<LocalDelete>(localOldPath, true, std::move(*aside))
                                                 : std::make_shared<LocalDelete>(localOldPath, seen, std::move(*aside));
  op->SetOperation(std::move(deletion), Event(folder ? kResultLocalFolderDeleted : kResultLocalFileDeleted, relative),
                   Event(kEventLocalDeleteFailed, relative));
  host.AddRunning(op);
  return op;
}

bool ChangeContext::IsSynchronizedFile(const LocalItemLook& seen) {
  LocalFileInfo synchronized;
  std::optional<Common::ContentDigest::Value> digest;
  if (host.FindSynchronizedLocalFile(change.copy->GetOldPath(), change.copy->GetOldEntryId(), synchronized, digest)) {
    if (seen.Shows(synchronized)) return true;
    // Its inode changed since (only touched, say, or put back under its name by a deletion that failed half
    // way): its contents decide, where the digest of those synchronized is known.
    if (!digest || !seen.IsPlainFile() || seen.Record().size != synchronized.size) return false;
    try {
      const std::optional<ContentsDigest> contents = DigestContents(seen.Record().path);
      return contents && contents->read.IsSameUnchanged(seen) && contents->digest == *digest;
    } catch (const ExChangedWhileRead&) {
      return false;
    }
  }
  // The records of this side tell nothing: the service's synchronized size and time.
  return seen.IsPlainFile() && seen.Record().size == change.copy->GetOldSize() &&
         seen.Record().mtime == change.copy->GetOldModifyTime();
}

std::shared_ptr<ChangeExecOperation> ChangeContext::CreateDirectory() {
  if (side == kLocalSide) {
    const std::wstring relative = host.LocalRelative(localPath);
    const std::optional<std::wstring> temporary = WorkPathOr(kEventLocalFolderFailed, relative);
    if (!temporary) return nullptr;
    auto op = Make(ChangeData::kRunning);
    op->SetOperation(std::make_shared<LocalCreateDirectory>(host.LocalPath(std::wstring()), localPath, *temporary),
                     Event(kResultLocalFolderCreated, relative), Event(kEventLocalFolderFailed, relative));
    host.AddRunning(op);
    return op;
  }
  auto op = Make(ChangeData::kRunning);
  const std::wstring relative = host.RemoteRelative(remotePath);
  op->SetOperation(host.GetClient().MakeFolder(host.GetFilespaceId(), remotePath),
                   Event(kResultRemoteFolderCreated, relative), Event(kEventRemoteFolderFailed, relative));
  op->asynchronous = true;
  host.AddRunning(op);
  return op;
}

std::shared_ptr<ChangeExecOperation> ChangeContext::Rename() {
  if (change.state == ChangeData::kFinished) return nullptr;
  if (side == kRemoteSide && change.verifyBeforeUpload) {
    // A file first looks whether it stands at the new path already. A folder's listing shows its children,
    // not its id: the rename itself tells, since it never replaces. Nor can a listing tell a new name that
    // differs in letter case alone from the old one: the service finds the entry under either.
    if (!change.copy->IsDirectory() && ServiceRenamePairs(remoteOldPath, remotePath).size() == 1) return DirFile();
    change.verifyBeforeUpload = false;
  }
  auto op = Make(ChangeData::kRunning);
  if (side == kLocalSide) {
    const std::wstring to = host.LocalRelative(localPath);
    const std::wstring from = host.LocalRelative(localOldPath);
    const auto kind = change.copy->IsDirectory() ? LocalRename::Kind::kFolder : LocalRename::Kind::kFile;
    op->SetOperation(std::make_shared<LocalRename>(localOldPath, localPath, kind), Event(kResultLocalRename, to, from),
                     Event(kEventLocalRenameFailed, to, from));
  } else {
    // Never over another entry: a different item at the new path is no part of this rename.
    const std::wstring to = host.RemoteRelative(remotePath);
    const std::wstring from = host.RemoteRelative(remoteOldPath);
    // A new name that differs in letter case alone goes through a temporary name: the service takes the
    // two for one name.
    auto pairs = ServiceRenamePairs(remoteOldPath, remotePath);
    std::shared_ptr<Common::Operation> rename;
    if (pairs.size() == 1) {
      rename = host.GetClient().RenameEntry(host.GetFilespaceId(), remoteOldPath, remotePath, false);
    } else {
      rename = std::make_shared<ServiceRenameInSteps>(host, std::move(pairs), change.copy->GetEntryId());
    }
    op->SetOperation(std::move(rename), Event(kResultRemoteRename, to, from),
                     Event(kEventRemoteRenameFailed, to, from));
  }
  host.AddRunning(op);
  return op;
}

std::shared_ptr<ChangeExecOperation> ChangeContext::Transfer() {
  if ((flags & kChangeRenamed) == 0 || change.copy->GetPath() == change.copy->GetOldPath()) {
    change.deleteOldPathFirst = false;
  }
  if (change.deleteOldPathFirst && side == kLocalSide) {
    // A folder made here where the file was is another item, which stays; nothing of the file is left there.
    const std::optional<LocalFileInfo> standing = LocalFileInfo::TryFromPath(localOldPath);
    if (standing && standing->isDirectory) change.deleteOldPathFirst = false;
  }
  if (change.deleteOldPathFirst) return Delete();
  if (!host.HasFreeSlot()) return nullptr;
  if (side == kLocalSide && WaitsForOwnUpload()) return nullptr;
  if (side == kLocalSide) return Download();
  if (!Common::File::Exists(localPath)) {
    change.state = ChangeData::kFinished;
    return nullptr;
  }
  if (SettledByContents()) return nullptr;
  if (!change.verifyBeforeUpload) return DoUpload();
  return host.IsAccessValidationAvailable() ? VerifyFile() : DirFile();
}

bool ChangeContext::WaitsForOwnUpload() {
  // A file new to the records may be one of our own uploads, moved by another member as it landed and
  // listed before the upload's result came: brought down now it would stand here twice, at its old place and
  // at its new one. It waits for that result, which names it, and is offered again as what the records then
  // make of it: a move, carried out here.
  if (!host.MayBeOwnUpload(change)) return false;
  change.offeredAgain = true;
  change.state = ChangeData::kFinished;
  return true;
}

bool ChangeContext::SettledByContents() {
  // An edit alone: a new file has no contents synchronized, and a rename goes as a rename (its contents are
  // looked at once it is recorded).
  if (side != kRemoteSide || flags != kChangeModified || change.copy->IsDirectory() || change.contentsDiffer ||
      change.copy->GetSize() != change.copy->GetOldSize()) {
    return false;
  }
  const auto* entry = dynamic_cast<const ListLinkEntry<LocalFileInfo>*>(change.copy.get());
  if (entry == nullptr) return false;
  const std::optional<Common::ContentDigest::Value> synchronized = host.FindSynchronizedDigest(entry->Previous());
  if (!synchronized) {
    // Not known what was synchronized. A file whose size and time are those synchronized, while its change
    // time is not, goes up: no look at the service takes it for the service's file by its size and time.
    const LocalFileInfo& current = entry->Current();
    const LocalFileInfo& previous = entry->Previous();
    change.contentsDiffer = current.mtime == previous.mtime && current.MayDifferFrom(previous);
    return false;
  }
  change.contentsDiffer = true;
  std::optional<ContentsDigest> contents;
  try {
    contents = DigestContents(localPath);
  } catch (const ExChangedWhileRead&) {
    // Still being written: its newer observation queues it again once it has been quiet.
    change.state = ChangeData::kFinished;
    return true;
  }
  // Not readable: the upload tells why.
  if (!contents) return false;
  if (!IsAsObserved(contents->read, *change.copy)) {
    // Changed since it was observed, as DoUpload finds it.
    host.RefreshChange(change);
    if (IsAsObserved(contents->read, *change.copy)) {
      change.contentsDiffer = false;
      host.MakePending(change);
    } else {
      change.state = ChangeData::kFinished;
    }
    return true;
  }
  if (contents->digest != *synchronized) return false;
  // Only touched, or put back as it was synchronized: nothing goes up, and the file's state is recorded.
  LocalFileInfo state = entry->Current();
  state.changeTime = contents->read.Stamp().changeTime;
  change.contentsRead = ChangeData::ContentsRead{std::move(state), contents->digest};
  change.AddEvent(Event(kResultContentsSame, std::wstring()));
  return true;
}

std::shared_ptr<ChangeExecOperation> ChangeContext::DoUpload() {
  auto op = Make(ChangeData::kUploading);
  if (!host.Reserve(op)) return NoSlot();
  const std::wstring relative = host.RemoteRelative(remotePath);
  op->SetBeginEvent(Event(kEventUploadStart, relative));
  try {
    op->OpenFile(localPath, Common::File::ReadAccess | Common::File::ShareRead | host.GetUploadShareFlags(localPath),
                 TransferItem::kUpload, change.copy->GetSize(), localPath);
    // What is sent is what was opened (IsAsObserved). When the list holds the newer observation already, the
    // change is tried again with it. Otherwise it goes back to the list instead of waiting here: the mirror
    // keeps its detectors still until the executor has no work left, so the newer observation comes only
    // once this change is out, and then queues the file again.
    // The body looks at the file now, and once more when its last byte is read: bytes of a file that changed
    // meanwhile never become a version.
    auto body = std::make_shared<GuardedFileBody>(op->GetFile());
    if (!IsAsObserved(body->Opened(), *change.copy)) {
      host.RefreshChange(change);
      const bool observedNow = IsAsObserved(body->Opened(), *change.copy);
      op->CloseFile();
      host.Unregister(*op);
      if (observedNow) {
        host.MakePending(change);
      } else {
        change.state = ChangeData::kFinished;
      }
      return nullptr;
    }
    IServiceCalls::UploadRequest request;
    request.filespaceId = host.GetFilespaceId();
    request.path = remotePath;
    request.body = body;
    op->body = body;
    if (!change.localModifyTime.IsNull() && !change.remoteModifyTime.IsNull()) {
      request.modifyTime = change.localModifyTime;
      request.versionTime = change.remoteModifyTime;
    } else {
      request.modifyTime = change.copy->GetModifyTime();
    }
    op->SetOperation(host.GetClient().Upload(request), Event(kResultUpload, localPath),
                     Event(kEventUploadFailed, relative));
    op->asynchronous = true;
  } catch (const Common::Exception& e) {
    op->CloseFile();
    host.Unregister(*op);
    if (!Common::File::Exists(localPath)) {
      change.state = ChangeData::kFinished;
      return nullptr;
    }
    change.AddEvent(Event(kEventUploadPrepareFailed, std::shared_ptr<const Common::Exception>(e.Clone())));
    host.AddRunning(op);
    return op;
  }
  host.AddRunning(op);
  return op;
}

std::shared_ptr<ChangeExecOperation> ChangeContext::Download() {
  change.state = ChangeData::kDownloading;
  DownloadCheck check = DownloadCheck::Take(localPath, *change.copy, host);
  if (check.atCheck && !change.NeedsDownloadOver(check.atCheck->Record())) {
    change.AddEvent(Event(kResultDownload, std::wstring()));
    return nullptr;
  }
  // A local file a program may be writing still is left alone; the download waits for it to be quiet.
  if (check.atCheck && check.LeavesAlone(*check.atCheck, host.LocalQuiet())) {
    change.offeredAgain = true;
    change.state = ChangeData::kFinished;
    return nullptr;
  }
  const std::wstring relative = host.LocalRelative(localPath);
  // A file without a date of its last change cannot be stored as it is: a file here always has one, and
  // the two would never compare equal.
  if (change.copy->GetModifyTime().IsNull()) {
    change.AddEvent(
        Event(kEventDownloadFailed, relative,
              std::make_shared<Common::ExFile>(Common::ExFile::SetTime, localPath, Platform::kErrorInvalidParameter)));
    return nullptr;
  }
  // A file the disk has no room for is not fetched: it would fill the disk for nothing (and fail the
  // other files' downloads with it). It fails as the download would, and is tried again later.
  std::uint64_t freeBytes = 0;
  if (Platform::CurrentFileSystem().GetDiskFreeSpace(host.LocalPath(std::wstring()), freeBytes) ==
          Platform::kErrorSuccess &&
      change.copy->GetSize() > 0 && static_cast<std::uint64_t>(change.copy->GetSize()) > freeBytes) {
    change.AddEvent(
        Event(kEventDownloadFailed, relative,
              std::make_shared<Common::ExFile>(Common::ExFile::Write, localPath, Platform::kErrorDiskFull, ENOSPC)));
    return nullptr;
  }
  auto op = Make(ChangeData::kDownloading);
  if (!host.Reserve(op)) return NoSlot();
  op->downloadCheck = std::move(check);
  op->SetBeginEvent(Event(kEventDownloadStart, relative));
  try {
    const std::wstring temporary = host.NewTemporaryPath();
    // The owner's alone until it takes its name with the bits it is to have there: the contents of a file
    // closed to others are never open to them on the way.
    op->OpenFile(
        temporary,
        Common::File::WriteAccess | Common::File::CreateAlways | Common::File::ShareRead | Common::File::OwnerOnly,
        TransferItem::kDownload, change.copy->GetSize(), localPath);
    // The transfer shows the local path, not the temporary one.
    op->AddTransferItem({TransferItem::kDownload, localPath, localPath, change.copy->GetSize()});
    op->SetOperation(host.GetClient().Download(host.GetFilespaceId(), remotePath, op->GetWriter()),
                     Event(kResultDownload, relative), Event(kEventDownloadFailed, relative));
    op->asynchronous = true;
  } catch (const Common::Exception& e) {
    // The change ends with the failure; a temporary file made already goes.
    const std::wstring temporary = op->GetFilePath();
    op->CloseFile();
    host.Unregister(*op);
    if (!temporary.empty()) Common::FileUtils::TryDeleteFile(temporary);
    change.AddEvent(Event(kEventTempFileFailed, relative, std::shared_ptr<const Common::Exception>(e.Clone())));
    return nullptr;
  }
  host.AddRunning(op);
  return op;
}

std::shared_ptr<ChangeExecOperation> ChangeContext::DirFile() {
  auto op = Make(ChangeData::kRunning);
  if (!host.Reserve(op)) return NoSlot();
  const std::wstring relative = host.RemoteRelative(remotePath);
  op->SetOperation(host.GetClient().ListEntry(host.GetFilespaceId(), remotePath), Event(kResultVerification, relative),
                   Event(kEventListingFailed, remotePath, relative));
  op->asynchronous = true;
  host.AddRunning(op);
  return op;
}

std::shared_ptr<ChangeExecOperation> ChangeContext::VerifyFile() {
  auto op = Make(ChangeData::kRunning);
  if (!host.Reserve(op)) return NoSlot();
  const std::wstring relative = host.RemoteRelative(remotePath);
  op->SetOperation(host.GetClient().ValidateAccess(host.GetFilespaceId(), remotePath, L"DEPOSITOR"),
                   Event(kResultVerification, relative), Event(kEventListingFailed, remotePath, relative));
  op->asynchronous = true;
  host.AddRunning(op);
  return op;
}

}  // namespace HVXSync::Impl2
