#include "manager/core/TransferJobs.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/Exception.h"
#include "common/File.h"
#include "common/FileUtils.h"
#include "common/PathCompare.h"
#include "common/Text.h"
#include "ipc/AppStrings.h"
#include "ipc/Display.h"
#include "ipc/PipeClient.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/WebApiMessages.h"
#include "manager/core/FileConflictTexts.h"
#include "manager/core/WindowDisabler.h"
#include "manager/core/ZavidaziExtension.h"
#include "platform/Apc.h"
#include "platform/SystemError.h"
#include "platform/ThreadName.h"
#include "usertext/ExceptionText.h"
#include "webapi/methods/BatchCopyMove.h"
#include "webapi/methods/Upload.h"

namespace {

using Batch = HVXClient::BatchCopyMove<wchar_t>;
using DirEntry = HVXClient::API<wchar_t>::DirEntry;

constexpr unsigned kStrCopying = 1048;
constexpr unsigned kStrMoving = 1049;

struct Conflict {
  DirEntry source;
  DirEntry existing;
};

// A folder path as the operations take it: ending with "/".
std::wstring AsFolder(std::wstring path) {
  if (path.empty() || path.back() != L'/') {
    path += L'/';
  }
  return path;
}

std::wstring WithoutTrailingSlashes(std::wstring path) {
  while (path.size() > 1 && path.back() == L'/') {
    path.pop_back();
  }
  return path;
}

// The last component of a local path.
std::wstring NameOf(const std::wstring& path) {
  const std::wstring trimmed = WithoutTrailingSlashes(path);
  const std::wstring::size_type slash = trimmed.find_last_of(L'/');
  return slash == std::wstring::npos ? trimmed : trimmed.substr(slash + 1);
}

// A local path without its last component ("/" for an entry of the root).
std::wstring ParentOf(const std::wstring& path) {
  const std::wstring trimmed = WithoutTrailingSlashes(path);
  const std::wstring::size_type slash = trimmed.find_last_of(L'/');
  if (slash == std::wstring::npos) {
    return {};
  }
  return slash == 0 ? L"/" : trimmed.substr(0, slash);
}

std::wstring UserTextOf(const std::exception& failure) {
  try {
    return ExceptionToUserText(failure);
  } catch (const std::exception&) {
    return Common::FromUtf8(failure.what());
  }
}

void ShowFailure(WindowHandle owner, const std::exception& failure) { ShowError(owner, UserTextOf(failure)); }

// Counts one running job for its lifetime where no progress window does.
class RunningCount {
 public:
  explicit RunningCount(std::atomic<int>* counter) : m_counter(counter) {
    if (m_counter != nullptr) {
      ++*m_counter;
    }
  }
  ~RunningCount() {
    if (m_counter != nullptr) {
      --*m_counter;
    }
  }
  RunningCount(const RunningCount&) = delete;
  RunningCount& operator=(const RunningCount&) = delete;

 private:
  std::atomic<int>* const m_counter;
};

// What the job's thread, the operation's worker, the progress window and Stop share of one job: the
// cancel, the open question, the conflict handed over and its answer, the operation's end.
class JobControl {
 public:
  // The operation as begun; aborted at once when the job was cancelled before.
  void SetOperation(const std::shared_ptr<Common::Operation>& operation) {
    bool cancelled;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_operation = operation;
      cancelled = m_cancelled;
    }
    if (cancelled) {
      operation->Abort();
    }
  }

