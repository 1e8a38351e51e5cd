#pragma once
// Starts the upload and copy/move jobs that the namespace extension hands to the manager. Each job runs on
// a thread of its own with its progress window and conflict questions; the pipe dispatcher only starts it.

#include "ipc/records/TransferJobs.h"

class ITransferJobStarter {
 public:
  virtual ~ITransferJobStarter() = default;

  // Starts the upload on a job thread and returns at once; with `runHere` the whole job runs on the calling
  // thread instead and this returns once it is over. False when no job thread could be made (nothing ran).
  // The job's paths were checked by the caller.
  virtual bool StartUpload(const TUploadData& job, bool runHere) = 0;
  // Starts the copy or move on a job thread and returns at once; false when no thread could be made.
  virtual bool StartCopyMove(const TCopyMoveData& job) = 0;
};
