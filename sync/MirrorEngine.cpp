/*
 * Turns the contexts a change processor supplies into the engine's concrete executor and
 * detectors. The factory at the end carries three callables, and each call to one makes a new
 * object from the context it is given. The executor comes wrapped in an adapter that forwards
 * every call and crosses over the two sides, because the processor and the executor name them from
 * opposite ends. Nothing is kept here between calls except the executor each adapter holds.
 */
#include "sync/MirrorEngine.h"

#include "common/FileUtils.h"
#include "sync/ChangeExecutor.h"
#include "sync/LocalChangeDetector.h"
#include "sync/RemoteChangeDetector.h"
#include "sync/RemoteDirScanner.h"

namespace HVXSync::Impl2 {
namespace {

// Strips all trailing separators but never the last remaining character, so a root path stays a
// root: with "/" as separator, "/a//" becomes "/a", "/" stays "/", and an empty path stays empty.
std::wstring WithoutTrailingSeparator(std::wstring path) {
  while (path.size() > 1 && path.back() == Common::kLocalSeparator) path.pop_back();
  return path;
}

// Hands the processor's calls to the executor; the processor names the sides by the list that queues.
class MirrorExecutorAdapter final : public IMirrorExecutor {
 public:
  explicit MirrorExecutorAdapter(std::shared_ptr<ChangeExecutor> executor) : m_executor(std::move(executor)) {}

  // The local list's changes are carried out on the service, the remote list's on the local disk.
  IChangeExecutor& GetLocalSide() override { return *m_executor->GetRemoteSide(); }
  IChangeExecutor& GetRemoteSide() override { return *m_executor->GetLocalSide(); }
  void LockQueue() override { m_executor->LockQueue(); }
  void UnlockQueue() override { m_executor->UnlockQueue(); }
  bool HasQueuedChanges() override { return m_executor->HasQueuedChanges(); }
  void CancelAll() override { m_executor->CancelAll(); }
  int GetTransferState(const std::wstring& relativePath) override { return m_executor->GetTransferState(relativePath); }
  std::int64_t GetTotalBytes() override { return m_executor->GetTotalBytes(); }
  std::int64_t GetDoneBytes() override { return m_executor->GetDoneBytes(); }
  std::chrono::milliseconds GetElapsed() override { return m_executor->GetElapsed(); }
  int GetTransfers(std::vector<Common::Observer::Stat>& out) override { return m_executor->GetTransfers(out); }
  void AddSharedOpenName(const std::wstring& fileName) override { m_executor->AddSharedOpenName(fileName); }

 private:
  // Keeps the executor alive as long as the adapter, which the side references handed out above
  // depend on.
  const std::shared_ptr<ChangeExecutor> m_executor;
};

}  // namespace

std::unique_ptr<IMirrorExecutor> MakeMirrorExecutor(const MirrorExecutorContext& context) {
  ChangeExecutorSetup setup;
  setup.canceler = context.canceler;
  setup.handler = context.notifyHandler;
  setup.client = context.client;
  setup.observer = context.observer;
  // Only the local path is trimmed; the work folder below is passed on with the trailing separator
  // its context promises.
  setup.localRoot = WithoutTrailingSeparator(context.settings.localPath);
  setup.filespaceId = context.settings.filespaceId;
  setup.remoteRoot = context.settings.remotePath;
  setup.workFolder = context.settings.workFolder;
  setup.limit = context.settings.runningOperationLimit;
  setup.database = context.database;
  setup.changeLog = context.changeLog;
  setup.batchedDeletesEnabled = context.batchDeletion;
  setup.timing = context.timing;
  // Handed over as a function, so nothing is asked while the setup is filled in.
  setup.accessValidationAvailable = &IsAccessValidationAvailable;
  setup.entryAccess = context.entryAccess;
  setup.renameBatches = context.renameBatches;
  setup.permissionsSetAside = context.permissionsSetAside;
  return std::make_unique<MirrorExecutorAdapter>(MakeChangeExecutor(std::move(setup)));
}

// The options hold the address of the context's warnings, not a copy, so that object must outlive
// their use. The work folder's name is taken by stepping over one character, so the constant must
// begin with exactly one separator; GetPathState compares the same constant whole, against paths
// that keep theirs.
LocalChangeDetectorOptions EngineLocalDetectorOptions(const LocalDetectorContext& context) {
  LocalChangeDetectorOptions options;
  options.watchRetryInterval = context.watchRetryInterval;
  options.warnings = &context.leftOutWarnings;
  // The work folder's name without its leading separator: an entry of the local folder itself.
  options.unwatchedNames = {std::wstring(kWorkFolderName + 1)};
  return options;
}

ChangeProcessorParts EngineProcessorParts() {
  ChangeProcessorParts parts;
  parts.makeExecutor = &MakeMirrorExecutor;
  parts.makeLocalDetector = [](const LocalDetectorContext& context) -> std::unique_ptr<ChangeDetector> {
    return std::make_unique<LocalChangeDetector>(context.list, context.filter, context.root, context.canceler,
                                                 context.changeLog, context.interval, context.log,
                                                 EngineLocalDetectorOptions(context));
  };
  // The rename batch tracker must be the one given to this mirror's executor, or the detector
  // would not learn of the batches the executor reports.
  parts.makeRemoteDetector = [](const RemoteDetectorContext& context) -> std::unique_ptr<ChangeDetector> {
    return std::make_unique<RemoteChangeDetector>(context.list, context.canceler, context.log, context.interval,
                                                  context.scanner, context.remoteRoot, context.renameBatches,
                                                  context.looks);
  };
  return parts;
}

ChangeProcessorFactory MakeEngineChangeProcessorFactory() { return MakeChangeProcessorFactory(EngineProcessorParts()); }

}  // namespace HVXSync::Impl2
