/*
 * Starts a transfer so that callers supply one kind of completion whether or not the engine has an
 * observer; without one, an adapter forwards the end of the operation.
 */
#include "sync/simplesync/ActionSupport.h"

#include "sync/simplesync/SimpleSync.h"

namespace SimpleSync {
namespace {

// Hands an unobserved operation's end to an observed completion, without a report.
class UnobservedCompletion final : public Common::Completion {
 public:
  explicit UnobservedCompletion(std::shared_ptr<Common::ObservedCompletion> target) : m_target(std::move(target)) {}
  // The target must accept a null report here.
  void OnComplete(Common::Operation* operation, int mode) override { m_target->OnComplete(operation, mode, nullptr); }

 private:
  // Keeps the target alive as long as this adapter, since BeginObserved moves its own reference
  // in.
  const std::shared_ptr<Common::ObservedCompletion> m_target;
};

}  // namespace

void BeginObserved(SimpleSync& engine, Common::Operation& operation,
                   std::shared_ptr<Common::ObservedCompletion> completion, const HVXClient::TransferInfo& information) {
  if (engine.GetObserver()) {
    Common::Observer::Begin(engine.GetObserver(), operation, std::move(completion), information);
  } else {
    operation.Begin(std::make_shared<UnobservedCompletion>(std::move(completion)));
  }
}

}  // namespace SimpleSync
