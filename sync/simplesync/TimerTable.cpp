/*
 * Orders timers in a map by due time and then by adding sequence, and holds each entry weakly, so
 * the caller's handle decides whether the call still exists. RunDue first moves the due entries
 * out of the map and then runs them, which lets a running call add timers or drop handles without
 * disturbing the iteration. Cancelled entries stay in the map until a later pass meets them.
 */
#include "sync/simplesync/TimerTable.h"

#include <vector>

#include "platform/Clock.h"

namespace SimpleSync {

TimerTable::Timer TimerTable::Add(std::function<void()> call, std::int64_t delayMs) {
  const std::uint64_t due = Platform::GetTickCount64() + static_cast<std::uint64_t>(delayMs > 0 ? delayMs : 0);
  auto entry = std::make_shared<Entry>();
  entry->call = std::move(call);
  m_entries.emplace(std::make_pair(due, m_nextSequence++), entry);
  return Timer(std::move(entry));
}

void TimerTable::RunDue() {
  const std::uint64_t now = Platform::GetTickCount64();
  const std::uint64_t lastSequence = m_nextSequence;
  std::vector<std::shared_ptr<Entry>> due;
  for (auto it = m_entries.begin(); it != m_entries.end() && it->first.first <= now;) {
    if (it->first.second >= lastSequence) {
      ++it;
      continue;
    }
    if (std::shared_ptr<Entry> entry = it->second.lock()) due.push_back(std::move(entry));
    it = m_entries.erase(it);
  }
  for (const std::shared_ptr<Entry>& entry : due) {
    // An earlier call of this round may have dropped the handle: the entry then only lives here.
    if (entry.use_count() == 1) continue;
    // Set before the call runs, so IsPending already answers false inside it.
    entry->done = true;
    // Moved to a local so that what the call captured is released once it returns, even if the
    // handle lives on.
    std::function<void()> call = std::move(entry->call);
    call();
  }
}

std::optional<std::uint64_t> TimerTable::EarliestDue() {
  // Without this a cancelled timer at the front would be reported as the next due time.
  DropCancelled();
  if (m_entries.empty()) return std::nullopt;
  return m_entries.begin()->first.first;
}

void TimerTable::Clear() {
  for (const auto& [due, weak] : m_entries) {
    if (const std::shared_ptr<Entry> entry = weak.lock()) {
      entry->done = true;
      entry->call = nullptr;
    }
  }
  m_entries.clear();
}

void TimerTable::DropCancelled() {
  while (!m_entries.empty() && m_entries.begin()->second.expired()) m_entries.erase(m_entries.begin());
}

}  // namespace SimpleSync
