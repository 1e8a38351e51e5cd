#include "common/Observer.h"

#include <array>
#include <atomic>
#include <stdexcept>
#include <typeinfo>

namespace Common {

// --- Report

Observer::Report::~Report() {
  try {
    Success();
  } catch (...) {
    // A destructor cannot pass the handler's failure on; the outcome was delivered as far as it went.
  }
}

void Observer::Report::Success() {
  if (m_reported) {
    return;
  }
  m_reported = true;
  if (m_handler) {
    m_handler->OnSuccess(m_operation, m_information);
  }
}

void Observer::Report::Failure(const Exception& failure) {
  if (m_reported) {
    return;
  }
  m_reported = true;
  if (m_handler) {
    m_handler->OnEnd(m_operation, m_information, failure);
  }
}

// --- CompletionProxy: the completion an observed operation really gets

class Observer::CompletionProxy final : public Completion {
 public:
  CompletionProxy(std::shared_ptr<Observer> observer, Position position, std::shared_ptr<ObservedCompletion> target)
      : m_observer(std::move(observer)), m_position(position), m_target(std::move(target)) {}

  void OnComplete(Operation* operation, int mode) override {
    if (!Claim()) {
      return;  // delivered already, or Begin failed
    }
    std::shared_ptr<ObservedCompletion> target = std::move(m_target);
    auto report = std::make_unique<Report>(operation, m_observer->m_handler, m_observer->Remove(m_position));
    target->OnComplete(operation, mode, std::move(report));
  }

  // The first caller (the delivery, or Begin when the operation's Begin threw) takes the entry off the
  // list and announces the outcome; any thread.
  bool Claim() { return !m_claimed.exchange(true); }

 private:
  const std::shared_ptr<Observer> m_observer;
  const Position m_position;
  std::shared_ptr<ObservedCompletion> m_target;
  std::atomic<bool> m_claimed{false};
};

// --- SyncCompletionHelper: what RunSync waits on

class Observer::SyncCompletionHelper final : public ObservedCompletion {
 public:
  SyncCompletionHelper(Observer& observer, Operation& operation, const boost::any& information) {
    observer.Begin(operation, std::shared_ptr<ObservedCompletion>(this, [](ObservedCompletion*) {}), information);
  }
  // Neither aborts nor waits: RunSync destroys it only after the completion (or after Begin threw).
  ~SyncCompletionHelper() = default;

  void OnComplete(Operation* operation, int /*mode*/, std::unique_ptr<Report> report) override {
    std::unique_ptr<Exception> failure = EndAndAnnounce(*operation, std::move(report));
    // The waiter may destroy this object as soon as it sees the event; the lock keeps it until we let go.
    std::lock_guard lock(m_mutex);
    m_failure = std::move(failure);
    m_done = true;
    m_doneEvent.Set();
  }

  // Waits alertably, so an operation that completes on this thread by a queued call completes meanwhile;
  // then raises the failure.
  void Wait() {
    for (;;) {
      const DWORD result = m_doneEvent.Wait(Platform::kInfinite, true);
      if (result == Platform::kWaitObject0) {
        break;
      }
      if (result != Platform::kWaitIoCompletion) {
        throw std::logic_error("[WaitForSingleObjectEx() failed]");
      }
    }
    std::lock_guard lock(m_mutex);
    if (m_failure) {
      m_failure->Rethrow();
    }
  }

 private:
  Platform::Event m_doneEvent{false, false};
  std::mutex m_mutex;
  // Guarded by m_mutex.
  bool m_done = false;
  std::unique_ptr<Exception> m_failure;
};

// --- Observer

std::unique_ptr<Exception> EndAndAnnounce(Operation& operation, std::unique_ptr<Observer::Report> report) {
  try {
    operation.End();
    if (report) {
      report->Success();
    }
  } catch (const Exception& e) {
    if (report) {
      report->Failure(e);
    }
    return e.Clone();
  }
  return nullptr;
}

std::shared_ptr<Observer> Observer::Create(std::shared_ptr<EventsHandler> handler) {
  return std::shared_ptr<Observer>(new Observer(std::move(handler)));
}

boost::any Observer::Remove(Position position) {
  std::lock_guard lock(m_mutex);
  boost::any information = std::move(position->information);
  m_entries.erase(position);
  return information;
}

bool Observer::Begin(Operation& operation, std::shared_ptr<ObservedCompletion> completion,
                     const boost::any& information) {
  Position position;
  {
    std::lock_guard lock(m_mutex);
    position = m_entries.insert(m_entries.end(), Entry{&operation, information});
  }
  auto proxy = std::make_shared<CompletionProxy>(shared_from_this(), position, std::move(completion));
  try {
    if (m_handler) {
      m_handler->OnBegin(&operation, information);
    }
    return operation.Begin(proxy);
  } catch (const std::exception& e) {
    // An operation that could not even start must not stay listed as running forever.
    if (proxy->Claim()) {
      Report report(&operation, m_handler, Remove(position));
      report.Failure(*CloneException(e));
    }
    throw;
  }
}

void Observer::RunSync(Operation& operation, const boost::any& information) {
  SyncCompletionHelper helper(*this, operation, information);
  helper.Wait();
}

std::vector<Observer::Stat> Observer::GetStats() const {
  std::lock_guard lock(m_mutex);
  std::vector<Stat> stats;
  stats.reserve(m_entries.size());
  for (const Entry& entry : m_entries) {
    stats.push_back(Stat{entry.operation->GetId(), entry.information, entry.operation->GetProgress()});
  }
  return stats;
}

// --- Trace texts

std::wstring OperationTraceWord(int kind) {
  static const std::array<const wchar_t*, 6> kWords = {L"OperationBegin",   L"OperationEnd",     L"AbortRequested",
                                                       L"OperationSuccess", L"OperationFailure", L"OperationAbort"};
  if (kind < 0 || kind >= static_cast<int>(kWords.size())) {
    return std::wstring();
  }
  return kWords[static_cast<std::size_t>(kind)];
}

std::wstring OperationTraceText(const Operation& operation, int kind) {
  const std::string className = ReadableTypeName(typeid(operation));
  std::wstring text = OperationTraceWord(kind) + L": ";
  for (char c : className) {
    text += static_cast<wchar_t>(static_cast<unsigned char>(c));
  }
  return text + L"--> " + operation.GetDescription();
}

}  // namespace Common
