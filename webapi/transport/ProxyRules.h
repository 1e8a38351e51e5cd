#pragma once
// The text rules of proxy discovery: reading proxy lists, the fixed proxy, the WPAD script addresses
// tried for a computer name, the hosts that always go direct, and the answer of a proxy script turned into
// a proxy list. Pure functions; any thread.

#include <string>
#include <vector>

namespace HVXClient {

// Proxies in the order found, each "host:port" (the port may be missing) in UTF-8. Empty: go direct; the
// transport uses the first entry only.
using ProxyList = std::vector<std::string>;

// Reads a proxy list in the syntax "[scheme=][scheme://]server[:port]", entries separated by ';' or white
// space, and keeps the entries for plain HTTP: an entry counts when each scheme it names is exactly
// "http". "proxy1:8080;proxy2:8080" gives both, "http=a:80;https=b:443" gives a:80, "https://c:443"
// nothing, "http://d:3128" d:3128.
ProxyList ParseProxyList(const std::wstring& text);

// The fixed proxy: a text with "://" counts only with the scheme "http" and then is the part behind it;
// a text without is the entry as it stands, not split at ';' or '='. Empty text: no proxy.
ProxyList GetStaticIEProxies(const std::wstring& fixedProxy);

// The WPAD script addresses for a computer's fully qualified name, in the order they are tried: for
// h.a.b.c "http://wpad.a.b.c/wpad.dat", then "http://wpad.b.c/wpad.dat"; never one under a public
// suffix (h.a.co.uk gives only wpad.a.co.uk), and none for a name of fewer than three labels.
std::vector<std::string> WpadCandidates(const std::string& fullyQualifiedName);

// The parts of an address the rules look at: the scheme and the host in lower case (an IPv6 host without
// its brackets), and the address as a proxy script may see it. Empty parts when the address is not one.
struct UrlParts {
  std::string scheme;
  std::string host;
  // An https address only as "https://host[:port]/": its path and query are the user's business, and
  // a script from the network could pass them on.
  std::string scriptUrl;
};
UrlParts SplitUrl(const std::string& url);

// "localhost", a name under "localhost", an address of 127.0.0.0/8, ::1, or ::ffff:127.x.x.x.
bool IsLoopbackHost(const std::string& host);

// Whether `host` (as SplitUrl gives it) is one of `entries`: "*" (every host), a name that covers itself
// and the names below it ("example.com", ".example.com", "*.example.com"), an address, or an address
// block ("10.0.0.0/8", "fd00::/8"). Names compare without regard to ASCII case.
bool IsBypassed(const std::string& host, const std::vector<std::wstring>& entries);

// Whether the server of a proxy script's entry names a proxy: "host[:port]", the host a name (letters,
// digits, "-", "." and "_"), an IPv4 address or an IPv6 address in brackets, the port (when there is one) a
// number from 1 to 65535; a scheme in front ("http://") is allowed. "proxy:port", ":80", "a:0", "[::1" and
// "a:b:c" name none.
bool IsProxyServerText(const std::string& server);

// A proxy script's answer ("PROXY a:80; SOCKS b:1080; DIRECT") as a proxy list text for ParseProxyList:
// "PROXY x" and "HTTP x" give x, "HTTPS x" gives "https://x", the SOCKS kinds give "socks=x"; the list
// ends at the first "DIRECT" (so a leading DIRECT gives the empty text: go direct); unknown entries, and
// entries whose server IsProxyServerText does not take, are left out.
std::wstring ProxyScriptAnswerToList(const std::string& answer);

// Whether a proxy script's answer says how to go at all: it is empty (as a script that names nothing, it
// goes direct), or one of its entries is "DIRECT" or a known kind with a server IsProxyServerText takes.
// An answer of nothing but unknown or malformed entries ("PROXY", "PROXY proxy:port", "FOO x:1") says
// nothing that a request could follow.
bool IsUsableProxyScriptAnswer(const std::string& answer);

}  // namespace HVXClient
