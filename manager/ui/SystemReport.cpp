/*
 * Builds the plain-text report that carries the event log together with the state of the program
 * and the machine. BuildSystemReport reads the settings and the list of mirrors once, hands them
 * to the section functions and joins the returned texts in a fixed order, with the log text last
 * between two banners. The sections take the rest from SystemReportSources: the registry, the
 * /proc folder, the os-release file and optional callbacks, some of which have a fallback when
 * unset. Missing values mostly become an empty text, a zero or an error line, so one unreadable
 * source does not cost the reader the other sections. Outside text passes through Outside before
 * it is joined, except the log text, whose line ends must survive.
 */
#include "manager/ui/SystemReport.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "common/ConnectionTester.h"
#include "common/DisplayText.h"
#include "common/Text.h"
#include "common/VisibleText.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/RegistryValues.h"
#include "manager/core/SystemProxies.h"
#include "platform/Account.h"
#include "platform/HostLookup.h"
#include "platform/NetworkAdapters.h"
#include "platform/RouteTable.h"
#include "platform/SystemError.h"
#include "platform/SystemInfo.h"

namespace HVXUi {

namespace {

constexpr wchar_t kLineEnd[] = L"\r\n";
// Used only when the proxy text has no colon at all; a colon with no number after it gives port 0
// instead.
constexpr int kDefaultProxyPort = 3128;
constexpr std::size_t kBannerWidth = 80;
constexpr unsigned kStrVersion = 1072;

// The longest line the report writes: far beyond any real one (a window title with a long path).
constexpr std::size_t kMaxFormattedLength = 1 << 20;

// printf of a wide format the report owns, with numbers and wide texts ("%ls") only: a narrow "%s" would be
// converted by the process's locale, which fails on bytes it does not take (any byte above 127 in the "C"
// locale), so every text goes in as a wide one, already in its visible form.
std::wstring Format(const wchar_t* format, ...) {
  // The buffer grows fourfold from 256 characters: 256, 1024, 4096 and so on up to 1048576, which
  // is exactly kMaxFormattedLength, so the last try is made at the full limit.
  std::vector<wchar_t> buffer(256);
  for (;;) {
    // vswprintf uses up the argument list, so each try has to start it afresh; reusing it after a
    // failed try would be undefined.
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vswprintf(buffer.data(), buffer.size(), format, arguments);
    va_end(arguments);
    if (length >= 0 && static_cast<std::size_t>(length) < buffer.size()) {
      return std::wstring(buffer.data(), static_cast<std::size_t>(length));
    }
    // vswprintf says only that it failed, for want of room or otherwise: past any real line it is no room.
    if (buffer.size() >= kMaxFormattedLength) {
      // A line that does not fit, or a format that fails for another reason, comes back empty
      // after the last try: the caller gets no error, just a line missing from the report.
      return {};
    }
    buffer.resize(buffer.size() * 4);
  }
}

// Text from outside the report (the service, the settings, another program, the system's files), as the
// log writes such text: every character that could start a line of its own, act on the reader's screen or
// turn the line around in its visible form; a byte that is not UTF-8 as \xHH.
std::wstring Outside(const std::wstring& text) { return Common::VisibleText(text); }
// Bytes are widened by FromFileNameBytes before they are made visible, so both kinds of text end
// in the same VisibleText step.
std::wstring Outside(const std::string& bytes) { return Common::VisibleText(Common::FromFileNameBytes(bytes)); }
// A path as the file system holds it: any bytes, shown the same way.
std::wstring Outside(const std::filesystem::path& path) { return Outside(path.native()); }

// `found` tells a missing value from one that is set but empty, since both return an empty text.
// BuildSystemReport relies on it to decide whether to read the second name.
std::wstring ReadUserValue(IRegistryAccessor& registry, const wchar_t* name, bool& found) {
  std::wstring text;
  found = registry.TryReadUserString(name, text);
  return found ? text : std::wstring();
}

std::wstring ReadServiceUrl(IRegistryAccessor& registry) {
  try {
    return registry.ReadMachineString(L"URL");
  } catch (const std::exception&) {
    return {};  // no service address set: the line says so by being empty
  }
}

// The lines of a text file, none when it cannot be read.
std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  // A file that does not open leaves the stream in a failed state, so the first getline ends the
  // loop and the result is empty; callers then see missing keys, not an error.
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Only blanks and tabs are cut, at both ends; a text made of nothing else becomes empty, which
// ReportSystem uses to tell that no name was found.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// "key: value" (cpuinfo) or "key=value" (os-release) lines: the first value of `key`.
std::string ValueOf(const std::vector<std::string>& lines, const std::string& key, char separator) {
  // Each line is split at its first separator, so the value may hold further ones. The key must
  // match in full once trimmed: "MemTotal:   16384 kB" answers to "MemTotal" with "16384 kB", not
  // to "Mem".
  for (const std::string& line : lines) {
    const auto at = line.find(separator);
    if (at != std::string::npos && Trim(line.substr(0, at)) == key) {
      std::string value = Trim(line.substr(at + 1));
      // One pair of equal quotes around the value is taken off, so PRETTY_NAME="Some Linux" gives
      // Some Linux. The size check keeps a value that is a single quote character from being taken
      // for a pair. Escapes inside the quotes stay as they are.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      return value;
    }
  }
  return {};
}

// The number before " kB" of a /proc "Key:   123 kB" line; -1 when missing.
long long KilobytesOf(const std::vector<std::string>& lines, const std::string& key) {
  const std::string value = ValueOf(lines, key, ':');
  if (value.empty()) return -1;
  try {
    // stoll stops at the blank before the unit, so "16384 kB" gives 16384. A value with no leading
    // number, or one too large, throws and counts as missing.
    return std::stoll(value);
  } catch (const std::exception&) {
    return -1;
  }
}

// Another program's path and title are its own text: shown as outside text, so nothing in them starts a line
// of the report that the report did not write.
std::wstring WindowLine(long process, const std::filesystem::path& path, const std::wstring& title) {
  // The widths are minimums: a short path is padded to 80 characters, a longer one is written
  // whole and pushes the title to the right.
  return Format(L"%5ld %-80ls %-80ls\r\n", process, Outside(path).c_str(), Outside(title).c_str());
}

// The number a /proc entry's name is, when it is one.
std::optional<long> ProcessIdOf(const std::string& name) {
  long value = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
  // The whole name has to be a number: "1234" is taken, "self" does not parse, "12a" stops before
  // its end, and "-5" parses but is refused as negative.
  if (name.empty() || error != std::errc() || end != name.data() + name.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::pair<std::string, int> SplitProxyText(const std::string& proxy) {
  // The last colon divides host and port: "proxy:8080" gives "proxy" and 8080, "proxy" alone gives
  // the default port 3128, and "proxy:" gives "proxy" and 0.
  const auto colon = proxy.rfind(':');
  if (colon == std::string::npos) {
    return {proxy, kDefaultProxyPort};
  }
  int port = 0;
  try {
    port = std::stoi(proxy.substr(colon + 1));
  } catch (const std::exception&) {
    port = 0;  // tested as given: the test reports the failure
  }
  return {proxy.substr(0, colon), port};
}

std::wstring ReportProxyLine(const std::string& proxy, int testMilliseconds) {
  const auto [host, port] = SplitProxyText(proxy);
  std::string status;
  const Platform::HostAddresses found = Platform::LookupHost(host);
  if (!found.resolved) {
    status = "resolve error";
  } else {
    if (found.ipv4.empty()) {
      // The connection test is given IPv4 addresses only, so a host that resolved without one is
      // reported by this text and not tried.
      status = "IPv6 address";
    } else {
      for (const std::shared_ptr<Common::ConnectionTester>& test :
           Common::ConnectionTester::TestHost(found.ipv4, port, testMilliseconds)) {
        // The result is read only after Join, when the test is over. The texts are appended in the
        // order TestHost returned the tests, with nothing put between them, so the report waits
        // here for each one in turn.
        test->Join();
        status += test->GetResultText();
      }
    }
  }
  // The proxy is shown as it was given, not as it was split, so a port taken by default does not
  // appear in the line.
  return L"> " + Outside(proxy) + L" - " + Common::FromUtf8(status) + kLineEnd;
}

std::wstring ReportProxies(const Settings& settings, const SystemReportSources& sources) {
  // A manual proxy ends the section here: the system's proxies are neither looked up nor listed.
  if (settings.GetManualProxy()) {
    // Host and port are joined only to be split again by ReportProxyLine. As that split takes the
    // last colon, the port added here is the one it finds, whatever the host contains.
    const std::string proxy = Common::ToUtf8(settings.GetProxyHost()) + ":" + std::to_string(settings.GetProxyPort());
    return L"Manual proxy configuration is used.\r\n" + ReportProxyLine(proxy, sources.proxyTestMilliseconds);
  }
  // The path is appended as it stands, so the service URL has to bring its own trailing slash.
  // With no URL set, the lookup is asked about "hvx/" alone.
  const std::string apiRoot = Common::ToUtf8(ReadServiceUrl(*sources.registry)) + "hvx/";
  // Two outcomes must stay apart: no value means that the lookup failed, an empty list that it
  // worked and found no proxy. A callback in the sources replaces FindSystemProxies and has to
  // keep to the same meaning.
  const std::optional<std::vector<std::string>> proxies =
      sources.systemProxies ? sources.systemProxies(apiRoot) : FindSystemProxies(apiRoot);
  if (!proxies) {
    return L"Failed to get proxy settings.\r\n";
  }
  if (proxies->empty()) {
    return L"There is no system proxy detected.\r\n";
  }
  std::wstring text = GetProductNameText() + L" uses the next system proxies:\r\n";
  for (const std::string& proxy : *proxies) {
    text += ReportProxyLine(proxy, sources.proxyTestMilliseconds);
  }
  return text;
}

std::wstring ReportSettings(const Settings& settings) {
  // The number reaches Format as a variadic argument, where no conversion to the format's type
  // takes place: it has to match the %d of the lines below. The units in those lines are text
  // only; no value is converted.
  const auto value = [&](Settings::Numeric which) { return settings.GetValue(which).value; };
  std::wstring text;
  text += Format(L"API timeout = %d seconds\r\n", value(Settings::Numeric::ApiTimeout));
  text += Format(L"DIR call timeout = %d seconds\r\n", value(Settings::Numeric::ApiLongTimeout));
  text += Format(L"Sync with HVX every = %d minute(s)\r\n", value(Settings::Numeric::SyncInternal));
  text += Format(L"Max send speed = %d KB/s\r\n", value(Settings::Numeric::MaxSendSpeed));
  text += Format(L"Max receive speed = %d KB/s\r\n", value(Settings::Numeric::MaxReceiveSpeed));
  text += Format(L"Timeout time = %d seconds\r\n", value(Settings::Numeric::TimeoutTime));
  text += Format(L"Timeout speed = %d KB/s\r\n", value(Settings::Numeric::TimeoutSpeed));
  text += L"Path to request log = '" + Outside(settings.GetRequestLogPath()) + L"'\r\n";
  text += std::wstring(L"Is Show Hidden Files = '") + (settings.GetShowHidden() ? L"yes" : L"no") + L"'\r\n";
  return text;
}

std::wstring ReportSyncedFolders(const std::vector<std::shared_ptr<HVXSync::IMirror>>& mirrors) {
  std::wstring text = L"Synced folders:\r\n";
  if (mirrors.empty()) {
    return text + L"  none\r\n";
  }
  int number = 0;
  for (const std::shared_ptr<HVXSync::IMirror>& mirror : mirrors) {
    const HVXSync::IMirror::Info info = mirror->GetInfo();
    const Common::DateTime last = mirror->GetLastSyncTime();
    // A mirror that never synchronized gets empty quotes in its row. Otherwise the time is written
    // as the mirror holds it, with no conversion to local time.
    const std::wstring lastText = last.IsNull()
                                      ? std::wstring()
                                      : Format(L"%04d-%02d-%02d %02d:%02d:%02d", last.date.year, last.date.month,
                                               last.date.day, last.time.hour, last.time.minute, last.time.second);
    const int mode = mirror->GetSyncMode();
    // A mode other than 1, 2 or 3 leaves the text empty, so the row is still written.
    const wchar_t* modeText = mode == 1   ? L"full sync"
                              : mode == 2 ? L"sync to local"
                              : mode == 3 ? L"sync to remote"
                                          : L"";
    // The c_str() pointers belong to temporaries that live until the end of this whole statement,
    // which is long enough for Format to copy them. Taking such a pointer into a variable
    // beforehand would leave it dangling.
    text += Format(
        L"%4d. Local path: '%ls', Org: '%ls', Filespace: '%ls', Remote path: '%ls', Last sync time: '%ls', "
        L"Mode: '%ls', '%ls'\r\n",
        ++number, Outside(mirror->GetLocalPath()).c_str(), Outside(info.nameOrg).c_str(),
        Outside(info.nameFilespace).c_str(), Outside(mirror->GetRemotePath()).c_str(), lastText.c_str(), modeText,
        mirror->IsAutomaticSync() ? L"automatic sync" : L"manual sync");
  }
  return text;
}

std::wstring ReportLastHourStatistics(const std::vector<std::shared_ptr<HVXSync::IMirror>>& mirrors) {
  // With no mirrors the section is left out altogether, heading included; the caller's line end
  // still leaves a blank line.
  if (mirrors.empty()) {
    return {};
  }
  long long files = 0;
  long long bytes = 0;
  long long errors = 0;
  boost::posix_time::time_duration span(0, 0, 0);
  for (const std::shared_ptr<HVXSync::IMirror>& mirror : mirrors) {
    const HVXSync::PeriodicTransferStatistic statistic = mirror->GetPeriodicTransferStatistic();
    files += statistic.transfers;
    bytes += statistic.bytes;
    errors += statistic.errors;
    // The transfer times of the mirrors are added up, so the average below is per second spent
    // transferring, not per second of the hour.
    span += statistic.TransferTime();
  }
  long long seconds = span.total_seconds();
  // Guards the division: total_seconds drops fractions, so 0.4 seconds of transfers, or none,
  // would otherwise divide by zero.
  if (seconds <= 0) seconds = 1;
  // Whole-number division in KB per second: 10485760 bytes in 20 seconds give 524288 bytes per
  // second, hence 512. Less than 1024 bytes per second gives 0.
  long long rate = bytes / seconds / 1024;
  const wchar_t* unit = SelectSizeUnit(rate);
  return L"Last hour statistics:\r\n" + Format(L"1. Total errors: %lld\r\n", errors) +
         Format(L"2. Files uploaded/downloaded: %lld\r\n", files) +
         Format(L"3. Average transfer rate - %lld %ls/sec\r\n", rate, unit);
}

std::wstring ReportSystem(const SystemReportSources& sources) {
  std::wstring text;
  const std::vector<std::string> release = ReadLines(sources.osReleaseFile);
  std::string name = ValueOf(release, "PRETTY_NAME", '=');
  // Trim removes the joining blank when either part is missing. With both missing only that blank
  // is left, the name becomes empty and the next line steps in.
  if (name.empty()) name = Trim(ValueOf(release, "NAME", '=') + " " + ValueOf(release, "VERSION", '='));
  if (name.empty()) name = "UNKNOWN operating system";
  Platform::KernelVersion system;
  if (Platform::GetKernelVersion(system) == Platform::kErrorSuccess) {
    int major = 0;
    int minor = 0;
    int patch = 0;
    // Reading stops at the first character that does not fit, and numbers not reached keep their
    // 0: "5.15.0-91-generic" gives 5, 15 and 0, "6.1" gives build 0. The full release text is
    // printed beside them.
    std::sscanf(system.release.c_str(), "%d.%d.%d", &major, &minor, &patch);
    text += Format(L"%ls.\r\nTechnical info: %d.%d, build %d, kernel '%ls', machine %ls\r\n\r\n", Outside(name).c_str(),
                   major, minor, patch, Outside(system.release).c_str(), Outside(system.machine).c_str());
  } else {
    text += Format(L"%ls.\r\nError %d retrieving OS version\r\n\r\n", Outside(name).c_str(), Platform::LastErrno());
  }
  const long processors = Platform::GetOnlineProcessorCount();
  text += Format(L"CPU: %ls, %ld cpu(s)\r\n", Outside(system.machine).c_str(), processors);
  // cpuinfo repeats its block for each processor; ValueOf returns the first match, so one
  // processor speaks for all. A key the file does not have shows as empty quotes.
  const std::vector<std::string> cpu = ReadLines(sources.procFolder / "cpuinfo");
  text += L"CPU from /proc/cpuinfo: '" + Outside(ValueOf(cpu, "model name", ':')) + L"', '" +
          Outside(ValueOf(cpu, "vendor_id", ':')) + L"'\r\n";
  const std::vector<std::string> memory = ReadLines(sources.procFolder / "meminfo");
  const long long total = KilobytesOf(memory, "MemTotal");
  const long long available = KilobytesOf(memory, "MemAvailable");
  if (total < 0 || available < 0) {
    // KilobytesOf says only that a value is missing, not why, so ENOENT is written as a fixed code
    // for a missing file and a missing key alike.
    text += Format(L"Error %d retrieving memory information\r\n", ENOENT);
  } else {
    // Missing swap values count as 0 instead of failing the line: the -1 of KilobytesOf would
    // otherwise be added to the totals.
    const long long swapTotal = std::max(0LL, KilobytesOf(memory, "SwapTotal"));
    const long long swapFree = std::max(0LL, KilobytesOf(memory, "SwapFree"));
    // The shift by 10 turns kB into Mb, rounding down: 16384000 kB becomes 16000 Mb. "Virtual" is
    // physical memory plus swap.
    text += Format(L"Memory: physical -- %lld Mb avail of %lld Mb,  virtual -- %lld Mb avail of %lld Mb\r\n",
                   available >> 10, total >> 10, (available + swapFree) >> 10, (total + swapTotal) >> 10);
  }
  return text + kLineEnd;
}

std::wstring ReportProcesses(const SystemReportSources& sources) {
  std::wstring text = L"List of currently running applications:\r\n";
  text += L" ID    Full path" + std::wstring(72, L' ') + L"Window title\r\n";
  text += L"----- " + std::wstring(80, L'-') + L" " + std::wstring(40, L'-') + kLineEnd;
  std::error_code ignored;
  std::optional<std::vector<Platform::DesktopWindow>> windows;
  if (sources.desktopWindows) {
    windows = sources.desktopWindows();
  }
  // An empty list still counts as an answer and leaves the table empty. Only when the callback is
  // unset or returns no value are the program's own window titles used.
  if (windows) {
    for (const Platform::DesktopWindow& window : *windows) {
      // A window whose program the user may not look into is left out, as a process that cannot be opened.
      std::error_code error;
      const std::filesystem::path module =
          std::filesystem::read_symlink(sources.procFolder / std::to_string(window.processId) / "exe", error);
      if (!error) {
        text += WindowLine(window.processId, module, window.title);
      }
    }
  } else if (sources.windowTitles) {
    // These titles belong to this process, so each row carries its own id and program path. If the
    // link cannot be read, the path stays empty and the titles are listed all the same.
    const std::filesystem::path self = std::filesystem::read_symlink(sources.procFolder / "self" / "exe", ignored);
    for (const std::wstring& title : sources.windowTitles()) {
      text += WindowLine(Platform::ProcessHandle::Current().GetProcessId(), self, title);
    }
  }
  text += L"\r\nList of currently running processes:\r\n";
  text += L" ID    WorkingSet   PageFileUsage  Full path\r\n";
  text += L"----- " + std::wstring(13, L'-') + L" " + std::wstring(13, L'-') + L" " + std::wstring(40, L'-') + kLineEnd;
  std::vector<long> processes;
  // With the error code passed, a folder that cannot be opened gives an empty iteration instead of
  // an exception, and the table keeps just its heading.
  for (const auto& entry : std::filesystem::directory_iterator(sources.procFolder, ignored)) {
    if (const std::optional<long> process = ProcessIdOf(entry.path().filename().native())) {
      processes.push_back(*process);
    }
  }
  // The folder gives its entries in no set order. Sorting the numbers, not the names, puts 9
  // before 10.
  std::sort(processes.begin(), processes.end());
  for (const long process : processes) {
    const std::filesystem::path folder = sources.procFolder / std::to_string(process);
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink(folder / "exe", error);
    // A process may end between the listing and this read, and kernel threads have no program file
    // to link to; such a process gets a line with the error number. Refused access has its own
    // wording because it is usual for other users' processes.
    if (error) {
      text += error.value() == EACCES || error.value() == EPERM
                  ? Format(L"%5lu   <no access rights>\r\n", process)
                  : Format(L"%5lu Error %d getting process information\r\n", process, error.value());
      continue;
    }
    const std::vector<std::string> status = ReadLines(folder / "status");
    // Memory values missing from the status file, or a file gone since the link was read, show as
    // 0.
    text += Format(L"%5ld %10lld Kb %10lld Kb '%ls'\r\n", process, std::max(0LL, KilobytesOf(status, "VmRSS")),
                   std::max(0LL, KilobytesOf(status, "VmSwap")), Outside(path).c_str());
  }
  return text + kLineEnd;
}

std::wstring ReportNetworkAdapters(const SystemReportSources& sources) {
  std::wstring text = L"Network adapters:\r\n";
  std::vector<Platform::NetworkAdapter> adapters;
  if (Platform::ListNetworkAdapters(adapters) != Platform::kErrorSuccess) {
    return text + Format(L"Error %d retrieving network adapters information.", Platform::LastErrno()) + kLineEnd;
  }
  if (adapters.empty()) {
    return text + L"  no network adapters found" + kLineEnd;
  }
  const std::vector<Platform::DefaultGateway> gateways =
      Platform::ReadDefaultGateways((sources.procFolder / "net" / "route").string());
  // Without a source of leases the list is empty, and every adapter is then reported with DHCP
  // disabled.
  const std::vector<Platform::DhcpLease> leases =
      sources.dhcpLeases ? sources.dhcpLeases() : std::vector<Platform::DhcpLease>();
  int number = 0;
  for (const Platform::NetworkAdapter& adapter : adapters) {
    std::wstring addresses;
    for (const Platform::NetworkAdapter::Address& address : adapter.ipv4) {
      addresses += L"    IP: '" + Outside(address.address) + L"', Mask: '" + Outside(address.mask) + L"'";
    }
    // A gateway is one address: its mask is that of a single host.
    std::wstring gatewayList;
    for (const Platform::DefaultGateway& gateway : gateways) {
      // Gateways are matched to their adapter by interface name; an adapter with several default
      // routes lists each of them on the same line.
      if (gateway.interfaceName == adapter.name) {
        gatewayList += L"    IP: '" + Outside(gateway.address) + L"', Mask: '255.255.255.255'";
      }
    }
    const auto lease = std::find_if(leases.begin(), leases.end(), [&](const Platform::DhcpLease& candidate) {
      return candidate.interfaceName == adapter.name;
    });
    std::wstring dhcpServer;
    // A lease whose server is not known still makes the adapter's DHCP "enabled" below; only the
    // server line stays blank.
    if (lease != leases.end() && !lease->serverAddress.empty()) {
      dhcpServer = L"    IP: '" + Outside(lease->serverAddress) + L"', Mask: '255.255.255.255'";
    }
    // Loopback is checked first, so it wins for an adapter with both flags. "Ethernet" is what
    // remains, a wireless adapter included.
    const wchar_t* type = adapter.loopback ? L"Loopback" : adapter.pointToPoint ? L"PPP" : L"Ethernet";
    const std::wstring name = Outside(adapter.name);
    // The adapter's name also serves as its description, and the WINS fields are fixed texts: "no"
    // here and two empty server lines below.
    text += Format(L"%4d. Name: '%ls', Description: '%ls', Type: '%ls', DHCP: %ls, WINS: %ls\r\n", ++number,
                   name.c_str(), name.c_str(), type, lease != leases.end() ? L"enabled" : L"disabled", L"no");
    text += L"      IP Addresses:" + addresses + L"\r\n       IP Gateways:" + gatewayList + L"\r\n       DHCP server:" +
            dhcpServer + L"\r\n      Primary WINS server:\r\n      Secondary WINS server:\r\n";
  }
  return text + kLineEnd;
}

std::wstring ReportBanner(const std::wstring& start) {
  std::wstring banner = start;
  // Fills up to 80 characters: "=== Event log begins " has 21 and gets 59 more signs. A start of
  // 80 characters or more is returned unchanged, never cut.
  if (banner.size() < kBannerWidth) banner.append(kBannerWidth - banner.size(), L'=');
  return banner;
}

// The registry pointer in the sources is used without a check and must be set.
std::wstring BuildSystemReport(IHVXManager& manager, const SystemReportSources& sources, const std::wstring& logText) {
  std::wstring text = GetProductNameText() + L" " + FormatAppString(kStrVersion, {GetVersionText()}) + L" " +
                      GetBuildDateText() + kLineEnd;
  text += L"Server URL: '" + Outside(ReadServiceUrl(*sources.registry)) + L"'\r\n";
  // The remembered names only: a missing value ends the reading, as the login dialog's does.
  bool found = false;
  const std::wstring member = ReadUserValue(
      *sources.registry, sources.serverEdition ? RegistryValues::kUserData10 : RegistryValues::kUserData1.name, found);
  const std::wstring organization =
      found
          ? ReadUserValue(*sources.registry,
                          sources.serverEdition ? RegistryValues::kUserData11 : RegistryValues::kUserData2.name, found)
          : std::wstring();
  text += L"MemberID: '" + Outside(member) + L"'\r\n";
  text += L"OrgName: '" + Outside(organization) + L"'\r\n";

  Settings settings(sources.registry, sources.serverEdition ? Settings::Edition::Server : Settings::Edition::Desktop);
  settings.Load();
  std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors;
  // Fetched once for both sections that need it, so the folder list and the statistics cover the
  // same mirrors.
  manager.GetMirrors(mirrors);
  text += ReportProxies(settings, sources) + kLineEnd;
  text += ReportSettings(settings) + kLineEnd;
  text += ReportSyncedFolders(mirrors) + kLineEnd;
  text += ReportLastHourStatistics(mirrors) + kLineEnd;
  // This section and the process list end with a blank line of their own, which is why no line end
  // is added after them as after the sections above.
  text += ReportSystem(sources);
  text += ReportProcesses(sources);
  text += ReportNetworkAdapters(sources);
  text += kLineEnd + ReportBanner(L"=== Event log begins ") + kLineEnd;
  // The log goes in as it is: Outside would turn its line ends into visible characters and run all
  // records into one line.
  text += logText + kLineEnd;
  text += ReportBanner(L"=== Event log ends ") + kLineEnd;
  return text;
}

std::function<std::wstring(const std::wstring& logText)> MakeCopyLogReport(IHVXManager& manager,
                                                                           SystemReportSources sources) {
  // The sources are moved into the returned function, but the manager is held by reference, so the
  // function must not be called once the manager is gone. Each call gathers the whole report
  // afresh.
  return [&manager, sources = std::move(sources)](const std::wstring& logText) {
    return BuildSystemReport(manager, sources, logText);
  };
}

std::vector<std::wstring> ShownWindowTitles(const UiKit::Desktop& desktop) {
  std::vector<std::wstring> titles;
  for (const std::shared_ptr<UiKit::Window>& window : desktop.TopLevelWindows()) {
    // Visibility and title come from one snapshot, so they belong to the same moment. A window
    // without a snapshot, a hidden one and one with an empty title are skipped.
    const std::shared_ptr<const UiKit::WindowSnapshot> shown = window->ReadSnapshot();
    if (shown && shown->visible && !shown->text.empty()) {
      titles.push_back(shown->text);
    }
  }
  return titles;
}

}  // namespace HVXUi
