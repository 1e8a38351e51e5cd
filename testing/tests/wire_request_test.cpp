// Reading the parts of a request: percent-decoding, query strings, cookies, header parameters and
// multipart bodies, against exact byte forms.

#include "testing/WireRequest.h"

#include <gtest/gtest.h>

namespace Testing {
namespace {

TEST(WireRequest, PercentDecoding) {
  EXPECT_EQ(PercentDecode("%2Fa%20b"), "/a b");
  // Each escape gives one byte, not one character: %C3 and %A4 become the two bytes that UTF-8
  // uses for a single letter.
  EXPECT_EQ(PercentDecode("%C3%A4"), "\xC3\xA4");
  EXPECT_EQ(PercentDecode("a+b"), "a+b");  // a blank comes as %20
  EXPECT_EQ(PercentDecode("%2f"), "/");
  // Covers an escape cut off after no digit and after one, and a non-hex digit at the start and
  // after good text; each must throw, not pass through as written.
  for (const char* bad : {"%", "%2", "%zz", "a%g1"}) EXPECT_THROW(PercentDecode(bad), WireError) << bad;
}

TEST(WireRequest, QueryKeepsOrderAndRepeatedNames) {
  EXPECT_EQ(ParseQuery("p=%2Fa%20b&clienttype=hvxe&clientversion=1.0"),
            (NameValues{{"p", "/a b"}, {"clienttype", "hvxe"}, {"clientversion", "1.0"}}));
  // A name without "=" and a name with nothing after it both give an empty value, so the result
  // does not tell "flag" from "flag=".
  EXPECT_EQ(ParseQuery("path=a&path=b&flag&empty="),
            (NameValues{{"path", "a"}, {"path", "b"}, {"flag", ""}, {"empty", ""}}));
  EXPECT_TRUE(ParseQuery("").empty());
}

TEST(WireRequest, Cookies) {
  // The blank after a semicolon is optional: "; other" and ";last" both give a name without a
  // leading blank.
  EXPECT_EQ(ParseCookies("ticket=abc123; other=1;last=x"),
            (NameValues{{"ticket", "abc123"}, {"other", "1"}, {"last", "x"}}));
  EXPECT_EQ(ParseCookies("ticket="), (NameValues{{"ticket", ""}}));
}

TEST(WireRequest, HeaderParameters) {
  EXPECT_EQ(HeaderParameter("multipart/form-data; boundary=----abc", "boundary"), "----abc");
  // The semicolon inside the quotes belongs to the value, and the quotes themselves are dropped.
  EXPECT_EQ(HeaderParameter("form-data; name=\"a;b\"; filename=\"file\"", "name"), "a;b");
  EXPECT_EQ(HeaderParameter("form-data; name=\"a;b\"; filename=\"file\"", "filename"), "file");
  // A parameter that is absent gives an empty string, not an error.
  EXPECT_EQ(HeaderParameter("form-data; name=\"x\"", "filename"), "");
}

TEST(WireRequest, MultipartFieldsInOrderAndFileParts) {
  const std::string body =
      "--B\r\n"
      "Content-Disposition: form-data; name=\"path\"\r\n\r\n"
      "/one\r\n"
      "--B\r\n"
      "Content-Disposition: form-data; name=\"path\"\r\n\r\n"
      "/two\r\n"
      "--B\r\n"
      "Content-Disposition: form-data; name=\"upfile\"; filename=\"file\"\r\n"
      "Content-Type: text/plain\r\n\r\n"
      "line\r\n--not the boundary\r\n"
      "--B\r\n"
      "Content-Disposition: form-data; name=\"empty\"; filename=\"file\"\r\n\r\n"
      "\r\n"
      "--B--\r\n";
  NameValues fields;
  std::vector<FilePart> parts;
  ParseMultipart(body, "B", fields, parts);
  // Parts without a file name land in the fields, those with one in the file parts.
  EXPECT_EQ(fields, (NameValues{{"path", "/one"}, {"path", "/two"}}));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "upfile");
  EXPECT_EQ(parts[0].fileName, "file");
  EXPECT_EQ(parts[0].contentType, "text/plain");
  // A file part is a range in the body. Its content keeps the inner line that starts with two
  // dashes, while the line break before the next boundary is not counted, which leaves 24 bytes.
  EXPECT_EQ(body.substr(parts[0].offset, parts[0].size), "line\r\n--not the boundary");
  EXPECT_EQ(parts[1].name, "empty");
  // An empty file is still a part: the only line break after its headers belongs to the boundary.
  EXPECT_EQ(parts[1].size, 0u);
}

TEST(WireRequest, BrokenMultipartBodies) {
  const char* cases[] = {
      "",
      "--X\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue\r\n--X--\r\n",  // other boundary
      "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue",               // no closing boundary
      "--B\r\nContent-Type: text/plain\r\n\r\nvalue\r\n--B--\r\n",                    // no disposition
      "--B\r\nContent-Disposition: form-data; name=\"a\"\r\nvalue\r\n--B--\r\n",      // no blank line
  };
  for (const char* body : cases) {
    // Fresh containers for each case, so nothing an earlier parse left behind can reach the next.
    NameValues fields;
    std::vector<FilePart> parts;
    EXPECT_THROW(ParseMultipart(body, "B", fields, parts), WireError) << body;
  }
}

TEST(WireRequest, Sha256OfKnownBytes) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace Testing
