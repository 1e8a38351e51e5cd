#include "webapi/methods/ApiMethod.h"

#include <boost/any.hpp>
#include <optional>

#include "common/Text.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/RequestLog.h"

namespace HVXClient {

// Receives the end of every request of the call, through a router whose outer operation is the call.
class ApiMethodBase::RetryCompletion final : public Common::Completion {
 public:
  explicit RetryCompletion(ApiMethodBase& call) : m_call(call) {}
  void OnComplete(Common::Operation* operation, int mode) override {
    // Checked by identity: the call may be in its destructor, waiting for this end.
    if (operation != static_cast<Common::Operation*>(&m_call)) {
      throw std::logic_error("A request of a web API call completed for another operation");
    }
    m_call.OnRequestComplete(mode);
  }

 private:
  ApiMethodBase& m_call;
};

struct ApiMethodBase::Asking {
  std::mutex mutex;
  // Guarded by mutex.
  bool returned = false;
  std::optional<bool> answer;
};

ApiMethodBase::ApiMethodBase(Client& client, int mode, std::shared_ptr<IAPIMethodRetryPolicy> policy)
    : m_client(client),
      m_mode(mode),
      m_policy(std::move(policy)),
      m_retryCompletion(std::make_shared<RetryCompletion>(*this)) {}

ApiMethodBase::~ApiMethodBase() { AbortAndWait(); }

void ApiMethodBase::Construct(std::unique_ptr<Definition> definition) {
  m_definition = std::move(definition);
  std::shared_ptr<Client::Request> request = m_client.CreateRequest(m_info, m_data, m_mode);
  std::lock_guard lock(m_mutex);
  m_request = request;
  m_requests.push_back(std::move(request));
}

bool ApiMethodBase::Begin(const std::shared_ptr<Common::Completion>& completion) {
  m_lifecycle.BeginOnce(completion);
  std::shared_ptr<Client::Request> request;
  {
    std::lock_guard lock(m_mutex);
    request = m_request;
  }
  try {
    if (!Send(request)) return false;
  } catch (...) {
    m_lifecycle.EndUndelivered();
    throw;
  }
  return Continue(Common::kCompletedInBegin);
}

bool ApiMethodBase::Send(const std::shared_ptr<Client::Request>& request) {
  std::unique_lock send(m_sendMutex);
  m_endedWhileSending = false;
  m_sendingThread = std::this_thread::get_id();
  try {
    request->Begin(Common::CompletionRouter::Create(m_retryCompletion, this));
  } catch (...) {
    m_sendingThread = std::thread::id();
    throw;
  }
  m_sendingThread = std::thread::id();
  // When the request runs on, its end may come at once on another thread: nothing of the call is
  // touched after the send lock is let go.
  return m_endedWhileSending;
}

void ApiMethodBase::OnRequestComplete(int mode) {
  if (m_sendingThread.load() == std::this_thread::get_id()) {
    // Inside the request's Begin, on the thread that holds the send lock: left to Send's caller.
    m_endedWhileSending = true;
    return;
  }
  // Ended on another thread: wait until the beginning thread has let go of the call.
  { std::lock_guard send(m_sendMutex); }
  Continue(mode);
}

bool ApiMethodBase::Continue(int mode) {
  for (;;) {
    if (ProcessResult() || !m_policy || IsAborted()) return Finish(mode);
    auto asking = std::make_shared<Asking>();
    try {
      std::shared_ptr<Common::Exception> error;
      {
        std::lock_guard lock(m_mutex);
        error = m_error;
      }
      // Asked without a lock, so that Abort can cancel a pause meanwhile.
      m_policy->ShouldRetry(*this, *error, m_client.GetTransport(), [this, asking](bool resend) {
        {
          std::lock_guard answered(asking->mutex);
          if (!asking->returned) {
            asking->answer = resend;
            return;
          }
        }
        OnLateAnswer(resend);
      });
    } catch (...) {
      // The pause could not be scheduled (the transport has stopped or failed).
      StoreFailure(std::current_exception());
      return Finish(mode);
    }
    {
      std::lock_guard answered(asking->mutex);
      asking->returned = true;
      // After a pause the answer comes on the transport thread: nothing of the call is touched here then.
      if (!asking->answer) return false;
    }
    if (!*asking->answer) return Finish(mode);
    switch (Resend(mode)) {
      case Resent::kRunning: return false;
      case Resent::kFinished: return true;
      case Resent::kEndedInside: break;
    }
  }
}

bool ApiMethodBase::IsAborted() const {
  std::lock_guard lock(m_mutex);
  return m_aborted;
}

void ApiMethodBase::OnLateAnswer(bool resend) {
  if (!resend) {
    Finish(Common::kCompletedElsewhere);
    return;
  }
  if (Resend(Common::kCompletedElsewhere) == Resent::kEndedInside) Continue(Common::kCompletedElsewhere);
}

ApiMethodBase::Resent ApiMethodBase::Resend(int mode) {
  std::shared_ptr<Client::Request> request;
  bool aborted = false;
  try {
    std::lock_guard lock(m_mutex);
    // An abort that came after the failure and before this point ends the call with that failure. Under
    // the lock, so that a later Abort finds the new request.
    aborted = m_aborted;
    if (!aborted) {
      // The body goes out whole again, not from where the failed attempt stopped reading it.
      if (m_data) m_data->RestartBody();
      request = m_client.CreateRequest(m_info, m_data, m_mode);
      m_request = request;
      m_requests.push_back(request);
    }
  } catch (...) {
    StoreFailure(std::current_exception());
    Finish(mode);
    return Resent::kFinished;
  }
  if (aborted) {
    Finish(mode);
    return Resent::kFinished;
  }
  try {
    return Send(request) ? Resent::kEndedInside : Resent::kRunning;
  } catch (...) {
    StoreFailure(std::current_exception());
    Finish(mode);
    return Resent::kFinished;
  }
}

bool ApiMethodBase::ProcessResult() {
  std::shared_ptr<Client::Request> request;
  std::shared_ptr<MethodData> data;
  {
    std::lock_guard lock(m_mutex);
    m_error.reset();
    request = m_request;
    data = m_data;
  }
  try {
    request->End();
  } catch (...) {
    StoreFailure(std::current_exception());
    return false;
  }
  try {
    m_definition->ParseResult(*request);
    return true;
  } catch (...) {
    // What the asynchronous body or target still holds is let go before the retry decision.
    if (data) data->Abort();
    StoreFailure(std::current_exception());
    return false;
  }
}

void ApiMethodBase::StoreFailure(std::exception_ptr failure) {
  std::shared_ptr<Common::Exception> error;
  try {
    std::rethrow_exception(failure);
  } catch (const Common::Exception& e) {
    error = e.Clone();
  } catch (const boost::bad_any_cast&) {
    error = std::make_shared<ExClient>(ExClient::kUnexpectedType);
  } catch (const std::exception& e) {
    error = std::make_shared<ExClient>(ExClient::kUnusableAnswer, std::make_shared<Common::ExUnknownStdException>(e));
  } catch (...) {
    error = std::make_shared<ExClient>(ExClient::kUnusableAnswer);
  }
  std::lock_guard lock(m_mutex);
  m_error = std::move(error);
}

bool ApiMethodBase::Finish(int mode) {
  // Nothing of the call is touched after the delivery: the owner may destroy it inside its completion.
  if (!m_lifecycle.Deliver(*this, mode)) throw std::logic_error("A web API call completed twice");
  return true;
}

void ApiMethodBase::End() {
  std::shared_ptr<Common::Exception> error;
  {
    std::lock_guard lock(m_mutex);
    m_data.reset();
    error = m_error;
  }
  if (error) error->Rethrow();
}

void ApiMethodBase::Abort() noexcept {
  std::shared_ptr<Client::Request> request;
  {
    std::lock_guard lock(m_mutex);
    m_aborted = true;
    request = m_request;
  }
  if (request) request->Abort();
  if (m_policy) {
    try {
      m_policy->Cancel();
    } catch (const std::exception&) {
      // The pause then ends by itself; the call's end is not delayed beyond it.
    }
  }
}

Common::Progress ApiMethodBase::GetProgress() const {
  std::shared_ptr<Client::Request> request;
  if (m_lifecycle.IsBegun()) {
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (lock.owns_lock()) request = m_request;
  }
  std::lock_guard lock(m_progressMutex);
  if (request) m_progress = request->GetProgress();
  return m_progress;
}

std::wstring ApiMethodBase::GetDescription() const {
  std::string text;
  for (const auto& [name, value] : m_info->GetParameters()) {
    if (!text.empty()) text += ", ";
    text += name + "=" + (RequestLog::IsSecretName(name) ? std::string("***") : ApiParameters::FormatParameter(value));
  }
  return Common::FromUtf8(text);
}

}  // namespace HVXClient
