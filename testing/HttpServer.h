#pragma once
// The HTTP and HTTPS server under the web service stand-in: one listening socket on a loopback
// address, one thread per connection, keep-alive, "Expect: 100-continue", chunked and plain request
// bodies streamed into files of a scratch folder, and answers whose bodies are written in pieces so
// large answers never need to be whole in memory. Boost.Beast stays inside HttpServer.cpp. Test code.

#include "testing/TestCertificates.h"
#include "testing/WireRequest.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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
  // Called on a connection's thread for each complete request; must not throw.
  using Handler = std::function<HttpAnswer(WireRequest& request, std::chrono::system_clock::time_point arrival)>;

  // Binds and starts accepting. Throws std::system_error when the address cannot be bound.
  HttpServer(Options options, Handler handler);
  // Stops (see Stop).
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t Port() const;
  // Stops accepting, shuts every open connection down and joins every thread. Idempotent; any thread
  // but a connection thread of this server.
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Testing
