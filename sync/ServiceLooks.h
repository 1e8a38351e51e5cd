#pragma once
// The looks at the service that the remote list took in. A look begins when the remote detector asks the
// service whether the mirror's folder changed; it is taken in once the list has merged what it found, or
// learned that nothing changed. A look that failed, or that the list dropped (one that overlapped our own
// rename batch), is no look taken. A change that waits for the service's listing to tell where an entry
// went asks for a look and knows from these counts whether one that began after it started waiting has
// been taken in: what the list shows of the entry is then what the service said since.
//
// Threads: any; lock-free.

#include <atomic>
#include <cstdint>

namespace HVXSync {

class ServiceLooks {
 public:
  // A look begins: its number (1 for the first).
  std::uint64_t Begin() { return m_begun.fetch_add(1) + 1; }
  // The look `number` was taken in.
  void Taken(std::uint64_t number) {
    std::uint64_t last = m_lastTaken.load();
    while (last < number && !m_lastTaken.compare_exchange_weak(last, number)) {
    }
  }
  // How many looks have begun.
  std::uint64_t Begun() const { return m_begun.load(); }
  // Whether a look that began after the first `begun` looks has been taken in.
  bool TakenSince(std::uint64_t begun) const { return m_lastTaken.load() > begun; }

 private:
  std::atomic<std::uint64_t> m_begun{0};
  std::atomic<std::uint64_t> m_lastTaken{0};
};

}  // namespace HVXSync
