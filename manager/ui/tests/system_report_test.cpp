// The Copy Log report: its banners, the synchronized folders and the last hour's statistics, the proxy
// lines with real connection tests on the loopback, the machine's part read from a prepared /proc, the
// whole report of a manager on the fake kit, which holds no secret, and text from outside (titles, names,
// paths that are not UTF-8, of a prepared /proc and of a real program) in the form the log shows it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "common/VisibleText.h"
#include "ipc/AppInfo.h"
#include "ipc/Edition.h"
#include "manager/core/Settings.h"
#include "manager/core/testing/FakeManager.h"
#include "manager/ui/SystemReport.h"
#include "testing/support/Eventually.h"
#include "testing/support/HostileText.h"
#include "testing/support/ProgramProcess.h"
#include "testing/support/TempFolder.h"

namespace SystemReportTests {
namespace {

using HVXSync::IMirror;
using HVXUiTesting::FakeManager;
using HVXUiTesting::FakeMirror;

// A TCP socket on 127.0.0.1: listening (connections are accepted by the system) or bound to a port and
// closed again, so that connecting there is refused.
class LoopbackPort {
 public:
  // Port 0 lets the system choose a free port, so tests running side by side do not meet. A failed
  // bind is only remembered, and the test asks Bound before it relies on the port.
  explicit LoopbackPort(bool listening, int port = 0) {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    // Lets a fixed port such as 3128 be bound again while old connections of an earlier run are
    // still fading out.
    const int yes = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_bound = ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Reads the address back, because with port 0 the number is known only after the bind.
    socklen_t length = sizeof address;
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Once the socket listens, the system completes connections into its queue, so a connection
    // test succeeds without a thread that accepts.
    if (listening && m_bound) {
      ::listen(m_socket, 16);
    } else {
      ::close(m_socket);
      // Marks the socket as closed, so the destructor does not close a number that may by then
      // belong to another file.
      m_socket = -1;
    }
  }
  ~LoopbackPort() {
    if (m_socket >= 0) ::close(m_socket);
  }
  int Port() const { return m_port; }
  bool Bound() const { return m_bound; }

 private:
  int m_socket = -1;
  int m_port = 0;
  bool m_bound = false;
};

Common::DateTime At(int year, int month, int day, int hour, int minute, int second) {
  Common::DateTime time;
  time.date = Common::Date(year, month, day);
  time.time = Common::Time(hour, minute, second, 0);
  return time;
}

// Creates the folders above the file first, so a test can write "proc/12/status" in one call. A
// file that exists is replaced.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

class SystemReportTest : public ::testing::Test {
 protected:
  SystemReportTest() { sources.registry = manager.Registry(); }

  // A running mirror of the organization Acme. The filespace's name "Design" and its title "Design
  // title" differ on purpose: the folder list expects 'Design', so printing the title would fail.
  std::shared_ptr<FakeMirror> Mirror(const std::wstring& path) {
    auto mirror = std::make_shared<FakeMirror>(path, IMirror::kRunning, L"/projects/");
    mirror->SetInfo({L"Acme", L"Design", L"Design title", {}, {}});
    return mirror;
  }

