#pragma once
// Requests of a web API call that end as a test scripts them, so that the runner's sequencing can be
// driven without a network: each attempt succeeds with a status and a body or fails with an exception,
// inside its Begin (mode 0), on a delivery thread (mode 2), or when the test releases it (or aborts it).
// A client's requests come from a ScriptedRequests object while it lives. Test code.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Exception.h"
#include "common/Json.h"
#include "testing/support/Eventually.h"
#include "webapi/transport/Client.h"

namespace HVXClientTest {

// Runs queued actions on one thread of its own.
class DeliveryThread {
 public:
  DeliveryThread() : m_thread([this] { Run(); }) {}
  ~DeliveryThread() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }
  void Post(std::function<void()> action) {
    {
      std::lock_guard lock(m_mutex);
      m_actions.push_back(std::move(action));
    }
    m_changed.notify_all();
  }

 private:
  void Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_changed.wait(lock, [&] { return m_stop || !m_actions.empty(); });
      if (m_actions.empty()) return;
      std::function<void()> action = std::move(m_actions.front());
      m_actions.pop_front();
      lock.unlock();
      action();
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_actions;  // guarded by m_mutex
  bool m_stop = false;                          // guarded by m_mutex
  std::thread m_thread;
};

// How one attempt ends.
struct Attempt {
  enum class Where { kInBegin, kOnThread, kHeld };
  Where where = Where::kOnThread;
  std::shared_ptr<Common::Exception> failure;  // End raises it; null: End succeeds
  bool endThrowsStd = false;                   // End raises a std::runtime_error instead
  int status = 200;
  std::string body = "{}";
  Common::Progress progress;

  static Attempt Answer(int status, std::string body, Where where = Where::kOnThread) {
    Attempt attempt;
    attempt.status = status;
    attempt.body = std::move(body);
    attempt.where = where;
    return attempt;
  }
  static Attempt Failing(std::shared_ptr<Common::Exception> failure, Where where = Where::kOnThread) {
    Attempt attempt;
    attempt.failure = std::move(failure);
    attempt.where = where;
    return attempt;
  }
};

class ScriptedRequest final : public HVXClient::Client::Request {
 public:
  ScriptedRequest(Attempt attempt, DeliveryThread& delivery) : m_attempt(std::move(attempt)), m_delivery(delivery) {}

  bool Begin(const std::shared_ptr<Common::Completion>& completion) override {
    {
      std::lock_guard lock(m_mutex);
      m_completion = completion;
      m_begun = true;
      if (m_attempt.where == Attempt::Where::kInBegin || m_aborted) {
        m_delivered = true;
      } else if (m_attempt.where == Attempt::Where::kOnThread) {
        m_delivered = true;
        m_delivery.Post([this, completion] { completion->OnComplete(this, Common::kCompletedElsewhere); });
        return false;
      } else {
        return false;  // held
      }
    }
    completion->OnComplete(this, Common::kCompletedInBegin);
    return true;
  }
  void End() override {
    if (m_aborted) throw Common::ExAbort();
    if (m_attempt.endThrowsStd) throw std::runtime_error("stream of the answer broken");
    if (m_attempt.failure) m_attempt.failure->Rethrow();
  }
  void Abort() noexcept override {
    std::shared_ptr<Common::Completion> completion;
    {
      std::lock_guard lock(m_mutex);
      m_aborted = true;
      if (!m_begun || m_delivered) return;
      m_delivered = true;
      completion = m_completion;
    }
    m_delivery.Post([this, completion] { completion->OnComplete(this, Common::kCompletedElsewhere); });
  }
  // Ends a held request as scripted, on the delivery thread.
  void Release() {
    std::shared_ptr<Common::Completion> completion;
    {
      std::lock_guard lock(m_mutex);
      if (!m_begun || m_delivered) return;
      m_delivered = true;
      completion = m_completion;
    }
    m_delivery.Post([this, completion] { completion->OnComplete(this, Common::kCompletedElsewhere); });
  }
  bool IsBegun() const {
    std::lock_guard lock(m_mutex);
    return m_begun;
  }
  bool IsAborted() const { return m_aborted; }

