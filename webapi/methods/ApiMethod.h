#pragma once
// One call of a web API method: APIMethod<Impl, N, M> runs the method definition Impl on a client as one
// operation. Its owner constructs it with the client, the method's parameters and an optional retry
// policy, begins it once with a completion, is told once that it has finished, then calls End (which
// raises the failure, if any) and reads the result with GetResult.
//
// Between Begin and the completion the call sends one or more HTTP requests, each created by the client
// from the same method description and data (CreateRequest with mode N). A failed attempt is offered to
// the retry policy, which may have the call send a new request, at once or after a pause; a successful
// one is read by the definition's result reader. Failures are stored and raised by End:
// - a Common::Exception as it is (the transport's failures, Common::ExAbort, the envelope's failures);
// - from the result reader, boost::bad_any_cast as ExClient reason 1, any other standard exception as
//   ExClient reason 0 with the original nested (as Common::ExUnknownStdException);
// - a standard exception from a request's End, and a failure while a re-send is created or begun, the
//   same way: the call completes with it.
// The method data's asynchronous parts are aborted when reading an answer failed.
//
// A method definition Impl provides:
//   Impl::Params                            the parameters record, read only while the call is built;
//   Impl(Client&, const Params&, MethodInfo&, MethodData&)
//                                           fills the description and the data;
//   Impl::Result                            the result record;
//   static Result Impl::ParseResult(const Impl&, Client::Request&)
//                                           reads a finished, successful request.
// N is the authentication mode of every request (0 none, 1 ticket, 2 ticket and automatic re-login); M
// has no effect.
//
// Threads and where things run:
// - construction and Begin on the owner's thread; Abort and GetProgress from any thread at any time;
//   End, GetResult and GetDescription by the owner in or after its completion.
// - the end of every request, the result reader, the retry decision, a re-send and the owner's
//   completion run on the thread that completes the request: inside Begin on the owner's thread (the
//   owner's completion then comes in mode 0 and Begin returns true), or on the transport thread (mode
//   2, also after a retry pause, which never blocks that thread).
// - GetProgress never waits behind the call's work: it answers the last progress it could read.
// - A request's Begin must not wait for the thread that completes requests (the call holds its send
//   lock while a request is begun, and the request's end waits for it).
//
// Lifetime: every request of the call stays referenced until the call is destroyed. Destroy the call
// after its completion has run and Begin has returned. Destroying a call that still runs aborts it and
// waits until it has ended; its completion is then not delivered (the owner gave the call up).
// Construct and destroy every call before its client.

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/Exception.h"
#include "common/Operation.h"
#include "webapi/methods/CompositeOperation.h"
#include "webapi/transport/Client.h"
#include "webapi/transport/MethodInfo.h"
#include "webapi/transport/RetryPolicy.h"

namespace HVXClient {

// What every APIMethod shares, whatever its method.
class ApiMethodBase : public ApiCall {
 public:
  ~ApiMethodBase() override;
  ApiMethodBase(const ApiMethodBase&) = delete;
  ApiMethodBase& operator=(const ApiMethodBase&) = delete;

  // Begins the first request. Throws std::logic_error "Attempt to call Begin() twice" on a second call; a
  // failure of the first request's Begin leaves unchanged (the call then counts as ended, without a
  // completion). Returns true when the owner's completion ran inside (mode 0).
  bool Begin(const std::shared_ptr<Common::Completion>& completion) override;
  // Releases the method data, then raises the stored failure (at every call).
  void End() override;
  // Aborts the current request and cancels the retry policy's pause: no further request is sent. A
  // call aborted during a pause ends with the failure of its last attempt.
  void Abort() noexcept override;
  std::uint32_t GetId() const override { return m_id; }
  // The current request's progress, or the last one read when the call is busy; done and total -1 until
  // the first request is begun.
  Common::Progress GetProgress() const override;
  // The parameters as "name=value" joined by ", " (wire texts); the value of a secret ("password",
  // "ticket", any case) shows as "***", since descriptions reach the logs.
  std::wstring GetDescription() const override;
  const std::string& GetMethodName() const override { return m_info->GetName(); }

  // The authentication mode the call's requests are created with.
  int GetAuthMode() const { return m_mode; }

 protected:
  // The typed part of a call: the method definition and its result.
  class Definition {
   public:
    virtual ~Definition() = default;
    // Reads the finished, successful request into the result; throws what the reader throws.
    virtual void ParseResult(Client::Request& request) = 0;
  };

