/*
 * Checks the reading of a text folder listing: FastDirParser turns the lines between BEGIN and END
 * into nodes, and the Api functions turn a node found by its path into nested or flat entries. The
 * usual path is to build a body from entry lines, parse it, look up a folder and compare what
 * comes out. Two kinds of damage are kept apart: a broken BEGIN or END makes Parse throw and
 * leaves nothing, while an unreadable entry line is passed over, counted and reported, and the
 * rest stays. The parsed text must outlive the nodes, and a parser takes one body.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Text.h"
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

// The four ids differ, so an entry that took another line's id shows up in a comparison. They are
// not keys: several listings below give one id to more than one entry.
constexpr const char* kId1 = "0b0c6a1e-1f2b-4c3d-9e8f-001122334455";
constexpr const char* kId2 = "1c1d7b2f-2a3c-4d4e-8f90-112233445566";
constexpr const char* kId3 = "2d2e8c3a-3b4d-4e5f-9a01-223344556677";
constexpr const char* kId4 = "3e3f9d4b-4c5e-4f60-8b12-334455667788";

// A listing: "BEGIN", the lines, "END", each with CR LF.
std::string Body(const std::vector<std::string>& lines) {
  // The CR LF matters for BEGIN and END, which are refused with a bare LF. A line passed in may
  // hold a line break of its own; that is how the tests make names that split their line.
  std::string body = "BEGIN\r\n";
  for (const auto& line : lines) body += line + "\r\n";
  return body + "END\r\n";
}

// Parses a listing kept by the fixture (nodes point into it).
class FastDirParserTest : public testing::Test {
 protected:
  // Call it once per test at most: the parser refuses a second body, and by then m_body would
  // already be replaced under the nodes of the first. The result is null when the path is not
  // listed.
  const FastDirParser::Node* ParseAndFind(std::string body, const std::wstring& path) {
    m_body = std::move(body);
    m_parser.Parse(m_body.data(), m_body.data() + m_body.size());
    return m_parser.Find(path);
  }
  std::vector<DirEntry> Entries(const std::string& body, const std::wstring& path) {
    const FastDirParser::Node* node = ParseAndFind(body, path);
    // An exception ends the test here, where a fatal gtest assertion could not be used because the
    // method returns a value.
    if (node == nullptr) throw std::runtime_error("not listed");
    std::vector<DirEntry> entries;
    // The last argument is the asked folder's path with its end slash, which Find can do without.
    // It is added here so that tests may ask for "/a" as well as "/a/".
    Api::FastDirToEntries(*node, entries, path.ends_with(L"/") ? path : path + L"/");
    return entries;
  }

  // Declared before the parser so that it is destroyed after it, as the nodes point into this
  // text.
  std::string m_body;
  FastDirParser m_parser;
};

// Builds the entry a test compares with. childrenNotListed is true in every expected entry, for
// files and for folders whose children are given alike.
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

// The last argument of Time counts microseconds, while the lines carry milliseconds: ".250"
// becomes 250000 and ".007" becomes 7000. The two times differ in every field but the seconds'
// neighbours may not be swapped unnoticed: modified comes first in a line, created second.
const DateTime kModified(Date(2014, 3, 29), Time(19, 13, 30, 250000));
const DateTime kCreated(Date(2013, 5, 1), Time(14, 3, 9, 7000));

// Each parent stands before what it holds, since a file whose folder has not been listed yet is
// passed over. The 17 on the line of "/a/" is there to show that a folder's size is dropped.
const std::string kTree = Body({
    std::string("folder|") + kId1 + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|0|/",
    std::string("folder|") + kId2 + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|17|/a/",
    std::string("folder|") + kId3 + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|0|/a/b/",
    std::string("file|") + kId4 + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|1234|/a/x.txt",
});

// In the listing "/a/b/" stands before "/a/x.txt"; the result has the file first, so the order
// comes from the conversion and not from the lines.
TEST_F(FastDirParserTest, ListsTheChildrenOfTheAskedFolderFilesFirst) {
  // Asked without its slash; folders carry no size even when their line has one.
  EXPECT_EQ(Entries(kTree, L"/a"),
            (std::vector<DirEntry>{
                Expected(0, L"3e3f9d4b-4c5e-4f60-8b12-334455667788", L"x.txt", kModified, kCreated, 1234),
                Expected(1, L"2d2e8c3a-3b4d-4e5f-9a01-223344556677", L"b", kModified, kCreated, 0),
            }));
}

TEST_F(FastDirParserTest, DeeperEntriesKeepTheirFoldersInTheirNames) {
  // Names are relative to the asked folder, not to the entry that holds them: "/a/x.txt" is
  // "x.txt" when "/a" is asked and "a/x.txt" when "/" is. Folder "a" has size 0 although its line
  // says 17.
  EXPECT_EQ(Entries(kTree, L"/"),
            (std::vector<DirEntry>{
                Expected(1, L"1c1d7b2f-2a3c-4d4e-8f90-112233445566", L"a", kModified, kCreated, 0,
                         {Expected(0, L"3e3f9d4b-4c5e-4f60-8b12-334455667788", L"a/x.txt", kModified, kCreated, 1234),
                          Expected(1, L"2d2e8c3a-3b4d-4e5f-9a01-223344556677", L"a/b", kModified, kCreated, 0)}),
            }));
}

TEST_F(FastDirParserTest, TheRootAloneAndAnEmptyListing) {
  // Without a line for "/" there is no root node, so a whole but empty listing gives null and not
  // an empty folder.
  EXPECT_EQ(ParseAndFind("BEGIN\r\nEND\r\n", L"/"), nullptr);

  // A parser of its own, because the fixture's has already read a body.
  FastDirParser parser;
  const std::string body =
      Body({std::string("folder|") + kId1 + "|2014-03-29 19:13:30.000|2014-03-29 19:13:30.000|0|/"});
  parser.Parse(body.data(), body.data() + body.size());
  const FastDirParser::Node* root = parser.Find(L"/");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(parser.Find(L""), root);
  EXPECT_EQ(root->path, "/");
  EXPECT_EQ(root->nameStart, 0u);
  // Starts with three entries to show that the conversion replaces what the vector held instead of
  // adding to it.
  std::vector<DirEntry> entries(3);
  Api::FastDirToEntries(*root, entries, L"/");
  EXPECT_TRUE(entries.empty());
}

TEST_F(FastDirParserTest, FieldsThePartOfTheLineAllows) {
  // An id of 37 characters, one more than the others. It must be read whole, with the "7" neither
  // cut off nor taken for the start of the next field.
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
  // The second line for "/d/" brings another id and other times but no second entry: one folder
  // comes back, with the id of the first line. Its four files keep the order of their lines.
  const std::vector<DirEntry> root = Entries(body, L"/");
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].entryId, L"1c1d7b2f-2a3c-4d4e-8f90-112233445566");
  ASSERT_EQ(root[0].entries.size(), 4u);
  const auto& files = root[0].entries;
  EXPECT_EQ(files[0].entryName, L"d/e");
  EXPECT_EQ(files[0].size, 0);
  // The path is the last field and runs to the end of the line, so the "|" inside this name does
  // not split it, and a CR without an LF after it does not end the line.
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
  // All six folders share one id, which shows that folders are told apart by path.
  for (const auto& name : names)
    lines.push_back(std::string("folder|") + kId2 + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|0|/" + name +
                    "/");
  lines.push_back(std::string("file|") + kId4 + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|1|/z");
  const std::vector<DirEntry> entries = Entries(Body(lines), L"/");
  ASSERT_EQ(entries.size(), names.size() + 1);
  EXPECT_EQ(entries[0].entryName, L"z");
  // Repeats the hash over the path as the parser sees it, with both slashes: "/one/" and not
  // "one". The cast makes values from 2^31 up negative, so they sort first; an unsigned comparison
  // would give another order. Narrowing each character works because the names are ASCII.
  auto signedCrc = [](const std::wstring& name) {
    const std::string path = "/" + std::string(name.begin(), name.end()) + "/";
    return static_cast<std::int32_t>(::crc32(0, reinterpret_cast<const Bytef*>(path.data()), path.size()));
  };
  // Starts at 2 because entry 0 is the file "z" and entry 1 is the first folder, which has no
  // folder before it to compare with.
  for (std::size_t i = 2; i < entries.size(); ++i)
    EXPECT_LT(signedCrc(entries[i - 1].entryName), signedCrc(entries[i].entryName)) << i;
}

TEST_F(FastDirParserTest, AFolderWithoutItsParentStaysOutOfTheTree) {
  const std::string body = Body({
      std::string("folder|") + kId1 + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|0|/",
      std::string("folder|") + kId2 + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|0|/lost/found/",
  });
  // "/lost/" has no line, so nothing links "/lost/found/" to the root. The folder can still be
  // found by its own path, but a walk from "/" does not meet it, and its nameStart stays 0 like
  // the root's.
  EXPECT_TRUE(Entries(body, L"/").empty());
  ASSERT_NE(m_parser.Find(L"/lost/found"), nullptr);
  EXPECT_EQ(m_parser.Find(L"/lost/found")->nameStart, 0u);
}

// The flat records hold what the nested ones hold, each folder followed by what it holds, whatever the
// names: nested folders, an empty one, "\" and ":" in names, bytes that are not UTF-8, and a name broken by a
// line break (passed over by the parser, so in neither form).
TEST_F(FastDirParserTest, FlatRecordsHoldWhatTheNestedOnesHold) {
  // Gives all lines the same two times, so the entries differ only in kind, id, size and path.
  const auto line = [](const char* kind, const char* id, const std::string& size, const std::string& path) {
    return std::string(kind) + "|" + id + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|" + size + "|" + path;
  };
  const std::string body = Body({
      line("folder", kId1, "0", "/"),
      line("folder", kId1, "0", "/top/"),
      line("file", kId2, "10", "/top/a\\b:c.txt"),
      line("file", kId3, "11", "/top/bad\xFF\xFE.txt"),
      line("file", kId4, "12", "/top/broken\r\nname.txt"),
      line("folder", kId2, "0", "/top/deep/"),
      line("folder", kId3, "0", "/top/deep/deeper/"),
      line("file", kId4, "13", "/top/deep/deeper/z.txt"),
      line("folder", kId4, "0", "/top/empty/"),
      line("file", kId2, "14", "/top/deep/y.txt"),
      line("file", kId3, "15", "/top.txt"),
  });
  // Asks for the root, a folder without its end slash and a deeper folder with it, since the names
  // in both forms depend on the asked path.
  for (const std::wstring& asked : {std::wstring(L"/"), std::wstring(L"/top"), std::wstring(L"/top/deep/")}) {
    SCOPED_TRACE(asked);
    FastDirParser parser;
    parser.Parse(body.data(), body.data() + body.size());
    const FastDirParser::Node* folder = parser.Find(asked);
    ASSERT_NE(folder, nullptr);
    const std::wstring path = asked.ends_with(L"/") ? asked : asked + L"/";
    std::vector<DirEntry> nested;
    Api::FastDirToEntries(*folder, nested, path);
    std::vector<Records::TreeEntry> flat;
    Api::FastDirToTreeEntries(*folder, flat, path);
    std::vector<Records::TreeEntry> expected;
    // FlattenEntries turns the nested result into the flat form, so the two conversions are held
    // against each other. The literal names further down catch an error both would share.
    Api::FlattenEntries(nested, expected);
    EXPECT_EQ(flat, expected);
  }

  std::vector<Records::TreeEntry> flat;
  // The text is copied into m_body here, so the nodes used by the conversion point to the
  // fixture's copy and not to the local body.
  Api::FastDirToTreeEntries(*ParseAndFind(body, L"/"), flat, L"/");
  std::vector<std::wstring> names;
  for (const Records::TreeEntry& entry : flat) names.push_back(entry.name + (entry.folder ? L"/" : L""));
  const std::wstring notUtf8 = Common::FromUtf8("top/bad\xFF\xFE.txt");
  // Files first, then the subfolders in the folder set's order, each followed by what it holds.
  EXPECT_EQ(names,
            (std::vector<std::wstring>{L"top.txt", L"top/", L"top/a\\b:c.txt", notUtf8, L"top/empty/", L"top/deep/",
                                       L"top/deep/y.txt", L"top/deep/deeper/", L"top/deep/deeper/z.txt"}));
  // Entry 2 is "/top/a\b:c.txt", the line with the second id and size 10; entry 1 is the folder
  // "top/".
  EXPECT_EQ(flat[2].entryId, L"1c1d7b2f-2a3c-4d4e-8f90-112233445566");
  EXPECT_EQ(flat[2].size, 10);
  EXPECT_EQ(flat[2].modifyTime, kModified);
  EXPECT_EQ(flat[1].size, 0);
  // The broken name counts once per piece: "/top/broken" and "name.txt" make 2.
  EXPECT_EQ(m_parser.GetPassedOver(), 2u);
}

TEST_F(FastDirParserTest, ReadsOneBodyOnce) {
  ParseAndFind(kTree, L"/");
  // Even the same text is refused, and with a logic_error, not the ExFastDirParser used for a bad
  // listing.
  EXPECT_THROW(m_parser.Parse(m_body.data(), m_body.data() + m_body.size()), std::logic_error);
}

TEST(FastDirParserException, KeepsItsReasonThroughCloneAndRethrow) {
  const ExFastDirParser original("folder|x");
  EXPECT_STREQ(original.what(), "ExFastDirParser");
  EXPECT_EQ(original.GetNested(), nullptr);
  const std::unique_ptr<Common::Exception> clone = original.Clone();
  // The clone is held by its base type. Rethrow must throw the derived type, or a handler for
  // ExFastDirParser would miss it and the reason would be lost.
  ExpectThrows<ExFastDirParser>([&] { clone->Rethrow(); },
                                [](const ExFastDirParser& e) { EXPECT_EQ(e.GetReason(), "folder|x"); });
}

struct Malformed {
  const char* what;
  std::string body;
  // What GetReason must return: the offending line without its line break, or a fixed text when
  // the END line is not whole.
  std::string reason;
};

// The rest follows the id directly, without a separator, so that tests can damage that place too:
// Folder("7") makes an id one character too long with nothing after it.
std::string Folder(const std::string& rest) { return "folder|" + std::string(kId1) + rest; }
std::string File(const std::string& rest) { return "file|" + std::string(kId4) + rest; }
// Begins and ends with "|", so an id goes right before it and the size right after it.
const std::string kTimes = "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|";
// Depends on kTimes being defined above it: within one source file such constants are initialised
// in the order they stand.
const std::string kRoot = Folder(kTimes + "0|/");

// Listings that are not whole: nothing of them is kept.
std::vector<Malformed> MalformedBodies() {
  // In "BEGIN with a bare LF" the reason reads like a correct line, because the line is told
  // without its break, and the missing CR is the error. A body starting with LF has an empty first
  // line, hence the empty reason.
  return {
      {"empty body", "", "End line is invalid"},
      {"no END", "BEGIN\r\n" + kRoot + "\r\n", "End line is invalid"},
      {"END without its line break", "BEGIN\r\nEND", "End line is invalid"},
      {"END with a bare LF", "BEGIN\r\nEND\n", "End line is invalid"},
      {"wrong first line", "BEGN\r\nEND\r\n", "BEGN"},
      {"BEGIN with a bare LF", "BEGIN\nEND\r\n", "BEGIN"},
      {"body starting with LF", "\nBEGIN\r\nEND\r\n", ""},
      {"line after END", "BEGIN\r\nEND\r\n" + kRoot + "\r\n", kRoot},
      {"second END", "BEGIN\r\nEND\r\nEND\r\n", "END"},
      {"text after END without a line break", "BEGIN\r\nEND\r\nx", "x"},
  };
}

TEST(FastDirParserMalformed, IsRefusedWithItsLineAndKeepsNothing) {
  for (const Malformed& test : MalformedBodies()) {
    SCOPED_TRACE(test.what);
    FastDirParser parser;
    ExpectThrows<ExFastDirParser>([&] { parser.Parse(test.body.data(), test.body.data() + test.body.size()); },
                                  [&](const ExFastDirParser& e) { EXPECT_EQ(e.GetReason(), test.reason); });
    // The case "no END" holds a good line for the root, so this lookup shows that entries read
    // before the failure are dropped as well.
    EXPECT_EQ(parser.Find(L"/"), nullptr);
  }
}

struct Unreadable {
  const char* what;
  std::vector<std::string> lines;  // between the root's line and the file "/after.txt"
  std::vector<std::wstring> kept;  // the names listed under "/", "/after.txt" aside
  // Counts lines, not entries: a file name split by one line break adds 2, one for each piece.
  std::size_t passedOver;
};

// An entry line that cannot be read costs that entry (and what lies below a folder), never the listing.
std::vector<Unreadable> UnreadableEntries() {
  // This good line stands before the damaged one and must survive it. The cases with unknown lines
  // use the folder "/a/" instead, and lose it: a line that starts no entry is taken as the rest of
  // the name before it.
  const std::string before = File(kTimes + "1|/before.txt");
  const std::string a = Folder(kTimes + "0|/a/");
  // The size 9223372036854775808 is one above the largest accepted. In the case of a folder that
  // takes its tree along, "/a/" has month 13 and counts, and "/a/x.txt" has no folder and counts;
  // "/a/b/" is read but has no parent, and "y.txt" goes with it, so neither counts and the sum is
  // 2. "file.txt" after a break is a piece of a name because an entry line needs "file|".
  return {
      // Fields that do not fit in what remains.
      {"identifier cut short", {before, "folder|" + std::string(kId1, 20)}, {L"before.txt"}, 1},
      {"long identifier at the end", {before, Folder("7")}, {L"before.txt"}, 1},
      {"time cut short", {before, Folder("|2014-03-29 19:13")}, {L"before.txt"}, 1},
      {"no size separator", {before, Folder(kTimes + "12")}, {L"before.txt"}, 1},
      {"nothing after the size", {before, Folder(kTimes + "0|")}, {L"before.txt"}, 1},
      {"path without its slash", {before, Folder(kTimes + "0|a/")}, {L"before.txt"}, 1},
      // Values out of range.
      {"month 13", {before, Folder("|2014-13-29 19:13:30.250|2013-05-01 14:03:09.007|0|/a/")}, {L"before.txt"}, 1},
      {"minute 60", {before, Folder("|2014-03-29 19:13:30.250|2013-05-01 14:60:09.007|0|/a/")}, {L"before.txt"}, 1},
      {"30 February", {before, File("|2014-02-30 19:13:30.250|2013-05-01 14:03:09.007|0|/x")}, {L"before.txt"}, 1},
      {"T between date and time",
       {before, File("|2014-03-29T19:13:30.250|2013-05-01 14:03:09.007|0|/x")},
       {L"before.txt"},
       1},
      {"size beyond 63 bits", {before, File(kTimes + "9223372036854775808|/x")}, {L"before.txt"}, 1},
      {"negative size", {before, File(kTimes + "-1|/x")}, {L"before.txt"}, 1},
      // Paths that would name another entry.
      {"folder path without its end slash", {before, Folder(kTimes + "0|/a")}, {L"before.txt"}, 1},
      {"file path with an end slash", {before, File(kTimes + "3|/a/")}, {L"before.txt"}, 1},
      {"empty name", {before, Folder(kTimes + "0|//")}, {L"before.txt"}, 1},
      {"dot-dot name", {before, Folder(kTimes + "0|/a/../")}, {L"before.txt"}, 1},
      {"dot file", {before, File(kTimes + "3|/.")}, {L"before.txt"}, 1},
      // The tree: a file before its folder; below a folder passed over, files are passed over and folders
      // are out of reach.
      {"file before its folder", {File(kTimes + "3|/a/x.txt"), a}, {L"a"}, 1},
      {"a folder passed over takes its tree along",
       {before, Folder("|2014-13-29 19:13:30.250|2013-05-01 14:03:09.007|0|/a/"), File(kTimes + "3|/a/x.txt"),
        Folder(kTimes + "0|/a/b/"), File(kTimes + "3|/a/b/y.txt")},
       {L"before.txt"},
       2},
      // Names holding a line break split their line: every piece goes.
      {"a file name with LF", {before, File(kTimes + "3|/x\ny.txt")}, {L"before.txt"}, 2},
      {"a file name with CR LF", {before, File(kTimes + "3|/x\r\ny.txt")}, {L"before.txt"}, 2},
      {"a file name with CR LF and an f after it", {before, File(kTimes + "3|/x\r\nfile.txt")}, {L"before.txt"}, 2},
      {"a file name ending in CR LF", {before, File(kTimes + "3|/x\r\n")}, {L"before.txt"}, 2},
      {"a folder name with LF, and its file",
       {before, Folder(kTimes + "0|/d\ne/"), File(kTimes + "3|/d\ne/f.txt")},
       {L"before.txt"},
       4},
      {"a folder name with CR LF, and its file",
       {before, Folder(kTimes + "0|/d\r\ne/"), File(kTimes + "3|/d\r\ne/f.txt")},
       {L"before.txt"},
       4},
      // Lines that are no entry lines.
      {"unknown line", {a, "xyz"}, {}, 2},
      {"second BEGIN", {a, "BEGIN"}, {}, 2},
      {"unknown f line", {a, "foo|" + std::string(kId1) + kTimes + "0|/b/"}, {}, 2},
      {"empty line", {a, ""}, {}, 2},
      // A name that holds a tab or another control character but no line break is read as it is.
      {"a name with a tab", {File(kTimes + "3|/tab\there")}, {L"tab\there"}, 0},
  };
}

// Each entry passed over is told by its path as far as its line gives it, a name broken by a line break
// with its pieces joined, so the one who reads the listing can name it; and by the id and kind its entry
// line gives, so it can tell an entry it cannot read from one that is gone.
TEST(FastDirParserUnreadable, EachEntryPassedOverIsToldByItsPathAndId) {
  using Told = FastDirParser::PassedOverEntry;
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    // One element per entry, however many lines it was split into: a folder followed by "xyz" is
    // one element here but counts 2 in GetPassedOver.
    std::vector<Told> told;
  };
  const std::string a = Folder(kTimes + "0|/a/");
  const std::string id1 = kId1;
  const std::string id4 = kId4;
  const std::string longId = id4 + "7";
  // Pieces are joined with a bare LF, whether the listing broke them with LF or CR LF. An id of 37
  // characters is still told; with 38 no "|" is found where it may stand, so the id is empty while
  // the path "/x" is still told. A line too short to hold a path is told as it stands.
  const std::vector<Case> cases = {
      {"a file name with LF", {File(kTimes + "3|/x\ny.txt")}, {{"/x\ny.txt", id4, false}}},
      {"a file name with CR LF", {File(kTimes + "3|/x\r\ny.txt")}, {{"/x\ny.txt", id4, false}}},
      {"a name with two line breaks", {File(kTimes + "3|/x\ny\nz.txt")}, {{"/x\ny\nz.txt", id4, false}}},
      {"a folder name with LF, and its file",
       {Folder(kTimes + "0|/d\ne/"), File(kTimes + "3|/d\ne/f.txt")},
       {{"/d\ne/", id1, true}, {"/d\ne/f.txt", id4, false}}},
      {"a folder name with CR LF", {Folder(kTimes + "0|/d\r\ne/")}, {{"/d\ne/", id1, true}}},
      {"a long identifier", {"file|" + longId + kTimes + "3|/x\ny.txt"}, {{"/x\ny.txt", longId, false}}},
      {"a bad date", {File("|2014-13-29 19:13:30.250|2013-05-01 14:03:09.007|3|/x.txt")}, {{"/x.txt", id4, false}}},
      {"a folder passed over and its file",
       {Folder("|2014-13-29 19:13:30.250|2013-05-01 14:03:09.007|0|/b/"), File(kTimes + "3|/b/x.txt")},
       {{"/b/", id1, true}, {"/b/x.txt", id4, false}}},
      // No id where the line does not hold one whole, followed by its "|".
      {"an identifier cut short", {"file|" + id4.substr(0, 20)}, {{"file|" + id4.substr(0, 20), "", false}}},
      {"no separator after the identifier", {"file|" + longId + "8|/x"}, {{"/x", "", false}}},
      {"an unknown line after a folder", {a, "xyz"}, {{"/a/\nxyz", id1, true}}},
      {"nothing passed over", {a, File(kTimes + "3|/a/x.txt")}, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // The root's line comes first, otherwise files directly under "/" would be passed over for
    // want of a folder and spoil the expected result.
    std::vector<std::string> lines{kRoot};
    lines.insert(lines.end(), test.lines.begin(), test.lines.end());
    const std::string body = Body(lines);
    FastDirParser parser;
    parser.Parse(body.data(), body.data() + body.size());
    const std::vector<Told>& told = parser.GetPassedOverEntries();
    // Stops the test on a difference, as the loop below uses the same index for both lists.
    ASSERT_EQ(told.size(), test.told.size());
    for (std::size_t i = 0; i < told.size(); ++i) {
      EXPECT_EQ(told[i].path, test.told[i].path) << i;
      EXPECT_EQ(told[i].identifier, test.told[i].identifier) << i;
      EXPECT_EQ(told[i].folder, test.told[i].folder) << i;
    }
  }
}

TEST(FastDirParserUnreadable, AnEntryThatCannotBeReadCostsThatEntryNotTheListing) {
  for (const Unreadable& test : UnreadableEntries()) {
    SCOPED_TRACE(test.what);
    std::vector<std::string> lines{kRoot};
    lines.insert(lines.end(), test.lines.begin(), test.lines.end());
    // Placed after the damage, to show that reading goes on past it.
    lines.push_back(File(kTimes + "5|/after.txt"));
    const std::string body = Body(lines);
    FastDirParser parser;
    parser.Parse(body.data(), body.data() + body.size());
    const FastDirParser::Node* root = parser.Find(L"/");
    ASSERT_NE(root, nullptr);
    std::vector<DirEntry> entries;
    Api::FastDirToEntries(*root, entries, L"/");
    std::vector<std::wstring> names;
    for (const DirEntry& entry : entries) {
      if (entry.entryName != L"after.txt") names.push_back(entry.entryName);
      // Looks one level down too, so a file wrongly attached to a kept folder appears. In "file
      // before its folder" the names must be "a" alone, without "a/x.txt".
      for (const DirEntry& child : entry.entries) names.push_back(child.entryName);
    }
    EXPECT_EQ(names, test.kept);
    EXPECT_EQ(parser.GetPassedOver(), test.passedOver);
    // The loop above leaves "after.txt" out of the names, so its presence needs this check of its
    // own.
    EXPECT_NE(
        std::find_if(entries.begin(), entries.end(), [](const DirEntry& e) { return e.entryName == L"after.txt"; }),
        entries.end());
  }
}

}  // namespace
}  // namespace HVXClient
