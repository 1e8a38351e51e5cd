// The change executor as the host of its batch steps: each list's turn runs the batch step of its kind
// (BatchOperations.h) over the executor's own service client, database and stop; the file transfers form
// small-file sets (SmallFileSets.h).

#include "sync/BatchOperations.h"
#include "sync/ChangeExecutor.h"
#include "sync/SmallFileSets.h"

namespace HVXSync::Impl2 {
namespace {

class ExecutorBatchSteps final : public IBatchSteps, public IBatchHost {
 public:
  explicit ExecutorBatchSteps(ChangeExecutor& executor) : m_executor(executor) {}

  void Start(int kind, ChangePriorityList& list) override {
    if (kind == kFileTransfer) {
      StartSmallFileSets(m_executor, list);
      return;
    }
    const ChangeExecutorSetup& setup = m_executor.GetSetup();
    BatchSettings settings;
    settings.filespaceId = setup.filespaceId;
    settings.localRoot = setup.localRoot;
    settings.remoteRoot = setup.remoteRoot;
    settings.calls = setup.client;
    // The connection of the moment: the processor makes a database of an old format anew.
    if (setup.database) settings.database = setup.database->Get();
    settings.batchedDeletesEnabled = setup.batchedDeletesEnabled;
    settings.renameBatches = setup.renameBatches.get();
    RunBatchStep(*this, settings, list);
  }

  bool IsCancelled() override { return m_executor.IsStopping(); }
  void RunCancelable(Common::Operation& call) override { m_executor.RunStoppable(call); }
  void SendEvent(const CHVXReqLogEvent::Event& event) override { m_executor.SendEvent(event); }
  void ExecuteChange(ChangeData& change) override { m_executor.ExecuteChange(change); }
  void CollectFinished(ChangePriorityList& list) override { m_executor.CollectFinished(list); }

 private:
  ChangeExecutor& m_executor;
};

}  // namespace

std::unique_ptr<IBatchSteps> MakeBatchSteps(ChangeExecutor& executor) {
  return std::make_unique<ExecutorBatchSteps>(executor);
}

}  // namespace HVXSync::Impl2
