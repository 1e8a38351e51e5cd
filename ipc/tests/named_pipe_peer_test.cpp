// What a server learns of the other end of a connection, and reads that wait at most a time-out.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "ipc/NamedPipe.h"
#include "ipc/tests/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// Joins an acceptor and a connector of one pipe name and checks two things from the server's side:
// how a timed read ends, and whose process and account are reported at the other end. Two tests
// hold both ends on one thread through Connect; the last takes its client from a child process, so
// the two process ids differ.
class NamedPipePeerTest : public ::testing::Test {
 protected:
  struct Connection {
    std::unique_ptr<CNamedPipeAcceptor> server;
    std::unique_ptr<CNamedPipeConnector> client;
  };
  Connection Connect(const std::wstring& name = L"\\\\.\\pipe\\peer") {
    Connection c;
    // The order matters on a single thread: the name must exist before the connector looks for it,
    // and the connector must already be queued when Accept waits, or Accept would never return.
    c.server = std::make_unique<CNamedPipeAcceptor>(name, 255, 4096);
    c.client = std::make_unique<CNamedPipeConnector>(name);
    c.server->Accept();
    return c;
  }

  IpcTest::ScopedPipeRoot m_root;
};

TEST_F(NamedPipePeerTest, ReadOnASilentPeerEndsAfterItsTimeOutAndLosesNothing) {
  Connection c = Connect();
  c.server->SetReadTimeout(100ms);
  char buffer[8] = {};
  try {
    c.server->Read(buffer, sizeof buffer);
    ADD_FAILURE() << "the read did not time out";
  } catch (const ExPipe& e) {
    EXPECT_EQ(e.GetReason(), ExPipe::kTimeout);
    EXPECT_EQ(e.GetError(), 0u);
  }
  // The connection goes on: what comes later is read whole, and a read finds what has already arrived.
  c.client->Write("abc", 3);
  EXPECT_TRUE(c.server->ReadFull(buffer, 3));
  EXPECT_EQ(std::string(buffer, 3), "abc");
  c.server->SetReadTimeout(CNamedPipeRW::kInfiniteTimeout);
  c.client->Write("d", 1);
  // Asks for 8 bytes and gets 1: a read returns what has arrived instead of waiting to fill the
  // buffer.
  EXPECT_EQ(c.server->Read(buffer, sizeof buffer), 1u);
}

TEST_F(NamedPipePeerTest, BothEndsNameTheProcessAndAccountAtTheOtherEnd) {
  Connection c = Connect();
  // The casts give both pointers the common base type that the braced list needs.
  for (const CNamedPipeRW* end :
       {static_cast<CNamedPipeRW*>(c.server.get()), static_cast<CNamedPipeRW*>(c.client.get())}) {
    const std::optional<CNamedPipeRW::Peer> peer = end->GetPeer();
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->processId, ::getpid());
    EXPECT_EQ(peer->userId, ::geteuid());
  }
  c.server->Close();
  EXPECT_FALSE(c.server->GetPeer().has_value());
}

TEST_F(NamedPipePeerTest, AcceptedClientInAnotherProcessIsNamedByItsProcessId) {
  const std::wstring name = L"\\\\.\\pipe\\peer-child";
  CNamedPipeAcceptor server(name, 255, 4096);
  // Started only after the acceptor exists, since connecting to a missing pipe fails at once.
  IpcTest::Child child({HVX_PIPE_PROBE_PATH, "echo", Common::ToUtf8(name)});
  server.Accept(20s);
  const std::optional<CNamedPipeRW::Peer> peer = server.GetPeer();
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(peer->processId, child.pid());
  EXPECT_EQ(child.ReadLine(), "connected");
}

}  // namespace
