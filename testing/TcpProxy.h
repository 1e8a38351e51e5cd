#pragma once
// A TCP relay on loopback between a client and a server of a test (the web service stand-in, say), that
// can cut the network the way a real one fails: a blackhole (connections are accepted, but no byte passes
// either way and nothing is refused: every transfer stalls), a reset of every open connection (both
// ends get a TCP reset, as when a router drops its state), and every connection refused. TLS passes through untouched,
// so a client that trusts the server trusts it through the relay. Test code.
//
// Threads: one thread of its own relays every connection; the other operations come from any thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace Testing {

class TcpProxy {
 public:
  // Relays connections to 127.0.0.1:targetPort from a port of its own on 127.0.0.1.
  explicit TcpProxy(std::uint16_t targetPort);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  std::uint16_t Port() const { return m_port; }
  // `url` with its port (the digits after "127.0.0.1:") replaced by the relay's.
  std::string Through(const std::string& url) const;

  // From now on nothing passes: open connections stall, new ones are accepted and stall too.
  void Blackhole();
  // Every open connection, stalled or not, is reset at both ends.
  void ResetAll();
  // From now on every open connection is reset, and so is every new one as soon as it is made: the
  // service refuses every connection. Restore ends it.
  void Refuse();
  // Bytes pass again (for the connections made from now on, and those that were not reset).
  void Restore();

  // Connections accepted so far, and those reset.
  int Accepted() const { return m_accepted.load(); }
  int Reset() const { return m_reset.load(); }

 private:
  void Run();
  void Wake();

  const std::uint16_t m_targetPort;
  std::uint16_t m_port = 0;
  int m_listener = -1;
  int m_wake[2] = {-1, -1};

  std::mutex m_mutex;
  // Guarded by m_mutex: what the relay thread is asked to do.
  bool m_blackhole = false;
  bool m_blackholeTaken = false;  // the relay thread has seen the blackhole and passes nothing more
  bool m_resetAll = false;
  bool m_refuse = false;
  bool m_stop = false;

  std::atomic<int> m_accepted{0};
  std::atomic<int> m_reset{0};
  std::thread m_thread;
};

}  // namespace Testing
