#include "sync/ChangeExecutor.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include <boost/any.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/ContentDigest.h"
#include "common/File.h"
#include "common/FileList.h"
#include "common/FileUtils.h"
#include "common/PathCompare.h"
#include "common/SystemHelpers.h"
#include "common/Text.h"
#include "platform/FileAttributes.h"
#include "platform/FileSystem.h"
#include "platform/FileTime.h"
#include "platform/NoLinksBelow.h"
#include "platform/SystemError.h"
#include "sync/ConflictName.h"
#include "sync/ExecutorRules.h"
#include "sync/FileInfo.h"
#include "sync/LocalFileID.h"
#include "sync/LocalItemLook.h"
#include "sync/LocalLinks.h"

namespace HVXSync::Impl2 {
namespace {

using Event = CHVXReqLogEvent::Event;

constexpr int kQueueLimit = 5000;

std::wstring ParentOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L'/');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Writes the bytes of `source` over the file at `target` in place, for a file that others keep open and
// that cannot be replaced by a move meanwhile. False, with nothing written, when the file has another name
// as well (a hard link): a write in place would change what that name holds too, while a move gives the
// new bytes to this name alone; and when the file is no longer what `seen` saw: an edit saved since then
// must not be written over (the next try's look sets it aside). Throws the failure of an open, a read or a
// write.
bool WriteInPlace(const std::wstring& target, const std::wstring& source, const std::optional<LocalItemLook>& seen) {
  using Common::File;
  constexpr unsigned kSharedWrite = File::WriteAccess | File::ShareRead | File::ShareWrite;
  File held(target, kSharedWrite);
  if (held.GetInformation().numberOfLinks != 1) return false;
  const std::optional<LocalItemLook> now = LocalItemLook::Take(target);
  if (!seen || !now || !now->IsSameUnchanged(*seen)) return false;
  File in(source, File::ReadAccess | File::ShareRead);
  File out(target, kSharedWrite | File::CreateAlways);
  std::vector<char> buffer(64 * 1024);
  for (std::size_t read = in.Read(buffer.data(), buffer.size()); read != 0;
       read = in.Read(buffer.data(), buffer.size())) {
    out.Write(buffer.data(), read);
  }
  return true;
}

// Gives a downloaded file the permission bits it is to have. A file system that keeps no modes (or refuses
// the change) leaves the file with the owner's bits alone, which it was made with: never open to more.
void GivePermissions(Common::File& file, DWORD permissions) {
  try {
    file.SetPermissions(permissions);
  } catch (const Common::ExFile&) {
  }
}

// Puts the downloaded file at `temporaryPath`, given the bits `permissions`, in place of the plain file
// `seen` found at its name. The Win32 error of the move; success keeps whatever stood there by then, as
// said below.
DWORD TakePlaceOf(const LocalItemLook& seen, const std::wstring& temporaryPath, DWORD permissions,
                  IChangeExecutor::INotifyHandler& handler) {
  Platform::FileSystem& files = Platform::CurrentFileSystem();
  const std::wstring& localPath = seen.Record().path;
  const std::wstring from = Common::FileUtils::ToLongPath(temporaryPath);
  const std::wstring to = Common::FileUtils::ToLongPath(localPath);
  // Held across the trade of names: whatever name the download has after it, this is the download.
  Common::File download(temporaryPath, Common::File::ReadAttributesAccess);
  // The downloaded file and the one that stands there trade names, so what stood there is never lost: the
  // user may have saved it (in place, or an editor's save by rename) since it was looked at.
  const DWORD traded = files.ExchangeNames(from, to, Platform::kMoveFileSourceUnshared);
  if (traded == Platform::kErrorSuccess) {
    // What stood there when the names traded was closed to some since its bits were read (the user's
    // change, or a save of a file closed to more): the download, in its place now, is closed to them too.
    DWORD replaced = 0;
    if (files.GetPermissions(from, replaced) == Platform::kErrorSuccess) {
      const DWORD narrowed = permissions & (replaced | 0700);
      if (narrowed != permissions) GivePermissions(download, narrowed);
    }
  }
  // Moved away or deleted meanwhile: the move of a download that found nothing, which never replaces what
  // is made there by then.
  if (traded == Platform::kErrorFileNotFound) return files.MoveFileEx(from, to, Platform::kMoveFileSourceUnshared);
  // A file system that cannot trade names: the replace of before, which keeps nothing it replaces.
  if (traded == Platform::kErrorNotSupported) {
    return files.MoveFileEx(from, to, Platform::kMoveFileReplaceExisting | Platform::kMoveFileSourceUnshared);
  }
  if (traded != Platform::kErrorSuccess) return traded;
  // The exchange itself moved the replaced item's change time; nothing else of it may have changed.
  const std::optional<LocalItemLook> replaced = LocalItemLook::Take(temporaryPath);
  if (replaced && replaced->IsSameAfterOwnMove(seen)) {
    // The synchronized file as it was looked at, which the service holds: gone with the work folder when it
    // cannot go now.
    files.DeleteFile(from);
    return Platform::kErrorSuccess;
  }
  // Saved since the look: the user's, kept beside the download as an edit that was not synchronized is.
  const std::wstring moved = MoveToConflictNameOf(temporaryPath, localPath);
  if (!moved.empty()) {
    handler.OnLocalItemMovedAside(moved);
    return Platform::kErrorSuccess;
  }
  // No conflict name to be had: the user's item goes back to its name, and the next try's look sets it aside.
  files.ExchangeNames(from, to, Platform::kMoveFileSourceUnshared);
  return Platform::kErrorAlreadyExists;
}

}  // namespace

