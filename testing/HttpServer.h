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
    bool close = false;  // close the connection after this answer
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
