#pragma once
// One TCP connection attempt to an IPv4 address with a time limit: the stand-in for an overlapped
// ConnectEx followed by a wait on its event.

#include <string>

namespace Platform {

enum class TcpConnectStep {
  Connected,      // the connection was made
  SocketCreate,   // no socket could be created
  ConnectStart,   // the connection attempt could not be started (includes an invalid address text)
  TimedOut,       // the limit passed before the attempt ended
  ConnectFailed,  // the attempt ended within the limit without a connection (refused, unreachable)
};

struct TcpConnectOutcome {
  TcpConnectStep step = TcpConnectStep::SocketCreate;
  // The Windows Sockets error number of the failure (10061 refused, 10060 timed out, ...); 0 when there
  // is none, as after a time-out.
  int socketError = 0;
};

// Connects a non-blocking socket to `ipv4Address`:`port` (the address as dotted text) and waits up to
// `limitMilliseconds` for the attempt to end. The socket is closed before returning (its sending side
// shut down first). Blocks the calling thread for at most about the limit. Never throws. Any thread.
TcpConnectOutcome TryTcpConnect(const std::string& ipv4Address, int port, int limitMilliseconds);

}  // namespace Platform
