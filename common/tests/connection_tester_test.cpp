#include "common/ConnectionTester.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using Common::ConnectionTester;

// A loopback TCP socket bound to a free port, listening or not.
class LoopbackPort {
 public:
  LoopbackPort(bool listening, int backlog = 16) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (listening) {
      ::listen(fd_, backlog);
    }
  }
  ~LoopbackPort() { ::close(fd_); }
  int port() const { return port_; }
  // Whether a connection waits to be accepted.
  bool HasConnection() const {
    pollfd ready{fd_, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(ConnectionTesterTest, ConnectsToAListeningPort) {
  LoopbackPort port(true);
  auto tester = ConnectionTester::Create("127.0.0.1", port.port(), 5000);
  tester->Join();
  EXPECT_TRUE(tester->IsConnected());
  EXPECT_EQ(tester->GetResultText(), "127.0.0.1 (OK) ");
  EXPECT_EQ(tester->GetAddress(), "127.0.0.1");
  tester->Join();  // a second join is harmless
}

TEST(ConnectionTesterTest, ClosedPortIsRefusedWithinTheLimit) {
  // Bound but not listening: nothing accepts on it, and no other test can take it meanwhile.
  LoopbackPort port(false);
  auto tester = ConnectionTester::Create("127.0.0.1", port.port(), 5000);
  tester->Join();
  EXPECT_FALSE(tester->IsConnected());
  EXPECT_EQ(tester->GetResultText(), "127.0.0.1 (TIMEOUT2 10061) ");
}

TEST(ConnectionTesterTest, UnansweredAttemptEndsAtTheLimit) {
  // A listener whose queue is full and which never accepts drops further connection requests, so the
  // attempt stays open until the limit.
  LoopbackPort port(true, 0);
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port.port()));
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  auto tester = ConnectionTester::Create("127.0.0.1", port.port(), 200);
  tester->Join();
  EXPECT_FALSE(tester->IsConnected());
  EXPECT_EQ(tester->GetResultText(), "127.0.0.1 (TIMEOUT 0) ");
  for (int fd : fillers) {
    ::close(fd);
  }
}

TEST(ConnectionTesterTest, BadAddressTextFailsToStart) {
  auto tester = ConnectionTester::Create("not-an-address", 80, 1000);
  tester->Join();
  EXPECT_FALSE(tester->IsConnected());
  EXPECT_EQ(tester->GetResultText(), "not-an-address (CONNERR 10022) ");
}

TEST(ConnectionTesterTest, TestHostStartsOneTesterPerAddressInOrder) {
  LoopbackPort listening(true);
  // 127.0.0.2 is loopback too, but nothing listens there on this port.
  auto testers = ConnectionTester::TestHost({{127, 0, 0, 2}, {127, 0, 0, 1}}, listening.port(), 5000);
  ASSERT_EQ(testers.size(), 2u);
  for (auto& tester : testers) {
    tester->Join();
  }
  EXPECT_EQ(testers[0]->GetAddress(), "127.0.0.2");
  EXPECT_FALSE(testers[0]->IsConnected());
  EXPECT_EQ(testers[0]->GetResultText().rfind("127.0.0.2 (TIMEOUT2 ", 0), 0u);
  EXPECT_EQ(testers[1]->GetAddress(), "127.0.0.1");
  EXPECT_TRUE(testers[1]->IsConnected());
}

TEST(ConnectionTesterTest, DestructionWaitsForTheThread) {
  LoopbackPort port(false);
  { auto tester = ConnectionTester::Create("127.0.0.1", port.port(), 1000); }
  EXPECT_TRUE(port.HasConnection()) << "the tester's connection was made before it went";
}

}  // namespace
