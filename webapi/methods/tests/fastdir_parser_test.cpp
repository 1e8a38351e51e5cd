#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/support/ExpectThrows.h"
#include "webapi/methods/Api.h"
#include "webapi/methods/FastDirParser.h"

namespace HVXClient {
namespace {

using TestSupport::ExpectThrows;

using Api = API<wchar_t>;
using Common::Date;
using Common::DateTime;
using Common::Time;
using Records::DirEntry;

constexpr const char* kId1 = "0b0c6a1e-1f2b-4c3d-9e8f-001122334455";
constexpr const char* kId2 = "1c1d7b2f-2a3c-4d4e-8f90-112233445566";
constexpr const char* kId3 = "2d2e8c3a-3b4d-4e5f-9a01-223344556677";
constexpr const char* kId4 = "3e3f9d4b-4c5e-4f60-8b12-334455667788";

// A listing: "BEGIN", the lines, "END", each with CR LF.
std::string Body(const std::vector<std::string>& lines) {
  std::string body = "BEGIN\r\n";
  for (const auto& line : lines) body += line + "\r\n";
  return body + "END\r\n";
}

// Parses a listing kept by the fixture (nodes point into it).
class FastDirParserTest : public testing::Test {
 protected:
  const FastDirParser::Node* ParseAndFind(std::string body, const std::wstring& path) {
    m_body = std::move(body);
    m_parser.Parse(m_body.data(), m_body.data() + m_body.size());
    return m_parser.Find(path);
  }
  std::vector<DirEntry> Entries(const std::string& body, const std::wstring& path) {
    const FastDirParser::Node* node = ParseAndFind(body, path);
    if (node == nullptr) throw std::runtime_error("not listed");
    std::vector<DirEntry> entries;
    Api::FastDirToEntries(*node, entries, path.ends_with(L"/") ? path : path + L"/");
    return entries;
  }

  std::string m_body;
  FastDirParser m_parser;
};

DirEntry Expected(int type, const wchar_t* id, const wchar_t* name, DateTime modified, DateTime created,
                  std::int64_t size, std::vector<DirEntry> children = {}) {
  DirEntry entry;
  entry.type = type;
  entry.entryId = id;
  entry.entryName = name;
  entry.modifyTime = modified;
  entry.createTime = created;
  entry.size = size;
  entry.childrenNotListed = true;
  entry.entries = std::move(children);
  return entry;
}

const DateTime kModified(Date(2014, 3, 29), Time(19, 13, 30, 250000));
const DateTime kCreated(Date(2013, 5, 1), Time(14, 3, 9, 7000));

const std::string kTree = Body({
    std::string("folder|") + kId1 + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|0|/",
    std::string("folder|") + kId2 + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|17|/a/",
    std::string("folder|") + kId3 + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|0|/a/b/",
    std::string("file|") + kId4 + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|1234|/a/x.txt",
});

TEST_F(FastDirParserTest, ListsTheChildrenOfTheAskedFolderFilesFirst) {
  // Asked without its slash; folders carry no size even when their line has one.
  EXPECT_EQ(Entries(kTree, L"/a"),
            (std::vector<DirEntry>{
                Expected(0, L"3e3f9d4b-4c5e-4f60-8b12-334455667788", L"x.txt", kModified, kCreated, 1234),
                Expected(1, L"2d2e8c3a-3b4d-4e5f-9a01-223344556677", L"b", kModified, kCreated, 0),
            }));
}

TEST_F(FastDirParserTest, DeeperEntriesKeepTheirFoldersInTheirNames) {
  EXPECT_EQ(Entries(kTree, L"/"),
            (std::vector<DirEntry>{
                Expected(1, L"1c1d7b2f-2a3c-4d4e-8f90-112233445566", L"a", kModified, kCreated, 0,
                         {Expected(0, L"3e3f9d4b-4c5e-4f60-8b12-334455667788", L"a/x.txt", kModified, kCreated, 1234),
                          Expected(1, L"2d2e8c3a-3b4d-4e5f-9a01-223344556677", L"a/b", kModified, kCreated, 0)}),
            }));
}

TEST_F(FastDirParserTest, TheRootAloneAndAnEmptyListing) {
  EXPECT_EQ(ParseAndFind("BEGIN\r\nEND\r\n", L"/"), nullptr);

  FastDirParser parser;
  const std::string body =
      Body({std::string("folder|") + kId1 + "|2014-03-29 19:13:30.000|2014-03-29 19:13:30.000|0|/"});
  parser.Parse(body.data(), body.data() + body.size());
  const FastDirParser::Node* root = parser.Find(L"/");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(parser.Find(L""), root);
  EXPECT_EQ(root->path, "/");
  EXPECT_EQ(root->nameStart, 0u);
  std::vector<DirEntry> entries(3);
  Api::FastDirToEntries(*root, entries, L"/");
  EXPECT_TRUE(entries.empty());
}

TEST_F(FastDirParserTest, FieldsThePartOfTheLineAllows) {
  const std::string longId = std::string(kId1) + "7";
  const std::string body = Body({
      std::string("folder|") + longId + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|0|/",
      // A folder listed twice keeps its first line.
      std::string("folder|") + kId2 + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|0|/d/",
      std::string("folder|") + kId3 + "|2020-01-01 00:00:00.000|2020-01-01 00:00:00.000|0|/d/",
      // No digits: size 0. The largest size there is. Any byte but "/" is a name's: CR, "\", ":", "|".
      std::string("file|") + kId3 + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007||/d/e",
      std::string("file|") + kId4 +
          "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|9223372036854775807|/d/a\rb\\c:d|e",
      // A name outside the BMP, and one that differs from another in case alone.
      std::string("file|") + kId4 + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|5|/d/\xF0\x9F\x98\x80.txt",
      std::string("file|") + kId4 + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|6|/d/E",
  });
  const std::vector<DirEntry> root = Entries(body, L"/");
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].entryId, L"1c1d7b2f-2a3c-4d4e-8f90-112233445566");
  ASSERT_EQ(root[0].entries.size(), 4u);
  const auto& files = root[0].entries;
  EXPECT_EQ(files[0].entryName, L"d/e");
  EXPECT_EQ(files[0].size, 0);
  EXPECT_EQ(files[1].entryName, L"d/a\rb\\c:d|e");
  EXPECT_EQ(files[1].size, INT64_MAX);
  EXPECT_EQ(files[2].entryName, L"d/\U0001F600.txt");
  EXPECT_EQ(files[3].entryName, L"d/E");