// Forwards everything to the executor; only its Work names the side.
class ChangeExecutor::SideExecutor final : public IChangeExecutor {
 public:
  SideExecutor(ChangeExecutor& executor, int side)
      : IChangeExecutor(executor.m_notifyHandler), m_executor(executor), m_side(side) {}

  void LockQueue() override { m_executor.LockQueue(); }
  bool Work(int flags, IChange* change) override { return m_executor.Work(m_side, flags, change); }
  void UnlockQueue() override { m_executor.UnlockQueue(); }
  int GetTransfers(std::vector<Common::Observer::Stat>& out) override { return m_executor.GetTransfers(out); }
  bool CanAccept(int kind) override { return m_executor.CanAccept(kind); }

 private:
  ChangeExecutor& m_executor;
  const int m_side;
};

ChangeExecutor::ChangeExecutor(ChangeExecutorSetup setup)
    : IChangeExecutor(setup.handler), Cancelable(setup.canceler), m_setup([&setup] {
        if (!setup.limit) setup.limit = RunningOperationLimit::ProcessWide();
        if (!setup.permissionsSetAside) setup.permissionsSetAside = std::make_shared<PermissionsSetAside>();
        return std::move(setup);
      }()) {
  m_localSide = std::make_shared<SideExecutor>(*this, kLocalSide);
  m_remoteSide = std::make_shared<SideExecutor>(*this, kRemoteSide);
  for (int kind = kFileDeletion; kind <= kFileTransfer; ++kind) {
    m_lists.push_back(std::make_unique<ChangePriorityList>(kind, &m_queued));
  }
  if (m_setup.batchSteps) m_batchSteps = m_setup.batchSteps(*this);
  RingOnCancel(m_wake);
  Start("hvx-executor");
}

ChangeExecutor::~ChangeExecutor() {
  m_stopRequested = true;
  m_wake->Ring();
  JoinThread();
}

// --- what the change processor calls

void ChangeExecutor::LockQueue() { m_queueLock.lock(); }

void ChangeExecutor::UnlockQueue() {
  const std::int64_t queued = ListOf(kFileTransfer).TotalSize();
  {
    const std::lock_guard lock(m_totalsLock);
    if (queued != 0) {
      m_totalBytes = queued + m_doneBytes;
    } else {
      m_totalBytes = 0;
      m_doneBytes = 0;
      m_transferStarted = false;
    }
  }
  m_queueLock.unlock();
}

bool ChangeExecutor::Work(int side, int flags, IChange* change) {
  const std::lock_guard lock(m_queueLock);
  if (m_setup.changeLog) {
    Common::LogLineNow(m_setup.changeLog, L"ChangeExecutor::Work: flag=" + std::to_wstring(flags) + L", path='" +
                                              change->GetPath() + L"', oldPath='" + change->GetOldPath() + L"'");
  }
  const bool queued = ListOf(change->GetKind(flags)).Add(side, flags, change);
  // An idle worker takes it at once; a busy one at its next pass.
  if (queued) m_wake->Ring();
  return queued;
}

