#include "webapi/methods/Upload.h"

#include <stdexcept>
#include <type_traits>

#include "common/FileUtils.h"
#include "common/TransferInfo.h"
#include "webapi/methods/AccountMethods.h"
#include "webapi/methods/ApiMethod.h"
#include "webapi/methods/ErrorIds.h"
#include "webapi/methods/FileMethods.h"
#include "webapi/methods/FolderMethods.h"
#include "webapi/transport/AsyncFileRead.h"
#include "webapi/transport/ClientExceptions.h"

namespace HVXClient {
namespace {

using AccessCheck = APIMethod<API<wchar_t>::ValidateAccessImpl, Client::kTicketAndRelogin>;
using MakeFolder = APIMethod<API<wchar_t>::MkDirImpl, Client::kTicketAndRelogin>;

// How a sub-operation ended.
struct Outcome {
  bool aborted = false;
  std::shared_ptr<Common::Exception> failure;  // null on success and abort

  const ExAPIFailure* ApiFailure() const { return dynamic_cast<const ExAPIFailure*>(failure.get()); }
};

Outcome EndOf(Common::Operation& operation) {
  Outcome outcome;
  try {
    operation.End();
  } catch (const Common::ExAbort&) {
    outcome.aborted = true;
  } catch (const Common::Exception& e) {
    outcome.failure = std::shared_ptr<Common::Exception>(e.Clone());
  } catch (const std::exception& e) {
    outcome.failure = std::make_shared<Common::ExUnknownStdException>(e);
  }
  return outcome;
}

void Announce(std::unique_ptr<Common::Observer::Report> report, const Outcome& outcome, bool success) {
  if (!report) return;
  if (success) {
    report->Success();
  } else if (outcome.failure) {
    report->Failure(*outcome.failure);
  } else {
    report->Failure(Common::ExAbort());
  }
}

// An observed completion without an observer: no report.
template <class Method>
class ReportlessCompletion final : public Common::Completion {
 public:
  ReportlessCompletion(Upload* owner, Method method) : m_owner(owner), m_method(method) {}
  void OnComplete(Common::Operation* operation, int mode) override { (m_owner->*m_method)(operation, mode, nullptr); }

