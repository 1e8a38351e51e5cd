#pragma once
// A connected pair of AF_UNIX stream sockets for tests of overlapped I/O: `mine` for the code under test,
// `peer` for the test's other end. A send buffer size makes large writes wait for the peer.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace PlatformTest {

class SocketPair {
 public:
  explicit SocketPair(int sendBufferOfMine = 0) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    mine = fds[0];
    peer = fds[1];
    if (sendBufferOfMine > 0) {
      EXPECT_EQ(::setsockopt(mine, SOL_SOCKET, SO_SNDBUF, &sendBufferOfMine, sizeof sendBufferOfMine), 0);
    }
  }
  ~SocketPair() {
    Close(mine);
    Close(peer);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  void ClosePeer() { Close(peer); }

  int mine = -1;
  int peer = -1;

 private:
  static void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace PlatformTest
