#pragma once
// Asynchronous operations and their completions.
//
// Every asynchronous action of the system is an Operation. The caller begins it once with a Completion; the
// operation reports its end exactly once by calling the completion, also after Abort and also when it could
// not start; inside that call (or later, wherever the operation was handed on) the receiver calls End, which
// returns on success and otherwise throws the failure with its own class, or ExAbort after an abort request.
// Abort is a hint that may come at any time from any thread; the operation still completes.
//
// Where a completion runs is given by its mode:
//   0 (kCompletedInBegin): on the thread that called Begin, before Begin returns (Begin then returns true).
//      The receiver must not destroy the operation: its Begin is still running (park it in OperationGarbage).
//   1 (kCompletedByApc): later, on the thread that called Begin, as a queued call while that thread waits
//      alertably (Platform::QueueApc). The receiver may destroy the operation.
//   2 (kCompletedElsewhere): on another thread, or on the Begin thread after the operation has stopped
//      using itself. The receiver may destroy the operation.
//
// The blocking waits of this file (SyncCompletion, RunSync, RunSyncWithTimeout, BeginGuard and
// OperationRegistry when they block) are alertable, so an operation that completes on the waiting thread in
// mode 1 completes during the wait instead of dead-locking it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "common/Exception.h"
#include "platform/Apc.h"
#include "platform/Types.h"

namespace Common {

class Completion;

// How far an operation has come. done and total of -1 mean "not available". Only done and total ever
// travel to other processes; stamp is the UTC time at which the value was made.
struct Progress {
  using Stamp = std::chrono::sys_time<std::chrono::microseconds>;

  std::int64_t done = -1;
  std::int64_t total = -1;
  Stamp stamp = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
};

// The second argument of Completion::OnComplete (see the modes above).
enum CompletionMode : int {
  kCompletedInBegin = 0,
  kCompletedByApc = 1,
  kCompletedElsewhere = 2,
};

// A new operation id: unique among the operations of this process (a counter, never 0), so that another
// process can name an operation by it even when an ended operation's memory has been reused. Operations
// take one at construction; an operation that wraps another answers the id of the wrapped one.
std::uint32_t NewOperationId();

class Operation {
 public:
  // Starts the work; at most once per run. Returns true when the completion was delivered in mode 0
  // before Begin returned, false otherwise.
  virtual bool Begin(const std::shared_ptr<Completion>& completion) = 0;
  // Called by the receiver once it got the completion: returns on success, otherwise throws the failure
  // with its own dynamic type, or ExAbort when the operation ended because of an abort request.
  virtual void End() = 0;
  // Asks for cancellation and returns at once; any thread, also after the completion.
  virtual void Abort() noexcept = 0;
  // The operation's id (see NewOperationId).
  virtual std::uint32_t GetId() const = 0;
  virtual Progress GetProgress() const = 0;
  virtual ~Operation() = default;
  // Text for log lines.
  virtual std::wstring GetDescription() const = 0;
};

// The receiver of an operation's end; always held through a shared pointer.
class Completion {
 public:
  // `operation` is the one that completed (for a router, the outer one); `mode` is a CompletionMode.
  virtual void OnComplete(Operation* operation, int mode) = 0;
  virtual ~Completion() = default;
};

// Lets an operation built on an inner one show its own caller the outer operation: begin the inner
// operation with a router to the caller's completion. Delivers once, then holds no reference to the target.
class CompletionRouter final : public Completion {
 public:
  CompletionRouter(std::shared_ptr<Completion> target, Operation* outer)
      : m_target(std::move(target)), m_outer(outer) {}

  static std::shared_ptr<CompletionRouter> Create(std::shared_ptr<Completion> target, Operation* outer) {
    return std::make_shared<CompletionRouter>(std::move(target), outer);
  }

  void OnComplete(Operation* operation, int mode) override;

 private:
  std::shared_ptr<Completion> m_target;
  Operation* const m_outer;
};

// Routes a completion to a member function of its owner, with the operation downcast to Op (null when the
// operation is of another type). The owner is not owned and must outlive every delivery.
template <class Owner, class Op>
class CompletionDelegator final : public Completion {
 public:
  using Method = void (Owner::*)(Op* operation, int mode);

  CompletionDelegator(Method method, Owner* owner) : m_method(method), m_owner(owner) {}

  static std::shared_ptr<CompletionDelegator> Create(Method method, Owner* owner) {
    return std::make_shared<CompletionDelegator>(method, owner);
  }

  void OnComplete(Operation* operation, int mode) override { (m_owner->*m_method)(dynamic_cast<Op*>(operation), mode); }

 private:
  const Method m_method;
  Owner* const m_owner;
};

// Blocks a caller until an operation has completed. Construction begins the operation. A failure of the
// operation that is a Common::Exception is kept and raised by Wait or TimedWait; any other exception leaves
// the completion to the thread that delivered it. Wait, TimedWait and destruction wait alertably.
class SyncCompletion final : public Completion {
 public:
  // Begins `operation` with this object as its completion (not owned through the pointer it is given).
  explicit SyncCompletion(Operation& operation);
  // When the operation has not completed: aborts it and waits, without a time limit, for its completion.
  ~SyncCompletion() override;
  SyncCompletion(const SyncCompletion&) = delete;
  SyncCompletion& operator=(const SyncCompletion&) = delete;