  void OnOperationEnded() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_ended = true;
    }
    m_changed.notify_all();
  }

  // The open question ends with Cancel, and every later one is answered so at once. Only notifies: any
  // thread, also the transport's while it holds its registry.
  void EndQuestions() noexcept {
    std::shared_ptr<HVXUi::ModalDialog> dialog;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_cancelled = true;
      dialog = m_dialog;
    }
    m_changed.notify_all();
    if (dialog) {
      dialog->EndDialog(HVXUi::kIdCancel);
    }
  }

  // EndQuestions, and the operation is asked to abort.
  void Cancel() noexcept {
    EndQuestions();
    std::shared_ptr<Common::Operation> operation;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      operation = m_operation.lock();
    }
    if (operation) {
      operation->Abort();
    }
  }

  // On the job's thread: the dialog's answer, kIdCancel once the job was cancelled.
  int Ask(const std::shared_ptr<HVXUi::ModalDialog>& dialog) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_cancelled) {
        return HVXUi::kIdCancel;
      }
      m_dialog = dialog;
    }
    const int result = dialog->DoModal();
    std::lock_guard<std::mutex> lock(m_lock);
    m_dialog.reset();
    return m_cancelled ? HVXUi::kIdCancel : result;
  }

  // On the operation's worker: hands the conflict to the job's thread and waits for its answer.
  int HandOver(const DirEntry& source, const DirEntry& existing) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_cancelled) {
      return Batch::kCancel;
    }
    m_conflict = Conflict{source, existing};
    m_answer.reset();
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_answer.has_value() || m_cancelled; });
    const int answer = m_cancelled ? Batch::kCancel : *m_answer;
    m_conflict.reset();
    m_answer.reset();
    return answer;
  }

  // On the job's thread: the next conflict to answer, or nothing once the operation has ended.
  std::optional<Conflict> WaitForConflictOrEnd() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return m_ended || (m_conflict && !m_answer); });
    if (m_conflict && !m_answer) {
      return m_conflict;
    }
    return std::nullopt;
  }

  void Answer(int answer) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (!m_conflict) {
        return;  // the worker stopped waiting: the job was cancelled meanwhile
      }
      m_answer = answer;
    }
    m_changed.notify_all();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  // Guarded by m_lock.
  bool m_cancelled = false;
  bool m_ended = false;
  std::weak_ptr<Common::Operation> m_operation;  // weak: the operation holds this through its handler
  std::shared_ptr<HVXUi::ModalDialog> m_dialog;
  std::optional<Conflict> m_conflict;
  std::optional<int> m_answer;
};

class EndNotice final : public Common::Completion {
 public:
  explicit EndNotice(std::shared_ptr<JobControl> control) : m_control(std::move(control)) {}
  void OnComplete(Common::Operation*, int) override { m_control->OnOperationEnded(); }

 private:
  const std::shared_ptr<JobControl> m_control;
};

// The copy/move operation's questions, handed to the job's thread.
class ConflictHandler final : public Batch::EventHandler {
 public:
  explicit ConflictHandler(std::shared_ptr<JobControl> control) : m_control(std::move(control)) {}
  int OnConflict(const DirEntry& source, const DirEntry& destination) override {
    return m_control->HandOver(source, destination);
  }
  void OnAbort() noexcept override { m_control->EndQuestions(); }

 private:
  const std::shared_ptr<JobControl> m_control;
};

}  // namespace

class TransferJobs::Job {
 public:
  Job(CHVXManager& manager, HVXUi::IUserInterface& ui) : m_manager(manager), m_ui(ui) {}
  virtual ~Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // The whole job, on its thread.
  virtual void Run() = 0;
  // Ends the job's questions and aborts its operation; returns at once.
  void Cancel() noexcept { m_control->Cancel(); }

 protected:
  // The desktop edition's extension; the server edition has none (its dispatcher refuses the jobs).
  std::shared_ptr<IHVXZavidaziExtension> Extension() {
    std::shared_ptr<IHVXZavidaziExtension> extension;
    m_manager.GetZavidaziExtension(extension);
    if (!extension) {
      throw Common::ExAbort();
    }
    return extension;
  }

