#pragma once
// The stand-in's record of every request it received, for tests to query ("exactly one login among
// these requests", "which fields arrived in which order"). Thread-safe. Test code.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Testing {

struct RecordedPart {
  std::string name;
  std::string fileName;
  std::string contentType;
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hexadecimal
};

struct RecordedRequest {
  std::string verb;
  std::string target;                                           // path and query exactly as they arrived
  std::uint64_t connectionId = 0;                               // same number: same connection
  std::string path;                                             // percent-decoded, without the query
  std::string method;                                           // the last path segment
  std::vector<std::pair<std::string, std::string>> query;       // in order
  std::vector<std::pair<std::string, std::string>> formFields;  // in order
  std::vector<RecordedPart> parts;                              // in order
  std::vector<std::pair<std::string, std::string>> cookies;
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t bodySize = 0;                     // bytes of the (decoded) body
  std::chrono::system_clock::time_point arrival;  // when its header had been read
  int status = 0;                                 // the answer's HTTP status
  std::string errorId;                            // the answer's "errorid", empty on success
  std::string errorMessage;                       // the answer's "message" for an error

  // The parameters as the method saw them: the query's, then the form's.
  std::vector<std::pair<std::string, std::string>> Parameters() const;
  // The first parameter of that name, or empty.
  std::string Parameter(const std::string& name) const;
  const std::string* Cookie(const std::string& name) const;
};

class Recorder {
 public:
  // A request being answered: what it changes in the model can show before its record is added, so
  // queries made meanwhile wait (a few seconds at most) until the requests begun before them are recorded.
  class InFlight {
   public:
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    ~InFlight();

   private:
    friend class Recorder;
    InFlight(const Recorder& recorder, std::uint64_t ticket) : recorder_(recorder), ticket_(ticket) {}
    const Recorder& recorder_;
    std::uint64_t ticket_;
  };
  [[nodiscard]] InFlight Begin();

  void Add(RecordedRequest request);
  std::vector<RecordedRequest> All() const;
  std::vector<RecordedRequest> OfMethod(const std::string& method) const;
  std::size_t Count(const std::string& method) const;
  std::size_t Size() const;
  void Clear();
  // Called with every request as it is added (on the thread that adds it, after the record holds it);
  // an empty function stops the calls. The stand-alone server prints its log this way.
  void SetListener(std::function<void(const RecordedRequest&)> listener);
  // Blocks until the predicate holds for the record (checked at each new request) or the time is up.
  bool WaitFor(const std::function<bool(const std::vector<RecordedRequest>&)>& predicate,
               std::chrono::milliseconds timeout) const;

 private:
  // Blocks, with mutex_ held by `lock`, until every request begun before the call has been recorded.
  void AwaitEarlierRequests(std::unique_lock<std::mutex>& lock) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable added_;
  mutable std::condition_variable settled_;
  std::vector<RecordedRequest> requests_;     // guarded by mutex_
  std::uint64_t nextTicket_ = 0;              // guarded by mutex_
  mutable std::set<std::uint64_t> inFlight_;  // guarded by mutex_
  std::mutex listenerMutex_;                  // held while the listener runs, so it is never called after a change
  std::function<void(const RecordedRequest&)> listener_;  // guarded by listenerMutex_
};

}  // namespace Testing
