#include "manager/core/SystemProxies.h"

#include "webapi/transport/ProxyDiscovery.h"

std::optional<std::vector<std::string>> FindSystemProxies(const std::string& url) {
  try {
    return HVXClient::GetSystemHTTPProxies(url);
  } catch (const HVXClient::ExGetSystemHTTPProxies&) {
    return std::nullopt;
  }
}
