// The manual proxy options, through a real proxy (tinyproxy, started by the test on loopback).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "webapi/transport/tests/EngineSupport.h"

extern char** environ;

namespace HVXClientTest {
namespace {

// A free port on loopback (the proxy takes it right after).
int FreePort() {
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

bool Accepts(int port) {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return connected;
}

// tinyproxy in the foreground with a configuration of its own; `credentials` ("user password") makes it
// ask for basic authentication.
class TinyProxy {
 public:
  TinyProxy(const std::string& folder, const std::string& credentials) : m_log(folder + "/tinyproxy.log") {
    m_port = FreePort();
    const std::string config = folder + "/tinyproxy.conf";
    std::ofstream(config) << "Port " << m_port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\n"
                          << "Allow 127.0.0.1\nLogLevel Info\nLogFile \"" << m_log << "\"\n"
                          << (credentials.empty() ? "" : "BasicAuth " + credentials + "\n");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"tinyproxy", "-d", "-c", config.c_str(), nullptr};
    if (posix_spawnp(&m_pid, "tinyproxy", &actions, nullptr, const_cast<char**>(argv), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 200 && m_pid > 0 && !Accepts(m_port); ++i) usleep(50 * 1000);
  }
  ~TinyProxy() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }

  bool Started() const { return m_pid > 0 && Accepts(m_port); }
  int Port() const { return m_port; }
  std::string Log() const {
    std::stringstream text;
    text << std::ifstream(m_log).rdbuf();
    return text.str();
  }

 private:
  std::string m_log;
  int m_port = 0;
  pid_t m_pid = -1;
};

class ManualProxyTest : public EngineTest {
 protected:
  void UseProxy(const TinyProxy& proxy, int authMode, const std::wstring& user, const std::wstring& password) {
    settings.SetUseSystemProxy(false);
    settings.SetProxyHost(L"127.0.0.1");
    settings.SetProxyPort(proxy.Port());
    settings.SetProxyAuthMode(authMode);
    settings.SetProxyUserName(user);
    settings.SetProxyPassword(password);
  }
  std::string Fetch() {
    Curl transport(settings);
    return Run(*transport.CreateRequest(AppInfoUrl())).outcome;
  }
  std::string Tunnel() const { return "CONNECT 127.0.0.1:" + std::to_string(service.Port()); }
};

TEST_F(ManualProxyTest, RequestsGoThroughTheManualProxy) {
  TinyProxy proxy(service.ScratchFolder(), "");
  ASSERT_TRUE(proxy.Started());
  UseProxy(proxy, 1, L"", L"");
  EXPECT_EQ(Fetch(), "ok");
  EXPECT_NE(proxy.Log().find(Tunnel()), std::string::npos) << proxy.Log();
  EXPECT_EQ(service.Requests().Count("getapplicationinformation"), 1u);
}

// Mode 3 gives the proxy the user name and password; mode 1 gives none, so such a proxy refuses.
TEST_F(ManualProxyTest, ProxyCredentialsComeWithModeThree) {
  TinyProxy proxy(service.ScratchFolder(), "user s3cret");
  ASSERT_TRUE(proxy.Started());
  UseProxy(proxy, 3, L"user", L"s3cret");
  EXPECT_EQ(Fetch(), "ok");
  UseProxy(proxy, 3, L"user", L"wrong");
  EXPECT_EQ(Fetch(), "ExCurl 0/56");
  UseProxy(proxy, 1, L"user", L"s3cret");
  EXPECT_EQ(Fetch(), "ExCurl 0/56");
  EXPECT_EQ(service.Requests().Count("getapplicationinformation"), 1u);
}

// A manual setting without a proxy is a direct connection, whatever the environment names.
TEST_F(ManualProxyTest, ManualWithoutAHostIsDirect) {
  setenv("https_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  settings.SetUseSystemProxy(false);
  const std::string outcome = Fetch();
  unsetenv("https_proxy");
  unsetenv("HTTPS_PROXY");
  EXPECT_EQ(outcome, "ok");
}

}  // namespace
}  // namespace HVXClientTest
