#pragma once
// A manager's pipe served by a program that misbehaves, for the tests that show the shell libraries never
// wait for ever: it accepts every connection on a real socket and then, whatever the client sends,
// - kSilent: reads nothing and writes nothing;
// - kNoHandshake: reads the 4-byte command and writes only the first 3 of the 8 bytes of its answer;
// - kCutFrame: answers the handshake, reads a request and writes an answer's length and only part of the
//   text it announces;
// - kTrickle: answers the handshake and then a request with a well-formed answer, one byte a second;
// - kClosesBeforeHandshake: reads the 4-byte command and closes the connection without its answer, as a
//   manager that is stopping does with a connection it had accepted.
// Connections stay open (nothing is closed on the client) until Stop, but for kClosesBeforeHandshake.
//
// Threads: the double serves on threads of its own (one per connection). Every member from any thread.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/NamedPipe.h"

namespace ShellTesting {

class HostileManager {
 public:
  enum class Behaviour { kSilent, kNoHandshake, kCutFrame, kTrickle, kClosesBeforeHandshake };

  // Serves `pipeName` at once; returns once a client can connect.
  HostileManager(std::wstring pipeName, Behaviour behaviour);
  ~HostileManager();
  HostileManager(const HostileManager&) = delete;
  HostileManager& operator=(const HostileManager&) = delete;

  // Connections accepted so far.
  std::size_t Connections() const;
  // Closes every connection and stops serving. Idempotent.
  void Stop();

 private:
  void Accept();
  void Serve(const std::shared_ptr<CNamedPipeAcceptor>& connection);
  // Writes `bytes` one a second; false once stopped.
  bool Trickle(CNamedPipeRW& connection, const std::string& bytes);
  // Waits until stopped.
  void Hold();

  const std::wstring m_pipeName;
  const Behaviour m_behaviour;

  mutable std::mutex m_lock;
  std::condition_variable m_stopped;
  // Guarded by m_lock.
  bool m_stopping = false;
  std::shared_ptr<CNamedPipeAcceptor> m_waiting;  // the instance waiting for the next client
  std::vector<std::shared_ptr<CNamedPipeAcceptor>> m_connections;
  std::vector<std::thread> m_servers;

  std::thread m_accepting;  // last: starts once the members above exist
};

}  // namespace ShellTesting
