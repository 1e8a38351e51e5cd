#pragma once
// The operation observer: the manager watches the operations that transfer data for the user (downloads,
// uploads, copies) so that it can show them, count them, abort them and log their begin and end.
//
// An operation begun through an Observer is listed as running until it completes; the observer's events
// handler hears its begin (OnBegin) and its outcome (OnSuccess or OnEnd), and the caller's
// ObservedCompletion receives, besides the operation and the mode, a Report through which the receiver
// announces the outcome. A report that is dropped without an announcement announces success. The report
// owns a copy of the operation's information and holds the handler, so it may be kept and announced later,
// on any thread.
//
// Threads: the observer's mutex guards only its list. The handler is always called outside it, so a handler
// may call back into the observer (GetStats). OnBegin runs on the thread that begins the operation;
// OnSuccess and OnEnd run on the thread on which the receiver announces the outcome.

#include <boost/any.hpp>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/CallQueue.h"
#include "common/Exception.h"
#include "common/Operation.h"
#include "platform/Apc.h"

namespace Common {

class ObservedCompletion;

class Observer final : public std::enable_shared_from_this<Observer> {
 public:
  // Hears the begin and the outcome of every observed operation. The information is the value given to
  // Begin (the manager passes an HVXClient::TransferInfo).
  class EventsHandler {
   public:
    virtual void OnBegin(Operation* operation, const boost::any& information) = 0;
    virtual void OnSuccess(Operation* operation, const boost::any& information) = 0;
    virtual void OnEnd(Operation* operation, const boost::any& information, const Exception& failure) = 0;
    virtual ~EventsHandler() = default;
  };

  // The announcement of one finished operation; the first of Success and Failure wins, later calls are
  // ignored. Destroying a report that announced nothing announces success.
  class Report {
   public:
    Report(Operation* operation, std::shared_ptr<EventsHandler> handler, boost::any information)
        : m_operation(operation), m_handler(std::move(handler)), m_information(std::move(information)) {}
    // Announces success unless something was announced; an exception of the handler is dropped here.
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    void Success();
    void Failure(const Exception& failure);

   private:
    Operation* const m_operation;
    const std::shared_ptr<EventsHandler> m_handler;
    const boost::any m_information;
    bool m_reported = false;
  };

  // One running operation, as the transfer status window shows it.
  struct Stat {
    std::uint32_t id = 0;
    boost::any information;
    Progress progress;
  };

  static std::shared_ptr<Observer> Create(std::shared_ptr<EventsHandler> handler);

  // Lists the operation as running, calls the handler's OnBegin, then begins the operation with a
  // completion that takes it off the list and calls `completion` with a report. Returns the result of the
  // operation's Begin. If that Begin throws, the operation leaves the list, the handler hears OnEnd with
  // the failure, and the exception passes on.
  bool Begin(Operation& operation, std::shared_ptr<ObservedCompletion> completion, const boost::any& information);
  // Begins the operation through the observer and blocks (alertably) until it has completed; announces its
  // outcome and raises its failure.
  void RunSync(Operation& operation, const boost::any& information);
  // The running operations in the order in which they were begun.
  std::vector<Stat> GetStats() const;

  // The same operations in the form the sync engine and the manager call them.
  static bool Begin(const std::shared_ptr<Observer>& observer, Operation& operation,
                    std::shared_ptr<ObservedCompletion> completion, const boost::any& information) {
    return observer->Begin(operation, std::move(completion), information);
  }
  static void RunSync(const std::shared_ptr<Observer>& observer, Operation& operation, const boost::any& information) {
    observer->RunSync(operation, information);
  }
  static void GetStats(const std::shared_ptr<Observer>& observer, std::vector<Stat>& stats) {
    stats = observer->GetStats();
  }

  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

 private:
  // Only Create makes observers: the completions of observed operations hold the observer.
  explicit Observer(std::shared_ptr<EventsHandler> handler) : m_handler(std::move(handler)) {}

  struct Entry {
    Operation* operation;
    boost::any information;
  };
  using Position = std::list<Entry>::iterator;

