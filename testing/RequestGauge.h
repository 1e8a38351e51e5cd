#pragma once
// Counts the requests the stand-in has in progress (from the arrival of a header until the answer is
// out or the request is abandoned), per method and over all, and keeps the highest counts seen, so tests
// can tell how many requests a client ran at once. Thread-safe. Test code.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Testing {

class RequestGauge {
 public:
  // Counts one request of the method in progress until the returned token is released.
  std::shared_ptr<void> Enter(const std::string& method);

  // Requests of the method in progress now, and the most at once since the start or the last Reset.
  std::size_t Current(const std::string& method) const;
  std::size_t Peak(const std::string& method) const;
  // The same over all methods together.
  std::size_t CurrentOfAll() const;
  std::size_t PeakOfAll() const;
  // Peaks start again from the counts of now.
  void Reset();
  // Waits until no request is in progress (a client may see its answer a moment before the stand-in
  // is done with the request); false when the time is up first.
  bool WaitUntilIdle(std::chrono::milliseconds timeout) const;

 private:
  struct Count {
    std::size_t current = 0;
    std::size_t peak = 0;
  };
  void Leave(const std::string& method);

  mutable std::mutex mutex_;
  mutable std::condition_variable left_;
  std::map<std::string, Count> methods_;  // guarded by mutex_
  Count all_;                             // guarded by mutex_
};

}  // namespace Testing
