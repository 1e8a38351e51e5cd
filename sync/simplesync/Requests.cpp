/*
 * Releases a waiting caller through Finish, which stores the first outcome under the mutex and
 * wakes Wait; each Run hands the engine a shared pointer to its own request.
 */
#include "sync/simplesync/Requests.h"

namespace SimpleSync {

void ReqBase::Complete() { Finish(nullptr); }

void ReqBase::Fail(const Common::Exception& failure) { Finish(failure.Clone()); }

void ReqBase::Finish(std::shared_ptr<const Common::Exception> failure) {
  const std::lock_guard lock(m_mutex);
  if (m_done) return;
  m_done = true;
  m_failure = std::move(failure);
  m_finished.notify_all();
}

void ReqBase::Wait() {
  std::unique_lock lock(m_mutex);
  m_finished.wait(lock, [this] { return m_done; });
}

void ReqBase::RaiseFailure() const {
  std::shared_ptr<const Common::Exception> failure;
  {
    // Only the copy needs the lock; the failure is raised after it is released.
    const std::lock_guard lock(m_mutex);
    failure = m_failure;
  }
  if (failure) failure->Rethrow();
}

void MirrorFileReq::Run() { m_engine.RunMirrorFile(std::static_pointer_cast<MirrorFileReq>(shared_from_this())); }

void DirReq::Run() { m_engine.RunDir(std::static_pointer_cast<DirReq>(shared_from_this())); }

void CreateMirrorStubReq::Run() {
  m_engine.RunCreateMirrorStub(std::static_pointer_cast<CreateMirrorStubReq>(shared_from_this()));
}

ReqCall::~ReqCall() {
  if (m_request) m_request->Fail(Common::ExAbort());
}

void ReqCall::Execute() {
  // Moving the pointer out leaves the destructor nothing to fail, so a request that Run left
  // waiting for an action stays open.
  const std::shared_ptr<ReqBase> request = std::move(m_request);
  try {
    request->Run();
  } catch (const std::exception& e) {
    request->Fail(*Common::CloneException(e));
  }
}

}  // namespace SimpleSync
