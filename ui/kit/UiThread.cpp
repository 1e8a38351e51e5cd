/*
 * Runs a handler's callbacks on a thread of its own, fed by a message queue built in the
 * constructor. Run binds that queue to the new thread, then loops until the quit. Post and Wake
 * reach the thread only through the queue. A thread-local pointer tells code which UiThread it
 * runs on.
 */
#include "ui/kit/UiThread.h"

#include "common/Exception.h"
#include "platform/ThreadRules.h"

namespace UiKit {

namespace {
thread_local UiThread* t_current = nullptr;
}

UiThread::UiThread(Handler& handler, std::string name)
    : m_handler(handler), m_name(std::move(name)), m_queue(MessageQueue::Create()) {}

UiThread::~UiThread() {
  // It waits for the thread: from the thread itself it would wait for ever.
  if (Platform::kThreadChecks && Current() == this) {
    Platform::ThreadRuleBroken("not on the UiThread it ends", __FILE__, __LINE__);
  }
  Post({kQuitMessage, 0, 0});
  JoinThread();
}

void UiThread::Start() {
  try {
    Threadable::Start(m_name);
  } catch (const ExInternalError& failure) {
    // Callers see reason 1 whatever reason the base class gave; the error value is carried over.
    throw ExInternalError(1, failure.GetError());
  }
}

bool UiThread::Post(const Message& message) { return m_queue->PostThreadMessage(message); }

bool UiThread::WaitForEnd(std::chrono::milliseconds timeout) { return JoinThreadFor(timeout); }

UiThread* UiThread::Current() { return t_current; }

bool UiThread::RunModalLoop(const std::function<bool()>& done) {
  if (Platform::kThreadChecks && Current() != this) Platform::ThreadRuleBroken("on the UiThread", __FILE__, __LINE__);
  return m_queue->RunLoop(done);
}

void UiThread::Wake() { m_queue->Wake(); }

void UiThread::Run() {
  t_current = this;
  // Bound before OnStart, since windows made there check that their queue belongs to the current
  // thread.
  m_queue->BindToCurrentThread();
  m_queue->SetThreadMessageHandler([this](const Message& message) { m_handler.OnMessage(message); });
  m_handler.OnStart();
  m_queue->RunLoop(nullptr);
  m_handler.OnExit();
  m_queue->End();
  t_current = nullptr;
}

}  // namespace UiKit
