// What the transport asks of TLS, against `openssl s_server` on loopback: TLS 1.2 at least, even where the
// system's TLS policy would still allow TLS 1.0 (a refused version is not worth sending again), and a
// certificate made out to another host told apart from one that is not trusted, and the CA file read once
// per transport.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Text.h"
#include "testing/TestCertificates.h"
#include "testing/support/TempFolder.h"
#include "webapi/transport/tests/EngineSupport.h"
#include "webapi/transport/tests/TinyProxy.h"

extern char** environ;

namespace HVXClientTest {
namespace {

// What the child test of the floor reads: the folder with the CA, and the port of the TLS 1.1 server.
constexpr const char* kChildFolder = "HVX_TLS_FLOOR_FOLDER";
constexpr const char* kChildPort = "HVX_TLS_FLOOR_PORT";

// An OpenSSL configuration that allows TLS 1.0 and the weakest ciphers, as an old system policy would.
constexpr const char* kPermissivePolicy =
    "openssl_conf = openssl_init\n"
    "[openssl_init]\nssl_conf = ssl_sect\n"
    "[ssl_sect]\nsystem_default = system_default_sect\n"
    "[system_default_sect]\nMinProtocol = TLSv1\nCipherString = DEFAULT@SECLEVEL=0\n";

// `openssl s_server` answering every request with its status page, with the test CA's server certificate
// (made out to 127.0.0.1, ::1, localhost and the stand-in's test name). The folder keeps "ca.pem".
class OpenSslServer {
 public:
  OpenSslServer(const std::string& folder, const std::string& address, const std::vector<std::string>& options,
                const std::string& opensslConf = std::string())
      : m_port(FreeLoopbackPort()) {
    const Testing::TestCertificates certificates = Testing::MakeTestCertificates();
    std::ofstream(folder + "/ca.pem") << certificates.caCertificatePem;
    std::ofstream(folder + "/server.pem") << certificates.serverCertificatePem;
    std::ofstream(folder + "/server.key") << certificates.serverKeyPem;
    std::vector<std::string> args{"openssl", "s_server",
                                  "-quiet",  "-www",
                                  "-accept", address + ":" + std::to_string(m_port),
                                  "-cert",   folder + "/server.pem",
                                  "-key",    folder + "/server.key"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) variables.emplace_back(*variable);
    if (!opensslConf.empty()) variables.push_back("OPENSSL_CONF=" + opensslConf);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
      execve("/usr/bin/openssl", argv.data(), envp.data());
      _exit(127);
    }
  }
  ~OpenSslServer() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  OpenSslServer(const OpenSslServer&) = delete;
  OpenSslServer& operator=(const OpenSslServer&) = delete;

  // Waits until the server accepts on 127.0.0.1 (a probe connection it drops).
  bool Accepting() const {
    for (int i = 0; i < 400; ++i) {
      if (LoopbackPortAccepts(m_port)) return true;
      usleep(25 * 1000);
    }
    return false;
  }
  int Port() const { return m_port; }

