#pragma once
// The upload and copy/move jobs of the namespace extension. Each job runs on a thread of its own (an
// upload whose sender waits runs on the caller's thread instead): it starts its operation through the
// desktop edition's extension, shows the progress window, asks the user about the entries that exist at
// the destination, shows a failure in an error box, and at the end tells every shell client to refresh
// its views.
//
// The shell window that started a job (its owner window) stays disabled while the job runs and is enabled
// again however the job ends: done, cancelled, failed, or cut short by the logoff or Stop. The copy/move
// questions are shown over the job's progress window, the upload's over the owner window. A waiting upload
// of one path leaves its owner window alone.
//
// Copy and move: the operation's worker thread never asks the user itself. It hands each conflict to the
// job's thread and waits for the answer there: Yes and "Yes to all" replace (the latter for every later
// file, or every later folder, without asking), No skips the entry, anything else cancels the operation.
// A conflict that arrives once the job was cancelled (the progress window's Cancel, an abort of the
// operation, the logoff, Stop) is answered with cancel at once, and a question that is open then ends.
//
// Upload: before anything is sent, each local name that the destination folder already lists (compared
// without regard to case) is asked about: Yes keeps it, "Yes to all" keeps it and every later one, No
// drops it, Cancel ends the job at once without an upload or a refresh (a sender that waits hears which
// entry of the destination stood in the way). Files that exist at the destination are replaced; a move
// deletes each local file once it was uploaded. The staging folder of the job is deleted when the job ends,
// whatever happened. A waiting upload of one path shows no progress window; one that is cancelled while
// it runs answers its sender that the rest was not uploaded.
//
// A job running on a caller's thread (an upload whose sender waits) is cancelled as well once its sender
// has gone (the pipe client closed its connection: the person gave the put up, or its process ended), so
// nothing goes on that nobody waits for.
//
// Threads: StartUpload, StartCopyMove and Stop from any thread. The jobs' threads are joined by Stop (and
// the destructor); a job running on a caller's thread is cancelled by Stop, and its caller returns soon
// after; a caller's watch of its sender runs on a thread of its own, joined before the caller returns.

#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "manager/core/CHVXManager.h"
#include "manager/core/TransferJobStarter.h"
#include "manager/core/UserInterface.h"

class TransferJobs final : public ITransferJobStarter {
 public:
  // `manager` gives the extension that starts the operations and the refresh notices; `ui` shows the
  // windows. Both must outlive the jobs (Stop, or the destructor, waits for them).
  TransferJobs(std::shared_ptr<CHVXManager> manager, std::shared_ptr<HVXUi::IUserInterface> ui);
  ~TransferJobs() override;
  TransferJobs(const TransferJobs&) = delete;
  TransferJobs& operator=(const TransferJobs&) = delete;

  bool StartUpload(const TUploadData& job, bool runHere, IJobSender* sender) override;
  bool StartCopyMove(const TCopyMoveData& job) override;

  // Cancels every running job and waits for the jobs' own threads; later jobs are refused.
  void Stop();

  class Job;

 private:
  struct Running {
    std::shared_ptr<Job> job;
    std::thread thread;  // not joinable for a job on its caller's thread
    bool ended = false;
  };

  bool Start(const std::shared_ptr<Job>& job, bool runHere, IJobSender* sender = nullptr);
  // Runs `job` on the calling thread, cancelling it once `sender` (may be null) has gone.
  static void RunWatched(Job& job, IJobSender* sender);
  // Under m_lock: takes the threads of the ended jobs, to be joined outside it.
  std::vector<std::thread> TakeEndedThreads();

  const std::shared_ptr<CHVXManager> m_manager;
  const std::shared_ptr<HVXUi::IUserInterface> m_ui;

  std::mutex m_lock;
  bool m_stopped = false;        // guarded by m_lock
  std::list<Running> m_running;  // guarded by m_lock
};
