#pragma once
// Checks on a worker thread whether a TCP connection to an IPv4 address and port can be made within a
// time limit. The proxy discovery tries every address of a proxy host this way and takes the first that
// connects; the settings dialog's connection test shows the result text.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Threadable.h"

namespace Common {

class ConnectionTester final : public Threadable {
 public:
  // Starts a tester for `address` (dotted IPv4 text) and `port` that gives up after
  // `limitMilliseconds`. Throws ExInternalError when no thread can be started.
  static std::shared_ptr<ConnectionTester> Create(const std::string& address, int port, int limitMilliseconds);

  // One started tester per address of a host, in the order given; each address is the four bytes of an
  // IPv4 address in network order, as a host lookup lists them.
  static std::vector<std::shared_ptr<ConnectionTester>> TestHost(
      const std::vector<std::array<std::uint8_t, 4>>& addresses, int port, int limitMilliseconds);

  // Waits for the thread. Returns within about the limit.
  ~ConnectionTester() override;
  ConnectionTester(const ConnectionTester&) = delete;
  ConnectionTester& operator=(const ConnectionTester&) = delete;

  // Waits until the test has ended; any number of calls, from the owner's thread.
  void Join();

  // Valid after Join. The address, " (", the result, ") ". The result is "OK", or a word and " " and the
  // Windows Sockets error number: "SOCKCREATE" (no socket), "CONNERR" (the attempt could not start, the
  // address text included), "TIMEOUT" (the limit passed), "TIMEOUT2" (the attempt ended without a
  // connection, refused for example).
  const std::string& GetResultText() const { return m_resultText; }
  bool IsConnected() const { return m_connected; }
  const std::string& GetAddress() const { return m_address; }

 private:
  ConnectionTester(const std::string& address, int port, int limitMilliseconds);
  void Run() override;

  // Constant after construction.
  const std::string m_address;
  const int m_port;
  const int m_limitMilliseconds;
  // Written by the thread only, read by the owner after Join.
  std::string m_resultText;
  bool m_connected = false;
};

}  // namespace Common
