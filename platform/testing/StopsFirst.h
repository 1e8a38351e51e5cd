#pragma once
// Stops what a test runs before a file-system double the test installed goes.

#include "platform/testing/FaultInjectionFileSystem.h"

namespace Platform::Testing {

// Stops a test's engine (a sync set with its mirrors, a change executor, the open-file cache) as it goes out
// of scope, by resetting the test's owning pointer to it. Declared right after a file-system double the test
// installs, it stops the engine's threads before the double they call goes, however the test ends: a
// failed assertion's early return too. Given the double, it first lets go the calls the double holds, which
// the engine's stop would otherwise wait for.
template <class Owner>
class StopsFirst {
 public:
  explicit StopsFirst(Owner& engine, FaultInjectionFileSystem* held = nullptr) : m_engine(engine), m_held(held) {}
  StopsFirst(const StopsFirst&) = delete;
  StopsFirst& operator=(const StopsFirst&) = delete;
  ~StopsFirst() {
    if (m_held != nullptr) m_held->Clear();
    m_engine.reset();
  }

 private:
  Owner& m_engine;
  FaultInjectionFileSystem* const m_held;
};

}  // namespace Platform::Testing
