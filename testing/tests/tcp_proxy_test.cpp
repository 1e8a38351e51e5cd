// The TCP relay between a real client socket and a real echo server on loopback: bytes pass, a blackhole
// stalls them without refusing anything, a reset reaches the client, every connection can be refused, and
// restored, new connections pass.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/TcpProxy.h"

namespace Testing {
namespace {

// Echoes every byte back, on each connection it accepts, until destroyed.
class EchoServer {
 public:
  EchoServer() {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listener, 16);
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] {
      std::vector<std::thread> echoes;
      for (;;) {
        const int connection = ::accept(m_listener, nullptr, nullptr);
        if (connection < 0 || m_stop) {
          if (connection >= 0) ::close(connection);
          break;
        }
        echoes.emplace_back([connection] {
          char buffer[4096];
          for (ssize_t got; (got = ::recv(connection, buffer, sizeof buffer, 0)) > 0;) {
            ::send(connection, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
          }
          ::close(connection);
        });
      }
      for (auto& echo : echoes) echo.join();
    });
  }
  ~EchoServer() {
    m_stop = true;
    ::shutdown(m_listener, SHUT_RDWR);
    const int wake = Connect(m_port);
    if (wake >= 0) ::close(wake);
    m_thread.join();
    ::close(m_listener);
  }
  std::uint16_t Port() const { return m_port; }

  static int Connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

 private:
  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// What arrives within the wait: the bytes, or "reset" / "closed".
std::string Receive(int fd, std::size_t want, int waitMs) {
  std::string got;
  while (got.size() < want) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, waitMs) <= 0) break;
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) return errno == ECONNRESET ? "reset" : "error";
    if (n == 0) return got.empty() ? "closed" : got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(TcpProxyTest, PassesStallsResetsAndPassesAgain) {
  EchoServer echo;
  TcpProxy proxy(echo.Port());
  EXPECT_EQ(proxy.Through("https://127.0.0.1:" + std::to_string(echo.Port()) + "/api/hvx/"),
            "https://127.0.0.1:" + std::to_string(proxy.Port()) + "/api/hvx/");

  const int first = EchoServer::Connect(proxy.Port());
  ASSERT_GE(first, 0);
  ASSERT_EQ(::send(first, "hello", 5, MSG_NOSIGNAL), 5);
  EXPECT_EQ(Receive(first, 5, 60000), "hello");

  proxy.Blackhole();
  ASSERT_EQ(::send(first, "stalled", 7, MSG_NOSIGNAL), 7);
  const int during = EchoServer::Connect(proxy.Port());
  ASSERT_GE(during, 0) << "a blackhole refuses nothing";
  ASSERT_EQ(::send(during, "too", 3, MSG_NOSIGNAL), 3);
  EXPECT_EQ(Receive(first, 7, 300), "");
  EXPECT_EQ(Receive(during, 3, 300), "");

  proxy.ResetAll();
  EXPECT_EQ(Receive(first, 1, 60000), "reset");
  EXPECT_EQ(Receive(during, 1, 60000), "reset");
  EXPECT_EQ(proxy.Reset(), 2);

  proxy.Restore();
  const int after = EchoServer::Connect(proxy.Port());
  ASSERT_GE(after, 0);
  ASSERT_EQ(::send(after, "again", 5, MSG_NOSIGNAL), 5);
  EXPECT_EQ(Receive(after, 5, 60000), "again");
  EXPECT_EQ(proxy.Accepted(), 3);
  ::close(first);
  ::close(during);
  ::close(after);
}

// Refusing: the open connection and every one made meanwhile are reset; restored, new connections pass.
TEST(TcpProxyTest, RefusesEveryConnectionUntilRestored) {
  EchoServer echo;
  TcpProxy proxy(echo.Port());
  const int open = EchoServer::Connect(proxy.Port());
  ASSERT_GE(open, 0);
  ASSERT_EQ(::send(open, "hello", 5, MSG_NOSIGNAL), 5);
  EXPECT_EQ(Receive(open, 5, 60000), "hello");

  proxy.Refuse();
  EXPECT_EQ(Receive(open, 1, 60000), "reset");
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int refused = EchoServer::Connect(proxy.Port());
    if (refused < 0) continue;  // reset before the connection was complete
    ::send(refused, "no", 2, MSG_NOSIGNAL);
    // Nothing passes: the connection ends, by a reset or (when the reset met the bytes sent) an end.
    const std::string got = Receive(refused, 2, 60000);
    EXPECT_TRUE(got == "reset" || got == "closed" || got == "error") << got;
    ::close(refused);
  }
  // Counted by the relay's thread just after the reset, which the client may have seen first.
  for (int wait = 0; wait < 6000 && proxy.Reset() < 3; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(proxy.Reset(), 3);

  proxy.Restore();
  const int after = EchoServer::Connect(proxy.Port());
  ASSERT_GE(after, 0);
  ASSERT_EQ(::send(after, "again", 5, MSG_NOSIGNAL), 5);
  EXPECT_EQ(Receive(after, 5, 60000), "again");
  ::close(open);
  ::close(after);
}

}  // namespace
}  // namespace Testing
