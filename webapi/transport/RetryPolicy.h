#pragma once
// When a failed request of a web API call is sent again. A call may carry a retry policy; when one of its
// requests fails, the call asks the policy, which answers true (send it again) or false (the failure is
// final). A call without a policy is never sent again.
//
// ApiMethod2RetryPolicy, the system's one policy, serves exactly one call for its whole life:
// - a download ("getfile") is re-sent after a pause of 5000 ms when its failure is transient (a libcurl
//   error ExCurl::IsTransient names, or HTTP status 404 or 503), at most 10 times; a broken transfer
//   (libcurl 18, 28 or 56) is re-sent after the same pause and restarts the count, so a download that
//   keeps breaking off is re-sent until it succeeds, fails otherwise or is aborted (28 is also transient
//   and counts);
// - every other call is re-sent at most once, at once, when its first failure is transient.
// Anything else (an abort, an error the service named, HTTP 500, a proxy that refused the login, a TLS
// version or certificate that was refused ...) is final.
//
// Pauses never block a thread: the policy answers after a pause through a timer of the call's transport,
// on the transport thread, while every other transfer goes on. Cancel ends a running pause at once (its
// answer is then false) and makes every later pause answer false at once.
//
// Threads: ShouldRetry is asked by the call on the thread that completed its request, one failure at a
// time; Cancel may come from any thread at any time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/Exception.h"
#include "common/Operation.h"
#include "webapi/transport/Curl.h"

namespace HVXClient {

// A web API call as its retry policy sees it (the runner's calls are ApiCalls).
class ApiCall : public Common::Operation {
 public:
  // The wire name of the call's method ("getfile").
  virtual const std::string& GetMethodName() const = 0;
};

class IAPIMethodRetryPolicy {
 public:
  // Receives the decision: true = send the request again.
  using Answer = std::function<void(bool resend)>;

  virtual ~IAPIMethodRetryPolicy() = default;
  // Decides about the failure `error` of `call`'s last request and calls `answer` exactly once: before
  // returning when no pause is needed, else on `transport`'s thread when the pause has passed (or at once
  // when it is cancelled). Never blocks. When the pause cannot be scheduled (the transport has failed or
  // stopped) it throws that failure and `answer` is not called.
  virtual void ShouldRetry(const Common::Operation& call, const Common::Exception& error, Curl& transport,
                           Answer answer) = 0;
  // Ends a running pause early and makes later pauses end at once.
  virtual void Cancel() = 0;
};

// A pause that can be cancelled, on a transport's timer. Shared by the retry policy and the chunked
// upload.
class ApiMethod2RetryWaiter {
 public:
  ApiMethod2RetryWaiter() = default;
  // A pending pause must have ended (the owner's call completes only after it).
  ~ApiMethod2RetryWaiter() = default;
  ApiMethod2RetryWaiter(const ApiMethod2RetryWaiter&) = delete;
  ApiMethod2RetryWaiter& operator=(const ApiMethod2RetryWaiter&) = delete;

  // Pauses for `milliseconds` in whole slices of 10 ms, then calls `then(true)` on `transport`'s thread.
  // Fewer than 10 ms: `then(true)` before returning, without a pause. After Cancel (before or during the
  // pause): `then(false)`, before returning or on the transport thread at once. One pause at a time.
  // Throws, without calling `then`, when the transport refuses the timer.
  void Wait(Curl& transport, std::uint32_t milliseconds, std::function<void(bool completed)> then);
  // Sets the cancel flag for good and ends a running pause. Any thread.
  void Cancel();
  bool IsCancelled() const;

 private:
  mutable std::mutex m_mutex;
  // Guarded by m_mutex.
  bool m_cancelled = false;
  Curl* m_transport = nullptr;
  std::optional<Curl::TimerId> m_timer;  // while a pause runs
};

class ApiMethod2RetryPolicy final : public IAPIMethodRetryPolicy, public ApiMethod2RetryWaiter {
 public:
  static constexpr std::chrono::milliseconds kDefaultPause{5000};
  // A download is re-sent after this many transient failures at most.
  static constexpr std::uint32_t kDownloadResends = 10;

  // `pause`: the pause before a download's re-send (shorter ones let tests run in milliseconds).
  explicit ApiMethod2RetryPolicy(std::chrono::milliseconds pause = kDefaultPause) : m_pause(pause) {}

  void ShouldRetry(const Common::Operation& call, const Common::Exception& error, Curl& transport,
                   Answer answer) override;
  void Cancel() override { ApiMethod2RetryWaiter::Cancel(); }

  std::chrono::milliseconds GetPause() const { return m_pause; }

  // A failure worth a retry: a transient libcurl error, or HTTP status 404 or 503.
  static bool IsTransient(const Common::Exception& error);
  // A transfer that broke off: libcurl 18 (partial file), 28 (time limit) or 56 (receive error).
  static bool IsBrokenTransfer(const Common::Exception& error);

 private:
  const std::chrono::milliseconds m_pause;
  std::mutex m_mutex;
  std::uint32_t m_attempts = 0;  // guarded by m_mutex
};

// A new policy for one call; `pause` as ApiMethod2RetryPolicy takes it.
std::shared_ptr<IAPIMethodRetryPolicy> MakeRetryPolicy(
    std::chrono::milliseconds pause = ApiMethod2RetryPolicy::kDefaultPause);

}  // namespace HVXClient
