#pragma once
// Call queues: a thread that owns state receives work as Calls posted to its CallQueue, and the
// completions of its operations are turned into such calls (CompletionToCallQueue), so every result is
// handled on the owning thread.
//
// Contract of a CallQueue implementation: Post may be called from any thread, also from inside an Execute
// of the same queue; it appends the call, wakes the owning thread and returns without running it. The
// owning thread takes the calls in posting order and runs each Execute exactly once, outside the queue's
// lock, then releases the call.

#include <memory>
#include <tuple>
#include <utility>

#include "common/Exception.h"
#include "common/Operation.h"

namespace Common {

class Call {
 public:
  virtual void Execute() = 0;
  virtual ~Call() = default;
};

class CallQueue {
 public:
  virtual void Post(std::shared_ptr<Call> call) = 0;
  virtual ~CallQueue() = default;
};

// Calls a member function of the target with the arguments given when the call was made. The call holds
// the target, so a queued call keeps it alive.
template <class T, class... Params>
class BoundMethodCall final : public Call {
 public:
  using Method = void (T::*)(Params...);

  template <class... Given>
  BoundMethodCall(std::shared_ptr<T> target, Method method, Given&&... arguments)
      : m_target(std::move(target)), m_method(method), m_arguments(std::forward<Given>(arguments)...) {}

  void Execute() override {
    std::apply([this](auto&... arguments) { ((*m_target).*m_method)(arguments...); }, m_arguments);
  }

 private:
  std::shared_ptr<T> m_target;
  Method m_method;
  std::tuple<std::decay_t<Params>...> m_arguments;
};

// The engines' form: a member function taking one int, and that int.
template <class T>
using MethodCall = BoundMethodCall<T, int>;

template <class T, class... Params, class... Given>
std::shared_ptr<Call> MakeMethodCall(std::shared_ptr<T> target, void (T::*method)(Params...), Given&&... arguments) {
  static_assert(sizeof...(Params) == sizeof...(Given), "one argument per parameter of the member function");
  return std::make_shared<BoundMethodCall<T, Params...>>(std::move(target), method, std::forward<Given>(arguments)...);
}

// A member function of T that takes an operation's outcome: null on success, else the failure. It may take
// the failure as `const Exception*` or as `Exception*`.
template <class T>
class FailureMethod {
 public:
  FailureMethod(void (T::*method)(const Exception*)) : m_const(method) {}  // NOLINT: implicit by design
  FailureMethod(void (T::*method)(Exception*)) : m_mutable(method) {}      // NOLINT: implicit by design

  void Call(T& target, Exception* failure) const {
    if (m_const != nullptr) {
      (target.*m_const)(failure);
    } else {
      (target.*m_mutable)(failure);
    }
  }

 private:
  void (T::*m_const)(const Exception*) = nullptr;
  void (T::*m_mutable)(Exception*) = nullptr;
};

// Hands an operation's outcome to a member function of the target: null on success, else the failure
// (an exception of the class that was raised).
template <class T>
class CompletionCall final : public Call {
 public:
  using Method = FailureMethod<T>;

  CompletionCall(std::shared_ptr<T> target, Method method, std::unique_ptr<Exception> failure)
      : m_target(std::move(target)), m_method(method), m_failure(std::move(failure)) {}

  void Execute() override { m_method.Call(*m_target, m_failure.get()); }

 private:
  std::shared_ptr<T> m_target;
  Method m_method;
  std::unique_ptr<Exception> m_failure;
};

// A completion that ends the operation where it completes and posts the outcome to the queue as a
// CompletionCall, so the target handles every outcome later on the queue's thread, one call per
// completion, in completion order. The queue is not owned and must outlive the completion's delivery. An
// exception from End that is not a Common::Exception passes out of OnComplete to the delivering thread.
template <class T>
class CompletionToCallQueue final : public Completion {
 public:
  using Method = typename CompletionCall<T>::Method;

  CompletionToCallQueue(CallQueue* queue, std::shared_ptr<T> target, Method method)
      : m_queue(queue), m_target(std::move(target)), m_method(method) {}

  void OnComplete(Operation* operation, int /*mode*/) override {
    std::unique_ptr<Exception> failure;
    try {
      operation->End();
    } catch (const Exception& e) {
      failure = e.Clone();
    }
    m_queue->Post(std::make_shared<CompletionCall<T>>(m_target, m_method, std::move(failure)));
  }

 private:
  CallQueue* m_queue;
  std::shared_ptr<T> m_target;
  Method m_method;
};

template <class T>
std::shared_ptr<Completion> MakeCompletionToCallQueue(CallQueue* queue, std::shared_ptr<T> target,
                                                      typename CompletionToCallQueue<T>::Method method) {
  return std::make_shared<CompletionToCallQueue<T>>(queue, std::move(target), method);
}

}  // namespace Common
