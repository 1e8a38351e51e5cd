#pragma once
// The remote change detector: once per interval (and when the change processor asks for a scan), while the
// computer is online, it looks at the mirror's filespace folder through the remote scanner and feeds what
// changed to the remote sync list. The scanner asks the service first whether the folder's tree changed, so
// an unchanged tree costs one small request and leaves the list alone; a changed one is listed where it
// changed, and the list takes an entry for gone only where the look covered it.
//
// Each pass that goes online logs event 42 before and event 43 after the listing; a failed listing is
// logged as event 59 with the remote folder as its path (and no event 43), and the detector goes on.
//
// A look that overlaps one of the executor's remote rename batches (RenameBatchTracker.h) is not merged: it
// may show an entry under the batch's temporary name. The scanner forgets it, and a later pass lists the
// whole tree. Each look is counted as it begins and once the list took it in (ServiceLooks.h).
//
// Threads: a pass runs on the detector's thread or on the change processor's, one at a time (the
// detection lock).

#include <chrono>
#include <memory>
#include <string>

#include "sync/ChangeDetector.h"
#include "sync/RemoteDirScanner.h"
#include "sync/RenameBatchTracker.h"
#include "sync/ServiceLooks.h"
#include "sync/SyncList.h"

namespace HVXSync {

class RemoteChangeDetector final : public ChangeDetector {
 public:
  // `list`, `log` and `scanner` (the remote list's) must outlive the detector; `remoteRoot` is the folder
  // the scanner lists, named in event 59. `renameBatches` (may be null: none) are the executor's.
  // `looks` (may be null: not counted) counts the looks.
  RemoteChangeDetector(SyncListUpdater<RemoteFileInfo>& list, std::shared_ptr<const ICanceler> canceler,
                       Common::LogReceiver& log, unsigned interval, RemoteDirScanner& scanner, std::wstring remoteRoot,
                       std::shared_ptr<const RenameBatchTracker> renameBatches = nullptr,
                       std::shared_ptr<ServiceLooks> looks = nullptr);
  ~RemoteChangeDetector() override;

  // One pass; always true.
  bool DetectOnce() override;

 protected:
  void Prepare() override {}
  void Finish() override {}

 private:
  SyncListUpdater<RemoteFileInfo>& m_list;
  Common::LogReceiver& m_log;
  RemoteDirScanner& m_scanner;
  const std::wstring m_remoteRoot;
  const std::shared_ptr<const RenameBatchTracker> m_renameBatches;
  const std::shared_ptr<ServiceLooks> m_looks;
};

}  // namespace HVXSync
