#include "common/Threadable.h"

#include <cassert>
#include <system_error>

#include "common/CrashCallStack.h"
#include "common/Exception.h"
#include "platform/SystemError.h"
#include "platform/ThreadName.h"

namespace Common {
namespace {

// ExInternalError reason of a thread that cannot be created.
constexpr int kThreadNotCreated = 0;

}  // namespace

void thread_adapter::operator()() {
  InstallCrashHandler();
  Platform::SetCurrentThreadName(m_threadName);
  {
    // Start stores the thread object before Run may begin, so an owner destroyed by Run's own outcome
    // never races the store.
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->changed.wait(lock, [&] { return m_state->published; });
  }
  m_target->Run();
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->ended = true;
  m_state->changed.notify_all();
}

Threadable::~Threadable() {
  if (!m_thread.joinable()) {
    return;
  }
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();  // the thread touches nothing of the object after Run
    return;
  }
  assert(RunHasEnded() && "a Threadable is destroyed while its thread runs: stop and join it in the owner");
  m_thread.join();
}

bool Threadable::RunHasEnded() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->ended;
}

void Threadable::Start(const std::string& threadName) {
  auto state = std::make_shared<RunState>();
  std::thread thread;
  try {
    thread = std::thread(thread_adapter(this, state, threadName));
  } catch (const std::system_error& e) {
    throw ExInternalError(kThreadNotCreated, Platform::Win32ErrorFromErrno(e.code().value()));
  }
  if (m_thread.joinable()) {
    m_thread.detach();
  }
  m_thread = std::move(thread);
  m_state = state;
  // The last touch of the object: from here on the thread may run, and even destroy the object.
  std::lock_guard<std::mutex> lock(state->mutex);
  state->published = true;
  state->changed.notify_all();
}

void Threadable::JoinThread() {
  if (!m_thread.joinable()) {
    return;
  }
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();
  } else {
    m_thread.join();
  }
  m_state.reset();
}

bool Threadable::JoinThreadFor(std::chrono::milliseconds timeout) {
  if (!m_thread.joinable()) {
    return true;
  }
  if (m_thread.get_id() == std::this_thread::get_id()) {
    return false;
  }
  {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    if (!m_state->changed.wait_for(lock, timeout, [&] { return m_state->ended; })) {
      return false;
    }
  }
  JoinThread();
  return true;
}

}  // namespace Common