  // Begins the operation and answers its conflicts (with `onConflict`) until it ends; the window, if
  // any, closes then and its Cancel aborts the operation. Raises the operation's failure, but not its
  // abort.
  void RunOperation(const std::shared_ptr<Common::Operation>& operation, HVXUi::ProgressWindow* window,
                    const std::function<int(const Conflict&)>& onConflict, bool raiseAbort = false) {
    if (window != nullptr) {
      window->SetCancelHandler([control = m_control] { control->Cancel(); });
      window->SetOperation(operation);
    }
    operation->Begin(std::make_shared<EndNotice>(m_control));
    m_control->SetOperation(operation);
    while (const std::optional<Conflict> conflict = m_control->WaitForConflictOrEnd()) {
      m_control->Answer(onConflict ? onConflict(*conflict) : Batch::kCancel);
    }
    if (window != nullptr) {
      window->End();
    }
    try {
      operation->End();
    } catch (const Common::ExAbort&) {
      // Cancelled: nothing to tell, but to a sender that waits for what was done.
      if (raiseAbort) {
        throw;
      }
    }
  }

  // A question shown over `owner`.
  int Ask(int dialogId, std::vector<std::wstring> texts, WindowHandle owner) {
    const std::shared_ptr<HVXUi::ModalDialog> dialog = m_ui.CreateDialog(dialogId, std::move(texts));
    dialog->SetOwner(owner);
    return m_control->Ask(dialog);
  }

  // Every shell client refreshes its views.
  void Refresh() { m_manager.NotifyClients(std::make_shared<CHVXReqNotifyRefresh>()); }

  CHVXManager& m_manager;
  HVXUi::IUserInterface& m_ui;
  const std::shared_ptr<JobControl> m_control = std::make_shared<JobControl>();
};

namespace {

class CopyMoveJob final : public TransferJobs::Job {
 public:
  CopyMoveJob(CHVXManager& manager, HVXUi::IUserInterface& ui, TCopyMoveData job)
      : Job(manager, ui), m_job(std::move(job)) {}

  void Run() override {
    try {
      // The window that started the job waits for it: enabled again before a failure is shown over it.
      const HVXUi::WindowDisabler ownerDisabled(m_ui, m_job.m_ownerWindow);
      const std::shared_ptr<IHVXZavidaziExtension> extension = Extension();
      const std::shared_ptr<Common::Operation> operation = extension->CreateBatchCopyMove(
          m_job.m_operation, m_job.m_sourceFilespaceId, AsFolder(m_job.m_sourceFolderPath), m_job.m_entries,
          m_job.m_targetFilespaceId, AsFolder(m_job.m_targetFolderPath), std::make_shared<ConflictHandler>(m_control));
      const std::shared_ptr<HVXUi::ProgressWindow> window = m_ui.CreateProgressWindow(
          LoadAppString(m_job.m_operation == TCopyMoveData::Move ? kStrMoving : kStrCopying),
          m_job.m_sourceLocation + L"/", m_job.m_targetLocation + L"/", extension->GetRunningCallCounter());
      RunOperation(operation, window.get(), [&](const Conflict& conflict) { return OnConflict(conflict, *window); });
    } catch (const std::exception& failure) {
      ShowFailure(m_job.m_ownerWindow, failure);
    }
    Refresh();
  }

 private:
  // On the job's thread: the answer to one conflict (Batch::Answer, 0 skips).
  int OnConflict(const Conflict& conflict, HVXUi::ProgressWindow& window) {
    if (window.IsCancelled()) {
      return Batch::kCancel;
    }
    const bool folder = conflict.existing.type == DirEntry::kFolder;
    bool& replaceAll = folder ? m_replaceAllFolders : m_replaceAllFiles;
    int button = HVXUi::kIdYesToAll;
    if (!replaceAll) {
      const WindowHandle owner = window.GetWindow();
      button = folder ? Ask(HVXUi::kFolderExistsDialog, {conflict.existing.entryName}, owner)
                      : Ask(HVXUi::kFileExistsDialog, HVXUi::FileConflict::ForCopy(conflict.source, conflict.existing),
                            owner);
    }
    switch (button) {
      case HVXUi::kIdYesToAll: replaceAll = true; return Batch::kReplace;
      case HVXUi::kIdYes: return Batch::kReplace;
      case HVXUi::kIdNo: return 0;
      default: window.MarkCancelled(); return Batch::kCancel;
    }
  }

