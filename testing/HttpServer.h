#pragma once
// The HTTP and HTTPS server under the web service stand-in: one listening socket on a loopback
// address, one thread per connection, keep-alive, "Expect: 100-continue", chunked and plain request
// bodies streamed into files of a scratch folder (plain ones in large reads), and answers whose bodies
// are written in pieces so large answers never need to be whole in memory. A barrier can hold every
// answer until it is released. Boost.Beast stays inside HttpServer.cpp. Test code.

#include "testing/TestCertificates.h"
#include "testing/WireRequest.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Testing {

struct HttpAnswer {
  int status = 200;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // added as given
  std::string body;
  // When set, the body is bodyLength bytes of this file from bodyOffset instead, read while it is sent;
  // holder keeps the file in place until then.
  std::string bodyFile;
  std::uint64_t bodyOffset = 0;
  std::uint64_t bodyLength = 0;
  std::shared_ptr<const void> holder;
  bool close = false;  // close the connection after this answer
  // Send no Content-Length: the body ends where the connection ends (HTTPS: with close_notify).
  bool withoutLength = false;

  // Faults of delivery (test scripts set them through the stand-in's fault plan).
  enum class Cut {
    None,
    AfterHeaders,  // send the header (with the full Content-Length), then close
    MidBody,       // send cutAfter body bytes, then close
    Reset,         // answer nothing and reset the connection
  };
  Cut cut = Cut::None;
  std::uint64_t cutAfter = 0;
  std::chrono::milliseconds delay{0};  // wait this long before answering
  std::chrono::milliseconds stall{0};  // wait this long, then close without answering
  std::uint64_t bytesPerSecond = 0;    // send the body at about this rate; 0: at once
  std::function<void()> hold;          // waits before the answer is sent (a held answer); empty: none

  std::uint64_t BodySize() const { return bodyFile.empty() ? body.size() : bodyLength; }
};

class HttpServer {
 public:
  struct Options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: an ephemeral port
    bool https = true;
    TestCertificates certificates;  // used with https
    std::string scratchFolder;      // request bodies are written here; must exist
  };
  // What the server asks of its owner, on a connection's thread; no call may throw.
  class Handler {
   public:
    // What to do with a request whose header has been read.
    struct Start {
      // Reset the connection once this many bytes of the body have arrived, instead of reading it.
      std::optional<std::uint64_t> resetAfterBodyBytes;
      // Held until the request is over (answered, refused, cut or abandoned).
      std::shared_ptr<void> inProgress;
      // A body of announced length goes into this existing file from bodyOffset on (and the request's body
      // names that part of it) instead of into a file of its own. Empty: a file of its own.
      std::string bodyFile;
      std::uint64_t bodyOffset = 0;
    };
    virtual ~Handler() = default;
    // After the header, before the body (if any).
    virtual Start OnHeader(const WireRequest& header) = 0;
    // The complete request (or one whose header breaks HTTP: `malformed` is set); its answer.
    virtual HttpAnswer Handle(WireRequest& request, std::chrono::system_clock::time_point arrival) = 0;
  };

  // Binds and starts accepting. Throws std::system_error when the address cannot be bound. The handler
  // must outlive the server.
  HttpServer(Options options, Handler& handler);
  // Stops (see Stop).
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t Port() const;

  // The barrier: while it is closed, every answer waits before it is sent (counted by HeldAnswers)
  // until ReleaseAnswers or Stop.
  void HoldAnswers();
  void ReleaseAnswers();
  std::size_t HeldAnswers() const;
  // Waits until at least `count` answers are held; false when the time is up first.
  bool WaitForHeldAnswers(std::size_t count, std::chrono::milliseconds timeout) const;

  // Stops accepting, shuts every open connection down and joins every thread. Idempotent; any thread
  // but a connection thread of this server.
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Testing
