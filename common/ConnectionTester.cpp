/*
 * Runs one timed TCP connect per object on its own thread and turns the outcome into a flag and a
 * short text. Create constructs and starts a tester, Run fills the results, and the owner reads
 * them after joining.
 */
#include "common/ConnectionTester.h"

#include "platform/TcpConnect.h"

namespace Common {

namespace {

const char* ResultWord(Platform::TcpConnectStep step) {
  switch (step) {
    case Platform::TcpConnectStep::Connected: return "OK";
    case Platform::TcpConnectStep::SocketCreate: return "SOCKCREATE";
    case Platform::TcpConnectStep::ConnectStart: return "CONNERR";
    case Platform::TcpConnectStep::TimedOut: return "TIMEOUT";
    case Platform::TcpConnectStep::ConnectFailed: return "TIMEOUT2";
  }
  return "CONNERR";
}

}  // namespace

std::shared_ptr<ConnectionTester> ConnectionTester::Create(const std::string& address, int port,
                                                           int limitMilliseconds) {
  std::shared_ptr<ConnectionTester> tester(new ConnectionTester(address, port, limitMilliseconds));
  // Started after construction, so the thread finds the address, port and limit already set.
  tester->Start("conn-tester");
  return tester;
}

std::vector<std::shared_ptr<ConnectionTester>> ConnectionTester::TestHost(
    const std::vector<std::array<std::uint8_t, 4>>& addresses, int port, int limitMilliseconds) {
  std::vector<std::shared_ptr<ConnectionTester>> testers;
  // No tester is joined in this loop, so the attempts overlap instead of adding up their limits.
  // If a later Create throws, the testers already started are destroyed, and each destructor waits
  // for its thread.
  for (const auto& bytes : addresses) {
    std::string dotted = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) +
                         "." + std::to_string(bytes[3]);
    testers.push_back(Create(dotted, port, limitMilliseconds));
  }
  return testers;
}

ConnectionTester::ConnectionTester(const std::string& address, int port, int limitMilliseconds)
    : m_address(address), m_port(port), m_limitMilliseconds(limitMilliseconds) {}

// The join has to happen here: Run still uses the members of this class, which are gone by the
// time the base destructor runs.
ConnectionTester::~ConnectionTester() { Join(); }

void ConnectionTester::Join() { JoinThread(); }

void ConnectionTester::Run() {
  Platform::TcpConnectOutcome outcome = Platform::TryTcpConnect(m_address, m_port, m_limitMilliseconds);
  std::string result = ResultWord(outcome.step);
  if (outcome.step != Platform::TcpConnectStep::Connected) {
    // A ConnectFailed step with socket error 10061 gives "TIMEOUT2 10061"; a success stays a bare
    // "OK".
    result += " " + std::to_string(outcome.socketError);
  }
  m_connected = outcome.step == Platform::TcpConnectStep::Connected;
  m_resultText = m_address + " (" + result + ") ";
}

}  // namespace Common
