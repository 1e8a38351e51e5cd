#pragma once
// A user-interface thread: a thread with a message queue of its own, on which the windows of one user
// interface run. Thread messages are handled one at a time, in the order posted, by the thread's handler;
// a modal dialog or message box shown on the thread keeps handling them in a nested loop. kQuitMessage
// ends the innermost loop and every loop around it, and then the thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/Threadable.h"
#include "ui/kit/Message.h"
#include "ui/kit/MessageQueue.h"

namespace UiKit {

class UiThread final : private Common::Threadable {
 public:
  class Handler {
   public:
    // The first call on the thread, before any message: make the thread's windows.
    virtual void OnStart() {}
    // One posted thread message (kQuitMessage never reaches it). On the thread.
    virtual void OnMessage(const Message& message) = 0;
    // The last call on the thread, after the quit: end what the thread started. Posts still succeed
    // (and are dropped); they fail once it returned.
    virtual void OnExit() {}
    virtual ~Handler() = default;
  };

  // The handler must outlive the thread. The queue exists at once: messages posted before Start wait.
  explicit UiThread(Handler& handler, std::string name = "hvx-ui");
  // Posts the quit and waits for the thread.
  ~UiThread() override;

  // Starts the thread. Throws ExInternalError (reason 1) when it cannot.
  void Start();

  // Queues a thread message. False once the thread has ended; never blocks. Any thread.
  bool Post(const Message& message);
  // Waits at most `timeout` for the thread to end; true when it has ended.
  bool WaitForEnd(std::chrono::milliseconds timeout);
  const std::shared_ptr<MessageQueue>& GetQueue() const { return m_queue; }

  // The user-interface thread the caller runs on, or null.
  static UiThread* Current();
  // On this thread: handles its messages until done() holds (true) or the quit comes (false; the quit
  // stays in force, so every outer loop ends as well). done() is tested before each message and after Wake.
  bool RunModalLoop(const std::function<bool()>& done);
  // Makes the running loop test its condition again. Any thread.
  void Wake();

 private:
  void Run() override;

  Handler& m_handler;
  const std::string m_name;
  const std::shared_ptr<MessageQueue> m_queue;
};

}  // namespace UiKit