bool ChangeExecutor::CanAccept(int kind) {
  const std::lock_guard lock(m_queueLock);
  int queued = 0;
  for (const auto& list : m_lists) {
    if (kind != kFileTransfer && list->GetKind() >= kind) break;
    queued += list->GetCount();
  }
  return queued < kQueueLimit;
}

int ChangeExecutor::GetTransfers(std::vector<Common::Observer::Stat>& out) {
  if (m_setup.observer) {
    std::vector<Common::Observer::Stat> running;
    Common::Observer::GetStats(m_setup.observer, running);
    for (Common::Observer::Stat& stat : running) {
      const auto* item = boost::any_cast<TransferItem>(&stat.information);
      if (item != nullptr && Common::FileUtils::IsSameOrSubPath(m_setup.localRoot, item->path, L'/')) {
        out.push_back(std::move(stat));
      }
    }
  }
  return static_cast<int>(out.size());
}

bool ChangeExecutor::HasQueuedChanges() const {
  // Without the queue lock: a pass holds it through its service calls and file work, and the question
  // comes from windows too. Each list's count is changed under the lock, so the answer is one the
  // queue had a moment ago; the set of lists never changes once made.
  return std::any_of(m_lists.begin(), m_lists.end(), [](const auto& list) { return !list->IsEmpty(); });
}

int ChangeExecutor::GetTransferState(const std::wstring& relativePath) {
  // Tries the lock until the wait is over rather than a timed lock: libstdc++ takes a timed lock of this
  // mutex through pthread_mutex_clocklock, which ThreadSanitizer does not see taken.
  // Path-state questions of several clients at once meet here for moments far shorter than a millisecond:
  // they give way to each other before anyone sleeps.
  constexpr int kYieldsBeforeSleeping = 100;
  // Nothing queued for transfer, the state of a synchronized folder: no lock to share.
  if (!ListOf(kFileTransfer).HasQueuedPaths()) return 0;
  std::unique_lock lock(m_queueLock, std::defer_lock);
  // The clock is read only once the lock was not free at once: most questions find it free.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  for (int tries = 0; !lock.try_lock(); ++tries) {
    if (!deadline) deadline = std::chrono::steady_clock::now() + m_setup.timing.transferStateWait;
    if (tries < kYieldsBeforeSleeping) {
      std::this_thread::yield();
      continue;
    }
    if (std::chrono::steady_clock::now() >= *deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ListOf(kFileTransfer).PathState(relativePath);
}

std::int64_t ChangeExecutor::GetTotalBytes() const {
  const std::lock_guard lock(m_totalsLock);
  return m_totalBytes;
}

std::int64_t ChangeExecutor::GetDoneBytes() const {
  const std::lock_guard lock(m_totalsLock);
  return m_doneBytes;
}

std::chrono::milliseconds ChangeExecutor::GetElapsed() const {
  const std::lock_guard lock(m_totalsLock);
  if (!m_transferStarted) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_startTime);
}

void ChangeExecutor::AddDoneBytes(std::int64_t bytes) {
  StartTransferClock();
  const std::lock_guard lock(m_totalsLock);
  m_doneBytes += bytes;
}

void ChangeExecutor::StartTransferClock() {
  const std::lock_guard lock(m_totalsLock);
  if (m_transferStarted) return;
  m_transferStarted = true;
  m_startTime = std::chrono::steady_clock::now();
}

void ChangeExecutor::AddSharedOpenName(const std::wstring& fileName) {
  const std::lock_guard lock(m_namesLock);
  m_sharedOpenNames.push_back(fileName);
}

void ChangeExecutor::CancelAll() {
  const std::lock_guard lock(m_queueLock);
  for (const auto& list : m_lists) list->CancelPending();
  for (const auto& operation : m_running) operation->AbortOperation();
}

// --- for the operations

bool ChangeExecutor::IsAccessValidationAvailable() const {
  return m_setup.accessValidationAvailable && m_setup.accessValidationAvailable();
}

std::wstring ChangeExecutor::LocalPath(const std::wstring& relativePath) const {
  return FullLocalPath(m_setup.localRoot, relativePath);
}

std::wstring ChangeExecutor::RemotePath(const std::wstring& relativePath) const {
  std::wstring root = m_setup.remoteRoot;
  while (!root.empty() && root.back() == L'/') root.pop_back();
  return root + relativePath;
}

std::wstring ChangeExecutor::LocalRelative(const std::wstring& localPath) const {
  const std::wstring& root = m_setup.localRoot;
  return localPath.size() > root.size() ? localPath.substr(root.size() + 1) : std::wstring(L"/");
}

