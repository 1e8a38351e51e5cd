/*
 * Parses a URL with libcurl and copies out one part, releasing libcurl's handle and text through
 * unique_ptr on every return path.
 */
#include "ipc/UrlParts.h"

#include <curl/curl.h>

#include <memory>

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

CURLUPart ToCurlPart(UrlPart part) {
  switch (part) {
    case UrlPart::Scheme: return CURLUPART_SCHEME;
    case UrlPart::Host: return CURLUPART_HOST;
    case UrlPart::Path: return CURLUPART_PATH;
    case UrlPart::Whole: break;
  }
  return CURLUPART_URL;
}

}  // namespace

std::optional<std::string> GetUrlPart(const std::string& url, UrlPart part) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  // Flags of 0 mean that no scheme is guessed: a text without one is refused.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* raw = nullptr;
  if (curl_url_get(parsed.get(), ToCurlPart(part), &raw, 0) != CURLUE_OK || raw == nullptr) {
    return std::nullopt;
  }
  // libcurl allocated the text, so curl_free must release it, even if building the string throws.
  std::unique_ptr<char, CurlTextDeleter> text(raw);
  return std::string(text.get());
}
