/*
 * Derives the API root and the host name from the one machine setting that holds the service
 * address.
 */
#include "ipc/ServiceAddress.h"

#include "common/Text.h"
#include "ipc/Edition.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/RegistryValues.h"
#include "ipc/UrlParts.h"

std::wstring GetApplicationKey() { return IsQuillonEdition() ? L"quillon" : L"hvxe"; }

std::wstring GetServiceUrl() { return CRegistryAccessor::instance()->ReadMachineString(RegistryValues::kUrl); }

// Nothing is inserted between the two parts, so the setting has to bring its own trailing slash.
std::string GetApiRootUrl() { return Common::ToUtf8(GetServiceUrl()) + "hvx/"; }

std::wstring GetServiceHostName() {
  std::string text = GetUrlPart(Common::ToUtf8(GetServiceUrl()), UrlPart::Host).value_or(std::string());
  // Host names are case-insensitive: one host, one data folder, however the setting spells it.
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return Common::FromUtf8(text);
}