  // Waits until the operation has completed, then raises its failure if it failed.
  void Wait();
  // The same, ending at the latest after `milliseconds`; returns whether the operation has completed.
  bool TimedWait(DWORD milliseconds);

  void OnComplete(Operation* operation, int mode) override;

 private:
  // Waits for the completion at most until the deadline (none: forever); true when it came.
  bool WaitForDone(DWORD milliseconds);
  void RaiseFailure();

  Operation& m_operation;
  Platform::Event m_doneEvent{false, false};
  std::mutex m_mutex;
  // Guarded by m_mutex.
  bool m_done = false;
  std::unique_ptr<Exception> m_failure;
};

// Runs `operation` to its end on the calling thread and raises its failure.
void RunSync(Operation& operation);

// The same with a limit: when `milliseconds` pass first, the operation is aborted, the call returns only
// after it has really completed, and then throws ExAbort. A failure within the limit is raised as it is.
void RunSyncWithTimeout(Operation& operation, DWORD milliseconds);

// Base of operations whose work runs synchronously inside Begin: Run does the work, Begin then delivers
// the completion in mode 2 before returning false. End raises ExAbort when an abort was requested (even
// after a successful Run), else the failure of Run, if any.
class QuickOperation : public Operation {
 public:
  bool Begin(const std::shared_ptr<Completion>& completion) override;
  void End() override;
  // Only sets a flag that Run may poll; the work is not interrupted.
  void Abort() noexcept override;
  std::uint32_t GetId() const override { return m_id; }
  Progress GetProgress() const override { return Progress(); }

 protected:
  // The work; throws on failure.
  virtual void Run() = 0;

  bool IsAbortRequested() const { return m_abortRequested.load(); }
  // For subclasses that run the work elsewhere: keep the completion until Complete.
  void SetCompletion(std::shared_ptr<Completion> completion) { m_completion = std::move(completion); }
  // Calls Run and keeps a clone of a Common::Exception it throws; other exceptions pass.
  void RunAndKeepFailure();
  // Delivers the completion in mode 2. Touches nothing of the object after the call, so the receiver may
  // destroy the operation.
  void Complete();

 private:
  const std::uint32_t m_id = NewOperationId();
  std::atomic<bool> m_abortRequested{false};
  std::unique_ptr<Exception> m_failure;
  std::shared_ptr<Completion> m_completion;
};

// Member of operations that refuse a second Begin and must not be destroyed while running: its
// destruction blocks (alertably) between Begin and Completed.
class BeginGuard {
 public:
  BeginGuard() = default;
  ~BeginGuard();
  BeginGuard(const BeginGuard&) = delete;
  BeginGuard& operator=(const BeginGuard&) = delete;

  // Throws std::logic_error "Attempt to call Begin() twice" unless idle.
  void Begin();
  // Any thread.
  void Completed();
  bool IsCompleted() const;

 private:
  enum State { kIdle = 0, kBegun = 1, kCompleted = 2 };

  mutable std::mutex m_mutex;
  // Guarded by m_mutex.
  State m_state = kIdle;
  std::unique_ptr<Platform::Event> m_completedEvent;  // made when the destructor has to wait
};

// The running operations of an owner that must abort and await them all when it shuts down (a transport
// and its requests). An operation registers while it runs; the registration's destruction removes it.
class OperationRegistry {
 public:
  // Keeps one operation in the registry; destroy it when the operation has completed.
  class Registration {
   public:
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    friend class OperationRegistry;
    Registration(OperationRegistry& registry, std::list<Operation*>::iterator position)
        : m_registry(registry), m_position(position) {}

    OperationRegistry& m_registry;
    const std::list<Operation*>::iterator m_position;
  };

  OperationRegistry() = default;
  // Calls AbortAll unless it ran already, so destruction blocks until the last registration is gone.
  ~OperationRegistry();
  OperationRegistry(const OperationRegistry&) = delete;
  OperationRegistry& operator=(const OperationRegistry&) = delete;

  // Throws ExAbort after AbortAll: nothing starts while the owner shuts down.
  std::unique_ptr<Registration> Register(Operation& operation);
  // Refuses new registrations, calls Abort on every registered operation in registration order (under the
  // registry's lock: an operation's Abort must not destroy its registration on the calling thread), then
  // waits alertably until every registration is gone.
  void AbortAll();

 private:
  void Remove(std::list<Operation*>::iterator position);

  std::mutex m_mutex;
  // Guarded by m_mutex.
  std::list<Operation*> m_operations;
  bool m_aborted = false;
  std::unique_ptr<Platform::Event> m_emptiedEvent;  // made when AbortAll has to wait
};

// A parking place for finished operations that a receiver wants to destroy but may not yet, because the
// completion came in mode 0 and the operation's Begin is still running. Used by one receiver, on the
// thread(s) where its completions arrive one at a time; not locked.
class OperationGarbage {
 public:
  // Parks an operation (a unique pointer converts); null is ignored.
  void Add(std::shared_ptr<Operation> operation);
  // Call at the start of every completion with its mode: destroys the parked operations unless the mode
  // is 0.
  void Collect(int mode);

 private:
  std::deque<std::shared_ptr<Operation>> m_parked;
};

}  // namespace Common