 private:
  int m_port;
  pid_t m_pid = -1;
};

// Runs one test of this program in a new process with `environment` added; its exit status and output.
std::pair<int, std::string> RunChildTest(const std::string& testName, const std::vector<std::string>& environment) {
  std::string command;
  for (const std::string& variable : environment) command += variable + " ";
  command += std::filesystem::read_symlink("/proc/self/exe").string() + " --gtest_filter=" + testName + " 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Runs the request to its end and tells how it ended.
Delivery RunToEnd(RequestCurl& request) {
  auto completion = std::make_shared<RecordingCompletion>();
  request.Begin(completion);
  EXPECT_TRUE(completion->WaitFor(1));
  const std::vector<Delivery> deliveries = completion->Deliveries();
  return deliveries.empty() ? Delivery() : deliveries[0];
}

// The child: OpenSSL read the permissive policy when this process started it. A client without a floor of
// its own reaches the TLS 1.1 server, which shows the policy allows it; the transport does not.
TEST(TlsFloorChild, UnderAPermissivePolicyOnlyTheClientWithoutAFloorConnects) {
  const char* folder = std::getenv(kChildFolder);
  const char* port = std::getenv(kChildPort);
  if (folder == nullptr || port == nullptr) GTEST_SKIP() << "run by TlsTest.TheFloorHoldsUnderAPermissivePolicy";
  const std::string url = std::string("https://127.0.0.1:") + port + "/";
  const std::string caFile = std::string(folder) + "/ca.pem";

  CURL* plain = curl_easy_init();
  curl_easy_setopt(plain, CURLOPT_URL, url.c_str());
  curl_easy_setopt(plain, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(plain, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(plain, CURLOPT_WRITEFUNCTION, &Discard);
  EXPECT_EQ(curl_easy_perform(plain), CURLE_OK);
  curl_easy_cleanup(plain);

  HVXClient::Settings settings;
  settings.SetCaFile(Common::FromUtf8(caFile));
  Curl transport(settings);
  const Delivery refused = RunToEnd(*transport.CreateRequest(url));
  EXPECT_EQ(refused.outcome, "ExCurl 0/35");
  const auto* failure = dynamic_cast<const ExCurl*>(refused.failure.get());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->GetTlsFault(), ExCurl::kTlsVersionRefused) << failure->what();
  EXPECT_FALSE(failure->IsTransient());
}

TEST(TlsTest, TheFloorHoldsUnderAPermissivePolicy) {
  TestSupport::TempFolder folder;
  const std::string base = folder.path().string();
  const std::string policy = base + "/permissive.cnf";
  std::ofstream(policy) << kPermissivePolicy;
  OpenSslServer server(base, "127.0.0.1", {"-tls1_1"}, policy);
  ASSERT_TRUE(server.Accepting());
  const auto [status, output] =
      RunChildTest("TlsFloorChild.*", {"OPENSSL_CONF=" + policy, std::string(kChildFolder) + "=" + base,
                                       std::string(kChildPort) + "=" + std::to_string(server.Port())});
  EXPECT_EQ(status, 0) << output;
  // It ran, and was not skipped.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

// Verification fails either way; only the certificate for another host says so in its own words.
TEST(TlsTest, ACertificateForAnotherHostIsToldApartFromAnUntrustedOne) {
  TestSupport::TempFolder folder;
  const std::string base = folder.path().string();
  // Made out to 127.0.0.1, served on 127.0.0.2.
  OpenSslServer server(base, "127.0.0.2", {});
  const std::string url = "https://127.0.0.2:" + std::to_string(server.Port()) + "/";
  HVXClient::Settings settings;
  settings.SetCaFile(Common::FromUtf8(base + "/ca.pem"));
  Delivery mismatch;
  for (int i = 0; i < 400; ++i) {
    Curl transport(settings);
    mismatch = RunToEnd(*transport.CreateRequest(url));
    if (mismatch.outcome != "ExCurl 0/7") break;  // not listening yet
    usleep(25 * 1000);
  }
  EXPECT_EQ(mismatch.outcome, "ExCurl 0/60");
  const auto* failure = dynamic_cast<const ExCurl*>(mismatch.failure.get());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->GetTlsFault(), ExCurl::kHostNameMismatch) << failure->what();
  EXPECT_FALSE(failure->IsTransient());

  // A CA the client does not trust: a verification failure as before.
  TestSupport::TempFolder other;
  std::ofstream(other.path() / "ca.pem") << Testing::MakeTestCertificates("Another CA").caCertificatePem;
  settings.SetCaFile(Common::FromUtf8((other.path() / "ca.pem").string()));
  Curl transport(settings);
  const Delivery untrusted = RunToEnd(*transport.CreateRequest(url));
  EXPECT_EQ(untrusted.outcome, "ExCurl 0/60");
  const auto* refused = dynamic_cast<const ExCurl*>(untrusted.failure.get());
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->GetTlsFault(), ExCurl::kNoTlsFault);
}

// A transport reads its CA file once and keeps it for every new connection (the server closes each one
// after its answer): with the file gone, its later connections still verify, while a new transport, which
// reads the file anew, cannot. The kept CA still refuses a certificate it did not sign.
TEST(TlsTest, ATransportReadsItsCaFileOnceAndStillRefusesAnUntrustedCertificate) {
  TestSupport::TempFolder trustedFolder;
  TestSupport::TempFolder otherFolder;
  OpenSslServer trusted(trustedFolder.path().string(), "127.0.0.1", {});
  OpenSslServer untrusted(otherFolder.path().string(), "127.0.0.1", {});
  ASSERT_TRUE(trusted.Accepting());
  ASSERT_TRUE(untrusted.Accepting());
  const std::string trustedUrl = "https://127.0.0.1:" + std::to_string(trusted.Port()) + "/";
  const std::string untrustedUrl = "https://127.0.0.1:" + std::to_string(untrusted.Port()) + "/";
  const std::filesystem::path caFile = trustedFolder.path() / "ca.pem";
  HVXClient::Settings settings;
  settings.SetCaFile(Common::FromUtf8(caFile.string()));

  Curl transport(settings);
  EXPECT_EQ(RunToEnd(*transport.CreateRequest(trustedUrl)).outcome, "ok");
  std::filesystem::remove(caFile);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(RunToEnd(*transport.CreateRequest(trustedUrl)).outcome, "ok") << "connection " << i + 2;
  }
  const Delivery refused = RunToEnd(*transport.CreateRequest(untrustedUrl));
  EXPECT_EQ(refused.outcome, "ExCurl 0/60");

  Curl another(settings);
  EXPECT_EQ(RunToEnd(*another.CreateRequest(trustedUrl)).outcome, "ExCurl 0/77")
      << "a new transport did not read the CA file";
}

}  // namespace
}  // namespace HVXClientTest
