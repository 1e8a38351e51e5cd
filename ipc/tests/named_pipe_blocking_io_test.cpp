// Connection ends with blocking I/O: reads and writes that wait on the connection alone, and what ends
// such a wait from another thread.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/NamedPipe.h"
#include "ipc/tests/TestSupport.h"
#include "platform/Apc.h"
#include "testing/support/ExpectThrows.h"

namespace {

using TestSupport::ExpectThrows;
using namespace std::chrono_literals;

constexpr wchar_t kBlockingPipe[] = L"\\\\.\\pipe\\blocking";

// The system call a thread of this process is in, or -1 when it is running.
long CurrentSystemCall(pid_t thread) {
  std::ifstream call("/proc/self/task/" + std::to_string(thread) + "/syscall");
  std::string first;
  call >> first;
  return first == "running" || first.empty() ? -1 : std::stol(first);
}

bool IsConnectionWait(long call) {
  return call == SYS_recvfrom || call == SYS_sendto || call == SYS_ppoll
#ifdef SYS_poll
         || call == SYS_poll
#endif
      ;
}

// Runs `call` on a thread of its own and returns once that thread waits in the system for its connection.
template <class Call>
auto StartBlocked(Call call) {
  std::promise<pid_t> thread;
  auto result = std::async(std::launch::async, [&thread, call] {
    thread.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
    return call();
  });
  const pid_t id = thread.get_future().get();
  while (!IsConnectionWait(CurrentSystemCall(id))) {
    std::this_thread::yield();
  }
  return result;
}

class BlockingPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_server = std::make_unique<CNamedPipeAcceptor>(kBlockingPipe, 255, 4096);
    m_client = std::make_unique<CNamedPipeConnector>(kBlockingPipe);
    m_server->Accept();
    m_server->UseBlockingIo(true);
  }

  // Writes until the client's socket and the server's send buffer are full, on the calling thread.
  void FillTheClient() {
    const std::vector<char> block(1 << 20, 'a');
    m_server->Write(block.data(), block.size());
  }

  IpcTest::ScopedPipeRoot m_root;
  std::unique_ptr<CNamedPipeAcceptor> m_server;
  std::unique_ptr<CNamedPipeConnector> m_client;
};

TEST_F(BlockingPipeTest, BytesTravelBothWaysAndCallsQueuedToTheThreadWaitForItsNextAlertableWait) {
  bool ran = false;
  Platform::QueueApc(Platform::CurrentThread(), [&ran] { ran = true; });
  std::jthread client([&] {
    m_client->Write("request", 7);
    char answer[6] = {};
    EXPECT_TRUE(m_client->ReadFull(answer, sizeof answer));
    EXPECT_EQ(std::string(answer, sizeof answer), "answer");
  });
  char request[7] = {};
  EXPECT_TRUE(m_server->ReadFull(request, sizeof request));
  EXPECT_EQ(std::string(request, sizeof request), "request");
  m_server->Write("answer", 6);
  client.join();
  EXPECT_FALSE(ran);
  Platform::SleepEx(0, true);
  EXPECT_TRUE(ran);
}