  const TCopyMoveData m_job;
  // The job's thread only.
  bool m_replaceAllFolders = false;
  bool m_replaceAllFiles = false;
};

class UploadJob final : public TransferJobs::Job {
 public:
  // Opens the job's files (those that open: not folders, missing or locked files), so that nobody deletes
  // them while they wait for their upload.
  UploadJob(CHVXManager& manager, HVXUi::IUserInterface& ui, TUploadData job)
      : Job(manager, ui), m_job(std::move(job)) {
    for (const std::wstring& path : m_job.m_files) {
      try {
        if (Common::FileUtils::Exists(path, true)) {
          continue;
        }
        (*m_openFiles)[path] = std::make_shared<Common::File>(
            path, Common::File::ReadAccess | Common::File::ShareRead | Common::File::ShareWrite);
      } catch (const Common::ExSystemError& failure) {
        // A file that is not there or may not be read (a link to nothing) never will be: it is left out and
        // named, so that it does not end the upload of the others. A file in use is left to the upload,
        // which waits for it.
        if (!failure.IsAccessDenied() || failure.GetError() == Platform::kErrorAccessDenied) {
          m_unreadable.emplace_back(path, failure.GetSystemText());
        }
      } catch (const std::exception&) {
        // Left to the upload, which reports it.
      }
    }
  }

  ~UploadJob() override {
    m_openFiles.reset();
    if (!m_job.m_stagingFolder.empty()) {
      try {
        Common::FileUtils::TryRemoveTree(m_job.m_stagingFolder, true);
      } catch (const std::exception&) {
        // What stays there is the temporary folder's, which goes at the logoff.
      }
    }
  }

  void Run() override {
    // A single file its sender waits for asks its questions but shows no progress window.
    const bool waited = m_job.m_newFile;
    const bool interactive = !(waited && m_job.m_files.size() == 1);
    const WindowHandle owner = interactive ? m_job.m_ownerWindow : kNoWindow;
    // A sender that waits hears in the answer how the job failed, in its user's words, and tells its user
    // itself: a failure shown only here reaches nobody who waits for it.
    std::vector<std::wstring> failures;
    bool cancelled = false;
    bool declined = false;
    try {
      const HVXUi::WindowDisabler ownerDisabled(m_ui, owner);
      const std::shared_ptr<IHVXZavidaziExtension> extension = Extension();
      std::vector<std::wstring> kept;
      if (!PreCheck(*extension, owner, kept)) {
        // Cancelled at a question: nothing uploaded, nothing to refresh.
        if (!waited) {
          return;
        }
        declined = true;
      } else if (!kept.empty()) {
        const int options = HVXClient::Upload::kReplace | (m_job.m_move ? HVXClient::Upload::kMove : 0);
        const std::shared_ptr<Common::Operation> operation = extension->CreateUpload(
            std::move(kept), m_job.m_filespaceId, AsFolder(m_job.m_folderPath), options, m_openFiles);
        std::shared_ptr<HVXUi::ProgressWindow> window;
        std::optional<RunningCount> counted;
        if (interactive) {
          window = m_ui.CreateProgressWindow(LoadAppString(kStrCopying), ParentOf(m_job.m_files.front()),
                                             m_job.m_location + L"/", extension->GetRunningCallCounter());
        } else {
          counted.emplace(extension->GetRunningCallCounter());
        }
        try {
          RunOperation(operation, window.get(), nullptr, waited);
        } catch (const Common::ExAbort&) {
          // Cancelled while it ran (its sender gave it up or went, the logoff, Stop): nothing to show, and a
          // sender still waiting hears that the rest was not uploaded. (Only a waiting job's run raises it.)
          cancelled = true;
        }
      }
      if (!declined) {
        for (const auto& [path, reason] : m_unreadable) {
          failures.push_back(path + L": " + reason);
        }
      }
    } catch (const std::exception& failure) {
      failures.push_back(UserTextOf(failure));
    }
    if (declined && failures.empty()) {
      // A sender that waits hears which entry stood in the way (or that the job was cancelled) and shows it;
      // the log keeps it as it keeps every error shown.
      const std::wstring text = m_declined.empty() ? LoadAppString(kStrUploadCancelled) : m_declined;
      HVXDisplay::instance()->Notify(CHVXReqLogEvent::Event::ForErrorDisplay(text));
      throw ExErrorResponse(text);
    }
    for (const std::wstring& text : failures) {
      if (waited) {
        // Its sender shows it; the log keeps it as it keeps every error shown.
        HVXDisplay::instance()->Notify(CHVXReqLogEvent::Event::ForErrorDisplay(text));
      } else {
        ShowError(owner, text);
      }
    }
    // What went up before a cancel shows too.
    Refresh();
    if (cancelled) {
      throw ExErrorResponse(LoadAppString(kStrUploadCancelled));
    }
    if (waited && !failures.empty()) {
      std::wstring text;
      for (const std::wstring& line : failures) {
        text += (text.empty() ? L"" : L"\n") + line;
      }
      throw ExErrorResponse(text);
    }
  }

