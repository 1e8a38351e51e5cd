/*
 * Relays TCP bytes between clients and one loopback port, and stalls, resets or refuses
 * connections on request. The constructor binds the listener and starts the thread that runs Run,
 * which owns the connection list and does the accepting, connecting and pumping. Blackhole,
 * ResetAll, Refuse, Restore and the destructor set flags under m_mutex and write to the wake pipe,
 * so that poll returns and the next round reads the flags. Blackhole and ResetAll then wait until
 * that round has acted, and the destructor joins the thread before it closes the descriptors the
 * thread uses.
 */
#include "testing/TcpProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace Testing {
namespace {

constexpr std::size_t kBufferSize = 64 << 10;

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

void NonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Closes with a reset instead of an orderly end.
void CloseWithReset(int fd) {
  // A connection that has no server side yet still holds -1 there, and there is nothing to close.
  if (fd < 0) return;
  // Lingering on with a time of 0 makes close drop unsent bytes and send a reset.
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
}

// One direction of a connection: bytes read from one socket and not yet written to the other.
struct Direction {
  std::vector<char> pending;
  // While pending holds bytes, those before this index are already written; both go back to empty
  // and 0 together once all are out.
  std::size_t sent = 0;
  bool ended = false;  // the reading side ended; the end was passed on once the bytes were
};

// The descriptors are not closed by a destructor, so whoever removes a Connection from the list
// must close both first.
struct Connection {
  int client = -1;
  int server = -1;
  Direction up;    // client to server
  Direction down;  // server to client
  bool Done() const { return up.ended && down.ended && up.pending.empty() && down.pending.empty(); }
};

// Moves what can move from `from` into `direction` and out to `to`. False when the connection failed.
bool Pump(int from, int to, Direction& direction) {
  // Reading waits until the last bytes are out, so one direction holds at most kBufferSize bytes
  // and a slow receiver slows the sender.
  if (direction.pending.empty() && !direction.ended) {
    direction.pending.resize(kBufferSize);
    const ssize_t got = ::recv(from, direction.pending.data(), direction.pending.size(), 0);
    if (got > 0) {
      direction.pending.resize(static_cast<std::size_t>(got));
      direction.sent = 0;
    } else {
      direction.pending.clear();
      if (got == 0) {
        direction.ended = true;
        ::shutdown(to, SHUT_WR);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return false;
      }
    }
  }
  // A short write resumes where it stopped: of 65536 bytes, a send of 40000 sets sent to 40000,
  // the next one may find the socket full, and a later Pump goes on from there without reading.
  while (direction.sent < direction.pending.size()) {
    const ssize_t put =
        ::send(to, direction.pending.data() + direction.sent, direction.pending.size() - direction.sent, MSG_NOSIGNAL);
    if (put > 0) {
      direction.sent += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    return false;
  }
  direction.pending.clear();
  direction.sent = 0;
  return true;
}

}  // namespace

TcpProxy::TcpProxy(std::uint16_t targetPort) : m_targetPort(targetPort) {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listener < 0) throw std::system_error(errno, std::generic_category(), "relay socket");
  const int reuse = 1;
  ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address = Loopback(0);
  if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listener, 128) != 0) {
    // close may overwrite errno, so the reason is kept first.
    const int error = errno;
    ::close(m_listener);
    throw std::system_error(error, std::generic_category(), "relay listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
  m_port = ntohs(address.sin_port);
  NonBlocking(m_listener);
  if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(m_listener);
    throw std::system_error(errno, std::generic_category(), "relay pipe");
  }
  // Started last, since Run uses the listener and the wake pipe from its first round.
  m_thread = std::thread([this] { Run(); });
}

