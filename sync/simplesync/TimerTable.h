#pragma once
// The timers of the open-file cache's worker: calls that become due a number of milliseconds after they
// were added, run by the worker when their time has come.
//
// The table and its Run belong to the worker thread. A Timer handle keeps its call: dropping the handle
// cancels the call unless it has run, and a handle may be dropped on any thread (an action that owns one
// may end elsewhere). A call should not hold the handle's owner strongly: the owner's handle holds the call,
// so such a call would keep its owner alive for ever.
//
// Times come from Platform::GetTickCount64, the process's steady clock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace SimpleSync {

class TimerTable {
  struct Entry {
    std::function<void()> call;
    bool done = false;  // ran or cleared
  };

 public:
  class Timer {
   public:
    Timer() = default;
    // Whether the call waits to run (it has neither run nor been cancelled).
    bool IsPending() const { return m_entry != nullptr && !m_entry->done; }

   private:
    friend class TimerTable;
    explicit Timer(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}
    std::shared_ptr<Entry> m_entry;
  };

  TimerTable() = default;
  TimerTable(const TimerTable&) = delete;
  TimerTable& operator=(const TimerTable&) = delete;

  // Makes `call` due `delayMs` milliseconds from now (a negative delay counts as 0).
  Timer Add(std::function<void()> call, std::int64_t delayMs);
  // Runs every call that was in the table when Run began and whose time has come, earliest first (in the
  // order they were added when due together); each leaves the table before it runs. Calls added by a
  // running call wait for the next Run.
  void RunDue();
  // The steady time at which the earliest waiting call becomes due; none when nothing waits.
  std::optional<std::uint64_t> EarliestDue();
  bool IsEmpty() { return !EarliestDue().has_value(); }
  // Drops every timer: their calls never run.
  void Clear();

 private:
  // Drops the entries at the front whose handles are gone.
  void DropCancelled();

  // (due time, sequence number) -> the entry, held by its handle alone.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::weak_ptr<Entry>> m_entries;
  std::uint64_t m_nextSequence = 0;
};

}  // namespace SimpleSync
