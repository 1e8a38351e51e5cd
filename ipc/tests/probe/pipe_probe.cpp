// The other process of the named-pipe tests. Modes (one per run), each reporting on standard output:
//   echo NAME        connect to the pipe, print "connected", then send back every byte until the end of data
//   send-close NAME  connect, write "hello" and end at once
//   raw PATH         connect to the socket file without the pipe layer, send 4 bytes and print "served"
//                    when the server answers, "closed" when it closes the connection
//   listen PATH      listen on a socket file of our own, print "ready", and serve one connection by closing it
//   handshake PATH   listen on a socket file of our own, print "ready"; take one connection, answer its 4-byte
//                    command as a pipe server does ({0, our process id}), read until its end and print
//                    "received N", N being every byte the client sent (0 when it sent nothing)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/Text.h"
#include "ipc/NamedPipe.h"

namespace {

sockaddr_un Address(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
  return address;
}

int Echo(const char* name) {
  CNamedPipeConnector pipe(Common::FromUtf8(name));
  std::printf("connected\n");
  std::fflush(stdout);
  char buffer[4096];
  while (std::size_t n = pipe.Read(buffer, sizeof buffer)) {
    pipe.Write(buffer, n);
  }
  return 0;
}

int SendAndClose(const char* name) {
  CNamedPipeConnector pipe(Common::FromUtf8(name));
  pipe.Write("hello", 5);
  return 0;
}

int Raw(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = Address(path);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::printf("connect failed: %s\n", std::strerror(errno));
    return 1;
  }
  const char command[4] = {0, 0, 0, 0};
  ::send(fd, command, sizeof command, MSG_NOSIGNAL);
  char answer[8];
  const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
  std::printf("%s\n", n > 0 ? "served" : "closed");
  ::close(fd);
  return 0;
}

// Listens on a socket file of our own and prints "ready"; -1 when it cannot.
int ListenOn(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = Address(path);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    std::printf("listen failed: %s\n", std::strerror(errno));
    return -1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return fd;
}

int Listen(const char* path) {
  const int fd = ListenOn(path);
  if (fd < 0) {
    return 1;
  }
  const int client = ::accept(fd, nullptr, nullptr);
  if (client >= 0) {
    ::close(client);
  }
  ::close(fd);
  return 0;
}

int Handshake(const char* path) {
  const int fd = ListenOn(path);
  if (fd < 0) {
    return 1;
  }
  const int client = ::accept(fd, nullptr, nullptr);
  std::size_t received = 0;
  char buffer[256];
  ssize_t n;
  bool answered = false;
  while ((n = ::recv(client, buffer, sizeof buffer, 0)) > 0) {
    received += static_cast<std::size_t>(n);
    if (!answered && received >= 4) {
      const std::uint32_t answer[2] = {0, static_cast<std::uint32_t>(::getpid())};
      ::send(client, answer, sizeof answer, MSG_NOSIGNAL);
      answered = true;
    }
  }
  std::printf("received %zu\n", received);
  ::close(client);
  ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    return 2;
  }
  const std::string mode = argv[1];
  try {
    if (mode == "echo") return Echo(argv[2]);
    if (mode == "send-close") return SendAndClose(argv[2]);
    if (mode == "raw") return Raw(argv[2]);
    if (mode == "listen") return Listen(argv[2]);
    if (mode == "handshake") return Handshake(argv[2]);
  } catch (const ExPipe& e) {
    std::printf("ExPipe %d %u\n", e.GetReason(), static_cast<unsigned>(e.GetError()));
    return 1;
  }
  return 2;
}
