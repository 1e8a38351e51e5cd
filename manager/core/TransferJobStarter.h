#pragma once
// Starts the upload and copy/move jobs that the namespace extension hands to the manager. Each job runs on
// a thread of its own with its progress window and conflict questions; the pipe dispatcher only starts it.

#include "ipc/records/TransferJobs.h"

namespace Platform {
class Event;
}  // namespace Platform

// Whoever waits for a job that runs on its calling thread (the pipe client of an upload that waits): a job
// whose sender has gone is cancelled, since nobody is left to hear how it ended.
class IJobSender {
 public:
  // Waits until the sender has gone (true) or `jobEnded` is signalled (false; also when it cannot tell).
  // Runs on a thread of its own while the job runs on the caller's.
  virtual bool WaitUntilGone(Platform::Event& jobEnded) = 0;

 protected:
  ~IJobSender() = default;
};

class ITransferJobStarter {
 public:
  virtual ~ITransferJobStarter() = default;

  // Starts the upload on a job thread and returns at once; with `runHere` the whole job runs on the calling
  // thread instead and this returns once it is over, and `sender` (may be null) is watched meanwhile: the
  // job is cancelled once it has gone. False when no job thread could be made (nothing ran). The job's
  // paths were checked by the caller.
  virtual bool StartUpload(const TUploadData& job, bool runHere, IJobSender* sender) = 0;
  // Starts the copy or move on a job thread and returns at once; false when no thread could be made.
  virtual bool StartCopyMove(const TCopyMoveData& job) = 0;
};
