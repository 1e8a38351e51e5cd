#include "common/ThreadOperation.h"

namespace Common {

ThreadOperation::ThreadOperation(std::string threadName) : m_threadName(std::move(threadName)) {}

ThreadOperation::~ThreadOperation() { Join(); }

bool ThreadOperation::Begin(const std::shared_ptr<Completion>& completion) {
  SetCompletion(completion);
  try {
    m_runner.Start(m_threadName);
  } catch (const Exception& e) {
    m_startFailure = e.Clone();
    Complete();
  }
  // Nothing of the object is touched from here: the thread may already have completed and the receiver
  // destroyed the operation.
  return false;
}

void ThreadOperation::End() {
  if (m_startFailure && !IsAbortRequested()) {
    m_startFailure->Rethrow();
  }
  QuickOperation::End();
}

void ThreadOperation::Join() { m_runner.Join(); }

void ThreadOperation::ThreadBody() {
  RunAndKeepFailure();
  Complete();
}

}  // namespace Common