 private:
  // Asks about each local name the destination lists already; `kept` gets the paths to upload. False
  // when the user cancelled.
  bool PreCheck(IHVXZavidaziExtension& extension, WindowHandle owner, std::vector<std::wstring>& kept) {
    const std::shared_ptr<CHVXRequestBase> answer =
        extension.Dir(CHVXReqDir(m_job.m_filespaceId, m_job.m_folderPath, 1));
    const auto* listing = dynamic_cast<const CHVXResAPIMethod<PipeTag::DirMethod>*>(answer.get());
    static const std::vector<DirEntry> kNone;
    const std::vector<DirEntry>& entries = listing != nullptr ? listing->m_result.entries : kNone;
    bool replaceAll = false;
    for (const std::wstring& path : m_job.m_files) {
      if (std::any_of(m_unreadable.begin(), m_unreadable.end(),
                      [&path](const auto& unreadable) { return unreadable.first == path; })) {
        continue;
      }
      const std::wstring name = NameOf(path);
      bool keep = true;
      for (const DirEntry& entry : entries) {
        if (replaceAll) {
          break;
        }
        if (!Common::PathEqual()(name, entry.entryName)) {
          continue;
        }
        const bool folder = entry.type == DirEntry::kFolder;
        const int button = folder ? Ask(HVXUi::kFolderExistsDialog, {entry.entryName}, owner)
                                  : Ask(HVXUi::kFileExistsDialog, HVXUi::FileConflict::ForUpload(entry, path), owner);
        // A question's end may give its owner back to the person: the job still runs.
        m_ui.EnableWindow(owner, false);
        if (button == HVXUi::kIdYesToAll) {
          replaceAll = true;
        } else if (button == HVXUi::kIdNo) {
          keep = false;
        } else if (button != HVXUi::kIdYes) {
          // What stood in the way, for a sender that waits: the folder's entry of that name (in any case).
          m_declined = FormatAppString(folder ? kStrNotUploadedForFolder : kStrNotUploadedForFile,
                                       {name, LocationName(), entry.entryName});
          return false;
        }
      }
      if (keep) {
        kept.push_back(path);
      }
    }
    return true;
  }

  // The destination folder's name as its user knows it: the last name of its location.
  std::wstring LocationName() const {
    const std::wstring location = WithoutTrailingSlashes(m_job.m_location);
    const std::wstring name = NameOf(location);
    return name.empty() ? location : name;
  }

  const TUploadData m_job;
  // Why a question of the pre-check ended the job (its answer was Cancel); empty otherwise.
  std::wstring m_declined;
  std::shared_ptr<HVXClient::Upload::OpenFiles> m_openFiles = std::make_shared<HVXClient::Upload::OpenFiles>();
  // The paths that cannot be read, each with the reason.
  std::vector<std::pair<std::wstring, std::wstring>> m_unreadable;
};

}  // namespace