TcpProxy::~TcpProxy() {
  {
    const std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  Wake();
  m_thread.join();
  ::close(m_listener);
  ::close(m_wake[0]);
  ::close(m_wake[1]);
}

// Swaps only the digits: with ":8080/a" and relay port 40001, begin stands on the 8, end on the
// slash, and the result ends in ":40001/a".
std::string TcpProxy::Through(const std::string& url) const {
  const std::string host = "127.0.0.1:";
  const std::size_t at = url.find(host);
  if (at == std::string::npos) throw std::invalid_argument("no 127.0.0.1 port in " + url);
  const std::size_t begin = at + host.size();
  std::size_t end = begin;
  while (end < url.size() && url[end] >= '0' && url[end] <= '9') ++end;
  return url.substr(0, begin) + std::to_string(m_port) + url.substr(end);
}

void TcpProxy::Blackhole() {
  {
    const std::lock_guard lock(m_mutex);
    m_blackhole = true;
  }
  Wake();
  // Done once the relay thread has taken it: a round it began before might still pass bytes.
  for (;;) {
    {
      const std::lock_guard lock(m_mutex);
      if (m_blackholeTaken) return;
    }
    std::this_thread::yield();
  }
}

void TcpProxy::ResetAll() {
  {
    const std::lock_guard lock(m_mutex);
    m_resetAll = true;
  }
  Wake();
  // Done once the relay thread has taken the request.
  for (;;) {
    {
      const std::lock_guard lock(m_mutex);
      if (!m_resetAll) return;
    }
    std::this_thread::yield();
  }
}

// m_refuse is set before the reset: a connection accepted earlier is in the list that ResetAll
// clears, and one accepted later is refused, so none slips between.
void TcpProxy::Refuse() {
  {
    const std::lock_guard lock(m_mutex);
    m_refuse = true;
  }
  ResetAll();
}

void TcpProxy::Restore() {
  {
    const std::lock_guard lock(m_mutex);
    m_blackhole = false;
    m_refuse = false;
  }
  Wake();
}

// The pipe does not block. When it is full the write fails, but the bytes in it already make poll
// return.
void TcpProxy::Wake() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &byte, 1);
}

void TcpProxy::Run() {
  std::list<Connection> connections;
  for (;;) {
    bool blackhole = false;
    {
      const std::lock_guard lock(m_mutex);
      if (m_stop) break;
      if (m_resetAll) {
        for (Connection& connection : connections) {
          CloseWithReset(connection.client);
          CloseWithReset(connection.server);
          ++m_reset;
        }
        connections.clear();
        m_resetAll = false;
      }
      // One copy serves the whole round, so polling and pumping agree even when a flag changes
      // meanwhile.
      blackhole = m_blackhole;
      m_blackholeTaken = m_blackhole;
    }

    // Built anew each round, with the wake pipe and the listener at the fixed places 0 and 1. The
    // connections' entries only end the wait; their results are not read, because every connection
    // is pumped afterwards.
    std::vector<pollfd> fds;
    fds.push_back({m_wake[0], POLLIN, 0});
    fds.push_back({m_listener, POLLIN, 0});
    if (!blackhole) {
      for (const Connection& connection : connections) {
        if (connection.server < 0) continue;
        short toClient = 0;
        short toServer = 0;
        if (connection.up.pending.empty() && !connection.up.ended) toClient |= POLLIN;
        if (!connection.up.pending.empty()) toServer |= POLLOUT;
        if (connection.down.pending.empty() && !connection.down.ended) toServer |= POLLIN;
        if (!connection.down.pending.empty()) toClient |= POLLOUT;
        fds.push_back({connection.client, toClient, 0});
        fds.push_back({connection.server, toServer, 0});
      }
    }
    // An interrupted poll leaves every revents at its initial 0, and the round goes on.
    if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;

    if (fds[0].revents != 0) {
      char drain[64];
      while (::read(m_wake[0], drain, sizeof drain) > 0) {
      }
    }
    if ((fds[1].revents & POLLIN) != 0) {
      for (;;) {
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) break;
        ++m_accepted;
        bool refused = false;
        {
          // Read at each accept: a connection made after Restore returned is never refused.
          const std::lock_guard lock(m_mutex);
          refused = m_refuse;
        }
        if (refused) {
          CloseWithReset(client);
          ++m_reset;
          continue;
        }
        connections.push_back(Connection{client, -1, {}, {}});
      }
    }
    if (blackhole) continue;
    for (auto connection = connections.begin(); connection != connections.end();) {
      bool failed = false;
      if (connection->server < 0) {
        // Accepted during a blackhole, or just now: its way to the server is made once bytes may pass.
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(connection->client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in target = Loopback(m_targetPort);
        // connect runs while the socket still blocks, so its result is final; only then is the
        // socket made non-blocking for Pump.
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
          if (server >= 0) ::close(server);
          failed = true;
        } else {
          NonBlocking(server);
          connection->server = server;
        }
      }
      if (!failed) {
        failed = !Pump(connection->client, connection->server, connection->up) ||
                 !Pump(connection->server, connection->client, connection->down);
      }
      if (failed || connection->Done()) {
        if (failed) {
          CloseWithReset(connection->client);
          CloseWithReset(connection->server);
        } else {
          ::close(connection->client);
          ::close(connection->server);
        }
        connection = connections.erase(connection);
      } else {
        ++connection;
      }
    }
  }
  for (Connection& connection : connections) {
    CloseWithReset(connection.client);
    CloseWithReset(connection.server);
  }
}

}  // namespace Testing
