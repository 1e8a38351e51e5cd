#pragma once
// One service call of a list window's load (DlgBaseList.h), run on a thread of its own so that the window
// goes on drawing. Failures that are Common::Exceptions end the operation as the chain expects; failures
// of other classes (the pipe's error answers) reach End as they are.

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "common/Exception.h"
#include "common/ThreadOperation.h"

namespace HVXUi {

template <class Result>
class CListLoad final : public Common::ThreadOperation {
 public:
  CListLoad(std::function<Result()> call, std::wstring description)
      : ThreadOperation("hvx-list-load"), m_call(std::move(call)), m_description(std::move(description)) {}
  ~CListLoad() override { Join(); }

  void End() override {
    ThreadOperation::End();
    if (m_otherFailure) {
      std::rethrow_exception(m_otherFailure);
    }
  }
  std::wstring GetDescription() const override { return m_description; }
  // After a successful End.
  const Result& GetResult() const { return m_result; }

 protected:
  void Run() override {
    try {
      m_result = m_call();
    } catch (const Common::Exception&) {
      throw;
    } catch (const std::exception&) {
      m_otherFailure = std::current_exception();
    }
  }

 private:
  const std::function<Result()> m_call;
  const std::wstring m_description;
  Result m_result{};
  std::exception_ptr m_otherFailure;
};

}  // namespace HVXUi