TransferJobs::TransferJobs(std::shared_ptr<CHVXManager> manager, std::shared_ptr<HVXUi::IUserInterface> ui)
    : m_manager(std::move(manager)), m_ui(std::move(ui)) {}

TransferJobs::~TransferJobs() { Stop(); }

bool TransferJobs::StartUpload(const TUploadData& job, bool runHere, IJobSender* sender) {
  return Start(std::make_shared<UploadJob>(*m_manager, *m_ui, job), runHere, sender);
}

bool TransferJobs::StartCopyMove(const TCopyMoveData& job) {
  return Start(std::make_shared<CopyMoveJob>(*m_manager, *m_ui, job), false);
}

bool TransferJobs::Start(const std::shared_ptr<Job>& job, bool runHere, IJobSender* sender) {
  std::vector<std::thread> ended;
  std::list<Running>::iterator entry;
  bool started = true;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_stopped) {
      return false;
    }
    ended = TakeEndedThreads();
    entry = m_running.insert(m_running.end(), Running{job, {}, false});
    if (!runHere) {
      try {
        entry->thread = std::thread([this, entry] {
          Platform::SetCurrentThreadName("transfer-job");
          entry->job->Run();
          std::shared_ptr<Job> done;
          {
            std::lock_guard<std::mutex> lock(m_lock);
            done = std::move(entry->job);
            entry->ended = true;
          }
          // The job goes here, on its own thread: an upload deletes its staging folder.
        });
      } catch (const std::system_error&) {
        m_running.erase(entry);
        started = false;
      }
    }
  }
  for (std::thread& thread : ended) {
    thread.join();
  }
  if (!started) {
    return false;
  }
  if (runHere) {
    // The job's failure goes to the caller, who answers its sender with it.
    std::exception_ptr failed;
    try {
      RunWatched(*job, sender);
    } catch (...) {
      failed = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_running.erase(entry);
    }
    if (failed) {
      std::rethrow_exception(failed);
    }
  }
  return true;
}

void TransferJobs::RunWatched(Job& job, IJobSender* sender) {
  if (sender == nullptr) {
    job.Run();
    return;
  }
  std::optional<Platform::Event> ended;
  try {
    ended.emplace(false, false);
  } catch (const std::system_error&) {
    job.Run();  // no descriptor left to watch with: the job runs to its end
    return;
  }
  std::thread watch;
  try {
    watch = std::thread([&job, &ended, sender] {
      Platform::SetCurrentThreadName("job-sender");
      if (sender->WaitUntilGone(*ended)) {
        job.Cancel();
      }
    });
  } catch (const std::system_error&) {
    // No thread to watch with: the job runs to its end as it did before senders were watched.
  }
  try {
    job.Run();
  } catch (...) {
    ended->Set();
    if (watch.joinable()) {
      watch.join();
    }
    throw;
  }
  ended->Set();
  if (watch.joinable()) {
    watch.join();
  }
}

std::vector<std::thread> TransferJobs::TakeEndedThreads() {
  std::vector<std::thread> ended;
  for (auto it = m_running.begin(); it != m_running.end();) {
    if (it->ended) {
      ended.push_back(std::move(it->thread));
      it = m_running.erase(it);
    } else {
      ++it;
    }
  }
  return ended;
}

void TransferJobs::Stop() {
  std::vector<std::shared_ptr<Job>> jobs;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopped = true;
    for (const Running& running : m_running) {
      if (running.job) {
        jobs.push_back(running.job);
      }
    }
  }
  for (const std::shared_ptr<Job>& job : jobs) {
    job->Cancel();
  }
  jobs.clear();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (Running& running : m_running) {
      if (running.thread.joinable()) {
        threads.push_back(std::move(running.thread));
      }
    }
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::lock_guard<std::mutex> lock(m_lock);
  std::erase_if(m_running, [](const Running& running) { return running.ended; });
}