std::wstring ChangeExecutor::RemoteRelative(const std::wstring& remotePath) const {
  std::wstring root = m_setup.remoteRoot;
  while (!root.empty() && root.back() == L'/') root.pop_back();
  return remotePath.size() > root.size() ? remotePath.substr(root.size() + 1) : std::wstring(L"/");
}

std::wstring ChangeExecutor::NewTemporaryPath() {
  // Made again only inside the mirror's folder: a folder that is gone is not made anew around it.
  Common::FileUtils::CreateDirectoryBelow(m_setup.localRoot, m_setup.workFolder);
  return m_setup.workFolder + Common::FromUtf8(boost::uuids::to_string(boost::uuids::random_generator()()));
}

bool ChangeExecutor::IsSharedOpenName(const std::wstring& path) const {
  const std::wstring name = Common::FileUtils::GetFileName(path);
  const std::lock_guard lock(m_namesLock);
  return std::any_of(m_sharedOpenNames.begin(), m_sharedOpenNames.end(),
                     [&name](const std::wstring& shared) { return Common::PathEqual()(shared, name); });
}

unsigned ChangeExecutor::GetUploadShareFlags(const std::wstring& path) const {
  return IsSharedOpenName(path) ? Common::File::ShareRead | Common::File::ShareWrite : 0u;
}

void ChangeExecutor::AddRunning(const std::shared_ptr<ChangeExecOperation>& operation) {
  HVX_LOCK_HELD(m_queueLock);
  m_running.push_back(operation);
}

bool ChangeExecutor::Reserve(const std::shared_ptr<ChangeExecOperation>& operation) {
  return m_setup.limit->TryAdd(operation);
}

void ChangeExecutor::Unregister(const ChangeExecOperation& operation) { m_setup.limit->Remove(operation); }

void ChangeExecutor::SendEvent(const Event& event) { m_notifyHandler->OnEvent(event); }

void ChangeExecutor::Park(std::shared_ptr<Common::Operation> operation) {
  const std::lock_guard lock(m_garbageLock);
  m_garbage.Add(std::move(operation));
}

std::chrono::milliseconds ChangeExecutor::CompletionDelay() {
  return m_notifyHandler->IsCompletionDelayed() ? m_setup.timing.completionDelay : std::chrono::milliseconds(0);
}

bool ChangeExecutor::MayBeOwnUpload(ChangeData& download) {
  HVX_LOCK_HELD(m_queueLock);
  if (download.side != kLocalSide || download.flags != kChangeCreated) return false;
  const IChange& item = *download.copy;
  const bool underWay = ListOf(kFileTransfer).AnyStarted(kRemoteSide, [&](const ChangeData& upload) {
    const IChange& sent = *upload.copy;
    if (sent.IsDirectory()) return false;
    if (!sent.GetEntryId().empty() && sent.GetEntryId() == item.GetEntryId()) return true;
    return sent.GetSize() == item.GetSize() && sent.GetModifyTime() == item.GetModifyTime();
  });
  if (underWay) return true;
  const std::shared_ptr<IChange> taken = download.copy;
  RefreshChange(download);
  const bool synchronizedSince = !download.copy->GetOldPath().empty();
  download.copy = taken;
  return synchronizedSince;
}

void ChangeExecutor::MakePending(ChangeData& change) {
  HVX_LOCK_HELD(m_queueLock);
  change.state = ChangeData::kPending;
}

void ChangeExecutor::RefreshChange(ChangeData& change) {
  const auto refresh = [&change] { change.copy.reset(change.change->Clone()); };
  if (m_setup.entryAccess) {
    m_setup.entryAccess(change.side, refresh);
  } else {
    refresh();
  }
}

