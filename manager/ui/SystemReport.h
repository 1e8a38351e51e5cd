#pragma once
// The text "Copy Log" of the Synchronization Log window puts on the clipboard for a support request: who
// and what is running (product, version, service address, the remembered member and organization), the
// proxies with a connection test of each, the network settings, the synchronized folders and the last
// hour's transfers, the machine (operating system, processor, memory), the desktop's windows and the
// user's processes, the network adapters, and then the whole log between two banners.
//
// Every line ends with CR LF. The report reads only what the user may read, as the user: it starts no
// program and stops none, opens no process, and holds no password or login ticket (the member comes from
// the remembered member ID, never from the remembered password).
//
// BuildSystemReport runs on the log window's thread and may take a while: each proxy address is tested
// with a connection of up to ten seconds.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipc/RegistryAccessor.h"
#include "manager/core/HVXManager.h"
#include "manager/core/Settings.h"
#include "platform/DesktopWindows.h"
#include "platform/DhcpLeases.h"
#include "sync/IMirror.h"
#include "ui/kit/Desktop.h"

namespace HVXUi {

// What the report reads besides the manager. The defaults read this machine and this process.
struct SystemReportSources {
  // The settings store: the service address, the remembered login and the network settings.
  std::shared_ptr<IRegistryAccessor> registry;
  bool serverEdition = false;
  // The system's proxies for an address ("host:port" each); nothing when the system's settings cannot be
  // read. Default: FindSystemProxies (manager/core/SystemProxies.h).
  std::function<std::optional<std::vector<std::string>>(const std::string& url)> systemProxies;
  std::filesystem::path procFolder = "/proc";
  std::filesystem::path osReleaseFile = "/etc/os-release";
  // The desktop's top-level windows of every program with their processes; nothing when the desktop gives
  // no such list (no X display: a Wayland session without XWayland). The manager passes
  // Platform::ListDesktopWindows; left empty, only the manager's own windows are listed.
  std::function<std::optional<std::vector<Platform::DesktopWindow>>()> desktopWindows;
  // The network interfaces' DHCP leases (their DHCP servers). The manager passes Platform::ReadDhcpLeases;
  // left empty, no adapter shows a lease.
  std::function<std::vector<Platform::DhcpLease>()> dhcpLeases;
  // The manager's own shown windows: their titles, listed when the desktop's list cannot be had.
  std::function<std::vector<std::wstring>()> windowTitles;
  int proxyTestMilliseconds = 10000;
};

// The sections, each ending with CR LF where it has any line.
std::wstring ReportProxies(const Settings& settings, const SystemReportSources& sources);
// "> " proxy " - " status: the host resolved with getaddrinfo, each IPv4 address tested on the proxy's port
// (3128 when the text names none).
std::wstring ReportProxyLine(const std::string& proxy, int testMilliseconds);
// Host and port of "host:port", split at the last ':'; port 3128 when there is none.
std::pair<std::string, int> SplitProxyText(const std::string& proxy);
std::wstring ReportSettings(const Settings& settings);
std::wstring ReportSyncedFolders(const std::vector<std::shared_ptr<HVXSync::IMirror>>& mirrors);
std::wstring ReportLastHourStatistics(const std::vector<std::shared_ptr<HVXSync::IMirror>>& mirrors);
std::wstring ReportSystem(const SystemReportSources& sources);
std::wstring ReportProcesses(const SystemReportSources& sources);
// The adapters, each with its IPv4 addresses, the gateways of the default routes through it (from the
// route table in `sources.procFolder`) and, where it holds a DHCP lease, its DHCP server.
std::wstring ReportNetworkAdapters(const SystemReportSources& sources);
// "=== Event log begins " or "=== Event log ends " filled with '=' to 80 characters.
std::wstring ReportBanner(const std::wstring& start);

// The whole text, the log's text `logText` at its end.
std::wstring BuildSystemReport(IHVXManager& manager, const SystemReportSources& sources, const std::wstring& logText);

// Copy Log's text for the log window of `manager`: the report read from `sources`, the log at its end.
std::function<std::wstring(const std::wstring& logText)> MakeCopyLogReport(IHVXManager& manager,
                                                                           SystemReportSources sources);

// The titles of the desktop's shown top-level windows that have one. Any thread.
std::vector<std::wstring> ShownWindowTitles(const UiKit::Desktop& desktop);

}  // namespace HVXUi
