#pragma once
// An operation whose work (Run) runs on a thread of its own: Begin starts the thread and returns false;
// the thread runs the work, keeps a clone of a Common::Exception it throws, and delivers the completion
// on the operation's thread (mode 2). End and Abort are QuickOperation's: Abort only sets the flag that
// Run may poll, and End then throws ExAbort.
//
// Destroying the operation joins its thread. A subclass whose Run uses the subclass's own members calls
// Join in its destructor, since those members go before this part is destroyed. The receiver may destroy
// the operation inside its completion, on the operation's own thread.

#include <memory>
#include <string>

#include "common/Exception.h"
#include "common/Operation.h"
#include "common/Threadable.h"

namespace Common {

class ThreadOperation : public QuickOperation {
 public:
  explicit ThreadOperation(std::string threadName = "hvx-operation");
  ~ThreadOperation() override;

  // Starts the operation's thread. When no thread can be created, the completion is still delivered
  // (mode 2, before Begin returns false) and End raises the ExInternalError.
  bool Begin(const std::shared_ptr<Completion>& completion) override;
  void End() override;

  // Waits for the operation's thread to end; later calls, and a call without a thread, return at once.
  // On the operation's own thread (from its completion) it returns at once as well.
  void Join();

 private:
  // Runs the operation's thread: the work, then the completion.
  class Runner final : public Threadable {
   public:
    explicit Runner(ThreadOperation& owner) : m_owner(owner) {}
    void Run() override { m_owner.ThreadBody(); }
    void Join() { JoinThread(); }

   private:
    ThreadOperation& m_owner;
  };

  void ThreadBody();

  const std::string m_threadName;
  Runner m_runner{*this};
  std::unique_ptr<Exception> m_startFailure;
};

}  // namespace Common