void ChangeExecutor::StartOperation(const std::shared_ptr<ChangeExecOperation>& operation) {
  HVX_IN_ROLE(m_worker);
  HVX_LOCK_HELD(m_queueLock);
  ++m_steps;
  if (operation->beginEvent.m_code != 0) SendEvent(operation->beginEvent);
  if (!operation->asynchronous) {
    std::shared_ptr<const Common::Exception> failure;
    try {
      RunStoppable(*operation->operation);
    } catch (const Common::Exception& e) {
      failure = std::shared_ptr<const Common::Exception>(e.Clone());
    }
    operation->MarkCompleted(std::move(failure));
    operation->Finish();
    return;
  }
  operation->m_runningReference = operation->operation;
  try {
    const std::shared_ptr<const TransferItem> item = operation->GetTransferItem();
    // The rate counts from the first transfer's start, so that a large first file shows one while its
    // bytes go rather than once it is whole.
    if (item) StartTransferClock();
    if (m_setup.observer && item) {
      Common::Observer::Begin(m_setup.observer, *operation->operation, operation, *item);
    } else {
      operation->operation->Begin(std::static_pointer_cast<Common::Completion>(operation));
    }
  } catch (const std::exception& e) {
    // Never begun: no completion will come.
    Park(std::move(operation->m_runningReference));
    operation->MarkCompleted(std::shared_ptr<const Common::Exception>(Common::CloneException(e)));
  }
}

void ChangeExecutor::RunStoppable(Common::Operation& operation) {
  Common::SyncCompletion completion(operation);
  bool abortAsked = false;
  while (!completion.TimedWait(static_cast<DWORD>(m_setup.timing.cancelPoll.count()))) {
    if (!abortAsked && IsStopping()) {
      operation.Abort();
      abortAsked = true;
    }
  }
}

// --- the worker

void ChangeExecutor::Run() {
  const Platform::ThreadRole::Scope worker(m_worker);
  // Every change the worker makes on the local side (the quick operations run here, the rules, the moves
  // into place and aside) acts relative to folders opened from the mirror's folder down without following
  // links: a link put in the way after the pass looked at the path (KeepOffLinks) is not followed either.
  const Platform::ScopedNoLinksBelow noLinks(m_setup.localRoot);
  while (!IsStopping()) {
    PassOutcome outcome = PassOutcome::kNothingToDo;
    try {
      outcome = Pass();
    } catch (const std::exception& e) {
      ReportEscaped(e);
      if (IsIdle()) outcome = PassOutcome::kIdle;
    }
    if (outcome == PassOutcome::kIdle) {
      CollectGarbage();
      // Nothing queued and nothing running: only a new change (or the stop) gives the next pass work.
      while (!IsStopping() && IsIdle()) m_wake->WaitUntil();
      continue;
    }
    if (outcome == PassOutcome::kNothingToDo) Pause(m_setup.timing.executorPause);
    CollectGarbage();
  }
  Shutdown();
}

bool ChangeExecutor::IsIdle() {
  const std::lock_guard lock(m_queueLock);
  return IsIdleLocked();
}

bool ChangeExecutor::IsIdleLocked() const {
  HVX_LOCK_HELD(m_queueLock);
  return m_running.empty() &&
         std::all_of(m_lists.begin(), m_lists.end(), [](const auto& list) { return list->IsEmpty(); });
}

bool ChangeExecutor::Pause(std::chrono::milliseconds duration) {
  HVX_IN_ROLE(m_worker);
  // A ring that came during the pass ends the pause at once: what it told of waits for the next pass.
  if (!IsStopping()) m_wake->WaitUntil(std::chrono::steady_clock::now() + duration);
  return IsStopping();
}

void ChangeExecutor::ReportEscaped(const std::exception& failure) {
  try {
    SendEvent(Event(kEventRuntimeError, std::shared_ptr<const Common::Exception>(Common::CloneException(failure))));
  } catch (const std::exception&) {
    // The handler failed too: nothing more can be told.
  }
}

void ChangeExecutor::CollectGarbage() {
  const std::lock_guard lock(m_garbageLock);
  m_garbage.Collect(Common::kCompletedElsewhere);
}

void ChangeExecutor::Shutdown() {
  HVX_IN_ROLE(m_worker);
  {
    const std::lock_guard lock(m_queueLock);
    for (const auto& list : m_lists) SendEndEvent(*list);
  }
  CancelAll();
  for (;;) {
    {
      const std::lock_guard lock(m_queueLock);
      FinishCompleted(true);
      if (m_running.empty()) break;
    }
    std::this_thread::sleep_for(m_setup.timing.executorStopPoll);
  }
  CollectGarbage();
}

ChangeExecutor::PassOutcome ChangeExecutor::Pass() {
  HVX_IN_ROLE(m_worker);
  const std::lock_guard lock(m_queueLock);
  const std::uint64_t stepsBefore = m_steps;
  const auto busyOutcome = [&] { return m_steps != stepsBefore ? PassOutcome::kWorked : PassOutcome::kNothingToDo; };
  for (const auto& list : m_lists) {
    if (ProcessList(*list)) return busyOutcome();
    SendEndEvent(*list);
  }
  // Judged under the pass's own lock: a change queued once it is released rings the wake signal, which
  // keeps the ring for the idle wait; judged later, that change would wait out a whole pause.
  return IsIdleLocked() ? PassOutcome::kIdle : busyOutcome();
}

