#pragma once
// A real HTTP proxy for the transport's tests: tinyproxy in the foreground on a free loopback port, with a
// configuration and a log of its own in a test's folder. Test code.
//
// With `standInNameIsLoopback` the proxy runs in a mount namespace of its own whose /etc/hosts maps
// Testing::kStandInTestName to 127.0.0.1: the client sends loopback addresses direct, so a request meant
// for the proxy names the stand-in that way, and only the proxy knows where it is. That needs root (CI
// runs as root); without it the proxy does not start and the test skips.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/TestCertificates.h"

extern char** environ;

namespace HVXClientTest {

// A free port on loopback (the proxy takes it right after).
inline int FreeLoopbackPort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

inline bool LoopbackPortAccepts(int port) {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return connected;
}

class TinyProxy {
 public:
  struct Options {
    std::string credentials;  // "user password": the proxy asks for basic authentication
    bool standInNameIsLoopback = false;
  };

  TinyProxy(const std::string& folder, const Options& options) : m_log(folder + "/tinyproxy.log") {
    m_port = FreeLoopbackPort();
    const std::string config = folder + "/tinyproxy.conf";
    std::ofstream(config) << "Port " << m_port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\n"
                          << "Allow 127.0.0.1\nLogLevel Info\nLogFile \"" << m_log << "\"\n"
                          << (options.credentials.empty() ? "" : "BasicAuth " + options.credentials + "\n");
    const std::string hosts = folder + "/hosts";
    if (options.standInNameIsLoopback) {
      if (geteuid() != 0) return;
      std::ofstream(hosts) << "127.0.0.1 localhost\n::1 localhost\n127.0.0.1 " << Testing::kStandInTestName << "\n";
    }
    const std::string program = access("/usr/bin/tinyproxy", X_OK) == 0 ? "/usr/bin/tinyproxy" : "/usr/sbin/tinyproxy";
    const char* argv[] = {"tinyproxy", "-d", "-c", config.c_str(), nullptr};
    // Only system calls between fork and exec: the test process has threads.
    m_pid = fork();
    if (m_pid == 0) {
      if (options.standInNameIsLoopback &&
          (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
           mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)) {
        _exit(127);
      }
      const int devNull = open("/dev/null", O_RDWR);
      dup2(devNull, 1);
      dup2(devNull, 2);
      execve(program.c_str(), const_cast<char**>(argv), environ);
      _exit(127);
    }
    for (int i = 0; i < 200 && m_pid > 0 && !LoopbackPortAccepts(m_port) && !Exited(); ++i) usleep(50 * 1000);
  }
  TinyProxy(const std::string& folder, const std::string& credentials)
      : TinyProxy(folder, Options{credentials, false}) {}
  ~TinyProxy() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  bool Started() const { return m_pid > 0 && LoopbackPortAccepts(m_port); }
  int Port() const { return m_port; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
  std::string Log() const {
    std::stringstream text;
    text << std::ifstream(m_log).rdbuf();
    return text.str();
  }

 private:
  bool Exited() {
    if (waitpid(m_pid, nullptr, WNOHANG) != m_pid) return false;
    m_pid = -1;
    return true;
  }

  std::string m_log;
  int m_port = 0;
  pid_t m_pid = -1;
};

}  // namespace HVXClientTest
