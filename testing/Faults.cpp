/*
 * Builds fault descriptions and hands them to matching requests in the order their rules were
 * added. Rules and held answers have separate mutexes, so a waiting answer does not block the
 * rules. Holders and those waiting for a number of held answers share one condition variable, so
 * every change notifies all.
 */
#include "testing/Faults.h"

namespace Testing {

Fault Fault::WithStatus(int status, std::string body) {
  Fault fault;
  fault.kind = Kind::Status;
  fault.status = status;
  fault.body = std::move(body);
  return fault;
}

Fault Fault::Of(Kind kind) {
  Fault fault;
  fault.kind = kind;
  return fault;
}

Fault Fault::Delayed(Kind kind, std::chrono::milliseconds duration) {
  Fault fault = Of(kind);
  fault.duration = duration;
  return fault;
}

Fault Fault::WithBytes(Kind kind, std::uint64_t bytes) {
  Fault fault = Of(kind);
  fault.bytes = bytes;
  return fault;
}

void FaultPlan::Add(const std::string& method, Fault fault, int count) {
  AddWhen([method](const RecordedRequest& request) { return request.method == method; }, std::move(fault), count);
}

void FaultPlan::AddWhen(Predicate predicate, Fault fault, int count) {
  std::lock_guard lock(mutex_);
  rules_.push_back({std::move(predicate), std::move(fault), count});
}

void FaultPlan::Clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

std::optional<Fault> FaultPlan::Take(const RecordedRequest& request) { return TakeFirst(request, false); }

std::optional<Fault> FaultPlan::TakeBeforeBody(const RecordedRequest& header) { return TakeFirst(header, true); }

void FaultPlan::WaitWhileHeld() {
  std::unique_lock lock(holdMutex_);
  if (holdingStopped_) return;
  // The release count is remembered on entry, so a release lets go only the answers already
  // waiting; one that arrives later waits for the next release.
  const std::uint64_t release = releases_;
  ++held_;
  holdChanged_.notify_all();
  holdChanged_.wait(lock, [&] { return releases_ != release || holdingStopped_; });
  --held_;
}

bool FaultPlan::WaitForHeld(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(holdMutex_);
  return holdChanged_.wait_for(lock, timeout, [&] { return held_ >= count; });
}

void FaultPlan::ReleaseHeld() {
  {
    std::lock_guard lock(holdMutex_);
    ++releases_;
  }
  holdChanged_.notify_all();
}

void FaultPlan::StopHolding() {
  {
    std::lock_guard lock(holdMutex_);
    holdingStopped_ = true;
  }
  holdChanged_.notify_all();
}

std::optional<Fault> FaultPlan::TakeFirst(const RecordedRequest& request, bool beforeBody) {
  std::lock_guard lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    // The predicate runs with mutex_ locked, so it must not call back into this plan's rule
    // methods.
    if (it->fault.BeforeBody() != beforeBody || !it->matches(request)) continue;
    Fault fault = it->fault;
    // With a count of 2, the first match leaves 1 and the second reaches 0 and erases the rule.
    // The fault is copied before that because erasing destroys it.
    if (it->remaining != kAlways && --it->remaining <= 0) rules_.erase(it);
    return fault;
  }
  return std::nullopt;
}

}  // namespace Testing