bool ChangeExecutor::ProcessList(ChangePriorityList& list) {
  HVX_IN_ROLE(m_worker);
  HVX_LOCK_HELD(m_queueLock);
  if (list.IsEmpty() || !HasFreeSlot() || !Common::IsInternetConnected()) {
    CollectFinished(list);
    return !list.IsEmpty();
  }
  std::vector<ChangeData*> pending;
  // Before any step (batch calls and small-file sets included) acts on the local side.
  list.TakePending(pending);
  for (ChangeData* change : pending) {
    if (KeepOffLinks(*this, *change, [this](const Event& event) { SendEvent(event); })) ++m_steps;
  }
  // Before the batch step too, which would send every pending rename.
  if (list.GetKind() == kFileRename) {
    for (ChangeData* change : pending) WaitsForDownloadToOldPath(*change);
  }
  if (m_batchSteps) m_batchSteps->Start(list.GetKind(), list);
  list.TakePending(pending);
  if (!pending.empty()) {
    SendStartEvent(list);
    for (ChangeData* change : pending) {
      if (change->state == ChangeData::kPending) ExecuteChange(*change);
      if (list.GetKind() == kFolderRename || IsStopping()) break;
    }
  }
  CollectFinished(list);
  return !list.IsEmpty();
}

bool ChangeExecutor::WaitsForDownloadToOldPath(ChangeData& rename) {
  HVX_LOCK_HELD(m_queueLock);
  // A file that left the path the service's file is coming down to: most often this side's edit, which the
  // executor itself moved aside under a conflict name for the download. Until the download is recorded, the
  // records still show the synchronized file at the path, and that move looks like a rename of it; carried
  // out on the service, it would take the service's file away from under the download, to the conflict name
  // (the download then fails, and the sides are left holding each other's edits under conflict names). Once
  // the download is recorded, it holds the path: the file that left it is an item new where it stands, and
  // goes up as such.
  if (rename.state != ChangeData::kPending || rename.side != kRemoteSide || rename.copy->IsDirectory() ||
      (rename.flags & kChangeRenamed) == 0 || rename.copy->GetOldPath().empty() ||
      !ListOf(kFileTransfer).HoldsPath(kLocalSide, rename.copy->GetOldPath())) {
    return false;
  }
  rename.offeredAgain = true;
  rename.state = ChangeData::kFinished;
  return true;
}

void ChangeExecutor::ExecuteChange(ChangeData& change) {
  HVX_IN_ROLE(m_worker);
  HVX_LOCK_HELD(m_queueLock);
  ChangeContext context(*this, change);
  if (m_setup.changeLog) {
    Common::LogLineNow(m_setup.changeLog, L"ExecuteChange: path='" + change.copy->GetPath() + L"', oldPath='" +
                                              change.copy->GetOldPath() + L"', state=" + std::to_wstring(change.flags));
  }
  std::shared_ptr<ChangeExecOperation> operation;
  const int flags = change.flags;
  const bool folder = change.copy->IsDirectory();
  if ((flags & kChangeDeleted) != 0) {
    if (!change.copy->GetOldPath().empty()) operation = context.Delete();
  } else if ((flags & kChangeCreated) != 0 && folder) {
    operation = context.CreateDirectory();
  } else if ((flags & (kChangeCreated | kChangeModified)) != 0 && !folder) {
    operation = context.Transfer();
  } else if ((flags & kChangeRenamed) != 0) {
    operation = context.Rename();
  }
  if (operation && operation->HasOperation()) StartOperation(operation);
}

void ChangeExecutor::CollectFinished(ChangePriorityList& list) {
  HVX_IN_ROLE(m_worker);
  HVX_LOCK_HELD(m_queueLock);
  FinishCompleted(false);
  if (list.IsEmpty() || IsStopping()) return;
  const int before = list.GetCount();
  list.RemoveFinished(*m_notifyHandler, m_setup.entryAccess);
  if (list.GetCount() != before) ++m_steps;
}

