// The ends of a named-pipe connection, between two threads and between two processes.
#include "ipc/NamedPipe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/AsyncIo.h"
#include "common/Operation.h"
#include "common/Text.h"
#include "ipc/tests/TestSupport.h"
#include "platform/Apc.h"
#include "platform/NamedPipe.h"
#include "testing/support/AnotherUser.h"
#include "testing/support/ExpectThrows.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

namespace {

using TestSupport::ExpectThrows;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr DWORD kUnlimited = 255;
constexpr DWORD kBuffer = 4096;

// Runs `call` on a thread of its own and returns once that thread waits alertably inside it: a call queued
// to the thread can only run there.
template <class Call>
auto StartWaiting(Call call) {
  std::promise<Platform::ThreadHandle> thread;
  auto result = std::async(std::launch::async, [&thread, call] {
    thread.set_value(Platform::CurrentThread());
    return call();
  });
  std::promise<void> waiting;
  Platform::QueueApc(thread.get_future().get(), [&waiting] { waiting.set_value(); });
  waiting.get_future().wait();
  return result;
}

// Every test gets a socket folder of its own.
class NamedPipeTest : public ::testing::Test {
 protected:
  // An acceptor and a connector joined on `name`.
  struct Connection {
    std::unique_ptr<CNamedPipeAcceptor> server;
    std::unique_ptr<CNamedPipeConnector> client;
  };
  Connection Connect(const std::wstring& name = L"\\\\.\\pipe\\test") {
    Connection c;
    c.server = std::make_unique<CNamedPipeAcceptor>(name, kUnlimited, kBuffer);
    c.client = std::make_unique<CNamedPipeConnector>(name);  // before Accept: waits in the queue
    c.server->Accept();
    return c;
  }

  std::string SocketPath(const std::wstring& name) {
    std::wstring path;
    EXPECT_EQ(Platform::GetPipeSocketPath(name, path), 0u);
    return Common::ToUtf8(path);
  }

