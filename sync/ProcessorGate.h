#pragma once
// The gate of a change processor: any number of threads work with its lists and its executor at once
// (shared), while its shutdown waits for all of them and then destroys those parts (exclusive).
//
// A thread that holds the gate may enter it again (a preparation that switches its detectors on, a sync
// request that holds them): an exclusive user waiting in between would otherwise block it for good. The
// executor's result callbacks enter without waiting (EnterUnlessClosed): the processor's own thread may
// hold the gate while it waits for the executor's queue lock, which the callback's thread holds, so a
// callback must never queue behind an exclusive user; once the exclusive user is inside, it is refused.
//
// Threads: any.

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace HVXSync::Impl2 {

class ProcessorGate {
 public:
  ProcessorGate() = default;
  ProcessorGate(const ProcessorGate&) = delete;
  ProcessorGate& operator=(const ProcessorGate&) = delete;

  // Waits while an exclusive user waits or is inside, unless this thread holds the gate already.
  void EnterShared();
  // Enters at once unless an exclusive user is inside: false then.
  bool EnterUnlessClosed();
  void LeaveShared();

  // Waits for every shared user to leave, and keeps new ones out until LeaveExclusive. Not from a
  // thread that holds the gate shared.
  void EnterExclusive();
  void LeaveExclusive();

  class Shared {
   public:
    explicit Shared(ProcessorGate& gate) : m_gate(gate) { m_gate.EnterShared(); }
    ~Shared() { m_gate.LeaveShared(); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

   private:
    ProcessorGate& m_gate;
  };

  class Exclusive {
   public:
    explicit Exclusive(ProcessorGate& gate) : m_gate(gate) { m_gate.EnterExclusive(); }
    ~Exclusive() { m_gate.LeaveExclusive(); }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

   private:
    ProcessorGate& m_gate;
  };

 private:
  // How often a thread holds the gate.
  struct Depth {
    std::thread::id thread;
    int count;
  };

  // Under m_mutex.
  void AddUser();
  std::vector<Depth>::iterator FindDepth();

  // Held by an exclusive user from its arrival to its leaving; a new shared user passes it on entering.
  std::mutex m_exclusive;
  std::mutex m_mutex;
  std::condition_variable m_idle;
  // Guarded by m_mutex.
  int m_users = 0;
  bool m_closed = false;         // an exclusive user is inside
  bool m_exclusiveHeld = false;  // an exclusive user holds m_exclusive: new shared users queue behind it
  std::vector<Depth> m_depth;    // the threads inside, a few at most
};

// Leaves the gate it entered, if it did: for EnterUnlessClosed, whose caller goes on either way.
class GateUse {
 public:
  GateUse(ProcessorGate& gate, bool entered) : m_gate(gate), m_entered(entered) {}
  ~GateUse() {
    if (m_entered) m_gate.LeaveShared();
  }
  GateUse(const GateUse&) = delete;
  GateUse& operator=(const GateUse&) = delete;
  bool Entered() const { return m_entered; }

 private:
  ProcessorGate& m_gate;
  const bool m_entered;
};

}  // namespace HVXSync::Impl2