void ChangeExecutor::FinishCompleted(bool ignoreDelay) {
  HVX_LOCK_HELD(m_queueLock);
  // A copy: the result handling may add running operations.
  const std::vector<std::shared_ptr<ChangeExecOperation>> running = m_running;
  for (const auto& operation : running) {
    if (!operation->IsReady(ignoreDelay)) continue;
    operation->Finish();
    ++m_steps;
  }
  std::erase_if(m_running, [](const auto& operation) { return !operation->HasOperation(); });
}

void ChangeExecutor::SendStartEvent(const ChangePriorityList& list) {
  HVX_LOCK_HELD(m_queueLock);
  if (list.GetStartEvent() == 0 || m_startedLists.count(list.GetKind()) != 0) return;
  m_startedLists.insert(list.GetKind());
  SendEvent(Event(list.GetStartEvent(), Event::Information));
}

void ChangeExecutor::SendEndEvent(const ChangePriorityList& list) {
  HVX_LOCK_HELD(m_queueLock);
  if (m_startedLists.erase(list.GetKind()) == 0) return;
  SendEvent(Event(list.GetEndEvent(), Event::Information));
}

// --- results

std::wstring ChangeExecutor::MoveAside(const LocalItemLook& seen) {
  const std::wstring moved = IRuleHost::MoveAside(seen);
  if (moved.empty()) return moved;
  // Set aside for the service's file, which comes down to the name with the bits the user gave it there.
  m_setup.permissionsSetAside->Note(seen.Record().path, moved);
  m_notifyHandler->OnLocalItemMovedAside(moved);
  return moved;
}

DWORD ChangeExecutor::PermissionsAtName(const std::wstring& localPath, bool replacing) {
  const std::optional<DWORD> setAside = m_setup.permissionsSetAside->Find(localPath);
  DWORD standing = 0;
  if (replacing && Platform::CurrentFileSystem().GetPermissions(localPath, standing) == Platform::kErrorSuccess) {
    return standing;
  }
  if (setAside) return *setAside;
  // A file new here, as any program makes one: open to whom the user's umask lets it be.
  return Platform::NewFilePermissions();
}

