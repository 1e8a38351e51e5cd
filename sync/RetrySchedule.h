#pragma once
// The failed changes of a sync list that wait for their next try, and how long each waits.

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace HVXSync {

// How a change that failed is offered again: after a pause that doubles with each failure in a row, from
// `first` up to `limit`, or up to `unreachableLimit` when the failure was that the service could not be
// reached (a network that comes back is used soon).
struct RetryPolicy {
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds limit{300000};
  std::chrono::milliseconds unreachableLimit{15000};

  // The pause before the next try after `failures` failures in a row (at least one).
  std::chrono::milliseconds PauseAfter(int failures, bool unreachable = false) const {
    const std::chrono::milliseconds most = unreachable ? unreachableLimit : limit;
    std::chrono::milliseconds pause = first;
    for (int failure = 1; failure < failures && pause < most; ++failure) pause *= 2;
    return std::min(pause, most);
  }
};

// Failed changes by their entry. Not synchronized: the list's lock guards it, as it guards the entries.
template <class Entry>
class RetrySchedule {
 public:
  void SetPolicy(const RetryPolicy& policy) { m_policy = policy; }

  // The entry's change failed again (`unreachable`: the service could not be reached): it is due after the
  // policy's pause for this many failures in a row.
  void Failed(const Entry* entry, bool unreachable, boost::posix_time::ptime now) {
    Retry& retry = m_retries[entry];
    ++retry.failures;
    retry.unreachable = unreachable;
    const std::chrono::milliseconds pause = m_policy.PauseAfter(retry.failures, unreachable);
    retry.due = now + boost::posix_time::milliseconds(pause.count());
  }
  // No retry waits for the entry any more: its change was done, or its item changed since.
  void Forget(const Entry* entry) { m_retries.erase(entry); }
  // The changes that failed for want of the service are due at `now`.
  void UnreachableDueNow(boost::posix_time::ptime now) {
    for (auto& [entry, retry] : m_retries) {
      if (retry.unreachable && retry.due > now) retry.due = now;
    }
  }

  bool Empty() const { return m_retries.empty(); }
  bool Waits(const Entry* entry) const { return m_retries.count(entry) != 0; }
  // Visits every entry whose retry is due at `now`, in no order.
  template <class Visit>
  void ForEachDue(boost::posix_time::ptime now, Visit visit) const {
    for (const auto& [entry, retry] : m_retries) {
      if (retry.due <= now) visit(entry);
    }
  }
  // A retry is done with once it is due and its entry shows no change and is not queued: it goes. The
  // entries whose retries are not due yet join `held`; true when there are any.
  bool HoldWaiting(boost::posix_time::ptime now, std::unordered_set<const Entry*>& held) {
    bool waits = false;
    for (auto retry = m_retries.begin(); retry != m_retries.end();) {
      const Entry& entry = *retry->first;
      if (entry.GetChangeFlags() == 0 && !entry.IsQueued() && retry->second.due <= now) {
        retry = m_retries.erase(retry);
        continue;
      }
      if (retry->second.due > now) {
        held.insert(&entry);
        waits = true;
      }
      ++retry;
    }
    return waits;
  }

 private:
  struct Retry {
    boost::posix_time::ptime due;
    int failures = 0;
    bool unreachable = false;
  };
  std::unordered_map<const Entry*, Retry> m_retries;
  RetryPolicy m_policy;
};

}  // namespace HVXSync