  ApiMethodBase(Client& client, int mode, std::shared_ptr<IAPIMethodRetryPolicy> policy);
  // When the call runs: aborts it and waits (alertably) until it has ended, without delivering the
  // owner's completion (OperationLifecycle). The most derived destructor calls it first, so that the call
  // stays whole while its requests end.
  void AbortAndWait() noexcept { m_lifecycle.AbortAndWait(*this); }
  MethodInfo& Info() { return *m_info; }
  MethodData& Data() { return *m_data; }
  // Takes the definition built from Info() and Data() and creates the first request.
  void Construct(std::unique_ptr<Definition> definition);
  // The definition, for the typed result.
  const Definition& GetDefinition() const { return *m_definition; }

 private:
  class RetryCompletion;
  // What the policy answered, and whether ShouldRetry had returned by then.
  struct Asking;

  // A request of the call has ended with `mode`.
  void OnRequestComplete(int mode);
  // Begins `request`; true when it ended inside its Begin (its end is then the caller's to process).
  bool Send(const std::shared_ptr<Client::Request>& request);
  // Processes the end of the current request and of every request that ends inside its Begin after it.
  // True when the call finished on this thread.
  bool Continue(int mode);
  // Reads the current request: true on success (result stored), false with the failure in m_error.
  bool ProcessResult();
  // The policy's answer that came after ShouldRetry returned (a pause ended), on the transport thread.
  void OnLateAnswer(bool resend);
  enum class Resent { kRunning, kEndedInside, kFinished };
  // Creates and begins the next request unless the call was aborted; a failure is stored and completes
  // the call (with `mode`).
  Resent Resend(int mode);
  void StoreFailure(std::exception_ptr failure);
  bool IsAborted() const;
  // Delivers the owner's completion once (std::logic_error on a second end); true.
  bool Finish(int mode);

  // Constant after construction.
  Client& m_client;
  const int m_mode;
  const std::shared_ptr<IAPIMethodRetryPolicy> m_policy;
  const std::uint32_t m_id = Common::NewOperationId();
  const std::shared_ptr<MethodInfo> m_info = std::make_shared<MethodInfo>();
  const std::shared_ptr<RetryCompletion> m_retryCompletion;
  std::unique_ptr<Definition> m_definition;

  mutable std::mutex m_mutex;
  // Guarded by m_mutex.
  std::shared_ptr<MethodData> m_data = std::make_shared<MethodData>();
  std::shared_ptr<Common::Exception> m_error;
  std::shared_ptr<Client::Request> m_request;  // the current one, the last of m_requests
  std::vector<std::shared_ptr<Client::Request>> m_requests;
  bool m_aborted = false;

  // Held while a request is begun, so that its end, reported on another thread, waits until the
  // beginning thread has let go of the call. The beginning thread is noted, so that an end reported
  // inside the Begin is left to it (m_endedWhileSending, written by that thread only).
  std::mutex m_sendMutex;
  std::atomic<std::thread::id> m_sendingThread{};
  bool m_endedWhileSending = false;

  mutable std::mutex m_progressMutex;
  mutable Common::Progress m_progress;  // guarded by m_progressMutex

  // Begun once, the owner's completion delivered once, a destruction that waits for the end.
  OperationLifecycle m_lifecycle;
};

template <class Impl, int N, int M = 0>
class APIMethod final : public ApiMethodBase {
 public:
  using Params = typename Impl::Params;
  using Result = typename Impl::Result;

  // Builds the method definition and the first request, not begun. Throws what the definition or the
  // client's CreateRequest throws (ExClient reason 4 for mode 1 or 2 on a client without a login).
  APIMethod(Client* client, const Params& params, std::shared_ptr<IAPIMethodRetryPolicy> policy = nullptr)
      : ApiMethodBase(*client, N, std::move(policy)) {
    auto definition = std::make_unique<TypedDefinition>(*client, params, Info(), Data());
    m_typed = definition.get();
    Construct(std::move(definition));
  }
  ~APIMethod() override { AbortAndWait(); }

  // The result of the successful attempt. Throws std::logic_error "Attempt to get result before End()"
  // when there is none.
  const Result& GetResult() const {
    if (!m_typed->result) throw std::logic_error("Attempt to get result before End()");
    return *m_typed->result;
  }
  // The same result, moved out of the call: GetResult and TakeResult throw afterwards.
  Result TakeResult() {
    if (!m_typed->result) throw std::logic_error("Attempt to get result before End()");
    const std::unique_ptr<Result> taken = std::move(m_typed->result);
    return std::move(*taken);
  }

 private:
  struct TypedDefinition final : Definition {
    TypedDefinition(Client& client, const Params& params, MethodInfo& info, MethodData& data)
        : impl(client, params, info, data) {}
    void ParseResult(Client::Request& request) override {
      result = std::make_unique<Result>(Impl::ParseResult(impl, request));
    }
    Impl impl;
    std::unique_ptr<Result> result;
  };

  TypedDefinition* m_typed = nullptr;
};

}  // namespace HVXClient