PlacedDownload ChangeExecutor::FinishDownload(const std::wstring& localPath, const std::wstring& temporaryPath,
                                              const Common::DateTime& modifyTime, const std::wstring& remoteId,
                                              const DownloadCheck& check) {
  // A link made in the way while the file was downloading: the pass before the next try sets it aside.
  if (localPath.size() > m_setup.localRoot.size() &&
      !FirstLinkBelow(m_setup.localRoot, localPath.substr(m_setup.localRoot.size())).empty()) {
    throw Common::ExFileUtils(Common::ExFileUtils::Move, localPath, temporaryPath, 183);
  }
  // The downloaded contents, read under the name no one else knows: the local file is compared with them,
  // and the records keep their digest.
  PlacedDownload placed;
  {
    Common::File downloaded(temporaryPath, Common::File::ReadAccess | Common::File::ShareRead);
    placed.digest = Common::ContentDigest::Of(downloaded);
  }
  // A local file that is not the last synchronized one (an edit of this side, made before or while the
  // file was downloading, or a file the records do not know) moves aside instead of being replaced, unless
  // it holds the contents synchronized or downloaded; one that a program may be writing still is left
  // alone. Each act is made only while the look right before it finds the file judged, unchanged.
  std::optional<LocalItemLook> now = LocalItemLook::Take(localPath);
  if (now) {
    const DownloadCheck::Verdict verdict = check.Judge(*now, placed.digest, LocalQuiet());
    if (verdict == DownloadCheck::Verdict::kWait) throw ExLocalFileBusy(localPath);
    if (verdict == DownloadCheck::Verdict::kKeepAside) {
      if (MoveAside(*now).empty()) {
        // Changed since it was judged: judged again at the next try.
        if (const auto later = LocalItemLook::Take(localPath); later && !later->IsSameUnchanged(*now)) {
          throw ExLocalFileBusy(localPath);
        }
        throw Common::ExFileUtils(Common::ExFileUtils::Move, localPath, temporaryPath, 183);
      }
      now.reset();
    } else if (const auto later = LocalItemLook::Take(localPath); !later || !later->IsSameUnchanged(*now)) {
      // Changed (or gone) since it was judged, maybe while its contents were read: judged again later.
      throw ExLocalFileBusy(localPath);
    }
  }
  // The bits the file gets, given to it before it takes the name, so that its contents are never open to
  // more users than they will be.
  const DWORD permissions = PermissionsAtName(localPath, now.has_value());
  // The id record and the time go on before the file takes its place, and the move keeps both: a file in
  // place always has the service's time, so one that arrived whole before a crash is known again by its size
  // and time; and the file is not opened again once in the mirror, where every change of it would cost the
  // folder's watcher and the next pass a record.
  const std::shared_ptr<LocalFileID> id = LocalFileID::Create(localPath);
  id->WriteOnto(temporaryPath, remoteId);
  {
    Common::File written(temporaryPath, Common::File::WriteAccess | Common::File::ShareRead);
    written.SetModificationTime(modifyTime);
    GivePermissions(written, permissions);
  }
  // Read under the name no one else knows: once in place, the user may change it at once, and what stands
  // there by the time the download is recorded is no longer what was downloaded.
  const std::optional<LocalItemLook> made = LocalItemLook::Take(temporaryPath);
  if (!made) throw Common::ExFileUtils(Common::ExFileUtils::Move, localPath, temporaryPath, 2);
  placed.made = made->Record();
  Common::FileUtils::CreateDirectoryBelow(m_setup.localRoot, ParentOf(localPath));
  try {
    // The temporary file is this executor's own, closed, under a name no one else knows: its sharing needs
    // no look. With nothing at the name when looked, the move never replaces: a file the user makes there
    // meanwhile stays, the move fails, and the next try's look sets that file aside. With the synchronized
    // file there, the two trade names and what stood there by then is kept unless it is still that file.
    const DWORD moved = now ? TakePlaceOf(*now, temporaryPath, permissions, *m_notifyHandler)
                            : Platform::CurrentFileSystem().MoveFileEx(Common::FileUtils::ToLongPath(temporaryPath),
                                                                       Common::FileUtils::ToLongPath(localPath),
                                                                       Platform::kMoveFileSourceUnshared);
    if (moved != Platform::kErrorSuccess) {
      throw Common::ExFileUtils(Common::ExFileUtils::Move, localPath, temporaryPath, moved, Platform::LastErrno());
    }
  } catch (const Common::ExFileUtils& e) {
    if (e.GetError() != 5 || !IsSharedOpenName(localPath)) throw;
    // A file others keep open: its bytes are replaced in place, and it gets the time and the record there.
    // A file with another name waits, as any busy file does, until the move can be made.
    bool written = false;
    try {
      written = WriteInPlace(localPath, temporaryPath, now);
    } catch (const Common::Exception&) {
      // Failed as a busy file's move fails: tried again later.
    }
    if (!written) throw Common::ExFileUtils(Common::ExFileUtils::Move, localPath, temporaryPath, 5);
    Common::FileUtils::DeleteFile(temporaryPath);
    Common::File(localPath, Common::File::WriteAccess | Common::File::OpenAlways | Common::File::ShareRead |
                                Common::File::ShareWrite)
        .SetModificationTime(modifyTime);
    id->Write(remoteId);
    // The file that took the bytes is the one that stood there, kept open by others.
    placed.made = LocalFileInfo::FromPath(localPath);
    m_setup.permissionsSetAside->Forget(localPath);
    return placed;
  }
  m_setup.permissionsSetAside->Forget(localPath);
  // The move set the file's change time. Seen in place unchanged but for that, it is recorded with the
  // change time it shows there, so its first look there finds nothing to check; changed by then (the user
  // saved over it at once), it keeps the one it had before the move, and its contents are looked at.
  if (const auto inPlace = LocalItemLook::StampAt(localPath);
      inPlace && LocalItemLook::SameAfterOwnMove(*inPlace, made->Stamp())) {
    placed.made.changeTime = inPlace->changeTime;
  }
  return placed;
}

void ChangeExecutor::OnFinished(ChangeOperation& operation, const Common::Exception* failure) {
  const std::lock_guard lock(m_queueLock);
  ApplyOutcomeRule(*this, operation, failure);
}

void ChangeExecutor::FollowRename(const ChangeData& renamed) {
  HVX_LOCK_HELD(m_queueLock);
  for (int kind : {kFolderRename, kFileRename, kFileTransfer}) ListOf(kind).AdjustForRename(renamed);
}

std::shared_ptr<ChangeExecutor> MakeChangeExecutor(ChangeExecutorSetup setup) {
  return std::make_shared<ChangeExecutor>(std::move(setup));
}

}  // namespace HVXSync::Impl2