  EXPECT_EQ(m_parser.Find(L"/")->identifier, longId);
  EXPECT_EQ(m_parser.Find(L"/D/"), nullptr) << "folders are found by their exact bytes";
}

TEST_F(FastDirParserTest, SubfoldersFollowTheFilesInTheFolderSetsOrder) {
  // The folder set orders by the path's crc32 as a signed number, then length, then bytes.
  std::vector<std::string> lines{std::string("folder|") + kId1 +
                                 "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|0|/"};
  const std::vector<std::string> names{"one", "two", "three", "four", "five", "six"};
  for (const auto& name : names)
    lines.push_back(std::string("folder|") + kId2 + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|0|/" + name +
                    "/");
  lines.push_back(std::string("file|") + kId4 + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|1|/z");
  const std::vector<DirEntry> entries = Entries(Body(lines), L"/");
  ASSERT_EQ(entries.size(), names.size() + 1);
  EXPECT_EQ(entries[0].entryName, L"z");
  auto signedCrc = [](const std::wstring& name) {
    const std::string path = "/" + std::string(name.begin(), name.end()) + "/";
    return static_cast<std::int32_t>(::crc32(0, reinterpret_cast<const Bytef*>(path.data()), path.size()));
  };
  for (std::size_t i = 2; i < entries.size(); ++i)
    EXPECT_LT(signedCrc(entries[i - 1].entryName), signedCrc(entries[i].entryName)) << i;
}

TEST_F(FastDirParserTest, AFolderWithoutItsParentStaysOutOfTheTree) {
  const std::string body = Body({
      std::string("folder|") + kId1 + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|0|/",
      std::string("folder|") + kId2 + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|0|/lost/found/",
  });
  EXPECT_TRUE(Entries(body, L"/").empty());
  ASSERT_NE(m_parser.Find(L"/lost/found"), nullptr);
  EXPECT_EQ(m_parser.Find(L"/lost/found")->nameStart, 0u);
}

TEST_F(FastDirParserTest, ReadsOneBodyOnce) {
  ParseAndFind(kTree, L"/");
  EXPECT_THROW(m_parser.Parse(m_body.data(), m_body.data() + m_body.size()), std::logic_error);
}

TEST(FastDirParserException, KeepsItsReasonThroughCloneAndRethrow) {
  const ExFastDirParser original("folder|x");
  EXPECT_STREQ(original.what(), "ExFastDirParser");
  EXPECT_EQ(original.GetNested(), nullptr);
  const std::unique_ptr<Common::Exception> clone = original.Clone();
  ExpectThrows<ExFastDirParser>([&] { clone->Rethrow(); },
                                [](const ExFastDirParser& e) { EXPECT_EQ(e.GetReason(), "folder|x"); });
}

struct Malformed {
  const char* what;
  std::string body;
  std::string reason;
};

std::string Folder(const std::string& rest) { return "folder|" + std::string(kId1) + rest; }
const std::string kTimes = "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|";
const std::string kRoot = Folder(kTimes + "0|/");

std::vector<Malformed> MalformedBodies() {
  const std::string file = "file|" + std::string(kId4) + kTimes + "3|/a/x.txt";
  return {
      {"empty body", "", "End line is invalid"},
      {"no END", "BEGIN\r\n" + kRoot + "\r\n", "End line is invalid"},
      {"END without its line break", "BEGIN\r\nEND", "End line is invalid"},
      {"wrong first line", "BEGN\r\nEND\r\n", "BEGN"},
      {"second BEGIN", "BEGIN\r\nBEGIN\r\nEND\r\n", "BEGIN"},
      {"unknown line", "BEGIN\r\nxyz\r\nEND\r\n", "xyz"},
      {"unknown f line", "BEGIN\r\nfoo|" + std::string(kId1) + kTimes + "0|/\r\nEND\r\n",
       "foo|" + std::string(kId1) + kTimes + "0|/"},
      // Mends: the line breaks themselves.
      {"bare LF", "BEGIN\nEND\r\n", "BEGIN"},
      {"body starting with LF", "\nBEGIN\r\nEND\r\n", ""},
      {"empty line", "BEGIN\r\n" + kRoot + "\r\n\r\nEND\r\n", ""},
      {"line after END", "BEGIN\r\nEND\r\n" + kRoot + "\r\n", kRoot},
      {"second END", "BEGIN\r\nEND\r\nEND\r\n", "END"},
      {"text after END without a line break", "BEGIN\r\nEND\r\nx", "x"},
      // Fields that do not fit in what remains.
      {"identifier cut short", Body({"folder|" + std::string(kId1, 20)}), "folder|" + std::string(kId1, 20)},
      {"long identifier at the end", Body({Folder("7")}), Folder("7")},
      {"time cut short", Body({Folder("|2014-03-29 19:13")}), Folder("|2014-03-29 19:13")},
      {"no size separator", Body({Folder(kTimes + "12")}), Folder(kTimes + "12")},
      {"nothing after the size", Body({Folder(kTimes + "0|")}), Folder(kTimes + "0|")},
      {"path without its slash", Body({Folder(kTimes + "0|a/")}), Folder(kTimes + "0|a/")},
      // Values out of range.
      {"month 13", Body({Folder("|2014-13-29 19:13:30.250|2013-05-01 14:03:09.007|0|/")}),
       Folder("|2014-13-29 19:13:30.250|2013-05-01 14:03:09.007|0|/")},
      {"minute 60", Body({Folder("|2014-03-29 19:13:30.250|2013-05-01 14:60:09.007|0|/")}),
       Folder("|2014-03-29 19:13:30.250|2013-05-01 14:60:09.007|0|/")},
      {"30 February", Body({Folder("|2014-02-30 19:13:30.250|2013-05-01 14:03:09.007|0|/")}),
       Folder("|2014-02-30 19:13:30.250|2013-05-01 14:03:09.007|0|/")},
      {"T between date and time", Body({Folder("|2014-03-29T19:13:30.250|2013-05-01 14:03:09.007|0|/")}),
       Folder("|2014-03-29T19:13:30.250|2013-05-01 14:03:09.007|0|/")},
      {"sign in a time", Body({Folder("|2014-03-29 19:13:30.250|2013-05-01 14:03:-9.007|0|/")}),
       Folder("|2014-03-29 19:13:30.250|2013-05-01 14:03:-9.007|0|/")},
      {"size beyond 63 bits", Body({Folder(kTimes + "9223372036854775808|/")}),
       Folder(kTimes + "9223372036854775808|/")},
      {"size beyond 64 bits", Body({Folder(kTimes + "184467440737095516160|/")}),
       Folder(kTimes + "184467440737095516160|/")},
      {"negative size", Body({Folder(kTimes + "-1|/")}), Folder(kTimes + "-1|/")},
      // Paths that would name another entry.
      {"folder path without its end slash", Body({kRoot, Folder(kTimes + "0|/a")}), Folder(kTimes + "0|/a")},
      {"file path with an end slash", Body({kRoot, "file|" + std::string(kId4) + kTimes + "3|/a/"}),
       "file|" + std::string(kId4) + kTimes + "3|/a/"},
      {"empty name", Body({kRoot, Folder(kTimes + "0|//")}), Folder(kTimes + "0|//")},
      {"dot-dot name", Body({kRoot, Folder(kTimes + "0|/a/../")}), Folder(kTimes + "0|/a/../")},
      {"dot file", Body({kRoot, "file|" + std::string(kId4) + kTimes + "3|/."}),
       "file|" + std::string(kId4) + kTimes + "3|/."},
      // The tree itself.
      {"file before its folder", Body({kRoot, file, Folder(kTimes + "0|/a/")}), file},
  };
}

TEST(FastDirParserMalformed, IsRefusedWithItsLineAndKeepsNothing) {
  for (const Malformed& test : MalformedBodies()) {
    SCOPED_TRACE(test.what);
    FastDirParser parser;
    ExpectThrows<ExFastDirParser>([&] { parser.Parse(test.body.data(), test.body.data() + test.body.size()); },
                                  [&](const ExFastDirParser& e) { EXPECT_EQ(e.GetReason(), test.reason); });
    EXPECT_EQ(parser.Find(L"/"), nullptr);
  }
}

}  // namespace
}  // namespace HVXClient
