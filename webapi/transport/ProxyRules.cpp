/*
 * Turns fixed proxy texts, computer names, URLs and proxy script answers into checked values, and
 * decides which hosts need no proxy. The functions hand text to each other: SplitUrl yields the
 * lower-case host that IsBypassed compares, and ProxyScriptAnswerToList writes the syntax that
 * ParseProxyList reads. IsProxyServerText is the shared test behind both functions that read a
 * script's answer. Host matching compares address literals as bytes, so two spellings of one
 * address are equal. State kept between calls is set up on first use and then only read.
 */
#include "webapi/transport/ProxyRules.h"

#include <curl/curl.h>
#include <libpsl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "common/Text.h"
#include "platform/AddressText.h"

namespace HVXClient {
namespace {

// ParseProxyList's first searches spell out the same characters plus '=' and ':', so a new
// separator has to go into all three sets.
constexpr const wchar_t* kSeparators = L"; \t\n\r";

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values, which a plain char can hold for bytes of
  // non-ASCII UTF-8; hence the cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool IsPublicSuffix(const std::string& domain) {
  // The system's list where it is installed, else the library's own.
  static const std::unique_ptr<psl_ctx_t, void (*)(psl_ctx_t*)> list(psl_latest(nullptr), psl_free);
  // Without a list every domain counts as a public suffix, so WpadCandidates offers no address at
  // all rather than an unchecked one.
  return list == nullptr || psl_is_public_suffix(list.get(), domain.c_str()) != 0;
}

// An address literal in network order: 4 bytes for IPv4, 16 for IPv6 (the zone left out).
std::optional<std::vector<unsigned char>> ParseAddress(std::string text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  const std::size_t zone = text.find('%');
  // A zone names a local interface and is no part of the address bytes: "fe80::1%eth0" is parsed
  // as "fe80::1".
  if (zone != std::string::npos) text.erase(zone);
  if (const auto v4 = Platform::ParseIPv4Literal(text)) return std::vector<unsigned char>(v4->begin(), v4->end());
  if (const auto v6 = Platform::ParseIPv6Literal(text)) return std::vector<unsigned char>(v6->begin(), v6->end());
  return std::nullopt;
}

// Whether the first `bits` bits of two addresses of one family agree.
bool SamePrefix(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, int bits) {
  // The upper bound also guards the indexing below: with bits equal to the full length, rest is 0
  // and a[whole] is never read. An IPv4 block of /33 matches nothing, and neither do addresses of
  // different families.
  if (a.size() != b.size() || bits < 0 || bits > static_cast<int>(a.size()) * 8) return false;
  const std::size_t whole = static_cast<std::size_t>(bits / 8);
  if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(whole), b.begin())) return false;
  const int rest = bits % 8;
  if (rest == 0) return true;
  const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

// Expects host and entry in lower case already. The entry is taken by value because its dots are
// stripped here.
bool MatchesEntry(const std::string& host, const std::optional<std::vector<unsigned char>>& hostAddress,
                  std::string entry) {
  if (entry == "*") return true;
  const std::size_t slash = entry.find('/');
  if (slash != std::string::npos) {
    const std::optional<std::vector<unsigned char>> block = ParseAddress(entry.substr(0, slash));
    const std::string bits = entry.substr(slash + 1);
    // At most three digits keep std::atoi from overflowing and rule out a sign; a number too large
    // for the family, such as 999, is refused by SamePrefix.
    if (!hostAddress || !block || bits.empty() || bits.find_first_not_of("0123456789") != std::string::npos ||
        bits.size() > 3)
      return false;
    return SamePrefix(*hostAddress, *block, std::atoi(bits.c_str()));
  }
  if (const std::optional<std::vector<unsigned char>> address = ParseAddress(entry)) {
    return hostAddress && *hostAddress == *address;
  }
  if (entry.compare(0, 2, "*.") == 0) entry.erase(0, 2);
  while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
  while (!entry.empty() && entry.back() == '.') entry.pop_back();
  if (entry.empty() || hostAddress) return false;
  return host == entry ||
         (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
          host[host.size() - entry.size() - 1] == '.');
}

std::string UrlPart(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  // A part the URL lacks, such as a port, is reported as an error too and so becomes empty text.
  // On success the string belongs to the caller and is released with curl_free.
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK) return std::string();
  std::string text = value;
  curl_free(value);
  return text;
}

}  // namespace

