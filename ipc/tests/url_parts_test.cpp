// The parts of a URL as the parser finds them.
#include "ipc/UrlParts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(UrlPartsTest, EachPartIsFoundAsTheParserReadsItOrNothingWhenTheTextIsNoUrl) {
  struct Case {
    const char* url;
    UrlPart part;
    std::optional<std::string> expected;
  };
  // The parts are not treated alike: the scheme comes back in lower case, the host keeps its
  // capitals, and the path stops before the query, keeps its percent escapes, and is "/" when the
  // URL has none.
  const Case cases[] = {
      {"HTTPS://Files.Example.com/a/b.exe?x=1#top", UrlPart::Scheme, "https"},
      {"HTTPS://Files.Example.com/a/b.exe?x=1#top", UrlPart::Host, "Files.Example.com"},
      {"HTTPS://Files.Example.com/a/b.exe?x=1#top", UrlPart::Path, "/a/b.exe"},
      {"https://files.example.com", UrlPart::Path, "/"},
      {"https://files.example.com/dir/", UrlPart::Path, "/dir/"},
      {"https://files.example.com/a%20b.exe", UrlPart::Path, "/a%20b.exe"},
      {"https://files.example.com:8443/x", UrlPart::Whole, "https://files.example.com:8443/x"},
      {"not a url", UrlPart::Path, std::nullopt},
      {"", UrlPart::Scheme, std::nullopt},
  };
  for (const Case& item : cases) {
    // Three rows share one URL, so the part's number is needed to tell which of them failed.
    SCOPED_TRACE(std::string(item.url) + " part " + std::to_string(static_cast<int>(item.part)));
    EXPECT_EQ(GetUrlPart(item.url, item.part), item.expected);
  }
}

}  // namespace
