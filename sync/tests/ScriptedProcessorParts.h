#pragma once
// The parts a change processor is made of, scripted for tests: an executor that keeps the changes each
// side was given and answers what the test sets, and change detectors that count their steps. A
// ScriptedProcessorParts makes them and keeps a pointer to the ones in use.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sync/MirrorChangeProcessor.h"
#include "sync/MirrorExecutor.h"

namespace HVXSync::Testing {

class ScriptedMirrorExecutor final : public Impl2::IMirrorExecutor {
 public:
  struct Queued {
    int flags = 0;
    int kind = 0;
    IChangeExecutor::IChange* original = nullptr;     // the list's entry
    std::shared_ptr<IChangeExecutor::IChange> clone;  // what the executor works on
  };

  // One side: every change is taken, under the executor's queue lock.
  class Side final : public IChangeExecutor {
   public:
    explicit Side(ScriptedMirrorExecutor& owner) : IChangeExecutor(nullptr), m_owner(owner) {}
    void LockQueue() override { m_owner.queueLock.lock(); }
    bool Work(int flags, IChange* change) override {
      m_owner.queued[this].push_back(
          {flags, change->GetKind(flags), change, std::shared_ptr<IChange>(change->Clone())});
      change->SetQueued(true);
      return true;
    }
    void UnlockQueue() override { m_owner.queueLock.unlock(); }
    int GetTransfers(std::vector<Common::Observer::Stat>& out) override { return static_cast<int>(out.size()); }
    bool CanAccept(int) override { return true; }

   private:
    ScriptedMirrorExecutor& m_owner;
  };

  explicit ScriptedMirrorExecutor(const Impl2::MirrorExecutorContext& made) : context(made) {}

  IChangeExecutor& GetLocalSide() override { return local; }
  IChangeExecutor& GetRemoteSide() override { return remote; }
  void LockQueue() override {
    queueLock.lock();
    ++passes;
  }
  void UnlockQueue() override { queueLock.unlock(); }
  bool HasQueuedChanges() override {
    const std::lock_guard lock(queueLock);
    return !queued[&local].empty() || !queued[&remote].empty();
  }
  void CancelAll() override { ++cancels; }
  int GetTransferState(const std::wstring& relativePath) override {
    const std::lock_guard lock(queueLock);
    const auto state = transferStates.find(relativePath);
    return state == transferStates.end() ? 0 : state->second;
  }
  std::int64_t GetTotalBytes() override { return totalBytes; }
  std::int64_t GetDoneBytes() override { return doneBytes; }
  std::chrono::milliseconds GetElapsed() override { return std::chrono::milliseconds(elapsed.load()); }
  int GetTransfers(std::vector<Common::Observer::Stat>& out) override {
    const std::lock_guard lock(queueLock);
    out.insert(out.end(), transfers.begin(), transfers.end());
    return static_cast<int>(out.size());
  }
  void AddSharedOpenName(const std::wstring& fileName) override {
    const std::lock_guard lock(queueLock);
    sharedOpenNames.push_back(fileName);
  }

  // What a side was given so far.
  std::vector<Queued> Queue(const IChangeExecutor& side) {
    const std::lock_guard lock(queueLock);
    return queued[&side];
  }
  // The change at `index` of a side's queue is finished: like the executor's ordering lists, the list's
  // entry leaves the queue before its clone is reported.
  std::shared_ptr<IChangeExecutor::IChange> Finish(const IChangeExecutor& side, std::size_t index) {
    const std::lock_guard lock(queueLock);
    Queued& finished = queued[&side].at(index);
    finished.original->SetChangeFlags(0);
    finished.original->SetQueued(false);
    return finished.clone;
  }
  // The paths queued on a side.
  std::vector<std::wstring> Paths(const IChangeExecutor& side) {
    std::vector<std::wstring> paths;
    for (const Queued& q : Queue(side)) paths.push_back(q.clone->GetPath());
    return paths;
  }

  const Impl2::MirrorExecutorContext context;
  Side local{*this};
  Side remote{*this};
  std::recursive_mutex queueLock;
  // Guarded by queueLock.
  std::map<const IChangeExecutor*, std::vector<Queued>> queued;
  std::map<std::wstring, int> transferStates;
  std::vector<Common::Observer::Stat> transfers;
  std::vector<std::wstring> sharedOpenNames;

  std::atomic<int> passes{0};  // the processor's own LockQueue calls
  std::atomic<int> cancels{0};
  std::atomic<std::int64_t> totalBytes{0};
  std::atomic<std::int64_t> doneBytes{0};
  std::atomic<long long> elapsed{0};
};

// A detector whose step counts, and runs `onStep` when set.
class ScriptedDetector final : public ChangeDetector {
 public:
  ScriptedDetector(std::shared_ptr<const ICanceler> canceler, unsigned interval, Common::LogReceiver& log)
      : ChangeDetector(std::move(canceler), interval, log) {}
  ~ScriptedDetector() override { Join(); }

  std::atomic<int> steps{0};

 protected:
  void Prepare() override {}
  bool DetectOnce() override {
    ++steps;
    return true;
  }
  void Finish() override {}
};

class ScriptedProcessorParts {
 public:
  Impl2::ChangeProcessorParts Parts() {
    Impl2::ChangeProcessorParts parts;
    parts.makeExecutor = [this](const Impl2::MirrorExecutorContext& context) {
      auto executor = std::make_unique<ScriptedMirrorExecutor>(context);
      m_executor = executor.get();
      return executor;
    };
    parts.makeLocalDetector = [this](const Impl2::LocalDetectorContext& context) {
      auto detector = std::make_unique<ScriptedDetector>(context.canceler, context.interval, context.log);
      m_localList = &context.list;
      m_localDetector = detector.get();
      return detector;
    };
    parts.makeRemoteDetector = [this](const Impl2::RemoteDetectorContext& context) {
      auto detector = std::make_unique<ScriptedDetector>(context.canceler, context.interval, context.log);
      m_remoteDetector = detector.get();
      m_remoteList = &context.list;
      m_looks = context.looks;
      return detector;
    };
    parts.universalNow = [this] {
      return Common::DateTimeFromPtime(Common::DateTimeToPtime(Common::DateTime::UniversalNow()) +
                                       boost::posix_time::milliseconds(clockAhead.load()));
    };
    return parts;
  }

  // The parts of the processor prepared last; null before. Valid until it shuts down.
  ScriptedMirrorExecutor* Executor() const { return m_executor; }
  ScriptedDetector* LocalDetector() const { return m_localDetector; }
  ScriptedDetector* RemoteDetector() const { return m_remoteDetector; }
  LocalSyncList* LocalList() const { return m_localList; }
  RemoteSyncList* RemoteList() const { return m_remoteList; }
  // The processor's count of looks at the service, which the scripted remote detector does not take: the
  // test tells of them.
  const std::shared_ptr<ServiceLooks>& Looks() const { return m_looks; }

  // How far the processor's clock runs ahead of the real one, in ms.
  std::atomic<long long> clockAhead{0};

 private:
  std::atomic<ScriptedMirrorExecutor*> m_executor{nullptr};
  std::atomic<ScriptedDetector*> m_localDetector{nullptr};
  std::atomic<ScriptedDetector*> m_remoteDetector{nullptr};
  std::atomic<LocalSyncList*> m_localList{nullptr};
  std::atomic<RemoteSyncList*> m_remoteList{nullptr};
  std::shared_ptr<ServiceLooks> m_looks;  // set while the processor prepares, read by the test after
};

}  // namespace HVXSync::Testing