  class CompletionProxy;
  class SyncCompletionHelper;

  // Takes the entry off the list and returns its information.
  boost::any Remove(Position position);

  const std::shared_ptr<EventsHandler> m_handler;
  mutable std::mutex m_mutex;
  // Guarded by m_mutex.
  std::list<Entry> m_entries;
};

// The receiver of an observed operation's end. It calls End on the operation and announces the outcome
// through the report (or drops it, which announces success). The report may be null for a caller that
// delivers such a completion without an observer. Always held through a shared pointer.
class ObservedCompletion {
 public:
  virtual void OnComplete(Operation* operation, int mode, std::unique_ptr<Observer::Report> report) = 0;

 protected:
  ~ObservedCompletion() = default;
};

// Calls End on the operation and announces the outcome through the report (when there is one), which is
// destroyed before returning. Returns null on success, else a clone of the failure; an exception that is not
// a Common::Exception passes.
std::unique_ptr<Exception> EndAndAnnounce(Operation& operation, std::unique_ptr<Observer::Report> report);

// As CompletionToCallQueue for an observed operation: ends it where it completes, announces the outcome,
// and posts a CompletionCall with no failure or a clone of the failure to the queue. The queue is not
// owned and must outlive the delivery.
template <class T>
class ObservedCompletionToCallQueue final : public ObservedCompletion {
 public:
  using Method = typename CompletionCall<T>::Method;

  ObservedCompletionToCallQueue(CallQueue* queue, std::shared_ptr<T> target, Method method)
      : m_queue(queue), m_target(std::move(target)), m_method(method) {}

  void OnComplete(Operation* operation, int /*mode*/, std::unique_ptr<Observer::Report> report) override {
    std::unique_ptr<Exception> failure = EndAndAnnounce(*operation, std::move(report));
    m_queue->Post(std::make_shared<CompletionCall<T>>(m_target, m_method, std::move(failure)));
  }

 private:
  CallQueue* const m_queue;
  const std::shared_ptr<T> m_target;
  const Method m_method;
};

template <class T>
std::shared_ptr<ObservedCompletion> MakeObservedCompletionToCallQueue(
    CallQueue* queue, std::shared_ptr<T> target, typename ObservedCompletionToCallQueue<T>::Method method) {
  return std::make_shared<ObservedCompletionToCallQueue<T>>(queue, std::move(target), method);
}

// Routes an observed completion to a member function of its owner, with the operation downcast to Op (null
// when it is of another type); the report passes to the owner. The owner is not owned and must outlive
// every delivery.
template <class Owner, class Op>
class ObservedCompletionDelegator final : public ObservedCompletion {
 public:
  using Method = void (Owner::*)(Op* operation, int mode, std::unique_ptr<Observer::Report> report);

  ObservedCompletionDelegator(Method method, Owner* owner) : m_method(method), m_owner(owner) {}

  static std::shared_ptr<ObservedCompletionDelegator> Create(Method method, Owner* owner) {
    return std::make_shared<ObservedCompletionDelegator>(method, owner);
  }

  void OnComplete(Operation* operation, int mode, std::unique_ptr<Observer::Report> report) override {
    (m_owner->*m_method)(dynamic_cast<Op*>(operation), mode, std::move(report));
  }

 private:
  const Method m_method;
  Owner* const m_owner;
};

// Trace events of observed operations (the manager's main events handler logs one for each begin and end,
// and one when the user aborts an operation).
enum OperationTraceKind : int {
  kOperationBegin = 0,
  kOperationEnd = 1,
  kAbortRequested = 2,
  kOperationSuccess = 3,
  kOperationFailure = 4,
  kOperationAbort = 5,
};

// "OperationBegin", "OperationEnd", "AbortRequested", "OperationSuccess", "OperationFailure",
// "OperationAbort"; the empty text for any other kind.
std::wstring OperationTraceWord(int kind);
// The kind's word, ": ", the readable class name of the operation's dynamic type, "--> " and the
// operation's description (no space between the class name and the arrow).
std::wstring OperationTraceText(const Operation& operation, int kind);

}  // namespace Common
