#pragma once
// One service call of a list window's load (DlgBaseList.h), made and run on a thread of its own so that the
// window goes on drawing: making the call may wait for a login in progress, and the call itself for the
// service. An abort reaches the running call, which then ends at once whatever the service does, so the
// window's end (its close, the manager's stop) does not wait for the service's answer; an abort that comes
// while the call is being made keeps it from being begun. Failures that are Common::Exceptions end the
// operation as the chain expects; failures of other classes (the pipe's error answers) reach End as they
// are.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/Exception.h"
#include "common/ThreadOperation.h"
#include "manager/core/FolderChooserService.h"
#include "platform/Apc.h"

namespace HVXUi {

template <class Result>
class CListLoad final : public Common::ThreadOperation {
 public:
  using Call = IFolderChooserService::Listing<Result>;

  // `makeCall` makes the call, not begun; it runs on the load's thread.
  CListLoad(std::function<std::shared_ptr<Call>()> makeCall, std::wstring description)
      : ThreadOperation("hvx-list-load"), m_makeCall(std::move(makeCall)), m_description(std::move(description)) {}
  ~CListLoad() override { Join(); }

  void End() override {
    ThreadOperation::End();
    if (m_otherFailure) {
      std::rethrow_exception(m_otherFailure);
    }
  }
  void Abort() noexcept override {
    ThreadOperation::Abort();
    std::shared_ptr<Call> call;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      call = m_call;
    }
    if (call) {
      call->Abort();
    }
  }
  std::wstring GetDescription() const override { return m_description; }
  // After a successful End.
  const Result& GetResult() const { return m_result; }

 protected:
  void Run() override {
    // The call is let go of once it ended: it holds the login's client.
    struct Forget {
      ~Forget() {
        std::lock_guard<std::mutex> lock(load.m_lock);
        load.m_call.reset();
      }
      CListLoad& load;
    } forget{*this};
    try {
      const std::shared_ptr<Call> call = m_makeCall();
      {
        // Under the lock: an abort from now on finds the call.
        std::lock_guard<std::mutex> lock(m_lock);
        if (IsAbortRequested()) {
          throw Common::ExAbort();
        }
        m_call = call;
      }
      const auto ended = std::make_shared<CallEnded>();
      call->Begin(ended);
      // An abort that came between the check and the begin.
      if (IsAbortRequested()) {
        call->Abort();
      }
      ended->Wait();
      call->End();
      m_result = call->GetResult();
    } catch (const Common::Exception&) {
      throw;
    } catch (const std::exception&) {
      m_otherFailure = std::current_exception();
    }
  }

 private:
  // Tells the load's thread that its call has completed; the call's End then runs there.
  class CallEnded final : public Common::Completion {
   public:
    void OnComplete(Common::Operation* /*operation*/, int /*mode*/) override { m_ended.Set(); }
    void Wait() {
      while (m_ended.Wait(Platform::kInfinite, true) != Platform::kWaitObject0) {
      }
    }

   private:
    Platform::Event m_ended{true, false};
  };

  const std::function<std::shared_ptr<Call>()> m_makeCall;
  const std::wstring m_description;
  std::mutex m_lock;
  std::shared_ptr<Call> m_call;  // guarded by m_lock; while it runs
  Result m_result{};
  std::exception_ptr m_otherFailure;
};

}  // namespace HVXUi