  // The edition is set before the manager is built, and the folder exists before the manager gets
  // its path. The sources get the manager's registry in the constructor, and each test replaces
  // just the parts it prepares.
  ScopedQuillonEditionForTest desktopEdition{false};
  TestSupport::TempFolder folder{"system-report"};
  FakeManager manager{folder.path()};
  HVXUi::SystemReportSources sources;
};

TEST_F(SystemReportTest, TheLogsBannersAreEightyCharactersLong) {
  const std::wstring begins = HVXUi::ReportBanner(L"=== Event log begins ");
  const std::wstring ends = HVXUi::ReportBanner(L"=== Event log ends ");
  // The opening text has 21 characters and gets 59 equal signs, the closing one has 19 and gets
  // 61: 80 in both.
  EXPECT_EQ(begins, L"=== Event log begins " + std::wstring(59, L'='));
  EXPECT_EQ(ends, L"=== Event log ends " + std::wstring(61, L'='));
  EXPECT_EQ(begins.size(), 80U);
  EXPECT_EQ(ends.size(), 80U);
}

TEST_F(SystemReportTest, TheFoldersAreListedOneLineEachAndNoneWithoutMirrors) {
  EXPECT_EQ(HVXUi::ReportSyncedFolders({}), L"Synced folders:\r\n  none\r\n");
  auto projects = Mirror(L"/home/ann/Projects");
  projects->SetLastSyncTime(At(2026, 12, 14, 10, 0, 5));
  projects->SetSyncMode(IMirror::kFromServiceOnly);
  projects->SetAutomaticSync(false);
  // The quote, the colon and the backslash must come through as they are, without any escaping.
  auto photos = Mirror(L"/home/ann/it's: \\odd");
  // 7 is no mode the report has words for, so the mode stays an empty pair of quotes. This mirror
  // also has no last sync time, which is left empty in the same way.
  photos->SetSyncMode(7);
  EXPECT_EQ(HVXUi::ReportSyncedFolders({projects, photos}),
            L"Synced folders:\r\n"
            L"   1. Local path: '/home/ann/Projects', Org: 'Acme', Filespace: 'Design', Remote path: '/projects/', "
            L"Last sync time: '2026-12-14 10:00:05', Mode: 'sync to local', 'manual sync'\r\n"
            L"   2. Local path: '/home/ann/it's: \\odd', Org: 'Acme', Filespace: 'Design', Remote path: '/projects/', "
            L"Last sync time: '', Mode: '', 'automatic sync'\r\n");
}

TEST_F(SystemReportTest, TheLastHourStatisticsAddUpEveryFolder) {
  // Without mirrors the whole part is left out, and no zeros are printed.
  EXPECT_EQ(HVXUi::ReportLastHourStatistics({}), L"");
  using boost::posix_time::seconds;
  struct Case {
    const char* name;
    std::vector<HVXSync::PeriodicTransferStatistic> statistics;
    std::wstring text;
  };
  // A statistic holds files, bytes, errors and the lengths of its transfers. In the first case 5 +
  // 7 files make 12, 4194304 + 6291456 bytes make 10485760, and 1200 + 600 + 1800 seconds make
  // 3600. The rate is cut to whole units. In the last case no lengths are given; counting that as
  // one second avoids a division by zero, and 4096 bytes make 4 KB.
  const Case cases[] = {
      // 10,485,760 bytes in an hour: 2912 bytes a second, 2 KB.
      {"12 files of 10 MB in an hour",
       {{5, 4194304, 0, {seconds(1200), seconds(600)}}, {7, 6291456, 0, {seconds(1800)}}},
       L"Last hour statistics:\r\n1. Total errors: 0\r\n2. Files uploaded/downloaded: 12\r\n"
       L"3. Average transfer rate - 2 KB/sec\r\n"},
      {"fast enough for megabytes",
       {{1, 10485760, 2, {seconds(1)}}},
       L"Last hour statistics:\r\n1. Total errors: 2\r\n2. Files uploaded/downloaded: 1\r\n"
       L"3. Average transfer rate - 10 MB/sec\r\n"},
      {"no time counts as one second",
       {{0, 4096, 1, {}}},
       L"Last hour statistics:\r\n1. Total errors: 1\r\n2. Files uploaded/downloaded: 0\r\n"
       L"3. Average transfer rate - 4 KB/sec\r\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<std::shared_ptr<IMirror>> mirrors;
    // One mirror for each statistic, so the first case also proves that the sums run across
    // folders.
    for (const HVXSync::PeriodicTransferStatistic& statistic : test.statistics) {
      auto mirror = Mirror(L"/home/ann/" + std::to_wstring(mirrors.size()));
      mirror->SetPeriodicTransferStatistic(statistic);
      mirrors.push_back(mirror);
    }
    EXPECT_EQ(HVXUi::ReportLastHourStatistics(mirrors), test.text);
  }
}

TEST_F(SystemReportTest, AProxyTextIsSplitAtItsLastColonWithPort3128ByDefault) {
  struct Case {
    std::string text;
    std::string host;
    int port;
  };
  // Splitting at the last colon keeps "user:pw@proxy" together. The default port applies only when
  // there is no colon at all: "proxy:" has an empty port, which reads as 0.
  const Case cases[] = {
      {"proxy.example", "proxy.example", 3128},
      {"proxy.example:8080", "proxy.example", 8080},
      {"user:pw@proxy:81", "user:pw@proxy", 81},
      {"proxy:", "proxy", 0},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(HVXUi::SplitProxyText(test.text), std::make_pair(test.host, test.port)) << test.text;
  }
}

TEST_F(SystemReportTest, EachProxyIsResolvedAndEveryAddressTestedOnItsPort) {
  const LoopbackPort accepting(true);
  // The port was bound for a moment and closed again, so its number is a real one where nobody
  // listens and a connection is refused at once.
  const LoopbackPort refusing(false);
  ASSERT_TRUE(accepting.Bound());
  const std::string open = "127.0.0.1:" + std::to_string(accepting.Port());
  EXPECT_EQ(HVXUi::ReportProxyLine(open, 10000), L"> " + Common::FromUtf8(open) + L" - 127.0.0.1 (OK) \r\n");
  const std::string closed = "127.0.0.1:" + std::to_string(refusing.Port());
  const std::wstring refused = HVXUi::ReportProxyLine(closed, 10000);
  // The text after TIMEOUT2 is left open, so only the start of the line is compared: rfind from
  // position 0 finds the text at the very beginning or not at all.
  EXPECT_EQ(refused.rfind(L"> " + Common::FromUtf8(closed) + L" - 127.0.0.1 (TIMEOUT2 ", 0), 0U) << refused;
  // The ending .invalid is reserved and does not exist in the DNS, so the name cannot be resolved
  // on any properly set up network.
  EXPECT_EQ(HVXUi::ReportProxyLine("no-such-proxy.invalid:8080", 10000),
            L"> no-such-proxy.invalid:8080 - resolve error\r\n");
}

TEST_F(SystemReportTest, AProxyWithoutAPortIsTestedOn3128) {
  // The default can be tested only on the real port, so the test takes 3128 itself and fails if
  // another program on the machine holds it.
  const LoopbackPort proxy(true, 3128);
  ASSERT_TRUE(proxy.Bound()) << "127.0.0.1:3128 is taken";
  EXPECT_EQ(HVXUi::ReportProxyLine("127.0.0.1", 10000), L"> 127.0.0.1 - 127.0.0.1 (OK) \r\n");
}

TEST_F(SystemReportTest, TheProxyPartSaysWhichProxiesAreUsed) {
  Settings settings(manager.Registry(), Settings::Edition::Desktop);
  settings.SetManualProxy(false);
  // The source has three kinds of answer: an empty list means no proxy is set, no value means the
  // settings could not be read, and a list names the proxies to test. The report has its own
  // sentence for each.
  sources.systemProxies = [](const std::string&) { return std::vector<std::string>{}; };
  EXPECT_EQ(HVXUi::ReportProxies(settings, sources), L"There is no system proxy detected.\r\n");
  sources.systemProxies = [](const std::string&) { return std::nullopt; };
  EXPECT_EQ(HVXUi::ReportProxies(settings, sources), L"Failed to get proxy settings.\r\n");
  sources.systemProxies = [](const std::string&) { return std::vector<std::string>{"no-such-proxy.invalid:8080"}; };
  EXPECT_EQ(
      HVXUi::ReportProxies(settings, sources),
      GetProductNameText() + L" uses the next system proxies:\r\n> no-such-proxy.invalid:8080 - resolve error\r\n");
  // The source still names a system proxy, yet the report lists only the manual one: the manual
  // setting comes first. Its line joins host and port, so it is tested on 3129.
  settings.SetManualProxy(true);
  settings.SetProxyHost(L"no-such-proxy.invalid");
  settings.SetProxyPort(3129);
  EXPECT_EQ(HVXUi::ReportProxies(settings, sources),
            L"Manual proxy configuration is used.\r\n> no-such-proxy.invalid:3129 - resolve error\r\n");
}

TEST_F(SystemReportTest, TheMachinesPartComesFromOsReleaseCpuinfoAndMeminfo) {
  const std::filesystem::path proc = folder.path() / "proc";
  WriteFile(folder.path() / "os-release",
            "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  WriteFile(proc / "cpuinfo",
            "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n");
  // In megabytes the physical memory is 8388608 / 1024 = 8192 available of 16384. The virtual
  // figures add the swap: 8192 + 1024 = 9216 of 16384 + 2048 = 18432. The available memory comes
  // from MemAvailable, and the small MemFree would show if it were used instead.
  WriteFile(proc / "meminfo",
            "MemTotal:       16777216 kB\nMemFree:  100 kB\nMemAvailable:    8388608 kB\n"
            "SwapTotal:       2097152 kB\nSwapFree:        1048576 kB\n");
  sources.procFolder = proc;
  sources.osReleaseFile = folder.path() / "os-release";
  const std::wstring text = HVXUi::ReportSystem(sources);
  // The system's name is the PRETTY_NAME and not the shorter NAME on the line before it.
  EXPECT_EQ(text.rfind(L"Debian GNU/Linux 12 (bookworm).\r\nTechnical info: ", 0), 0U) << Common::ToUtf8(text);
  EXPECT_NE(text.find(L"CPU from /proc/cpuinfo: 'Intel(R) Xeon(R) CPU @ 2.20GHz', 'GenuineIntel'\r\n"),
            std::wstring::npos);
  EXPECT_NE(text.find(L"Memory: physical -- 8192 Mb avail of 16384 Mb,  virtual -- 9216 Mb avail of 18432 Mb\r\n"),
            std::wstring::npos);
  // The part closes with an empty line, which sets it apart from what follows in the whole report.
  EXPECT_EQ(text.substr(text.size() - 4), L"\r\n\r\n");
  // Without the files the part still reads, with what it could not find said so.
  sources.procFolder = folder.path() / "nothing";
  sources.osReleaseFile = folder.path() / "nothing";
  const std::wstring bare = HVXUi::ReportSystem(sources);
  EXPECT_EQ(bare.rfind(L"UNKNOWN operating system.\r\n", 0), 0U);
  // Error 2 is ENOENT, "no such file": a file that is missing gives a line in the report and does
  // not stop it.
  EXPECT_NE(bare.find(L"Error 2 retrieving memory information\r\n"), std::wstring::npos);
}

TEST_F(SystemReportTest, TheProcessesAreListedByIdWithTheirMemoryAndPath) {
  const std::filesystem::path proc = folder.path() / "proc";
  WriteFile(proc / "12" / "status", "Name:\ttrue\nVmRSS:\t    2048 kB\nVmSwap:\t      64 kB\n");
  // The path is read from the link itself, as with the real /proc, where exe is a link to the
  // program.
  std::filesystem::create_symlink("/usr/bin/true", proc / "12" / "exe");
  WriteFile(proc / "3" / "status", "Name:\tkthread\n");  // no program: a kernel thread
  // The manager's own path comes from "self", while the ID printed beside it is the real one of
  // the test's process.
  WriteFile(proc / "self" / "status", "");
  std::filesystem::create_symlink("/usr/lib/hvx/hvxmanager", proc / "self" / "exe");
  sources.procFolder = proc;
  sources.windowTitles = [] { return std::vector<std::wstring>{L"HVX Dazozuvi - Synchronization Log"}; };
  const std::wstring text = HVXUi::ReportProcesses(sources);
  // The path column is 80 wide: "Full path" has 9 characters, and 72 blanks fill the column and
  // the gap after it. The manager's path has 23 characters and the title 34, and each is filled up
  // to 80. Process 3 comes before 12, so the IDs are ordered as numbers, since as text "12" would
  // be first. Without an exe link, process 3 gets an error line instead of memory and path.
  const std::wstring expected =
      L"List of currently running applications:\r\n"
      L" ID    Full path" +
      std::wstring(72, L' ') +
      L"Window title\r\n"
      L"----- " +
      std::wstring(80, L'-') + L" " + std::wstring(40, L'-') + L"\r\n" +
      std::wstring(5 - std::to_wstring(::getpid()).size(), L' ') + std::to_wstring(::getpid()) + L" " +
      L"/usr/lib/hvx/hvxmanager" + std::wstring(80 - 23, L' ') + L" " + L"HVX Dazozuvi - Synchronization Log" +
      std::wstring(80 - 34, L' ') +
      L"\r\n"
      L"\r\nList of currently running processes:\r\n"
      L" ID    WorkingSet   PageFileUsage  Full path\r\n"
      L"----- " +
      std::wstring(13, L'-') + L" " + std::wstring(13, L'-') + L" " + std::wstring(40, L'-') +
      L"\r\n"
      L"    3 Error 2 getting process information\r\n"
      L"   12       2048 Kb         64 Kb '/usr/bin/true'\r\n"
      L"\r\n";
  EXPECT_EQ(text, expected);
}

TEST_F(SystemReportTest, TheAdaptersListTheLoopback) {
  // Reads the adapters of the machine itself; the loopback is the one a Linux machine can be
  // expected to have.
  const std::wstring text = HVXUi::ReportNetworkAdapters(sources);
  EXPECT_EQ(text.rfind(L"Network adapters:\r\n", 0), 0U);
  EXPECT_NE(text.find(L"Type: 'Loopback'"), std::wstring::npos) << Common::ToUtf8(text);
  EXPECT_NE(text.find(L"    IP: '127.0.0.1', Mask: '255.0.0.0'"), std::wstring::npos);
}

// The gateways line of an adapter was always empty: it holds the gateway of each default route through the
// adapter, as the kernel's route table gives them; another adapter's gateway is not its own.
TEST_F(SystemReportTest, AnAdaptersGatewaysAreThoseOfItsDefaultRoutes) {
  const std::filesystem::path proc = folder.path() / "proc";
  // The table as the kernel writes it: the addresses' bytes as numbers of this machine's order.
  const auto field = [](const char* dotted) {
    in_addr address{};
    ::inet_pton(AF_INET, dotted, &address);
    // Eight hexadecimal digits and the closing zero.
    char text[9] = {};
    std::snprintf(text, sizeof text, "%08X", address.s_addr);
    return std::string(text);
  };
  // Two default routes, with destination and mask zero: one through the loopback and one through
  // an adapter the machine does not have, whose gateway must not show up anywhere.
  WriteFile(proc / "net" / "route",
            "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
            "lo\t00000000\t" +
                field("10.9.8.7") + "\t0003\t0\t0\t100\t00000000\t0\t0\t0\n" + "no-such-adapter\t00000000\t" +
                field("10.1.1.1") + "\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
  sources.procFolder = proc;
  const std::wstring text = HVXUi::ReportNetworkAdapters(sources);
  const std::size_t loopback = text.find(L"Name: 'lo'");
  ASSERT_NE(loopback, std::wstring::npos) << Common::ToUtf8(text);
  // The search begins at the loopback's name, so the line found is not that of an adapter listed
  // before it.
  const std::size_t gateways = text.find(L"\r\n       IP Gateways:", loopback);
  ASSERT_NE(gateways, std::wstring::npos);
  // The match begins with a CR LF of its own, so the search for the line's end starts two
  // characters later.
  EXPECT_EQ(text.substr(gateways, text.find(L"\r\n", gateways + 2) - gateways),
            L"\r\n       IP Gateways:    IP: '10.9.8.7', Mask: '255.255.255.255'");
  EXPECT_EQ(text.find(L"10.1.1.1"), std::wstring::npos);
}

// An adapter that holds a DHCP lease says so and names its DHCP server; one without a lease stays
// "disabled" with an empty server line, and another interface's lease is not its own.
TEST_F(SystemReportTest, AnAdapterWithADhcpLeaseNamesItsServer) {
  sources.dhcpLeases = [] {
    // Two leases, of which only the one named "lo" fits an adapter of the machine. A report that
    // took the first lease would print 10.2.2.2.
    return std::vector<Platform::DhcpLease>{{"no-such-adapter", "10.2.2.2", ""}, {"lo", "192.0.2.53", ""}};
  };
  std::wstring text = HVXUi::ReportNetworkAdapters(sources);
  std::size_t loopback = text.find(L"Name: 'lo'");
  ASSERT_NE(loopback, std::wstring::npos) << Common::ToUtf8(text);
  // Searched from the loopback's name on, so the word "enabled" is that of this adapter.
  EXPECT_NE(text.find(L"Type: 'Loopback', DHCP: enabled, WINS: no\r\n", loopback), std::wstring::npos);
  std::size_t server = text.find(L"\r\n       DHCP server:", loopback);
  ASSERT_NE(server, std::wstring::npos);
  EXPECT_EQ(text.substr(server, text.find(L"\r\n", server + 2) - server),
            L"\r\n       DHCP server:    IP: '192.0.2.53', Mask: '255.255.255.255'");
  EXPECT_EQ(text.find(L"10.2.2.2"), std::wstring::npos);

  // The same adapter without a lease. The server line stays in the report with nothing after its
  // colon, so the line is there in both cases.
  sources.dhcpLeases = [] { return std::vector<Platform::DhcpLease>{}; };
  text = HVXUi::ReportNetworkAdapters(sources);
  loopback = text.find(L"Name: 'lo'");
  EXPECT_NE(text.find(L"Type: 'Loopback', DHCP: disabled, WINS: no\r\n", loopback), std::wstring::npos);
  server = text.find(L"\r\n       DHCP server:", loopback);
  EXPECT_EQ(text.substr(server, text.find(L"\r\n", server + 2) - server), L"\r\n       DHCP server:");
}

TEST_F(SystemReportTest, TheWholeReportHasItsPartsInOrderAndNoSecret) {
  const auto registry = manager.Registry();
  registry->WriteMachineString(L"URL", L"https://service.example/");
  registry->WriteUserString(L"UserData1", L"ann");
  registry->WriteUserString(L"UserData2", L"acme");
  registry->WriteUserString(L"UserData4", L"Zm3oX7F8TZ3uQA5fxD==");
  Settings settings(registry, Settings::Edition::Desktop);
  settings.Load();
  // The manual proxy is off, but its user name and password are saved all the same, so the report
  // is made while the registry holds a password it must not print.
  settings.SetManualProxy(false);
  settings.SetProxyUserName(L"proxyuser");
  settings.SetProxyPassword(L"proxy-password-7");
  // Saved before the report is built, so the settings are in the registry that the report reads.
  settings.Save();
  manager.SetLoginState(FakeManager::LoginState::LoggedIn);
  manager.AddFakeMirror(Mirror(L"/home/ann/Projects"));
  sources.systemProxies = [](const std::string&) { return std::vector<std::string>{}; };
  const std::wstring log = L"[2026-12-15 10:00:00] [ERROR] [Mirror] [/home/ann/Projects] Upload failed\r\n";
  const std::wstring text = HVXUi::BuildSystemReport(manager, sources, log);

  // The values written above come out under their labels: URL as the server, UserData1 as the
  // member and UserData2 as the organization. The header is compared up to the API timeout, whose
  // value is left open.
  const std::wstring header = GetProductNameText() + L" Version " + GetVersionText() + L" " + GetBuildDateText() +
                              L"\r\nServer URL: 'https://service.example/'\r\nMemberID: 'ann'\r\nOrgName: 'acme'\r\n"
                              L"There is no system proxy detected.\r\n\r\nAPI timeout = ";
  EXPECT_EQ(text.rfind(header, 0), 0U) << Common::ToUtf8(text.substr(0, 400));
  // Each search starts where the part before was found, so a part that stands too early counts as
  // missing. This checks the order along with the presence.
  std::size_t at = 0;
  for (const std::wstring part :
       {L"\r\nSynced folders:\r\n   1. Local path: '/home/ann/Projects'", L"\r\n\r\nLast hour statistics:\r\n",
        L"\r\nTechnical info: ", L"List of currently running applications:\r\n",
        L"List of currently running processes:\r\n", L"Network adapters:\r\n"}) {
    const std::size_t found = text.find(part, at);
    ASSERT_NE(found, std::wstring::npos) << Common::ToUtf8(part);
    at = found;
  }
  // The log ends with its own CR LF and a second one follows, so an empty line stands before the
  // closing banner.
  const std::wstring tail = L"\r\n" + HVXUi::ReportBanner(L"=== Event log begins ") + L"\r\n" + log + L"\r\n" +
                            HVXUi::ReportBanner(L"=== Event log ends ") + L"\r\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // Looks through the whole text, the log included, for the two secrets stored above.
  for (const std::wstring secret : {L"Zm3oX7F8TZ3uQA5fxD==", L"proxy-password-7"}) {
    EXPECT_EQ(text.find(secret), std::wstring::npos) << Common::ToUtf8(secret);
  }
}

// Every line break of the report is one it wrote (CR LF), and nothing in it acts on a reader's screen.
::testing::AssertionResult OnlyItsOwnLinesAndNothingActive(const std::wstring& text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    // A CR counts only with an LF right after it and an LF only with a CR right before it. In
    // "a\nb" the LF at 1 has no CR, so the check fails there and prints the text around it.
    const bool lineEnd = text[at] == L'\r' && at + 1 < text.size() && text[at + 1] == L'\n';
    const bool afterLineEnd = text[at] == L'\n' && at > 0 && text[at - 1] == L'\r';
    if ((text[at] == L'\r' && !lineEnd) || (text[at] == L'\n' && !afterLineEnd)) {
      return ::testing::AssertionFailure() << "a line break the report did not write at " << at << ": "
                                           << Common::ToUtf8(text.substr(at > 60 ? at - 60 : 0, 80));
    }
  }
  // Called without an exception for the tab, which the check of the log window's cells allows.
  if (const std::optional<std::string> active = TestSupport::ActiveByte(Common::ToUtf8(text))) {
    return ::testing::AssertionFailure() << *active;
  }
  return ::testing::AssertionSuccess();
}

// The service's titles, the remembered names, paths and the titles of windows reach the report as the log
// shows them: a title's CR LF started a line of its own, escape sequences reached the copied text, and a
// title kept its U+202E and U+2028.
TEST_F(SystemReportTest, TextFromOutsideShowsAsTheLogShowsIt) {
  const auto registry = manager.Registry();
  registry->WriteMachineString(L"URL", L"https://service.example/\x1b[2J");
  // The line break inside the member's name would add a second "OrgName:" line to the report. It
  // has to come out as the characters \r\n within the quotes.
  registry->WriteUserString(L"UserData1", L"ann\r\nOrgName: 'forged'");
  registry->WriteUserString(L"UserData2", L"acme\u2028");
  // A /proc of two programs whose paths are not UTF-8, one of them a line break too.
  const std::filesystem::path proc = folder.path() / "proc";
  // The status has no VmSwap line, and the report then prints 0 Kb for it.
  WriteFile(proc / "12" / "status", "VmRSS:\t    2048 kB\n");
  // The byte FE does not occur in UTF-8, so this path cannot be converted as it is. The report
  // shows the byte as \xfe and the line break as \r\n.
  std::filesystem::create_symlink("/usr/bin/b\xfe\r\nd", proc / "12" / "exe");
  WriteFile(proc / "self" / "status", "");
  std::filesystem::create_symlink("/opt/hvx\xff/hvxmanager", proc / "self" / "exe");
  sources.procFolder = proc;
  std::vector<std::wstring> titles;
  struct Shown {
    std::string what;
    std::wstring line;
  };
  // Collects what each planted text must look like. The lines are searched for only after the one
  // report is built, so all the texts meet in the same report.
  std::vector<Shown> expected = {
      {"service address", L"\r\nServer URL: 'https://service.example/\\x1b[2J'\r\n"},
      {"member", L"\r\nMemberID: 'ann\\r\\nOrgName: 'forged''\r\n"},
      {"organization", L"\r\nOrgName: 'acme\\u2028'\r\n"},
      {"program path", L"   12       2048 Kb          0 Kb '/usr/bin/b\\xfe\\r\\nd'\r\n"},
      {"CR LF in a title", L"Org: 'Acme\\r\\nOS: forged', Filespace: 'Design\\r\\n'"},
  };
  auto forged = Mirror(L"/home/ann/Forged");
  forged->SetInfo({L"Acme\r\nOS: forged", L"Design\r\n", L"Design", {}, {}});
  manager.AddFakeMirror(forged);
  // Every hostile text takes three ways into the report: as the service's titles, as a window's
  // title and as a folder's name. Each way has its own expected line.
  for (const TestSupport::HostileText& hostile : TestSupport::HostileTexts()) {
    const std::wstring text = Common::FromUtf8(hostile.text);
    const std::wstring shown = Common::FromUtf8(hostile.shown);
    // As the service titles an organization and a filespace, and a program its window.
    auto mirror = Mirror(L"/home/ann/" + Common::FromUtf8(hostile.what));
    mirror->SetInfo({text, text, text, {}, {}});
    manager.AddFakeMirror(mirror);
    expected.push_back({std::string("title: ") + hostile.what, L"Org: '" + shown + L"', Filespace: '" + shown + L"'"});
    titles.push_back(text);
    // The manager's path is still 23 characters wide once its bad byte shows as the four
    // characters \xff, so the padding counts what is shown and not the bytes.
    expected.push_back({std::string("window: ") + hostile.what,
                        L" /opt/hvx\\xff/hvxmanager" + std::wstring(80 - 23, L' ') + L" " + shown});
    // As a folder's name is on the disk: its bytes as they are.
    auto local = Mirror(Common::FromFileNameBytes("/home/ann/" + hostile.text));
    manager.AddFakeMirror(local);
    expected.push_back({std::string("local path: ") + hostile.what,
                        L"Local path: '/home/ann/" + Common::FromUtf8(Common::VisibleText(hostile.text)) + L"'"});
  }
  // Holds the list by reference, which works because titles outlives the call that builds the
  // report.
  sources.windowTitles = [&titles] { return titles; };
  sources.systemProxies = [](const std::string&) { return std::vector<std::string>{"proxy\x1b[2J.invalid:8080"}; };
  expected.push_back({"system proxy", L"\r\n> proxy\\x1b[2J.invalid:8080 - resolve error\r\n"});
  manager.SetLoginState(FakeManager::LoginState::LoggedIn);

  std::wstring text;
  // A path that cannot be converted must not end the report with an exception, so this is checked
  // before any content.
  ASSERT_NO_THROW(text = HVXUi::BuildSystemReport(manager, sources, L""));
  for (const Shown& shown : expected) {
    EXPECT_NE(text.find(shown.line), std::wstring::npos) << shown.what << ": " << Common::ToUtf8(shown.line);
  }
  EXPECT_TRUE(OnlyItsOwnLinesAndNothingActive(text));
}

// A program whose path is not UTF-8 runs on this machine while the report is made: the report is made (the
// path's conversion threw, and Copy Log ended the manager), and the program's lines show the path's bytes.
TEST_F(SystemReportTest, ARunningProgramWhosePathIsNotUtf8ShowsItsBytes) {
  // Neither FF nor FE can occur in UTF-8, so the name has no valid reading as text.
  const std::filesystem::path program = folder.path() / "sleep-\xff\xfe";
  // The real file is copied, with links on the way resolved, so the running program has the odd
  // path as its own.
  std::filesystem::copy_file(std::filesystem::canonical("/bin/sleep"), program);
  // Runs for 120 seconds, longer than the wait of 20 below, so it is still there when the report
  // is made.
  TestSupport::ProgramProcess running(program.string(), folder.path() / "sleep.out",
                                      TestSupport::ProgramProcess::Terminal::kNone, {"120"});
  const std::filesystem::path exe = "/proc/" + std::to_string(running.Pid()) + "/exe";
  // A process just started may still show the program it was started from. The test waits until
  // the link names the copy; a link that cannot be read yet gives an empty path and another try.
  ASSERT_TRUE(TestSupport::Eventually(
      [&] {
        std::error_code error;
        return std::filesystem::read_symlink(exe, error) == program;
      },
      std::chrono::seconds(20)))
      << "the program did not start";
  // Its window too, as the desktop lists it.
  sources.desktopWindows = [&running] {
    return std::optional<std::vector<Platform::DesktopWindow>>({{running.Pid(), L"Sleeper\u202e"}});
  };

  std::wstring text;
  ASSERT_NO_THROW(text = HVXUi::ReportProcesses(sources));
  // The folder's path is converted as file name bytes, and the last part is written as the report
  // must show it, each bad byte as its own \x sequence.
  const std::wstring path = Common::FromFileNameBytes(folder.path().string()) + L"/sleep-\\xff\\xfe";
  const std::wstring pid = std::to_wstring(running.Pid());
  // IDs are set to the right in five places. A longer one gets no blanks, and the test for the
  // length keeps the subtraction from going below zero.
  const std::wstring pidField = std::wstring(pid.size() < 5 ? 5 - pid.size() : 0, L' ') + pid;
  EXPECT_NE(text.find(L"\r\n" + pidField + L" " + path + L" "), std::wstring::npos) << Common::ToUtf8(text);
  EXPECT_NE(text.find(L"Sleeper\\u202e"), std::wstring::npos);
  // The first and the last line that begin with this ID must be different ones: one among the
  // applications and one among the processes. If there were none, both searches would give npos
  // and the check would fail too.
  EXPECT_NE(text.find(L"\r\n" + pidField + L" "), text.rfind(L"\r\n" + pidField + L" "))
      << "listed among the processes as well";
  // In the process list the path stands in quotes at the end of the line, after the memory
  // figures, which tells this line from the one among the applications.
  EXPECT_NE(text.find(L" Kb '" + path + L"'\r\n"), std::wstring::npos) << Common::ToUtf8(text);
  EXPECT_TRUE(OnlyItsOwnLinesAndNothingActive(text));
}

}  // namespace
}  // namespace SystemReportTests
