#include "webapi/transport/RetryPolicy.h"

#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/CurlError.h"

namespace HVXClient {
namespace {

constexpr std::uint32_t kSliceMs = 10;

bool IsDownload(const Common::Operation& call) {
  const auto* apiCall = dynamic_cast<const ApiCall*>(&call);
  return apiCall != nullptr && apiCall->GetMethodName() == "getfile";
}

}  // namespace

// --- ApiMethod2RetryWaiter

void ApiMethod2RetryWaiter::Wait(Curl& transport, std::uint32_t milliseconds, std::function<void(bool)> then) {
  // The pause keeps the whole slices of the time only, as a sleep of 10 ms slices would.
  const std::uint32_t slices = milliseconds / kSliceMs;
  if (slices == 0) return then(true);
  {
    std::lock_guard lock(m_mutex);
    if (!m_cancelled) {
      // Under the lock: a Cancel finds the timer as soon as it exists, and the action (which takes the
      // lock) cannot forget it before it is noted.
      m_transport = &transport;
      m_timer = transport.StartTimer(std::chrono::milliseconds(slices * kSliceMs),
                                     [this, then = std::move(then)](bool elapsed) {
                                       {
                                         std::lock_guard lock(m_mutex);
                                         m_timer.reset();
                                       }
                                       then(elapsed);
                                     });
      return;
    }
  }
  then(false);
}

void ApiMethod2RetryWaiter::Cancel() {
  std::lock_guard lock(m_mutex);
  m_cancelled = true;
  if (m_timer) m_transport->CancelTimer(*m_timer);
}

bool ApiMethod2RetryWaiter::IsCancelled() const {
  std::lock_guard lock(m_mutex);
  return m_cancelled;
}

// --- ApiMethod2RetryPolicy

bool ApiMethod2RetryPolicy::IsTransient(const Common::Exception& error) {
  if (const auto* curl = dynamic_cast<const ExCurl*>(&error)) return curl->IsTransient();
  if (const auto* api = dynamic_cast<const ExAPIFailure*>(&error)) {
    return api->GetReason() == ExAPIFailure::kHttpStatus &&
           (api->GetStatusCode() == 404 || api->GetStatusCode() == 503);
  }
  return false;
}

bool ApiMethod2RetryPolicy::IsBrokenTransfer(const Common::Exception& error) {
  const auto* curl = dynamic_cast<const ExCurl*>(&error);
  if (curl == nullptr || curl->GetReason() != ExCurl::kTransfer) return false;
  const int code = curl->GetError();
  return code == CURLE_PARTIAL_FILE || code == CURLE_OPERATION_TIMEDOUT || code == CURLE_RECV_ERROR;
}

void ApiMethod2RetryPolicy::ShouldRetry(const Common::Operation& call, const Common::Exception& error, Curl& transport,
                                        Answer answer) {
  enum { kFinal, kAtOnce, kAfterPause } decision = kFinal;
  {
    std::lock_guard lock(m_mutex);
    if (!IsDownload(call)) {
      // Every other method: one more try, at once, after a first failure worth it.
      if (m_attempts == 0 && IsTransient(error)) decision = kAtOnce;
      m_attempts = 1;
    } else if (++m_attempts <= kDownloadResends) {
      if (IsTransient(error)) {
        decision = kAfterPause;
      } else if (IsBrokenTransfer(error)) {
        // A download that broke off may go on breaking off: each break starts the count again.
        m_attempts = 1;
        decision = kAfterPause;
      }
    }
  }
  // Answered outside the lock: a re-send that fails inside its Begin asks again on this thread.
  if (decision == kAfterPause) return Wait(transport, static_cast<std::uint32_t>(m_pause.count()), std::move(answer));
  answer(decision == kAtOnce);
}

std::shared_ptr<IAPIMethodRetryPolicy> MakeRetryPolicy(std::chrono::milliseconds pause) {
  return std::make_shared<ApiMethod2RetryPolicy>(pause);
}

}  // namespace HVXClient
