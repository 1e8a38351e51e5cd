/*
 * Makes one TCP connection attempt without blocking in connect, then waits in poll until the
 * attempt ends or the deadline passes. The outcome names the step that was reached, with errno
 * values translated to Windows Sockets numbers. A local Socket object owns the descriptor, so it
 * is closed on every way out.
 */
#include "platform/TcpConnect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace Platform {

namespace {

// Windows Sockets numbers for the errno values a connection attempt can end with; others keep the
// Windows Sockets base added, so they stay recognisable in a log.
int SocketErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return 10004;
    case EACCES:
    case EPERM: return 10013;
    case EINVAL: return 10022;
    case EMFILE:
    case ENFILE: return 10024;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS: return 10055;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    default: return 10000 + err;
  }
}

// Owns one descriptor; copying is deleted because two owners would close the same number twice.
class Socket final {
 public:
  explicit Socket(int fd) : m_fd(fd) {}
  ~Socket() {
    if (m_fd >= 0) {
      ::shutdown(m_fd, SHUT_WR);
      ::close(m_fd);
    }
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

// Translates errno while the return value is built, before the Socket destructor's own calls can
// change it.
TcpConnectOutcome Failed(TcpConnectStep step, int err) { return {step, SocketErrorFromErrno(err)}; }

}  // namespace

TcpConnectOutcome TryTcpConnect(const std::string& ipv4Address, int port, int limitMilliseconds) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (socket.fd() < 0) {
    return Failed(TcpConnectStep::SocketCreate, errno);
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = 0;
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return Failed(TcpConnectStep::ConnectStart, errno);
  }
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  // inet_pton sets no errno for malformed text, so EINVAL is supplied and reported as 10022. The
  // port is tested as an int because the cast above would wrap 65536 to 0.
  if (port < 0 || port > 65535 || ::inet_pton(AF_INET, ipv4Address.c_str(), &remote.sin_addr) != 1) {
    return Failed(TcpConnectStep::ConnectStart, EINVAL);
  }
  int rc;
  do {
    rc = ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EINPROGRESS) {
    return Failed(TcpConnectStep::ConnectStart, errno);
  }
  if (rc != 0) {
    using Clock = std::chrono::steady_clock;
    // A fixed end time keeps signals from extending the wait: with a limit of 3000, an
    // interruption after 1000 ms leaves 2000 for the next poll.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(limitMilliseconds < 0 ? 0 : limitMilliseconds);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd entry{socket.fd(), POLLOUT, 0};
      // The floor of 0 matters, since a negative timeout makes poll wait forever.
      int ready = ::poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      // Only our own limit ends here; a timeout reported by the system arrives below as
      // ConnectFailed with 10060.
      if (ready == 0) {
        return {TcpConnectStep::TimedOut, 0};
      }
      if (ready < 0) {
        return Failed(TcpConnectStep::ConnectFailed, errno);
      }
      break;
    }
  }
  // A ready socket only means that the attempt ended. SO_ERROR tells how: a refusal gives
  // ECONNREFUSED, returned as 10061, and 0 means connected.
  int err = 0;
  socklen_t length = sizeof err;
  if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &err, &length) != 0) {
    return Failed(TcpConnectStep::ConnectFailed, errno);
  }
  if (err != 0) {
    return Failed(TcpConnectStep::ConnectFailed, err);
  }
  return {TcpConnectStep::Connected, 0};
}

}  // namespace Platform
