// Request/response round trips over one named-pipe connection: the client writes a small frame (a 4-byte
// length and 60 bytes, the size of a typical path request) and waits for the server's echo of it. The
// server runs on a thread of its own, as a connection thread of the manager does. Items are round trips.
//
// BM_CPingPong is the floor the pipe path is measured against, in the same run and with the same layout:
// two threads of this process exchanging the same 64 bytes over a connected AF_UNIX stream socket with
// blocking send and recv, nothing else. BM_PipeMessageRoundTrip sends a real pipe message (a path request)
// through WriteMessage and ReadMessage both ways. BM_PipeClientSend is a request as the programs send it:
// CHVXPipeClientManager::Send on a pooled connection (handshaken before the measured loop), the server
// thread answering each path request with a small path answer, with the full message catalogue.
//
// BM_CAlertablePingPong is the floor of a receive that must stay alertable without a kernel call that
// both waits and transfers: the same exchange, each receive a ppoll over the socket and two eventfds (the
// wait's cancel event and the thread's wake-up descriptor, never signalled here) and then the recv. Its
// distance from BM_CPingPong is the price of the one extra system call per receive.
//
// The argument 1 pins both threads to one core (the one the benchmark starts on), 0 lets them run anywhere.

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "ipc/MessageFraming.h"
#include "ipc/NamedPipe.h"
#include "ipc/PipeClient.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/MessageTemplates.h"
#include "testing/support/TempFolder.h"

