#include "common/Operation.h"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace Common {
namespace {

std::atomic<std::uint32_t> g_lastOperationId{0};

// Waits alertably for `event`, running the calls that arrive meanwhile; false when `milliseconds` passed
// first (kInfinite: never).
bool WaitAlertably(Platform::Event& event, DWORD milliseconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  DWORD left = milliseconds;
  for (;;) {
    DWORD result = event.Wait(left, true);
    if (result == Platform::kWaitObject0) {
      return true;
    }
    if (result == Platform::kWaitTimeout) {
      return false;
    }
    if (result != Platform::kWaitIoCompletion) {
      // Only a broken event descriptor gets here; waiting on would spin.
      throw std::logic_error("[WaitForSingleObjectEx() failed]");
    }
    if (milliseconds != Platform::kInfinite) {
      auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      left = remaining > 0 ? static_cast<DWORD>(remaining) : 0;
    }
  }
}

}  // namespace

std::uint32_t NewOperationId() {
  for (;;) {
    std::uint32_t id = g_lastOperationId.fetch_add(1) + 1;
    if (id != 0) {
      return id;
    }
  }
}

// --- CompletionRouter

void CompletionRouter::OnComplete(Operation* operation, int mode) {
  std::shared_ptr<Completion> target = std::move(m_target);
  if (target) {
    target->OnComplete(m_outer, mode);
  }
}

// --- SyncCompletion

SyncCompletion::SyncCompletion(Operation& operation) : m_operation(operation) {
  m_operation.Begin(std::shared_ptr<Completion>(this, [](Completion*) {}));
}

SyncCompletion::~SyncCompletion() {
  bool done;
  {
    std::lock_guard lock(m_mutex);
    done = m_done;
  }
  if (!done) {
    // Not under the lock: an operation whose Abort completes it at once reaches OnComplete on this thread.
    m_operation.Abort();
    WaitForDone(Platform::kInfinite);
  }
}

void SyncCompletion::OnComplete(Operation* operation, int mode) {
  std::unique_ptr<Exception> failure;
  try {
    operation->End();
  } catch (const Exception& e) {
    failure = e.Clone();
  }
  // The waiter may destroy this object as soon as it sees the event; the lock keeps it until we let go.
  std::lock_guard lock(m_mutex);
  m_failure = std::move(failure);
  m_done = true;
  m_doneEvent.Set();
}

bool SyncCompletion::WaitForDone(DWORD milliseconds) {
  if (!WaitAlertably(m_doneEvent, milliseconds)) {
    return false;
  }
  // Let the completing thread leave OnComplete before the caller may destroy this object.
  std::lock_guard lock(m_mutex);
  return m_done;
}

void SyncCompletion::RaiseFailure() {
  std::lock_guard lock(m_mutex);
  if (m_failure) {
    m_failure->Rethrow();
  }
}

void SyncCompletion::Wait() {
  WaitForDone(Platform::kInfinite);
  RaiseFailure();
}

bool SyncCompletion::TimedWait(DWORD milliseconds) {
  if (!WaitForDone(milliseconds)) {
    return false;
  }
  RaiseFailure();
  return true;
}

void RunSync(Operation& operation) {
  SyncCompletion completion(operation);
  completion.Wait();
}

void RunSyncWithTimeout(Operation& operation, DWORD milliseconds) {
  bool completed;
  {
    SyncCompletion completion(operation);
    // A failure within the limit leaves from here; the destructor then finds the operation completed.
    completed = completion.TimedWait(milliseconds);
  }
  if (!completed) {
    throw ExAbort();
  }
}

// --- QuickOperation

bool QuickOperation::Begin(const std::shared_ptr<Completion>& completion) {
  SetCompletion(completion);
  RunAndKeepFailure();
  Complete();
  return false;
}

void QuickOperation::RunAndKeepFailure() {
  try {
    Run();
  } catch (const Exception& e) {
    m_failure = e.Clone();
  }
}

void QuickOperation::Complete() {
  std::shared_ptr<Completion> completion = std::move(m_completion);
  completion->OnComplete(this, kCompletedElsewhere);
}

void QuickOperation::End() {
  if (m_abortRequested.load()) {
    throw ExAbort();
  }
  if (m_failure) {
    m_failure->Rethrow();
  }
}

void QuickOperation::Abort() noexcept { m_abortRequested.store(true); }

// --- BeginGuard

void BeginGuard::Begin() {
  std::lock_guard lock(m_mutex);
  if (m_state != kIdle) {
    throw std::logic_error("Attempt to call Begin() twice");
  }
  m_state = kBegun;
}

void BeginGuard::Completed() {
  std::lock_guard lock(m_mutex);
  m_state = kCompleted;
  if (m_completedEvent) {
    m_completedEvent->Set();
  }
}

bool BeginGuard::IsCompleted() const {
  std::lock_guard lock(m_mutex);
  return m_state == kCompleted;
}

BeginGuard::~BeginGuard() {
  {
    std::lock_guard lock(m_mutex);
    if (m_state != kBegun) {
      return;
    }
    m_completedEvent = std::make_unique<Platform::Event>(false, false);
  }
  WaitAlertably(*m_completedEvent, Platform::kInfinite);
  std::lock_guard lock(m_mutex);  // until Completed has let go
}

// --- OperationRegistry

OperationRegistry::Registration::~Registration() { m_registry.Remove(m_position); }

std::unique_ptr<OperationRegistry::Registration> OperationRegistry::Register(Operation& operation) {
  std::lock_guard lock(m_mutex);
  if (m_aborted) {
    throw ExAbort();
  }
  auto position = m_operations.insert(m_operations.end(), &operation);
  return std::unique_ptr<Registration>(new Registration(*this, position));
}

void OperationRegistry::Remove(std::list<Operation*>::iterator position) {
  std::lock_guard lock(m_mutex);
  m_operations.erase(position);
  if (m_operations.empty() && m_emptiedEvent) {
    m_emptiedEvent->Set();
  }
}

void OperationRegistry::AbortAll() {
  Platform::Event* emptied;
  {
    std::lock_guard lock(m_mutex);
    m_aborted = true;
    for (Operation* operation : m_operations) {
      operation->Abort();
    }
    if (m_operations.empty()) {
      return;
    }
    if (!m_emptiedEvent) {
      m_emptiedEvent = std::make_unique<Platform::Event>(false, false);
    }
    emptied = m_emptiedEvent.get();
  }
  WaitAlertably(*emptied, Platform::kInfinite);
  std::lock_guard lock(m_mutex);  // until the last Remove has let go
}

OperationRegistry::~OperationRegistry() {
  bool aborted;
  {
    std::lock_guard lock(m_mutex);
    aborted = m_aborted;
  }
  if (!aborted) {
    AbortAll();
  }
}

// --- OperationGarbage

void OperationGarbage::Add(std::shared_ptr<Operation> operation) {
  if (operation) {
    m_parked.push_back(std::move(operation));
  }
}

void OperationGarbage::Collect(int mode) {
  if (mode == kCompletedInBegin) {
    return;
  }
  // Destroyed outside the member: a destructor may park or collect again.
  std::deque<std::shared_ptr<Operation>> parked;
  parked.swap(m_parked);
}

}  // namespace Common
