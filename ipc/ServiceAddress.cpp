#include "ipc/ServiceAddress.h"

#include <curl/curl.h>

#include <memory>

#include "common/Text.h"
#include "ipc/Edition.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/RegistryValues.h"

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

}  // namespace

std::wstring GetApplicationKey() { return IsQuillonEdition() ? L"quillon" : L"hvxe"; }

std::wstring GetServiceUrl() { return CRegistryAccessor::instance()->ReadMachineString(RegistryValues::kUrl); }

std::string GetApiRootUrl() { return Common::ToUtf8(GetServiceUrl()) + "hvx/"; }

std::wstring GetServiceHostName() {
  std::string url = Common::ToUtf8(GetServiceUrl());
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  char* raw = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) {
    return {};
  }
  std::unique_ptr<char, CurlTextDeleter> host(raw);
  std::string text(host.get());
  // Host names are case-insensitive: one host, one data folder, however the setting spells it.
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return Common::FromUtf8(text);
}
