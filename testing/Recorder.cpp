/*
 * Tracks requests in progress by ticket, stores finished records and lets test threads query or
 * wait for them. Begin opens a ticket, Add stores the record, and the InFlight destructor closes
 * the ticket and wakes waiting queries, so Add has to come before the token dies. Where both
 * mutexes are held, listenerMutex_ is taken before mutex_.
 */
#include "testing/Recorder.h"

#include <algorithm>
#include <optional>

namespace Testing {

std::vector<std::pair<std::string, std::string>> RecordedRequest::Parameters() const {
  auto all = query;
  all.insert(all.end(), formFields.begin(), formFields.end());
  return all;
}

std::string RecordedRequest::Parameter(const std::string& name) const {
  for (const auto& [key, value] : Parameters())
    if (key == name) return value;
  return {};
}

// The pointer leads into this record, so it is good only while the record lives and its cookies
// stay unchanged.
const std::string* RecordedRequest::Cookie(const std::string& name) const {
  for (const auto& [key, value] : cookies)
    if (key == name) return &value;
  return nullptr;
}

Recorder::InFlight Recorder::Begin() {
  std::lock_guard lock(mutex_);
  const std::uint64_t ticket = nextTicket_++;
  inFlight_.insert(ticket);
  return InFlight(*this, ticket);
}

Recorder::InFlight::~InFlight() {
  {
    std::lock_guard lock(recorder_.mutex_);
    recorder_.inFlight_.erase(ticket_);
  }
  recorder_.settled_.notify_all();
}

void Recorder::AwaitEarlierRequests(std::unique_lock<std::mutex>& lock) const {
  // Tickets rise and the set is sorted, so *begin() is the oldest one open. With nextTicket_ at 7
  // and tickets 5 and 6 open, the wait ends once both are gone, even if 7 has begun since. After
  // five seconds the query goes on with the records it has.
  const std::uint64_t before = nextTicket_;
  settled_.wait_for(lock, std::chrono::seconds(5), [&] { return inFlight_.empty() || *inFlight_.begin() >= before; });
}

void Recorder::Add(RecordedRequest request) {
  std::lock_guard listening(listenerMutex_);
  // A copy for the listener: the record may be cleared meanwhile.
  std::optional<RecordedRequest> added;
  if (listener_) added = request;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  added_.notify_all();
  // mutex_ is free again here, so the listener can query the record. It must not call Add or
  // SetListener, which lock listenerMutex_, still held by this thread.
  if (added) listener_(*added);
}

void Recorder::SetListener(std::function<void(const RecordedRequest&)> listener) {
  std::lock_guard listening(listenerMutex_);
  listener_ = std::move(listener);
}

std::vector<RecordedRequest> Recorder::All() const {
  std::unique_lock lock(mutex_);
  AwaitEarlierRequests(lock);
  return requests_;
}

std::vector<RecordedRequest> Recorder::OfMethod(const std::string& method) const {
  std::unique_lock lock(mutex_);
  AwaitEarlierRequests(lock);
  std::vector<RecordedRequest> result;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(result),
               [&](const RecordedRequest& r) { return r.method == method; });
  return result;
}

std::size_t Recorder::Count(const std::string& method) const {
  std::unique_lock lock(mutex_);
  AwaitEarlierRequests(lock);
  return static_cast<std::size_t>(
      std::count_if(requests_.begin(), requests_.end(), [&](const RecordedRequest& r) { return r.method == method; }));
}

std::size_t Recorder::Size() const {
  std::unique_lock lock(mutex_);
  AwaitEarlierRequests(lock);
  return requests_.size();
}

void Recorder::Clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

bool Recorder::WaitFor(const std::function<bool(const std::vector<RecordedRequest>&)>& predicate,
                       std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate runs with mutex_ held, so it must not call back into the recorder.
  return added_.wait_for(lock, timeout, [&] { return predicate(requests_); });
}

}  // namespace Testing