ProxyList ParseProxyList(const std::wstring& text) {
  ProxyList list;
  std::size_t p = 0;
  while (p < text.size()) {
    std::optional<std::wstring> schemeBeforeEquals;
    std::optional<std::wstring> urlScheme;
    std::size_t found = text.find_first_of(L"=:; \t\n\r", p);
    if (found != std::wstring::npos && text[found] == L'=') {
      schemeBeforeEquals = text.substr(p, found - p);
      p = found + 1;
      found = text.find_first_of(L":; \t\n\r", p);
    }
    std::size_t separator = found;
    if (found != std::wstring::npos && text[found] == L':') {
      // The bounds check also keeps p = found + 3 within the text, so the substr below cannot
      // throw even when nothing follows "://".
      if (found + 2 < text.size() && text[found + 1] == L'/' && text[found + 2] == L'/') {
        urlScheme = text.substr(p, found - p);
        p = found + 3;
        separator = text.find_first_of(kSeparators, p);
      } else {
        // This colon starts a port, so p stays put and the entry keeps it. In
        // "http=a:80;https=b:443", p is 5, the colon is at 6 and the separator at 9, which gives
        // "a:80".
        separator = text.find_first_of(kSeparators, found + 1);
      }
    }
    const bool counts =
        (!schemeBeforeEquals || *schemeBeforeEquals == L"http") && (!urlScheme || *urlScheme == L"http");
    const std::wstring entry = text.substr(p, separator == std::wstring::npos ? std::wstring::npos : separator - p);
    // Neighbouring separators, as in "a:80; b:80", produce empty entries, which are dropped here.
    if (counts && !entry.empty()) list.push_back(Common::ToUtf8(entry));
    if (separator == std::wstring::npos) break;
    p = separator + 1;
  }
  return list;
}

ProxyList GetStaticIEProxies(const std::wstring& fixedProxy) {
  if (fixedProxy.empty()) return {};
  const std::size_t schemeEnd = fixedProxy.find(L"://");
  if (schemeEnd == std::wstring::npos) return {Common::ToUtf8(fixedProxy)};
  if (fixedProxy.substr(0, schemeEnd) != L"http") return {};
  const std::wstring entry = fixedProxy.substr(schemeEnd + 3);
  if (entry.empty()) return {};
  return {Common::ToUtf8(entry)};
}

std::vector<std::string> WpadCandidates(const std::string& fullyQualifiedName) {
  std::vector<std::string> candidates;
  const std::string name = Lower(fullyQualifiedName);
  const std::size_t last = name.rfind('.');
  // Stopping before the last dot never offers a bare top-level domain. For h.a.co.uk the dots are
  // at 1, 3 and 6: "a.co.uk" is kept, "co.uk" is skipped as a public suffix, and the dot at 6 ends
  // the loop.
  for (std::size_t dot = name.find('.'); dot != std::string::npos && dot < last; dot = name.find('.', dot + 1)) {
    const std::string domain = name.substr(dot + 1);
    // "wpad.co.uk" would belong to whoever registered it.
    if (domain.empty() || IsPublicSuffix(domain)) continue;
    candidates.push_back("http://wpad." + domain + "/wpad.dat");
  }
  return candidates;
}

UrlParts SplitUrl(const std::string& url) {
  UrlParts parts;
  const std::unique_ptr<CURLU, void (*)(CURLU*)> handle(curl_url(), curl_url_cleanup);
  // The flag admits schemes this libcurl cannot transfer. A text without a scheme still fails, as
  // no default or guess is requested.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return parts;
  }
  parts.scheme = Lower(UrlPart(handle.get(), CURLUPART_SCHEME));
  // Kept as libcurl returns it, because scriptUrl needs the brackets of an IPv6 host; parts.host
  // is the form for comparisons, also without trailing dots.
  const std::string host = UrlPart(handle.get(), CURLUPART_HOST);
  parts.host = Lower(host);
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']')
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  while (!parts.host.empty() && parts.host.back() == '.') parts.host.pop_back();
  if (parts.scheme == "https") {
    const std::string port = UrlPart(handle.get(), CURLUPART_PORT);
    parts.scriptUrl = "https://" + host + (port.empty() ? std::string() : ":" + port) + "/";
  } else {
    parts.scriptUrl = url;
  }
  return parts;
}

bool IsLoopbackHost(const std::string& host) {
  const std::string name = Lower(host);
  // ".localhost" has 10 characters, so a longer name must have something before the dot;
  // "mylocalhost" does not match.
  if (name == "localhost" || (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0)) return true;
  const std::optional<std::vector<unsigned char>> address = ParseAddress(name);
  if (!address) return false;
  if (address->size() == 4) return (*address)[0] == 127;
  static const std::vector<unsigned char> kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const std::vector<unsigned char> kMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 0};
  return *address == kLoopback6 || SamePrefix(*address, kMapped, 104);
}

