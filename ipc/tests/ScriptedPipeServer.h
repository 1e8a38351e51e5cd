#pragma once
// A small pipe server for the client's tests, on the real endpoints (ipc/NamedPipe.h): it accepts
// connections on one name, does the handshake (reads the 4-byte command, answers {0, its process id}),
// then reads request messages and answers each as the test's script says. It records every handshake and
// every request with the connection it came on (connections are numbered from 0 in the order accepted),
// and can be stopped and started again, as a restarted manager would be.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Invalidable.h"
#include "ipc/MessageFraming.h"
#include "ipc/NamedPipe.h"
#include "ipc/messages/RequestBase.h"

namespace IpcTest {

class ScriptedPipeServer {
 public:
  // The answer to one request that came on connection `connection`; null closes the connection instead.
  using Script = std::function<std::shared_ptr<CHVXRequestBase>(int connection, const CHVXRequestBase& request)>;

  struct Handshake {
    int connection;
    std::uint32_t command;
  };
  struct Request {
    int connection;
    std::shared_ptr<CHVXRequestBase> message;
  };

  ScriptedPipeServer(std::wstring name, Script script) : m_name(std::move(name)), m_script(std::move(script)) {
    Start();
  }
  ~ScriptedPipeServer() { Stop(); }
  ScriptedPipeServer(const ScriptedPipeServer&) = delete;
  ScriptedPipeServer& operator=(const ScriptedPipeServer&) = delete;

  // Listens (again): clients may connect once this returns.
  void Start() {
    std::lock_guard lock(m_mutex);
    m_stopping = false;
    m_waiting = std::make_shared<CNamedPipeAcceptor>(m_name, 255, 4096);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
  }

  // Stops listening and closes every connection, as an ending server does; its threads are joined.
  void Stop() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(m_mutex);
      if (m_stopping) {
        return;
      }
      m_stopping = true;
      if (m_waiting) {
        m_waiting->Invalidate();
      }
      for (const auto& connection : m_open) {
        connection->Close();
      }
      threads.swap(m_threads);
    }
    m_acceptThread.join();
    for (std::thread& thread : threads) {
      thread.join();
    }
    std::lock_guard lock(m_mutex);
    m_open.clear();
    m_waiting.reset();
  }

  // Replaces the script; requests already being answered keep the old one.
  void SetScript(Script script) {
    std::lock_guard lock(m_mutex);
    m_script = std::move(script);
  }
  // The process id the handshake answers with (by default this process's own), as a server whose word
  // cannot be taken would give it.
  void SetAnsweredProcessId(std::uint32_t processId) {
    std::lock_guard lock(m_mutex);
    m_answeredProcessId = processId;
  }
  // With false, each new connection is closed right after its handshake answer.
  void SetKeepConnections(bool keep) {
    std::lock_guard lock(m_mutex);
    m_keepConnections = keep;
  }

  std::vector<Handshake> Handshakes() const {
    std::lock_guard lock(m_mutex);
    return m_handshakes;
  }
  std::vector<Request> Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  // The connections that carried the requests, in the order the requests came.
  std::vector<int> RequestConnections() const {
    std::vector<int> connections;
    for (const Request& request : Requests()) {
      connections.push_back(request.connection);
    }
    return connections;
  }
  // Waits until `done` holds (checked under the lock, after every handshake, request and closed
  // connection), at most 20 s; false when it never did.
  bool WaitUntil(const std::function<bool()>& done) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), done);
  }
  // The number of requests so far; call under WaitUntil or after the exchanges are over.
  std::size_t RequestCountLocked() const { return m_requests.size(); }
  std::size_t ClosedCountLocked() const { return m_closed; }

 private:
  void AcceptLoop() {
    for (;;) {
      std::shared_ptr<CNamedPipeAcceptor> connection;
      {
        std::lock_guard lock(m_mutex);
        connection = m_waiting;
      }
      try {
        connection->Accept();
      } catch (const std::exception&) {
        return;  // invalidated by Stop
      }
      std::lock_guard lock(m_mutex);
      if (m_stopping) {
        return;
      }
      // The next instance exists before this one can go, so the name never disappears between clients.
      m_waiting = std::make_shared<CNamedPipeAcceptor>(m_name, 255, 4096);
      const int index = m_nextConnection++;
      m_open.push_back(connection);
      m_threads.emplace_back([this, index, connection] { Serve(index, *connection); });
    }
  }

  void Serve(int index, CNamedPipeAcceptor& connection) {
    try {
      unsigned char command[4] = {};
      if (!connection.ReadFull(command, sizeof command)) {
        return Closed();
      }
      // Recorded before the answer: a client opens its next connection only once answered, so the
      // handshakes of one client's connections are recorded in their order.
      bool keep;
      std::uint32_t processId;
      {
        std::lock_guard lock(m_mutex);
        m_handshakes.push_back(
            {index, static_cast<std::uint32_t>(command[0] | command[1] << 8 | command[2] << 16 | command[3] << 24)});
        keep = m_keepConnections;
        processId = m_answeredProcessId;
      }
      m_changed.notify_all();
      const std::uint32_t answer[2] = {0, processId};
      connection.Write(answer, sizeof answer);
      while (keep) {
        std::shared_ptr<CHVXRequestBase> request = ReadMessage(connection);
        Script script;
        {
          std::lock_guard lock(m_mutex);
          m_requests.push_back({index, request});
          script = m_script;
        }
        m_changed.notify_all();
        std::shared_ptr<CHVXRequestBase> answer = script(index, *request);
        if (!answer) {
          break;
        }
        WriteMessage(*answer, connection);
      }
      connection.Close();
    } catch (const std::exception&) {
      // The client or Stop ended the connection.
    }
    Closed();
  }

  void Closed() {
    {
      std::lock_guard lock(m_mutex);
      ++m_closed;
    }
    m_changed.notify_all();
  }

  const std::wstring m_name;
  std::thread m_acceptThread;  // Start and Stop only

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  // Guarded by m_mutex.
  Script m_script;
  bool m_keepConnections = true;
  std::uint32_t m_answeredProcessId = static_cast<std::uint32_t>(::getpid());
  bool m_stopping = true;
  std::shared_ptr<CNamedPipeAcceptor> m_waiting;
  std::vector<std::shared_ptr<CNamedPipeAcceptor>> m_open;
  std::vector<std::thread> m_threads;
  int m_nextConnection = 0;
  std::vector<Handshake> m_handshakes;
  std::vector<Request> m_requests;
  std::size_t m_closed = 0;
};

}  // namespace IpcTest