  std::uint32_t GetId() const override { return m_id; }
  Common::Progress GetProgress() const override { return m_attempt.progress; }
  std::wstring GetDescription() const override { return std::wstring(); }
  int GetStatusCode() const override { return m_attempt.status; }
  bool IsSuccess() const override { return m_attempt.status == 200 || m_attempt.status == 206; }
  const std::vector<unsigned char>& GetBody() const override { return m_body; }
  const Common::JsonRoot& GetJson() override {
    if (!m_json) m_json = std::make_unique<Common::JsonRoot>(Common::JsonRoot::Parse(m_attempt.body));
    return *m_json;
  }

 private:
  const Attempt m_attempt;
  DeliveryThread& m_delivery;
  const std::uint32_t m_id = Common::NewOperationId();
  const std::vector<unsigned char> m_body{m_attempt.body.begin(), m_attempt.body.end()};
  std::unique_ptr<Common::JsonRoot> m_json;
  mutable std::mutex m_mutex;
  std::shared_ptr<Common::Completion> m_completion;  // guarded by m_mutex
  bool m_begun = false;                              // guarded by m_mutex
  bool m_delivered = false;                          // guarded by m_mutex
  std::atomic<bool> m_aborted{false};
};

// Hands out the scripted attempts as the client's requests while it lives. An attempt given as a
// refusal makes CreateRequest throw it instead.
class ScriptedRequests {
 public:
  explicit ScriptedRequests(HVXClient::Client& client)
      : m_factory(client,
                  [this](const std::shared_ptr<HVXClient::MethodInfo>& info,
                         const std::shared_ptr<HVXClient::MethodData>&, int mode) { return Create(*info, mode); }) {}

  void Add(Attempt attempt) {
    std::lock_guard lock(m_mutex);
    m_script.push_back({std::move(attempt), nullptr});
  }
  // The next CreateRequest throws `refusal`.
  void AddRefusal(std::function<void()> refusal) {
    std::lock_guard lock(m_mutex);
    m_script.push_back({Attempt(), std::move(refusal)});
  }
  std::vector<std::shared_ptr<ScriptedRequest>> Created() const {
    std::lock_guard lock(m_mutex);
    return m_created;
  }
  std::size_t CreatedCount() const {
    std::lock_guard lock(m_mutex);
    return m_created.size();
  }
  std::vector<int> Modes() const {
    std::lock_guard lock(m_mutex);
    return m_modes;
  }
  // Waits until `count` requests have been begun; the last one is returned.
  std::shared_ptr<ScriptedRequest> WaitForBegun(std::size_t count,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::shared_ptr<ScriptedRequest> begun;
    TestSupport::Eventually(
        [&] {
          std::lock_guard lock(m_mutex);
          if (m_created.size() >= count && m_created[count - 1]->IsBegun()) begun = m_created[count - 1];
          return begun != nullptr;
        },
        timeout, std::chrono::milliseconds(1));
    return begun;
  }
  void ForgetCreated() {
    std::lock_guard lock(m_mutex);
    m_created.clear();
    m_modes.clear();
  }
  // Drops the unused attempts and forgets the requests made.
  void Reset() {
    std::lock_guard lock(m_mutex);
    m_script.clear();
    m_created.clear();
    m_modes.clear();
  }

 private:
  struct Entry {
    Attempt attempt;
    std::function<void()> refusal;
  };

  std::shared_ptr<HVXClient::Client::Request> Create(const HVXClient::MethodInfo&, int mode) {
    Entry entry;
    {
      std::lock_guard lock(m_mutex);
      m_modes.push_back(mode);
      if (m_script.empty()) {
        ADD_FAILURE() << "a request beyond the script";
        entry.attempt = Attempt::Failing(std::make_shared<Common::ExAbort>());
      } else {
        entry = std::move(m_script.front());
        m_script.pop_front();
      }
    }
    if (entry.refusal) entry.refusal();
    auto request = std::make_shared<ScriptedRequest>(std::move(entry.attempt), m_delivery);
    std::lock_guard lock(m_mutex);
    m_created.push_back(request);
    return request;
  }

  mutable std::mutex m_mutex;
  // Guarded by m_mutex.
  std::deque<Entry> m_script;
  std::vector<std::shared_ptr<ScriptedRequest>> m_created;
  std::vector<int> m_modes;

  DeliveryThread m_delivery;  // before the factory: ends after the last delivery
  HVXClient::Client::ScopedRequestFactoryForTest m_factory;
};

}  // namespace HVXClientTest
