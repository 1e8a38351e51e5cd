#pragma once
// Scripted faults of the web service stand-in: for the next N requests of a method, or for requests
// that match a predicate, the stand-in answers with a chosen status, waits, stalls, cuts the connection
// (also while the request body arrives), ignores a Range, sends slowly, without a length or gzip-encoded,
// or corrupts a FastDir listing or a zip archive, so client tests can see how the client takes each of
// them. Thread-safe. Test code.

#include "testing/Recorder.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Testing {

struct Fault {
  enum class Kind {
    Status,                // answer `status` with `body` (a JSON envelope or any other text) instead
    NotAuthenticated200,   // answer the NOT_AUTHENTICATED envelope with status 200
    Delay,                 // answer normally after `duration`
    Stall,                 // wait `duration`, then close without answering
    CloseAfterHeaders,     // send the answer's header with its full length, then close
    CloseMidBody,          // send `bytes` bytes of the announced body, then close
    Reset,                 // reset the connection instead of answering
    IgnoreRange,           // "getfile": answer 200 with the whole file despite a Range
    FastDirMalformedLine,  // "fastdir": one entry line the format does not allow
    FastDirWithoutEnd,     // "fastdir": the listing without its END line
    ZipMissingEntry,       // "getfile" of several paths: the last requested file left out
    ZipExtraEntry,         // "getfile" of several paths: one entry nobody asked for added
    ZipEscapingEntry,      // "getfile" of several paths: an entry named "../escape" added
    SlowSender,            // send the body at `bytes` bytes per second
    WithoutLength,         // send no Content-Length; the body ends where the connection ends
    Gzip,                  // send the body gzip-encoded ("Content-Encoding: gzip"), asked for or not
    ResetDuringBody,       // reset the connection once `bytes` bytes of the request body have arrived
    Held,                  // carry the request out, and answer once the test lets the answer go (ReleaseHeld)
  };
  Kind kind = Kind::Status;
  int status = 503;
  std::string body;         // Status: the body; empty gives a JSON envelope with SOME_ERROR_NO_MESSAGE
  std::string contentType;  // Status: empty gives JSON for a body starting with '{', text/html otherwise
  std::chrono::milliseconds duration{0};
  std::uint64_t bytes = 0;

  static Fault WithStatus(int status, std::string body = "");
  static Fault Of(Kind kind);
  static Fault Delayed(Kind kind, std::chrono::milliseconds duration);  // Delay or Stall
  static Fault WithBytes(Kind kind, std::uint64_t bytes);               // CloseMidBody, SlowSender or ResetDuringBody

  // Met when the request's header has arrived, before its body is read (ResetDuringBody); the others
  // are met by the complete request.
  bool BeforeBody() const { return kind == Kind::ResetDuringBody; }
};

class FaultPlan {
 public:
  using Predicate = std::function<bool(const RecordedRequest&)>;
  static constexpr int kAlways = -1;

  // The next `count` requests of the method meet the fault (kAlways: until Clear).
  void Add(const std::string& method, Fault fault, int count = 1);
  // Requests for which the predicate holds meet the fault, `count` times.
  void AddWhen(Predicate predicate, Fault fault, int count = kAlways);
  void Clear();
  // The fault the complete request meets, counted; none when no rule matches. Rules are tried in the
  // order they were added; a used-up rule is dropped. Faults met before the body are not taken here.
  std::optional<Fault> Take(const RecordedRequest& request);
  // The same for a request of which only the header has arrived (no form fields, parts or body yet):
  // only faults met before the body.
  std::optional<Fault> TakeBeforeBody(const RecordedRequest& header);

  // Held answers: each waits in WaitWhileHeld (on its own connection's thread) until ReleaseHeld lets the
  // answers held then go, or StopHolding lets them and every later one go.
  void WaitWhileHeld();
  // Waits until at least `count` answers are held; false when the time is up first.
  bool WaitForHeld(std::size_t count, std::chrono::milliseconds timeout);
  void ReleaseHeld();
  void StopHolding();

 private:
  struct Rule {
    Predicate matches;
    Fault fault;
    int remaining;
  };
  std::optional<Fault> TakeFirst(const RecordedRequest& request, bool beforeBody);

  std::mutex mutex_;
  std::vector<Rule> rules_;  // guarded by mutex_

  std::mutex holdMutex_;
  std::condition_variable holdChanged_;
  std::size_t held_ = 0;         // guarded by holdMutex_
  std::uint64_t releases_ = 0;   // guarded by holdMutex_
  bool holdingStopped_ = false;  // guarded by holdMutex_
};

}  // namespace Testing