TEST_F(BlockingPipeTest, ReadAndWriteTimeOutsLoseNothing) {
  m_server->SetReadTimeout(100ms);
  char buffer[8] = {};
  ExpectThrows<ExPipe>([&] { m_server->Read(buffer, sizeof buffer); },
                       [](const ExPipe& e) {
                         EXPECT_EQ(e.GetReason(), ExPipe::kTimeout);
                         EXPECT_EQ(e.GetError(), 0u);
                       });
  m_client->Write("abc", 3);
  EXPECT_TRUE(m_server->ReadFull(buffer, 3));
  EXPECT_EQ(std::string(buffer, 3), "abc");

  // A client that does not read: the write that finds no room ends after its time-out.
  m_server->SetWriteTimeout(100ms);
  ExpectThrows<ExPipe>([&] { FillTheClient(); },
                       [](const ExPipe& e) {
                         EXPECT_EQ(e.GetReason(), ExPipe::kTimeout);
                         EXPECT_EQ(e.GetError(), 0u);
                       });
  // What got through is followed by the next write, nothing of the timed-out rest.
  std::jthread drain([&] {
    std::vector<char> data(65536);
    std::string tail;
    while (std::size_t n = m_client->Read(data.data(), data.size())) {
      tail.append(data.data(), n);
      if (tail.size() > 16) tail.erase(0, tail.size() - 16);
      if (tail.size() >= 3 && tail.compare(tail.size() - 3, 3, "END") == 0) break;
    }
    EXPECT_EQ(tail.substr(tail.size() - 4), "aEND");
  });
  m_server->SetWriteTimeout(CNamedPipeRW::kInfiniteTimeout);
  m_server->Write("END", 3);
}

TEST_F(BlockingPipeTest, AGoneClientReadsAsTheEndAfterItsLastBytesAndFailsWrites) {
  m_client->Write("last", 4);
  m_client.reset();
  char buffer[8];
  EXPECT_EQ(m_server->ReadUpTo(buffer, sizeof buffer), 4u);
  EXPECT_EQ(m_server->Read(buffer, sizeof buffer), 0u);
  ExpectThrows<ExPipe>([&] { m_server->Write("x", 1); },
                       [](const ExPipe& e) {
                         EXPECT_EQ(e.GetReason(), ExPipe::kWrite);
                         EXPECT_TRUE(e.GetError() == 109 || e.GetError() == 232) << e.GetError();
                       });
}

// What another thread does to a connection whose owner waits in a read or a write, and how that wait ends.
struct WakeCase {
  const char* name;
  bool writes;  // the owner waits to write to a client that does not read, else to read
  std::function<void(CNamedPipeRW&)> wake;
  std::string outcome;
};

std::string Outcome(const std::function<std::size_t()>& operation) {
  try {
    return "returned " + std::to_string(operation());
  } catch (const Common::ExInvalid&) {
    return "invalid";
  } catch (const ExPipe& e) {
    return "ExPipe " + std::to_string(e.GetReason()) + "/" + std::to_string(e.GetError());
  }
}

TEST_F(BlockingPipeTest, AnotherThreadEndsAWaitingReadOrWrite) {
  const WakeCase cases[] = {
      {"invalidated read", false, [](CNamedPipeRW& end) { end.Invalidate(); }, "invalid"},
      {"closed read", false, [](CNamedPipeRW& end) { end.Close(); }, "returned 0"},
      {"read whose input ended", false, [](CNamedPipeRW& end) { EXPECT_TRUE(end.EndInputUnlessWaiting()); },
       "returned 0"},
      {"invalidated write", true, [](CNamedPipeRW& end) { end.Invalidate(); }, "invalid"},
      {"closed write", true, [](CNamedPipeRW& end) { end.Close(); }, "ExPipe 4/109"},
  };
  for (const WakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    CNamedPipeAcceptor& server = *m_server;
    auto waiting = StartBlocked([&server, writes = c.writes] {
      return Outcome([&server, writes]() -> std::size_t {
        server.UseBlockingIo(true);
        if (writes) {
          const std::vector<char> block(1 << 20, 'a');
          server.Write(block.data(), block.size());
          return block.size();
        }
        char buffer[8];
        return server.Read(buffer, sizeof buffer);
      });
    });
    c.wake(server);
    EXPECT_EQ(waiting.get(), c.outcome);
    if (c.outcome == "invalid") {
      // The invalidated end refuses every later call and has closed its connection.
      char x;
      EXPECT_THROW(server.Read(&x, 1), Common::ExInvalid);
      EXPECT_THROW(server.Write("x", 1), Common::ExInvalid);
      std::vector<char> rest(1 << 16);
      while (m_client->Read(rest.data(), rest.size()) > 0) {
      }
    }
  }
}

}  // namespace