  IpcTest::ScopedPipeRoot m_root;
};

TEST_F(NamedPipeTest, BytesTravelBothWays) {
  Connection c = Connect();
  EXPECT_TRUE(c.server->IsConnected());
  std::jthread client([&] {
    c.client->Write("request", 7);
    char answer[6] = {};
    EXPECT_TRUE(c.client->ReadFull(answer, sizeof answer));
    EXPECT_EQ(std::string(answer, sizeof answer), "answer");
  });
  char request[7] = {};
  EXPECT_TRUE(c.server->ReadFull(request, sizeof request));
  EXPECT_EQ(std::string(request, sizeof request), "request");
  c.server->Write("answer", 6);
  client.join();
}

TEST_F(NamedPipeTest, SeekAndPositionAreRefusedAndFinishDoesNothing) {
  Connection c = Connect();
  for (CNamedPipeRW* end : {static_cast<CNamedPipeRW*>(c.server.get()), static_cast<CNamedPipeRW*>(c.client.get())}) {
    ExpectThrows<std::runtime_error>(
        [&] { end->Seek(0); }, [&](const std::runtime_error& e) { EXPECT_STREQ(e.what(), "You must not call this"); });
    ExpectThrows<std::runtime_error>(
        [&] { end->GetPosition(); },
        [&](const std::runtime_error& e) { EXPECT_STREQ(e.what(), "You must not call this"); });
    end->Finish();
  }
  c.client->Write("x", 1);
  char x = 0;
  EXPECT_EQ(c.server->Read(&x, 1), 1u);
}

TEST_F(NamedPipeTest, SmallReadsHandOutWhatArrivedInOrderAndNeverWaitForMore) {
  Connection c = Connect();
  // Bytes beyond what a read asks are kept for the next reads, also across a read larger than the
  // read-ahead buffer: the stream arrives whole and in order.
  std::string sent;
  for (int i = 0; sent.size() < 40000; ++i) sent += std::to_string(i) + ",";
  std::jthread writer([&] { c.client->Write(sent.data(), sent.size()); });
  std::string received;
  char small[5];
  ASSERT_TRUE(c.server->ReadFull(small, sizeof small));
  received.append(small, sizeof small);
  std::vector<char> large(30000);
  bool smallRead = false;
  while (received.size() < sent.size()) {
    char* target = smallRead ? small : large.data();
    const std::size_t n = c.server->Read(target, smallRead ? sizeof small : large.size());
    ASSERT_GT(n, 0u);
    received.append(target, n);
    smallRead = !smallRead;
  }
  writer.join();
  EXPECT_EQ(received, sent);

  // A read returns what has come, not what it asked for.
  c.client->Write("abc", 3);
  char buffer[64];
  EXPECT_EQ(c.server->Read(buffer, 2), 2u);
  EXPECT_EQ(c.server->Read(buffer + 2, sizeof buffer - 2), 1u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST_F(NamedPipeTest, BytesReadAheadAreNotHandedOutAfterClose) {
  Connection c = Connect();
  c.client->Write("abcdef", 6);
  char buffer[2];
  ASSERT_EQ(c.server->Read(buffer, 2), 2u);
  c.server->Close();
  ExpectThrows<ExPipe>([&] { c.server->Read(buffer, 2); },
                       [&](const ExPipe& e) {
                         EXPECT_EQ(e.GetReason(), 3);
                         EXPECT_EQ(e.GetError(), 6u);
                       });
}

TEST_F(NamedPipeTest, ReadingFromAClosedPeerGivesTheRestThenZero) {
  {
    Connection c = Connect();
    c.server->Write("last", 4);
    c.server.reset();  // closes right after writing: nothing written is lost
    char buffer[8];
    EXPECT_EQ(c.client->ReadUpTo(buffer, sizeof buffer), 4u);
    EXPECT_EQ(c.client->Read(buffer, sizeof buffer), 0u);
  }
  {
    Connection c = Connect();
    c.client.reset();
    char buffer[8];
    EXPECT_EQ(c.server->Read(buffer, sizeof buffer), 0u);
    EXPECT_FALSE(c.server->ReadFull(buffer, 4));
  }
}

TEST_F(NamedPipeTest, WritingToAClosedPeerFailsWithReason4) {
  for (bool serverWrites : {true, false}) {
    SCOPED_TRACE(serverWrites ? "server writes" : "client writes");
    Connection c = Connect();
    CNamedPipeRW& writer = serverWrites ? static_cast<CNamedPipeRW&>(*c.server) : *c.client;
    if (serverWrites) {
      c.client.reset();
    } else {
      c.server.reset();
    }
    ExpectThrows<ExPipe>([&] { writer.Write("x", 1); },
                         [&](const ExPipe& e) {
                           EXPECT_EQ(e.GetReason(), 4);
                           EXPECT_TRUE(e.GetError() == 232 || e.GetError() == 109) << e.GetError();
                           EXPECT_STREQ(e.what(), "ExPipe");
                         });
  }
}

TEST_F(NamedPipeTest, InvalidateEndsAWaitingReadAndEveryLaterCall) {
  Connection c = Connect();
  auto reader = StartWaiting([&] {
    char buffer[8];
    c.server->Read(buffer, sizeof buffer);
  });
  c.server->Invalidate();
  EXPECT_THROW(reader.get(), Common::ExInvalid);
  EXPECT_FALSE(c.server->IsValid());
  EXPECT_THROW(c.server->Write("x", 1), Common::ExInvalid);
  char x;
  EXPECT_THROW(c.server->Read(&x, 1), Common::ExInvalid);
  // The invalidated end closed its connection: the peer sees the end.
  EXPECT_EQ(c.client->Read(&x, 1), 0u);
}

// A server that carries out a long request watches its client without reading: the watch ends when the
// client closes its end (its process ended, or it gave the request up), never because of bytes the client
// sends, and it ends when the request is over (`until`) or the server stops (Invalidate). Bytes sent during
// the watch are still read afterwards, and the connection still answers.
TEST_F(NamedPipeTest, AWatchOfThePeerEndsWhenThePeerGoesNotWhenItSendsBytes) {
  {
    SCOPED_TRACE("the peer goes");
    Connection c = Connect();
    Platform::Event until(false, false);
    auto watch = std::async(std::launch::async, [&] { return c.server->WaitUntilPeerLeaves(until); });
    c.client->Write("more", 4);
    EXPECT_EQ(watch.wait_for(200ms), std::future_status::timeout) << "bytes ended the watch";
    c.client.reset();
    EXPECT_TRUE(watch.get());
    char bytes[4];
    EXPECT_TRUE(c.server->ReadFull(bytes, sizeof bytes));
    EXPECT_EQ(std::string(bytes, sizeof bytes), "more");
  }
  {
    SCOPED_TRACE("the request is over");
    Connection c = Connect();
    Platform::Event until(false, false);
    auto watch = std::async(std::launch::async, [&] { return c.server->WaitUntilPeerLeaves(until); });
    EXPECT_EQ(watch.wait_for(200ms), std::future_status::timeout);
    until.Set();
    EXPECT_FALSE(watch.get());
    c.server->Write("answer", 6);
    char answer[6];
    EXPECT_TRUE(c.client->ReadFull(answer, sizeof answer));
    EXPECT_EQ(std::string(answer, sizeof answer), "answer");
  }
  {
    SCOPED_TRACE("the server stops");
    Connection c = Connect();
    Platform::Event until(false, false);
    auto watch = std::async(std::launch::async, [&] { return c.server->WaitUntilPeerLeaves(until); });
    EXPECT_EQ(watch.wait_for(200ms), std::future_status::timeout);
    c.server->Invalidate();
    EXPECT_TRUE(watch.get());
    char x;
    c.client->SetReadTimeout(10s);  // a failure here is no hang
    EXPECT_EQ(c.client->Read(&x, 1), 0u) << "the invalidated end did not close its connection";
  }
}

TEST_F(NamedPipeTest, InvalidateBeforeAReadThrowsAtOnce) {
  Connection c = Connect();
  c.client->Invalidate();
  char x;
  EXPECT_THROW(c.client->Read(&x, 1), Common::ExInvalid);
}

TEST_F(NamedPipeTest, WriteTimeOutOnAPeerThatDoesNotReadLeavesNothingPending) {
  Connection c = Connect();
  c.server->SetWriteTimeout(std::chrono::seconds(1));
  const std::vector<char> block(1 << 20, 'a');
  ExpectThrows<ExPipe>([&] { c.server->Write(block.data(), block.size()); },
                       [&](const ExPipe& e) {
                         EXPECT_EQ(e.GetReason(), 7);
                         EXPECT_EQ(e.GetError(), 0u);
                       });
  // No completion of the cancelled write is left to run on this thread.
  EXPECT_EQ(Platform::SleepEx(0, true), 0u);

  // Nothing of the cancelled write arrives later: after what got through comes the next write.
  std::jthread drain([&] {
    std::vector<char> buffer(65536);
    std::size_t got = 0;
    std::string tail;
    while (std::size_t n = c.client->Read(buffer.data(), buffer.size())) {
      got += n;
      tail.append(buffer.data(), n);
      if (tail.size() > 16) tail.erase(0, tail.size() - 16);
      if (tail.size() >= 3 && tail.compare(tail.size() - 3, 3, "END") == 0) break;
    }
    EXPECT_LT(got, block.size() + 3);
    EXPECT_EQ(tail.substr(tail.size() - 4), "aEND");
  });
  c.server->Write("END", 3);
  drain.join();
}

TEST_F(NamedPipeTest, MissingPipeFailsAtOnceWithReason2Error2) {
  ExpectThrows<ExPipe>([] { CNamedPipeConnector client(L"\\\\.\\pipe\\nobody-serves-this"); },
                       [&](const ExPipe& e) {
                         EXPECT_EQ(e.GetReason(), 2);
                         EXPECT_EQ(e.GetError(), 2u);
                       });
}

TEST_F(NamedPipeTest, BadNamesFailWithInvalidName) {
  ExpectThrows<ExPipe>([] { CNamedPipeAcceptor server(L"pipe", kUnlimited, kBuffer); },
                       [&](const ExPipe& e) { EXPECT_EQ(e.GetError(), 123u); });
  ExpectThrows<ExPipe>([] { CNamedPipeConnector client(L"\\\\.\\pipe\\"); },
                       [&](const ExPipe& e) {
                         EXPECT_EQ(e.GetReason(), 2);
                         EXPECT_EQ(e.GetError(), 123u);
                       });
}

TEST_F(NamedPipeTest, AcceptWaitsAtMostItsTimeOutAndEndsOnInvalidate) {
  CNamedPipeAcceptor server(L"\\\\.\\pipe\\idle", kUnlimited, kBuffer);
  ExpectThrows<ExPipe>([&] { server.Accept(std::chrono::milliseconds(50)); },
                       [&](const ExPipe& e) {
                         EXPECT_EQ(e.GetReason(), 7);
                         EXPECT_EQ(e.GetError(), 0u);
                       });
  EXPECT_FALSE(server.IsConnected());

  std::jthread invalidator([&] { server.Invalidate(); });
  EXPECT_THROW(server.Accept(), Common::ExInvalid);
  invalidator.join();
}

TEST_F(NamedPipeTest, CallsQueuedByOthersDoNotDisturbARead) {
  Connection c = Connect();
  // The queued call runs inside the read's wait, before any byte has come; only then is the data sent.
  std::promise<void> ran;
  Platform::QueueApc(Platform::CurrentThread(), [&] { ran.set_value(); });
  std::jthread writer([&] {
    ran.get_future().wait();
    c.client->Write("data", 4);
  });
  char buffer[4];
  EXPECT_TRUE(c.server->ReadFull(buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer, 4), "data");
  writer.join();
}

TEST_F(NamedPipeTest, CloseFromAnotherThreadEndsAWaitingRead) {
  Connection c = Connect();
  auto reader = StartWaiting([&] {
    char buffer[8];
    return c.server->Read(buffer, sizeof buffer);
  });
  c.server->Close();
  EXPECT_EQ(reader.get(), 0u);
  // The descriptor has gone with the read's completion.
  char x;
  ExpectThrows<ExPipe>([&] { c.server->Read(&x, 1); },
                       [&](const ExPipe& e) {
                         EXPECT_EQ(e.GetReason(), 3);
                         EXPECT_EQ(e.GetError(), 6u);
                       });
  c.server->Close();
}

// Ending the input keeps what the client sent before, refuses what it sends after, and leaves the way back
// open; with bytes waiting it changes nothing.
TEST_F(NamedPipeTest, EndingTheInputKeepsWhatCameBeforeRefusesWhatComesAfterAndStillAnswers) {
  Connection c = Connect();
  c.client->Write("asked", 5);
  // A written stream socket's bytes are queued at the other end when the write returns.
  EXPECT_FALSE(c.server->EndInputUnlessWaiting());
  char buffer[8];
  ASSERT_TRUE(c.server->ReadFull(buffer, 5));
  EXPECT_EQ(std::string(buffer, 5), "asked");

  ASSERT_TRUE(c.server->EndInputUnlessWaiting());
  ExpectThrows<ExPipe>([&] { c.client->Write("later", 5); },
                       [&](const ExPipe& e) {
                         EXPECT_EQ(e.GetReason(), 4);
                         EXPECT_EQ(e.GetError(), 109u);
                       });
  EXPECT_EQ(c.server->Read(buffer, sizeof buffer), 0u);
  c.server->Write("answer", 6);
  EXPECT_TRUE(c.client->ReadFull(buffer, 6));
  EXPECT_EQ(std::string(buffer, 6), "answer");

  c.server->Close();
  EXPECT_FALSE(c.server->EndInputUnlessWaiting());
}

// A read that waits when the input ends wakes with the end of the data.
TEST_F(NamedPipeTest, EndingTheInputEndsAWaitingRead) {
  Connection c = Connect();
  auto reader = StartWaiting([&] {
    char buffer[8];
    return c.server->Read(buffer, sizeof buffer);
  });
  ASSERT_TRUE(c.server->EndInputUnlessWaiting());
  EXPECT_EQ(reader.get(), 0u);
}

TEST_F(NamedPipeTest, AcceptorsOfOneNameServeOneClientEachAndTheNameGoesWithTheLast) {
  const std::wstring name = L"\\\\.\\pipe\\many";
  auto first = std::make_unique<CNamedPipeAcceptor>(name, kUnlimited, kBuffer);
  auto second = std::make_unique<CNamedPipeAcceptor>(name, kUnlimited, kBuffer);
  CNamedPipeConnector one(name);
  CNamedPipeConnector two(name);
  first->Accept();
  second->Accept();
  one.Write("1", 1);
  two.Write("2", 1);
  char a = 0;
  char b = 0;
  first->Read(&a, 1);
  second->Read(&b, 1);
  EXPECT_EQ(std::string({a, b}), "12");
  first.reset();
  second.reset();
  EXPECT_FALSE(fs::exists(SocketPath(name)));
  ExpectThrows<ExPipe>([&] { CNamedPipeConnector late(name); }, [&](const ExPipe& e) { EXPECT_EQ(e.GetError(), 2u); });
}

TEST_F(NamedPipeTest, AsyncWriterStreamsToTheConnection) {
  Connection c = Connect();
  std::shared_ptr<Common::AsyncWrite> writer = c.server->CreateAsyncWrite();
  const std::string chunk(100000, 'z');
  std::jthread reader([&] {
    std::string got(chunk.size() * 2, '\0');
    EXPECT_TRUE(c.client->ReadFull(got.data(), got.size()));
    EXPECT_EQ(got, chunk + chunk);
  });
  for (int i = 0; i < 2; ++i) {
    writer->SetBuffer(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
    Common::RunSync(*writer);
  }
  reader.join();
}

// The other process: pipe_probe, connected to an acceptor of ours.
struct ProbeConnection {
  std::unique_ptr<CNamedPipeAcceptor> server;
  std::unique_ptr<IpcTest::Child> child;
};

ProbeConnection AcceptProbe(const char* mode, const std::wstring& name) {
  ProbeConnection c;
  c.server = std::make_unique<CNamedPipeAcceptor>(name, kUnlimited, kBuffer);
  c.child = std::make_unique<IpcTest::Child>(std::vector<std::string>{HVX_PIPE_PROBE_PATH, mode, Common::ToUtf8(name)});
  c.server->Accept();
  return c;
}

TEST_F(NamedPipeTest, ClientInAnotherProcessExchangesBytes) {
  ProbeConnection probe = AcceptProbe("echo", L"\\\\.\\pipe\\echo");
  CNamedPipeAcceptor& server = *probe.server;
  EXPECT_EQ(probe.child->ReadLine(), "connected");
  const std::string message(10000, 'm');
  server.Write(message.data(), message.size());
  std::string echoed(message.size(), '\0');
  EXPECT_TRUE(server.ReadFull(echoed.data(), echoed.size()));
  EXPECT_EQ(echoed, message);
}

TEST_F(NamedPipeTest, ClientProcessThatEndsReadsAsTheEndAndFailsWrites) {
  ProbeConnection probe = AcceptProbe("send-close", L"\\\\.\\pipe\\gone");
  CNamedPipeAcceptor& server = *probe.server;
  EXPECT_EQ(probe.child->ReadAll(), "");
  char buffer[16];
  EXPECT_EQ(server.ReadUpTo(buffer, sizeof buffer), 5u);
  EXPECT_EQ(server.Read(buffer, sizeof buffer), 0u);
  ExpectThrows<ExPipe>([&] { server.Write("x", 1); },
                       [&](const ExPipe& e) {
                         EXPECT_EQ(e.GetReason(), 4);
                         EXPECT_TRUE(e.GetError() == 232 || e.GetError() == 109) << e.GetError();
                       });
}

TEST_F(NamedPipeTest, AWatchOfAClientProcessEndsWhenThatProcessEnds) {
  ProbeConnection probe = AcceptProbe("send-close", L"\\\\.\\pipe\\watched");
  Platform::Event until(false, false);
  EXPECT_TRUE(probe.server->WaitUntilPeerLeaves(until));
  EXPECT_EQ(probe.child->ReadAll(), "");
}

TEST_F(NamedPipeTest, ClientOfAnotherUserIsRefusedAndLogged) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the client as another user";
  }
  const std::wstring name = L"\\\\.\\pipe\\guarded";
  CNamedPipeAcceptor server(name, kUnlimited, kBuffer);
  // Open the way for the other user, so that only the account check stands between it and the server.
  const std::string path = SocketPath(name);
  m_root.OpenWayForOthers();
  ASSERT_EQ(::chmod(path.c_str(), 0777), 0);

  std::vector<std::wstring> logged;
  std::mutex loggedMutex;
  auto previous = SetNamedPipeLog([&](const std::wstring& line) {
    std::lock_guard lock(loggedMutex);
    logged.push_back(line);
  });
  auto accepted = std::async(std::launch::async, [&] { server.Accept(std::chrono::seconds(20)); });
  EXPECT_EQ(IpcTest::RunAndCapture(TestSupport::AsAnotherUser({HVX_PIPE_PROBE_PATH, "raw", path})), "closed\n");
  // The refused client did not end the wait: our own client is the one accepted.
  CNamedPipeConnector own(name);
  accepted.get();
  own.Write("x", 1);
  char x = 0;
  EXPECT_EQ(server.Read(&x, 1), 1u);
  SetNamedPipeLog(previous);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(L"user 65534"), std::wstring::npos) << Common::ToUtf8(logged[0]);
  EXPECT_NE(logged[0].find(name), std::wstring::npos);
}

TEST_F(NamedPipeTest, ServerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the server as another user";
  }
  const std::wstring name = L"\\\\.\\pipe\\impostor";
  const std::string path = SocketPath(name);
  // The other user listens in a folder it may write to; its socket is then moved under our pipe's name.
  const fs::path open = m_root.path() / "open";
  fs::create_directory(open);
  ASSERT_EQ(::chmod(m_root.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const std::string foreign = (open / "s").string();
  IpcTest::Child child(TestSupport::AsAnotherUser({HVX_PIPE_PROBE_PATH, "listen", foreign}));
  ASSERT_EQ(child.ReadLine(), "ready");
  ASSERT_EQ(::rename(foreign.c_str(), path.c_str()), 0);

  ExpectThrows<ExPipe>([&] { CNamedPipeConnector client(name); },
                       [&](const ExPipe& e) {
                         EXPECT_EQ(e.GetReason(), 2);
                         EXPECT_EQ(e.GetError(), 5u);
                       });
}

TEST_F(NamedPipeTest, SocketFolderThatIsALinkOrAnotherUsersIsRefused) {
  const fs::path folder = m_root.SocketFolder();
  fs::create_directory(m_root.path() / "elsewhere");
  fs::create_directory_symlink(m_root.path() / "elsewhere", folder);
  ExpectThrows<ExPipe>([] { CNamedPipeAcceptor s(L"\\\\.\\pipe\\x", kUnlimited, kBuffer); },
                       [&](const ExPipe& e) { EXPECT_EQ(e.GetError(), 5u); });
  ExpectThrows<ExPipe>([] { CNamedPipeConnector c(L"\\\\.\\pipe\\x"); },
                       [&](const ExPipe& e) { EXPECT_EQ(e.GetError(), 5u); });

  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the folder to another user";
  }
  fs::remove(folder);
  fs::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  ExpectThrows<ExPipe>([] { CNamedPipeAcceptor s(L"\\\\.\\pipe\\x", kUnlimited, kBuffer); },
                       [&](const ExPipe& e) {
                         EXPECT_EQ(e.GetReason(), 0);
                         EXPECT_EQ(e.GetError(), 5u);
                       });
  ExpectThrows<ExPipe>([] { CNamedPipeConnector c(L"\\\\.\\pipe\\x"); },
                       [&](const ExPipe& e) { EXPECT_EQ(e.GetError(), 5u); });
}

// What a server learns of the other end of a connection, and reads that wait at most a time-out.
TEST_F(NamedPipeTest, ReadOnASilentPeerEndsAfterItsTimeOutAndLosesNothing) {
  Connection c = Connect();
  c.server->SetReadTimeout(100ms);
  char buffer[8] = {};
  ExpectThrows<ExPipe>([&] { c.server->Read(buffer, sizeof buffer); },
                       [](const ExPipe& e) {
                         EXPECT_EQ(e.GetReason(), ExPipe::kTimeout);
                         EXPECT_EQ(e.GetError(), 0u);
                       });
  // The connection goes on: what comes later is read whole, and a read finds what has already arrived.
  c.client->Write("abc", 3);
  EXPECT_TRUE(c.server->ReadFull(buffer, 3));
  EXPECT_EQ(std::string(buffer, 3), "abc");
  c.server->SetReadTimeout(CNamedPipeRW::kInfiniteTimeout);
  c.client->Write("d", 1);
  EXPECT_EQ(c.server->Read(buffer, sizeof buffer), 1u);
}

TEST_F(NamedPipeTest, BothEndsNameTheProcessAndAccountAtTheOtherEnd) {
  Connection c = Connect();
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

TEST_F(NamedPipeTest, AcceptedClientInAnotherProcessIsNamedByItsProcessId) {
  const std::wstring name = L"\\\\.\\pipe\\peer-child";
  CNamedPipeAcceptor server(name, kUnlimited, kBuffer);
  IpcTest::Child child({HVX_PIPE_PROBE_PATH, "echo", Common::ToUtf8(name)});
  server.Accept(20s);
  const std::optional<CNamedPipeRW::Peer> peer = server.GetPeer();
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(peer->processId, child.pid());
  EXPECT_EQ(child.ReadLine(), "connected");
}

}  // namespace
