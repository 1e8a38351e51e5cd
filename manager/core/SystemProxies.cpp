#include "manager/core/SystemProxies.h"

#include "webapi/transport/ProxyDiscovery.h"

std::optional<std::vector<std::string>> FindSystemProxies(const std::string& url) {
  try {
    return HVXClient::GetSystemHTTPProxies(url);
  } catch (const HVXClient::ExGetSystemHTTPProxies&) {
    return std::nullopt;
  } catch (const HVXClient::ExProxyScriptAnswer&) {
    return std::nullopt;  // the script names no proxy: the settings cannot be followed
  }
}
