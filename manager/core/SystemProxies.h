#pragma once
// The proxies the system's settings name for an address, for the windows that show them (the proxy page's
// default, the system report); the web client finds the proxies of its own requests the same way.

#include <optional>
#include <string>
#include <vector>

// The proxies for a request to `url` (UTF-8), "host:port" each, in the order to try; empty: the request goes
// direct. Nothing when the system's proxy settings cannot be read or followed (a proxy script's answer that
// names no proxy). Blocks while a proxy script is fetched and run. Any thread.
std::optional<std::vector<std::string>> FindSystemProxies(const std::string& url);
