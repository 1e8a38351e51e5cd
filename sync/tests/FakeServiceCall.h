/*
 * Gives tests service calls whose outcome is fixed when they are made, with no network and no
 * thread of their own. Control goes from Begin through the completion back to the caller, who then
 * asks End for the failure and GetResult for the answer. A hanging call keeps its completion under
 * a mutex until Abort takes it, since the two may come from different threads. The service that
 * refuses changes is built from the same call, given a failure.
 */
#pragma once
// A service call for tests: it ends inside Begin with the answer or the failure it was given, or, when told
// to hang, only once it is aborted (then End raises Common::ExAbort).

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/Exception.h"
#include "sync/ServiceCalls.h"

namespace HVXSync::Testing {

template <class Result>
class FakeServiceCall final : public ServiceCall<Result> {
 public:
  FakeServiceCall(std::wstring description, Result result, std::shared_ptr<const Common::Exception> failure, bool hang)
      : m_description(std::move(description)),
        m_result(std::move(result)),
        m_failure(std::move(failure)),
        m_hang(hang) {}

  bool Begin(const std::shared_ptr<Common::Completion>& completion) override {
    if (m_hang) {
      const std::lock_guard lock(m_mutex);
      m_completion = completion;
      return false;
    }
    // Set before the completion is told, because the completion may ask for the result at once,
    // still inside Begin.
    m_ended = true;
    completion->OnComplete(this, Common::kCompletedInBegin);
    return true;
  }
  void End() override {
    // An abort goes before the given failure, and also applies to a call that already completed in
    // Begin.
    if (m_aborted) throw Common::ExAbort();
    if (m_failure) m_failure->Rethrow();
  }
  void Abort() noexcept override {
    std::shared_ptr<Common::Completion> completion;
    {
      const std::lock_guard lock(m_mutex);
      m_aborted = true;
      // Moving the completion out under the lock means it is told once: a second Abort finds null.
      // It is told after the lock is released, so it may call back into this object without a
      // deadlock.
      completion = std::move(m_completion);
    }
    if (completion) completion->OnComplete(this, Common::kCompletedElsewhere);
  }
  std::uint32_t GetId() const override { return 1; }
  Common::Progress GetProgress() const override { return {}; }
  std::wstring GetDescription() const override { return m_description; }
  const Result& GetResult() const override {
    // A call given a failure or told to hang never has a result: only the path that completes
    // inside Begin sets m_ended.
    if (!m_ended || m_failure) throw std::logic_error("Attempt to get result before End()");
    return m_result;
  }

 private:
  const std::wstring m_description;
  const Result m_result;
  const std::shared_ptr<const Common::Exception> m_failure;
  const bool m_hang;
  std::mutex m_mutex;
  std::shared_ptr<Common::Completion> m_completion;
  // Atomic because End reads it without the mutex.
  std::atomic<bool> m_aborted{false};
  bool m_ended = false;
};

// The service of a test that changes nothing on it: every batch call fails with Common::ExAbort.
class ServiceCallsWithoutChanges : public IServiceCalls {
 public:
  std::unique_ptr<ServiceCall<HVXClient::Records::CreatedEntryList>> MakeFolders(
      const std::wstring&, const std::vector<std::wstring>&) override {
    return Refused<HVXClient::Records::CreatedEntryList>(L"mkdir");
  }
  std::unique_ptr<ServiceCall<HVXClient::Records::DelOutcomeList>> DeleteEntries(const std::wstring&,
                                                                                 const std::vector<std::wstring>&,
                                                                                 const Common::DateTime&) override {
    return Refused<HVXClient::Records::DelOutcomeList>(L"del");
  }
  std::unique_ptr<ServiceCall<HVXClient::Records::NoResult>> RenameEntries(
      const std::wstring&, const std::vector<std::pair<std::wstring, std::wstring>>&) override {
    return Refused<HVXClient::Records::NoResult>(L"ren");
  }

 private:
  template <class Result>
  static std::unique_ptr<ServiceCall<Result>> Refused(const wchar_t* method) {
    // The call does not hang: it completes inside Begin and End raises the exception. The empty
    // Result only fills the parameter, as GetResult throws when there is a failure.
    return std::make_unique<FakeServiceCall<Result>>(method, Result(), std::make_shared<Common::ExAbort>(), false);
  }
};

}  // namespace HVXSync::Testing