namespace {

constexpr std::uint32_t kPayload = 60;
using Frame = std::array<char, 4 + kPayload>;

Frame RequestFrame() {
  Frame request{};
  std::memcpy(request.data(), &kPayload, 4);
  std::memset(request.data() + 4, 'p', kPayload);
  return request;
}

// Pins the calling thread to `cpu` when it is not negative.
void PinTo(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

// The core both threads run on for the argument 1, -1 for the argument 0. Restores the thread's own
// affinity when it goes.
class Pinning {
 public:
  explicit Pinning(const benchmark::State& state) {
    ::sched_getaffinity(0, sizeof m_saved, &m_saved);
    if (state.range(0) != 0) {
      m_cpu = ::sched_getcpu();
      PinTo(m_cpu);
    }
  }
  ~Pinning() { ::sched_setaffinity(0, sizeof m_saved, &m_saved); }
  int Cpu() const { return m_cpu; }

 private:
  cpu_set_t m_saved{};
  int m_cpu = -1;
};

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool RecvAll(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// RecvAll as an alertable wait does it: a poll that also watches `alerts`, then a receive that does not block.
bool PollRecvAll(int fd, const std::array<int, 2>& alerts, char* data, std::size_t size) {
  while (size > 0) {
    pollfd polled[3] = {{fd, POLLIN | POLLRDHUP, 0}, {alerts[0], POLLIN, 0}, {alerts[1], POLLIN, 0}};
    if (::ppoll(polled, 3, nullptr, nullptr) < 0) return false;
    const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN)) return false;
    if (n < 0) continue;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The receive of BM_CPingPong.
struct BlockingReceive {
  bool operator()(int fd, char* data, std::size_t size) const { return RecvAll(fd, data, size); }
};

// The receive of BM_CAlertablePingPong, with two eventfds of its own that are never signalled.
class AlertableReceive {
 public:
  AlertableReceive() : m_alerts{::eventfd(0, EFD_CLOEXEC), ::eventfd(0, EFD_CLOEXEC)} {}
  ~AlertableReceive() {
    for (int fd : m_alerts) ::close(fd);
  }
  AlertableReceive(const AlertableReceive&) = delete;
  AlertableReceive& operator=(const AlertableReceive&) = delete;
  bool operator()(int fd, char* data, std::size_t size) const { return PollRecvAll(fd, m_alerts, data, size); }

 private:
  std::array<int, 2> m_alerts;
};

// The C ping-pong, each thread receiving through a `Receive` of its own.
template <class Receive>
void PingPong(benchmark::State& state) {
  const Pinning pinning(state);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  std::thread serving([server = ends[1], cpu = pinning.Cpu()] {
    PinTo(cpu);
    const Receive receive;
    Frame frame;
    while (receive(server, frame.data(), frame.size()) && SendAll(server, frame.data(), frame.size())) {
    }
  });
  const Receive receive;
  const Frame request = RequestFrame();
  Frame answer{};
  for (auto _ : state) {
    SendAll(ends[0], request.data(), request.size());
    receive(ends[0], answer.data(), answer.size());
  }
  state.SetItemsProcessed(state.iterations());
  ::shutdown(ends[0], SHUT_RDWR);
  serving.join();
  ::close(ends[0]);
  ::close(ends[1]);
}

void BM_CPingPong(benchmark::State& state) { PingPong<BlockingReceive>(state); }
BENCHMARK(BM_CPingPong)->Arg(0)->Arg(1)->Repetitions(10)->ReportAggregatesOnly(true)->UseRealTime();

void BM_CAlertablePingPong(benchmark::State& state) { PingPong<AlertableReceive>(state); }
BENCHMARK(BM_CAlertablePingPong)->Arg(0)->Arg(1)->Repetitions(10)->ReportAggregatesOnly(true)->UseRealTime();

// A private root for the benchmark's socket folder, removed at the end.
class PipeFolder {
 public:
  PipeFolder() { ::setenv("HVX_PIPE_ROOT", m_folder.path().c_str(), 1); }
  bool Ok() const { return true; }

 private:
  const TestSupport::TempFolder m_folder{"hvx-pipe-bench"};
};

// Runs `serve` on a server thread of a fresh pipe, once a client has connected, and `client` (given the
// pipe's name) on the benchmark's thread.
void WithServer(benchmark::State& state, const std::function<void(CNamedPipeAcceptor&)>& serve,
                const std::function<void(const std::wstring&)>& client) {
  const Pinning pinning(state);
  const PipeFolder folder;
  if (!folder.Ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::wstring name = L"\\\\.\\pipe\\HVXManager-bench@host";
  CNamedPipeAcceptor server(name, 255, 4096);
  std::thread serving([&server, &serve, cpu = pinning.Cpu()] {
    PinTo(cpu);
    server.Accept();
    try {
      serve(server);
    } catch (const std::exception&) {
      // The client went away in the middle of a frame: the benchmark is over anyway.
    }
  });
  client(name);
  serving.join();
}

// WithServer with the client's end of the connection.
void WithPipe(benchmark::State& state, const std::function<void(CNamedPipeAcceptor&)>& serve,
              const std::function<void(CNamedPipeConnector&)>& client) {
  WithServer(state, serve, [&client](const std::wstring& name) {
    CNamedPipeConnector connector(name);
    client(connector);
  });
}

void BM_PipeRoundTrip(benchmark::State& state) {
  WithPipe(
      state,
      [](CNamedPipeAcceptor& server) {
        Frame frame;
        while (server.ReadFull(frame.data(), frame.size())) {
          server.Write(frame.data(), frame.size());
        }
      },
      [&state](CNamedPipeConnector& client) {
        const Frame request = RequestFrame();
        Frame answer{};
        for (auto _ : state) {
          client.Write(request.data(), request.size());
          client.ReadFull(answer.data(), answer.size());
        }
        state.SetItemsProcessed(state.iterations());
      });
}
BENCHMARK(BM_PipeRoundTrip)->Arg(0)->Arg(1)->Repetitions(10)->ReportAggregatesOnly(true)->UseRealTime();

using PathRequest = CHVXReqFSpacePath<PipeTag::MirrorFile>;

void BM_PipeMessageRoundTrip(benchmark::State& state) {
  PipeArchive::ClassTable table;
  table.Add<PathRequest>();
  WithPipe(
      state,
      [&table](CNamedPipeAcceptor& server) {
        for (;;) {
          const auto message = ReadMessage(server, table);
          WriteMessage(*message, server, table);
        }
      },
      [&state, &table](CNamedPipeConnector& client) {
        const PathRequest request(L"3f1e2a9c-filespace", L"/Projects/2026/Report final.docx");
        for (auto _ : state) {
          WriteMessage(request, client, table);
          benchmark::DoNotOptimize(ReadMessage(client, table));
        }
        state.SetItemsProcessed(state.iterations());
      });
}
BENCHMARK(BM_PipeMessageRoundTrip)->Arg(0)->Arg(1)->Repetitions(10)->ReportAggregatesOnly(true)->UseRealTime();

void BM_PipeClientSend(benchmark::State& state) {
  WithServer(
      state,
      [](CNamedPipeAcceptor& server) {
        std::uint32_t command = 0;
        server.ReadFull(&command, sizeof command);
        const std::uint32_t handshake[2] = {0, static_cast<std::uint32_t>(::getpid())};
        server.Write(handshake, sizeof handshake);
        const CHVXResPath<PipeTag::MirrorFile> answer(L"/home/user/Quorlane/Report final.docx");
        for (;;) {
          const auto request = ReadMessage(server);
          WriteMessage(answer, server);
        }
      },
      [&state](const std::wstring& name) {
        CHVXPipeClientManager client(name, false);
        const PathRequest request(L"3f1e2a9c-filespace", L"/Projects/2026/Report final.docx");
        client.Send(request, false);  // opens and handshakes the pooled connection
        for (auto _ : state) {
          benchmark::DoNotOptimize(client.Send(request, false));
        }
        state.SetItemsProcessed(state.iterations());
      });
}
BENCHMARK(BM_PipeClientSend)->Arg(0)->Arg(1)->Repetitions(10)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