bool IsBypassed(const std::string& host, const std::vector<std::wstring>& entries) {
  const std::string name = Lower(host);
  // An empty host, as SplitUrl gives for an unreadable URL, is not bypassed even by "*".
  if (name.empty()) return false;
  const std::optional<std::vector<unsigned char>> address = ParseAddress(name);
  return std::any_of(entries.begin(), entries.end(), [&](const std::wstring& entry) {
    const std::string text = Lower(Trim(Common::ToUtf8(entry)));
    return !text.empty() && MatchesEntry(name, address, text);
  });
}

bool IsProxyServerText(const std::string& entry) {
  std::string server = entry;
  // A scheme in front, as some scripts write it ("http://proxy:3128"), is the list's to read.
  if (const std::size_t scheme = server.find("://"); scheme != std::string::npos) {
    const std::string name = server.substr(0, scheme);
    if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") !=
                            std::string::npos) {
      return false;
    }
    server.erase(0, scheme + 3);
  }
  std::string host = server;
  std::string port;
  bool hasPort = false;
  if (!server.empty() && server.front() == '[') {
    const std::size_t close = server.find(']');
    if (close == std::string::npos) return false;
    host = server.substr(1, close - 1);
    const std::string rest = server.substr(close + 1);
    // Behind the bracket only a port may follow: "[::1]:3128" leaves ":3128", while "[::1]x" is
    // refused.
    if (!rest.empty() && rest.front() != ':') return false;
    hasPort = !rest.empty();
    port = hasPort ? rest.substr(1) : std::string();
    if (!Platform::ParseIPv6Literal(host)) return false;
  } else {
    const std::size_t colon = server.find(':');
    if (colon != std::string::npos) {
      // With a second colon the port could not be told from the host, so an IPv6 address must have
      // brackets.
      if (server.find(':', colon + 1) != std::string::npos) return false;
      host = server.substr(0, colon);
      port = server.substr(colon + 1);
      hasPort = true;
    }
    if (host.empty() || host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._") !=
                            std::string::npos) {
      return false;
    }
  }
  if (!hasPort) return true;
  // hasPort tells "a:" (refused, empty port) from "a" (accepted). Five digits at most keep
  // std::atol in range; 99999 then fails the last check.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const long number = std::atol(port.c_str());
  return number >= 1 && number <= 65535;
}

bool IsUsableProxyScriptAnswer(const std::string& answer) {
  if (Trim(answer).empty()) return true;
  std::size_t position = 0;
  // position may equal the size, where substr gives an empty item; end + 1 then passes the size
  // and ends the loop.
  while (position <= answer.size()) {
    std::size_t end = answer.find(';', position);
    if (end == std::string::npos) end = answer.size();
    const std::string item = Trim(answer.substr(position, end - position));
    position = end + 1;
    const std::size_t blank = item.find_first_of(" \t");
    const std::string kind = Lower(item.substr(0, blank));
    const std::string server = blank == std::string::npos ? std::string() : Trim(item.substr(blank));
    if (kind == "direct") return true;
    // These kinds must match those in ProxyScriptAnswerToList. One known only here would pass as
    // usable yet add nothing to the list, and an empty list means direct.
    const bool known =
        kind == "proxy" || kind == "http" || kind == "https" || kind == "socks" || kind == "socks4" || kind == "socks5";
    if (known && IsProxyServerText(server)) return true;
  }
  return false;
}

std::wstring ProxyScriptAnswerToList(const std::string& answer) {
  std::string list;
  std::size_t position = 0;
  while (position <= answer.size()) {
    std::size_t end = answer.find(';', position);
    if (end == std::string::npos) end = answer.size();
    const std::string item = Trim(answer.substr(position, end - position));
    position = end + 1;
    const std::size_t blank = item.find_first_of(" \t");
    const std::string kind = Lower(item.substr(0, blank));
    const std::string server = blank == std::string::npos ? std::string() : Trim(item.substr(blank));
    if (kind == "direct") break;
    std::string entry;
    // ParseProxyList would read these characters as separators or as the end of a scheme, so one
    // server could turn into a different list.
    if (server.empty() || server.find_first_of(";= \t") != std::string::npos || !IsProxyServerText(server)) continue;
    if (kind == "proxy" || kind == "http") {
      entry = server;
    } else if (kind == "https") {
      // The prefixes here and for SOCKS keep the kind visible in the text; ParseProxyList, which
      // counts only "http", skips such entries.
      entry = "https://" + server;
    } else if (kind == "socks" || kind == "socks4" || kind == "socks5") {
      entry = "socks=" + server;
    } else {
      continue;
    }
    // The separator goes only between entries, so the text stays empty when nothing was taken.
    if (!list.empty()) list += ';';
    list += entry;
  }
  return Common::FromUtf8(list);
}

}  // namespace HVXClient
