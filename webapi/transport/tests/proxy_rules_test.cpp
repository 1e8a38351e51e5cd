// The text rules of proxy discovery: proxy lists, the fixed proxy, WPAD candidates, loopback and bypass
// hosts, and script answers.

#include "webapi/transport/ProxyRules.h"

#include <gtest/gtest.h>

#include "common/Text.h"

namespace HVXClient {
namespace {

TEST(ParseProxyList, KeepsThePlainHttpEntriesInOrder) {
  const struct {
    std::wstring text;
    ProxyList expected;
  } cases[] = {
      {L"proxy1:8080;proxy2:8080", {"proxy1:8080", "proxy2:8080"}},
      {L"http=a:80;https=b:443", {"a:80"}},
      {L"https://c:443", {}},
      {L"http://d:3128", {"d:3128"}},
      {L"http=http://e:81", {"e:81"}},
      {L"http=https://e:81", {}},
      {L"socks=s:1080 f:8080", {"f:8080"}},
      {L"HTTP=g:80", {}},  // schemes compare exactly
      {L"=h:80", {}},      // an empty scheme is not "http"
      {L"ftp=x:21\thttp=i:80\r\nj", {"i:80", "j"}},
      {L";; k:1 ;", {"k:1"}},
      {L"l", {"l"}},
      {L"m:", {"m:"}},
      {L"n:/x", {"n:/x"}},  // one slash: a port text, not a scheme
      {L"", {}},
      {L"caf\u00e9:80", {"caf\xc3\xa9:80"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseProxyList(c.text), c.expected) << Common::ToUtf8(c.text);
}

// The text counts as one entry, unlike in ParseProxyList, so separators and "=" have no meaning.
// Only a scheme before "://" is examined: lower-case "http" is stripped, any other drops the
// proxy, and an empty remainder gives an empty list.
TEST(GetStaticIEProxies, TakesTheFixedProxyWhole) {
  const struct {
    std::wstring text;
    ProxyList expected;
  } cases[] = {
      {L"proxy:3128", {"proxy:3128"}},
      {L"http://proxy:3128", {"proxy:3128"}},
      {L"https://proxy:3128", {}},
      {L"socks5://proxy:1080", {}},
      {L"http=a:80;https=b:443", {"http=a:80;https=b:443"}},  // not split
      {L"HTTP://proxy:3128", {}},
      {L"http://", {}},
      {L"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(GetStaticIEProxies(c.text), c.expected) << Common::ToUtf8(c.text);
}

// The first label is the computer itself and is dropped, then one label goes at a time. "h.a.b.c"
// gives "a.b.c" and "b.c", and stops before the bare "c". "h.co.uk" leaves only "co.uk", a public
// suffix, hence no candidate. Names come out in lower case.
TEST(WpadCandidates, EveryParentDomainButTheTopAndNoPublicSuffix) {
  const struct {
    std::string name;
    std::vector<std::string> expected;
  } cases[] = {
      {"h.a.b.c", {"http://wpad.a.b.c/wpad.dat", "http://wpad.b.c/wpad.dat"}},
      {"pc.dept.example.com", {"http://wpad.dept.example.com/wpad.dat", "http://wpad.example.com/wpad.dat"}},
      {"h.a", {}},
      {"h", {}},
      {"", {}},
      // "wpad.co.uk" and "wpad.github.io" would belong to whoever registered them.
      {"h.a.co.uk", {"http://wpad.a.co.uk/wpad.dat"}},
      {"h.co.uk", {}},
      {"h.me.github.io", {"http://wpad.me.github.io/wpad.dat"}},
      {"PC.Dept.Example.COM", {"http://wpad.dept.example.com/wpad.dat", "http://wpad.example.com/wpad.dat"}},
  };
  for (const auto& c : cases) EXPECT_EQ(WpadCandidates(c.name), c.expected) << c.name;
}

// The host is normalised for comparing: lower case, without user, port, brackets or final dot. The
// script's address keeps the spelling and the port but loses the user and password, and for https
// also the path, query and fragment.
TEST(SplitUrl, SchemeHostAndWhatAScriptSees) {
  UrlParts parts = SplitUrl("HTTPS://User:pw@Files.Example.com:8443/api/hvx/getfile?path=%2Fsecret#x");
  EXPECT_EQ(parts.scheme, "https");
  EXPECT_EQ(parts.host, "files.example.com");
  EXPECT_EQ(parts.scriptUrl, "https://Files.Example.com:8443/");
  parts = SplitUrl("https://[::1]:443/x");
  EXPECT_EQ(parts.host, "::1");
  EXPECT_EQ(parts.scriptUrl, "https://[::1]:443/");
  parts = SplitUrl("http://www.example.com./page?q=1");
  EXPECT_EQ(parts.host, "www.example.com");
  EXPECT_EQ(parts.scriptUrl, "http://www.example.com./page?q=1");  // plain HTTP shows everything anyway
  // Text that isn't an address gives empty parts, not an exception.
  parts = SplitUrl("not a url");
  EXPECT_EQ(parts.host, "");
  EXPECT_EQ(parts.scheme, "");
}

// A name matches as "localhost" or at a dot before it, so "app.localhost" counts and "mylocalhost"
// doesn't. An IPv4 address mapped into IPv6 is judged by the IPv4 address inside.
TEST(IsLoopbackHost, LocalhostAndTheLoopbackBlocks) {
  for (const char* host : {"localhost", "LOCALHOST", "app.localhost", "127.0.0.1", "127.1.2.3", "::1",
                           "0:0:0:0:0:0:0:1", "::ffff:127.0.0.1", "[::1]"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"", "localhost.example.com", "mylocalhost", "128.0.0.1", "10.0.0.1", "::2",
                           "::ffff:10.0.0.1", "standin.hvx.test"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

TEST(IsBypassed, NamesAddressesAndBlocks) {
  // The bare, dotted and starred forms each cover the domain itself and everything below it.
  // Spaces and case are ignored, and the malformed block at the end must not disturb the other
  // entries.
  const std::vector<std::wstring> entries = {L" Corp.Example ", L".intranet.example", L"*.lab.example", L"10.0.0.0/8",
                                             L"fd00::/8",       L"192.168.1.5",       L"[::2]",         L"bad/33x"};
  const struct {
    std::string host;
    bool bypassed;
  } cases[] = {
      {"corp.example", true},
      {"www.corp.example", true},
      {"evilcorp.example", false},
      {"intranet.example", true},
      {"a.b.intranet.example", true},
      {"lab.example", true},
      {"x.lab.example", true},
      {"10.200.3.4", true},
      {"11.0.0.1", false},
      {"fd12::1", true},
      {"fe80::1", false},
      {"192.168.1.5", true},
      {"192.168.1.6", false},
      {"::2", true},
      {"example", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsBypassed(c.host, entries), c.bypassed) << c.host;
  EXPECT_TRUE(IsBypassed("anything.example", {L"*"}));
  EXPECT_FALSE(IsBypassed("anything.example", {}));
}

TEST(ProxyScriptAnswerToList, ProxiesUpToTheFirstDirect) {
  const struct {
    std::string answer;
    std::wstring list;
  } cases[] = {
      {"PROXY a:80", L"a:80"},
      {"PROXY a:80; PROXY b:81", L"a:80;b:81"},
      {"proxy a:80;DIRECT;PROXY b:81", L"a:80"},
      {"DIRECT", L""},
      {"DIRECT; PROXY a:80", L""},
      {"SOCKS s:1080; PROXY a:80", L"socks=s:1080;a:80"},
      {"HTTPS h:443; HTTP a:80", L"https://h:443;a:80"},
      {"  PROXY   a:80  ;", L"a:80"},
      {"BOGUS x:1; PROXY; PROXY a=b:1; PROXY a:80", L"a:80"},
      {"PROXY a:port; PROXY :80; PROXY b:0; PROXY [::1; PROXY c:80", L"c:80"},
      {"PROXY [::1]:3128; PROXY http://d:81", L"[::1]:3128;http://d:81"},
      {"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProxyScriptAnswerToList(c.answer), c.list) << c.answer;
  EXPECT_EQ(ParseProxyList(ProxyScriptAnswerToList("SOCKS s:1080; HTTPS h:443; PROXY a:80")), ProxyList{"a:80"});
}

TEST(ProxyScriptAnswer, AServerIsAHostAndAPortNumber) {
  for (const char* server : {"proxy.example", "proxy.example:3128", "10.0.0.1:80", "[fd00::1]:8080", "[::1]",
                             "under_score-1.example:65535", "http://proxy.example:3128"}) {
    EXPECT_TRUE(IsProxyServerText(server)) << server;
  }
  // Ports run from 1 to 65535, and a colon must be followed by one. An IPv6 address needs its
  // brackets, because "a:b:c" leaves the port unclear.
  for (const char* server : {"", "proxy.example:", "proxy.example:port", ":80", "a:0", "a:65536", "a:123456", "a:b:c",
                             "[::1", "[::1]x", "[nothing]:80", "pro xy:80", "proxy\x1b:80", "://a:80"}) {
    EXPECT_FALSE(IsProxyServerText(server)) << server;
  }
}

// An answer says how to go when it is empty, says DIRECT or names one entry that can be followed; one of
// nothing but malformed or unknown entries says nothing a request can follow.
TEST(ProxyScriptAnswer, AnAnswerIsUsableWhenOneEntryCanBeFollowed) {
  for (const char* answer : {"", "  ", "DIRECT", "PROXY a:80", "PROXY a:port; DIRECT", "SOCKS s:1080",
                             "BOGUS x; PROXY b:81", "HTTPS h:443"}) {
    EXPECT_TRUE(IsUsableProxyScriptAnswer(answer)) << answer;
  }
  // Separators alone, as in ";;", don't count as an empty answer.
  for (const char* answer : {"PROXY", "PROXY a:port", "PROXY :80; PROXY b:0", "GATEWAY g:80", ";;", "garbage"}) {
    EXPECT_FALSE(IsUsableProxyScriptAnswer(answer)) << answer;
  }
}

}  // namespace
}  // namespace HVXClient