 private:
  Upload* const m_owner;
  const Method m_method;
};

}  // namespace

Upload::Upload(std::shared_ptr<Common::Observer> observer, Client& client, std::vector<std::wstring> items,
               std::wstring filespaceId, std::wstring destinationPath, int options,
               std::shared_ptr<OpenFiles> openFiles, Timing timing)
    : m_observer(std::move(observer)),
      m_client(client),
      m_filespaceId(std::move(filespaceId)),
      m_destinationPath(std::move(destinationPath)),
      m_options(options),
      m_openFiles(std::move(openFiles)),
      m_timing(timing),
      m_scanner(std::make_shared<DirectoryScanner>(std::move(items), timing.openRetryPause)) {
  m_registration = m_client.GetTransport().Register(m_shutdownHook);
}

Upload::~Upload() { AbortAndWait(); }

bool Upload::Begin(const std::shared_ptr<Common::Completion>& completion) {
  BeginOnce(completion);
  // The scan completes on its own thread; nothing of this object is touched after its Begin.
  const std::shared_ptr<DirectoryScanner> scanner = m_scanner;
  return scanner->Begin(Common::CompletionDelegator<Upload, DirectoryScanner>::Create(&Upload::OnScanComplete, this));
}

void Upload::End() {
  Lock lock(m_mutex);
  if (m_aborted) throw Common::ExAbort();
  if (m_error) m_error->Rethrow();
}

void Upload::Abort() noexcept {
  std::shared_ptr<Common::Operation> current;
  {
    Lock lock(m_mutex);
    m_aborted = true;
    current = m_current;
  }
  m_scanner->Abort();
  if (current) current->Abort();
}

void Upload::OnShutdown() {
  // Runs while the transport holds its registry: it aborts the running request itself; only a transfer's
  // pause before a re-send needs ending here. The transfer stays referenced by m_transfer meanwhile.
  Lock lock(m_mutex);
  m_aborted = true;
  m_scanner->Abort();
  if (m_transfer) m_transfer->CancelPause();
}

Common::Progress Upload::GetProgress() const {
  Common::Progress progress;
  progress.total = m_scanner->GetTotalSize();
  Lock lock(m_mutex);
  progress.done = m_bytesDone;
  if (m_fileTransfer && m_current && m_bytesDone >= 0) {
    const std::int64_t running = m_current->GetProgress().done;
    if (running >= 0) progress.done += running;
  }
  return progress;
}

std::wstring Upload::GetDescription() const {
  return L"FsId=" + m_filespaceId + L", path=" + m_destinationPath + m_scanner->GetDescription();
}

// --- The walk (under the mutex)

Upload::Step Upload::NextItem(Lock& lock) {
  FolderFrame& top = m_stack.back();
  if (top.filePosition < top.folder->files.size()) return FileStep(Step::kAccessCheck);
  top.subfolderPosition = 0;
  return NextFolder(lock);
}

Upload::Step Upload::NextFolder(Lock&) {
  while (!m_stack.empty() && m_stack.back().subfolderPosition >= m_stack.back().folder->subfolders.size()) {
    const FolderFrame& top = m_stack.back();
    if ((m_options & kMove) && !top.localPath.empty() && top.filesDone == top.folder->files.size()) {
      try {
        // Fails while something is left inside, which is fine.
        Common::FileUtils::RemoveDirectory(
            Common::FileUtils::ToLongPath(top.localPath.substr(0, top.localPath.size() - 1)));
      } catch (const Common::Exception&) {
      }
    }
    m_stack.pop_back();
    if (!m_stack.empty()) ++m_stack.back().subfolderPosition;
  }
  Step step;
  if (m_stack.empty()) {
    step.kind = Step::kFinish;
    return step;
  }
  const FolderFrame& top = m_stack.back();
  step.kind = Step::kMkdir;
  step.remotePath = top.remotePath + top.folder->subfolders[top.subfolderPosition].name;
  return step;
}

Upload::Step Upload::FileStep(Step::Kind kind) {
  FolderFrame& top = m_stack.back();
  const DirectoryScanner::FileItem& file = top.folder->files[top.filePosition];
  top.currentFile = file.fullPath.empty() ? top.localPath + file.name : file.fullPath;
  Step step;
  step.kind = kind;
  step.localPath = top.currentFile;
  step.remotePath = top.remotePath + file.name;
  step.file = &file;
  return step;
}

Upload::Step Upload::Fail(int reason, const std::wstring& path, const std::exception& failure) {
  if (!m_error) {
    std::shared_ptr<const Common::Exception> nested;
    if (const auto* common = dynamic_cast<const Common::Exception*>(&failure)) {
      nested = std::shared_ptr<const Common::Exception>(common->Clone());
    } else {
      nested = std::make_shared<Common::ExUnknownStdException>(failure);
    }
    m_error = std::make_unique<ExUpload>(reason, path, std::move(nested));
  }
  Step step;
  step.kind = Step::kFinish;
  return step;
}

Upload::Step Upload::Abandon() {
  m_aborted = true;
  Step step;
  step.kind = Step::kFinish;
  return step;
}

// --- Sub-operations

void Upload::Run(const Step& step) {
  switch (step.kind) {
    case Step::kNone: return;
    case Step::kFinish: Finish(); return;
    case Step::kAccessCheck:
      StartSub(
          [&] {
            return std::make_shared<AccessCheck>(
                &m_client, API<wchar_t>::ValidateAccessImpl::Params{m_filespaceId, step.remotePath, L"DEPOSITOR"});
          },
          kAccessCheck, step);
      return;
    case Step::kTransfer:
      StartSub(
          [&] {
            const API<wchar_t>::PutFileInformation file(
                m_filespaceId, step.remotePath, std::make_shared<AsyncFileRead>(step.localPath), step.file->size,
                (m_options & kReplace) != 0, step.file->time, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                L"", std::nullopt);
            return std::make_shared<PutBigFile>(m_client, file, m_timing.piecePause);
          },
          kFileTransfer, step);
      return;
    case Step::kDeleteLocal:
      // The transfer still holds the file open: deleted once it is gone, after its completion returned.
      try {
        const std::wstring path = step.localPath;
        m_client.GetTransport().StartTimer(std::chrono::milliseconds(0), [this, path](bool) { DeleteAndGoOn(path); });
        return;
      } catch (const Common::Exception&) {
        // The transport no longer runs its loop: nothing of the transfer runs either.
      }
      DeleteAndGoOn(step.localPath);
      return;
    case Step::kMkdir:
      StartSub(
          [&] {
            return std::make_shared<MakeFolder>(&m_client,
                                                API<wchar_t>::MkDirImpl::Params{m_filespaceId, {step.remotePath}});
          },
          0, step);
      return;
  }
}

template <class Make>
void Upload::StartSub(Make make, int kind, const Step& step) {
  // The failure of a step is the file's, or the remote folder's.
  const int reason = kind == 0 ? ExUpload::kRemoteFolder : ExUpload::kFile;
  const std::wstring& path = kind == 0 ? step.remotePath : step.localPath;
  auto fail = [&](const std::exception* failure) {
    Step next;
    {
      Lock lock(m_mutex);
      next = failure ? Fail(reason, path, *failure) : Abandon();
    }
    Run(next);
  };

  // Created outside the mutex: a new call registers with the transport, whose shutdown holds its
  // registry while it calls OnShutdown.
  std::shared_ptr<Common::Operation> operation;
  std::shared_ptr<PutBigFile> transfer;
  try {
    auto made = make();
    if constexpr (std::is_same_v<decltype(made), std::shared_ptr<PutBigFile>>) transfer = made;
    operation = std::move(made);
  } catch (const Common::ExAbort&) {
    return fail(nullptr);
  } catch (const std::exception& e) {
    return fail(&e);
  }
  bool aborted;
  {
    Lock lock(m_mutex);
    aborted = m_aborted;
    if (!aborted) {
      m_current = operation;
      m_transfer = transfer;
      m_fileTransfer = kind == kFileTransfer;
      m_currentSize = step.file ? step.file->size : 0;
    }
  }
  if (aborted) return fail(nullptr);  // it never runs
  try {
    if (kind == 0) {
      operation->Begin(Common::CompletionDelegator<Upload, Common::Operation>::Create(&Upload::OnFolderCreated, this));
      return;
    }
    const auto handler = kind == kAccessCheck ? &Upload::OnAccessValidated : &Upload::OnFileComplete;
    if (m_observer) {
      m_observer->Begin(*operation,
                        Common::ObservedCompletionDelegator<Upload, Common::Operation>::Create(handler, this),
                        TransferInfo(kind, step.remotePath, kind == kFileTransfer ? step.file->size : 0));
    } else {
      operation->Begin(std::make_shared<ReportlessCompletion<decltype(handler)>>(this, handler));
    }
    // Nothing of this object is touched from here: the upload may have ended meanwhile.
  } catch (const std::exception& e) {
    // It did not begin, so no completion comes.
    std::shared_ptr<Common::Operation> discard;
    {
      Lock lock(m_mutex);
      discard = std::move(m_current);
      m_transfer.reset();
      m_fileTransfer = false;
    }
    if (dynamic_cast<const Common::ExAbort*>(&e)) return fail(nullptr);
    return fail(&e);
  }
}

void Upload::Park(int mode) {
  // Sub-operations are destroyed outside the mutex (they leave the transport's registry); never inside
  // their own completion (mode 0: their Begin still runs), so a later one destroys them.
  EndedSubOperations::Operations discard;
  {
    Lock lock(m_mutex);
    discard = m_ended.Park(std::move(m_current), mode);
    m_transfer.reset();
    m_fileTransfer = false;
  }
}

void Upload::OnScanComplete(DirectoryScanner*, int) {
  Step step;
  {
    Lock lock(m_mutex);
    try {
      m_scanner->End();
      m_bytesDone = 0;
      FolderFrame root;
      root.remotePath = m_destinationPath;
      root.folder = &m_scanner->GetRoot();
      m_stack.push_back(root);
      step = NextItem(lock);
    } catch (const Common::ExAbort&) {
      step = Abandon();
    } catch (const ExDirectoryScanner& e) {
      step = Fail(ExUpload::kScan, L"", e);
    } catch (const std::exception& e) {
      step = Fail(ExUpload::kOther, L"", e);
    }
  }
  Run(step);
}

void Upload::OnAccessValidated(Common::Operation* call, int mode, std::unique_ptr<Common::Observer::Report> report) {
  const Outcome outcome = EndOf(*call);
  const ExAPIFailure* api = outcome.ApiFailure();
  // A refusal without the service's error id does not stop the file.
  const bool goOn = !outcome.aborted && (!outcome.failure || (api && api->GetErrorId().empty()));
  Announce(std::move(report), outcome, goOn);
  Park(mode);
  Step step;
  {
    Lock lock(m_mutex);
    if (outcome.aborted) {
      step = Abandon();
    } else if (!goOn) {
      step = Fail(ExUpload::kFile, m_stack.back().currentFile, *outcome.failure);
    } else {
      step = FileStep(Step::kTransfer);
    }
  }
  Run(step);
}

void Upload::OnFileComplete(Common::Operation* transfer, int mode, std::unique_ptr<Common::Observer::Report> report) {
  const Outcome outcome = EndOf(*transfer);
  const ExAPIFailure* api = outcome.ApiFailure();
  const bool ticketExpired = dynamic_cast<const ExTicketExpired*>(outcome.failure.get()) != nullptr;
  const bool skip = api && (m_options & kSkipExisting) && api->GetErrorId() == ErrorIds::FILE_ALREADY_EXIST;
  const bool success = !outcome.aborted && !outcome.failure;
  Announce(std::move(report), outcome, success);
  Park(mode);
  Step step;
  {
    Lock lock(m_mutex);
    try {
      FolderFrame& top = m_stack.back();
      const std::wstring local = top.currentFile;
      if (outcome.aborted) {
        step = Abandon();
      } else if (ticketExpired && m_ticketRestarts < kTicketRestarts) {
        // The access check logs in again; the file is sent again from its start.
        ++m_ticketRestarts;
        step = FileStep(Step::kAccessCheck);
      } else if (skip) {
        m_bytesDone += m_currentSize;
        m_ticketRestarts = 0;
        ++top.filePosition;
        step = NextItem(lock);
      } else if (!success) {
        step = Fail(ExUpload::kFile, local, *outcome.failure);
      } else {
        m_bytesDone += m_currentSize;
        m_ticketRestarts = 0;
        if (m_openFiles) m_openFiles->erase(local);
        ++top.filesDone;
        if (m_options & kMove) {
          step.kind = Step::kDeleteLocal;
          step.localPath = local;
        } else {
          ++top.filePosition;
          step = NextItem(lock);
        }
      }
    } catch (const ExUpload& e) {
      m_error = std::make_unique<ExUpload>(e);
      step.kind = Step::kFinish;
    } catch (const std::exception& e) {
      step = Fail(ExUpload::kOther, L"", e);
    }
  }
  Run(step);
}

void Upload::DeleteAndGoOn(const std::wstring& path) {
  EndedSubOperations::Operations discard;
  {
    Lock lock(m_mutex);
    discard = m_ended.TakeAll();
  }
  discard.clear();
  Step step;
  {
    Lock lock(m_mutex);
    try {
      DeleteLocalFile(path);
      ++m_stack.back().filePosition;
      step = NextItem(lock);
    } catch (const ExUpload& e) {
      m_error = std::make_unique<ExUpload>(e);
      step.kind = Step::kFinish;
    } catch (const std::exception& e) {
      step = Fail(ExUpload::kOther, L"", e);
    }
  }
  Run(step);
}

void Upload::DeleteLocalFile(const std::wstring& path) {
  const std::wstring longPath = Common::FileUtils::ToLongPath(path);
  if (!Common::FileUtils::ClearReadOnly(longPath) || !Common::FileUtils::TryDeleteFile(longPath)) {
    throw ExUpload(ExUpload::kDeleteLocal, path);
  }
}

void Upload::OnFolderCreated(Common::Operation* call, int mode) {
  const Outcome outcome = EndOf(*call);
  Park(mode);
  Step step;
  {
    Lock lock(m_mutex);
    const FolderFrame& parent = m_stack.back();
    const DirectoryScanner::FolderItem& folder = parent.folder->subfolders[parent.subfolderPosition];
    const std::wstring remote = parent.remotePath + folder.name;
    const ExAPIFailure* api = outcome.ApiFailure();
    if (outcome.aborted) {
      step = Abandon();
    } else if (outcome.failure && !(api && api->GetErrorId() == ErrorIds::FOLDER_ALREADY_EXIST)) {
      step = Fail(ExUpload::kRemoteFolder, remote, *outcome.failure);
    } else {
      FolderFrame frame;
      frame.localPath =
          (folder.fullPath.empty() ? parent.localPath + folder.name : folder.fullPath) + Common::kLocalSeparator;
      frame.remotePath = remote + L"/";
      frame.folder = &folder;
      m_stack.push_back(std::move(frame));
      step = NextItem(lock);
    }
  }
  Run(step);
}

// --- The end

void Upload::Finish() {
  {
    Lock lock(m_mutex);
    if (m_finishing) return;
    m_finishing = true;
  }
  // Delivered from the transport's thread once the sub-operation whose completion ended the upload has
  // returned from it, so that the receiver may destroy the upload (and with it that sub-operation).
  try {
    m_client.GetTransport().StartTimer(std::chrono::milliseconds(0), [this](bool) { LeaveRegistryAndDeliver(); });
    return;
  } catch (const Common::Exception&) {
    // The transport no longer runs its loop: no sub-operation runs either.
  }
  LeaveRegistryAndDeliver();
}

void Upload::LeaveRegistryAndDeliver() {
  std::unique_ptr<Common::OperationRegistry::Registration> registration;
  {
    Lock lock(m_mutex);
    registration = std::move(m_registration);
  }
  // Out of the transport's registry before a waiting destructor may go on: a shutdown running right
  // after would otherwise reach this upload's hook through the registry once the upload is gone. Not
  // under m_mutex, which the shutdown's Abort takes inside the registry's lock.
  registration.reset();
  CompositeOperation::Deliver(Common::kCompletedElsewhere);
}

}  // namespace HVXClient
