/*
 * Checks how a key, a filespace id plus a path, becomes a local path below the cache root and is
 * read back, and which keys count as the same. Reading back cuts at the first slash after the id,
 * so the path keeps its leading slash and the two directions match. The later tests cover the
 * checks that refuse ids and paths with no place in the cache, and the exception that carries such
 * a refusal or a nested failure.
 */
#include "sync/simplesync/FileKey.h"

#include <gtest/gtest.h>

#include <map>

#include "sync/simplesync/ExSimpleSync.h"

namespace SimpleSync {
namespace {

const std::wstring kRoot = L"/home/u/.cache/hvx/u@host";

TEST(FileKey, LocalPathsOfKeys) {
  EXPECT_EQ(LocalPath(kRoot, FileKey(L"123", L"/a/b.docx")), kRoot + L"/123/a/b.docx");
  EXPECT_EQ(LocalPath(kRoot, FileKey(L"123", L"")), kRoot + L"/123");
  EXPECT_EQ(LocalPath(kRoot, FileKey(L"123", L"/a/")), kRoot + L"/123/a/");
  // A backslash is part of a name, as on the service.
  EXPECT_EQ(RelativeLocalPath(FileKey(L"7", L"/x\\y.txt")), L"7/x\\y.txt");
  // An empty side adds no separator, so the result never gains a stray slash at either end.
  EXPECT_EQ(JoinLocalPath(L"", L"b"), L"b");
  EXPECT_EQ(JoinLocalPath(L"a", L""), L"a");
  EXPECT_EQ(JoinLocalPath(L"a", L"b"), L"a/b");
}

TEST(FileKey, KeysReadFromRelativeLocalPaths) {
  struct Case {
    std::wstring relative;
    bool valid;
    std::wstring filespaceId;
    std::wstring path;
  };
  const Case cases[] = {
      {L"123/a/b.txt", true, L"123", L"/a/b.txt"},
      {L"123/x", true, L"123", L"/x"},
      {L"123/a\\b", true, L"123", L"/a\\b"},
      {L"123", false, {}, {}},     // the filespace folder itself
      {L"123/", false, {}, {}},    // no longer than "/"
      {L"123/a/", false, {}, {}},  // a folder
      {L"/a/b", false, {}, {}},    // no filespace id
      {L"", false, {}, {}},
  };
  for (const Case& c : cases) {
    const std::optional<FileKey> key = KeyFromRelativeLocalPath(c.relative);
    ASSERT_EQ(key.has_value(), c.valid) << std::string(c.relative.begin(), c.relative.end());
    if (!key) continue;
    EXPECT_EQ(key->filespaceId, c.filespaceId);
    EXPECT_EQ(key->path, c.path);
  }
}

TEST(FileKey, KeysReadFromFullLocalPaths) {
  EXPECT_EQ(KeyFromLocalPath(kRoot, kRoot + L"/123/a.txt")->path, L"/a.txt");
  // The root is compared without case, the rest read as it stands.
  const auto upper = KeyFromLocalPath(kRoot, L"/HOME/u/.cache/hvx/U@HOST/9/B.txt");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->filespaceId, L"9");
  EXPECT_EQ(upper->path, L"/B.txt");
  EXPECT_FALSE(KeyFromLocalPath(kRoot, kRoot));
  // The shortest tail that gives a key has four characters, as in "/1/a"; "/1/" has three and
  // names no file.
  EXPECT_FALSE(KeyFromLocalPath(kRoot, kRoot + L"/1/"));    // shorter than root + 4
  EXPECT_FALSE(KeyFromLocalPath(kRoot, kRoot + L"x/1/a"));  // no separator after the root
  EXPECT_FALSE(KeyFromLocalPath(kRoot, L"/elsewhere/1/a.txt"));
}

TEST(FileKey, PathsDifferingInCaseAreOneKeyFilespaceIdsAreNot) {
  std::map<FileKey, int, FileKeyLess> table;
  table[FileKey(L"1", L"/Report.docx")] = 1;
  table[FileKey(L"1", L"/report.DOCX")] = 2;
  table[FileKey(L"a1", L"/x")] = 3;
  table[FileKey(L"A1", L"/x")] = 4;
  // Four writes leave three entries: the second spelling of the report overwrites 1 with 2, while
  // "a1" and "A1" stay apart. The size is checked before the lookup below, because operator[]
  // would insert a missing key.
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table[FileKey(L"1", L"/REPORT.docx")], 2);
  EXPECT_TRUE(IsSameKey(FileKey(L"1", L"/Ä"), FileKey(L"1", L"/ä")));
  EXPECT_FALSE(IsSameKey(FileKey(L"a1", L"/x"), FileKey(L"A1", L"/x")));
}

TEST(FileKey, IdsAndPathsThatNameNoPlaceInTheCacheAreRefused) {
  struct Case {
    std::wstring filespaceId;
    std::wstring path;
    bool key;    // CheckKey takes it
    bool place;  // CheckPlace takes it
  };
  // Only whole segments "." and ".." are refused, so "/..a/b.." passes. The explicit lengths keep
  // the embedded null characters, which a plain literal would end at. The two checks differ only
  // for the empty path.
  const Case cases[] = {
      {L"123", L"/a/b.docx", true, true},
      {L"123", L"/a/", true, true},
      {L"123", L"/..a/b..", true, true},
      {L"123", L"", false, true},  // the filespace's folder
      {L"", L"/a", false, false},
      {L"123", L"a/b", false, false},
      {L"123", L"/../x", false, false},
      {L"123", L"/a/../../x", false, false},
      {L"123", L"/a/..", false, false},
      {L"123", L"/./a", false, false},
      {L"..", L"/x", false, false},
      {L".", L"/x", false, false},
      {L"1/2", L"/x", false, false},
      {std::wstring(L"1\0", 2), L"/x", false, false},
      {L"1", std::wstring(L"/x\0y", 4), false, false},
  };
  for (const Case& c : cases) {
    const std::string label =
        std::string(c.filespaceId.begin(), c.filespaceId.end()) + " " + std::string(c.path.begin(), c.path.end());
    for (const bool place : {false, true}) {
      try {
        place ? CheckPlace(c.filespaceId, c.path) : CheckKey(c.filespaceId, c.path);
        // Reached only when the check did not throw; a refusal lands in the handler instead, so
        // either outcome is compared with the table.
        EXPECT_TRUE(place ? c.place : c.key) << label << " taken";
      } catch (const ExSimpleSync& e) {
        EXPECT_FALSE(place ? c.place : c.key) << label << " refused";
        EXPECT_EQ(e.GetReason(), ExSimpleSync::kBadKey);
        EXPECT_EQ(e.GetFilespaceId(), c.filespaceId);
        EXPECT_EQ(e.GetPath(), c.path);
      }
    }
  }
}

TEST(ExSimpleSync, CarriesItsFieldsAndNestedFailure) {
  const auto nested = std::make_shared<Common::ExAbort>();
  const ExSimpleSync e(ExSimpleSync::kDownload, L"7", L"/a.txt", nested);
  EXPECT_STREQ(e.what(), "ExSimpleSync");
  EXPECT_EQ(e.GetNested(), nested.get());
  const std::unique_ptr<Common::Exception> clone = e.Clone();
  const auto* copy = dynamic_cast<const ExSimpleSync*>(clone.get());
  ASSERT_NE(copy, nullptr);
  // Pins the number behind kDownload as well as the copying of the reason.
  EXPECT_EQ(copy->GetReason(), 4);
  EXPECT_EQ(copy->GetPath(), L"/a.txt");
  // The clone shares the nested exception instead of copying it, hence the same pointer.
  EXPECT_EQ(copy->GetNested(), nested.get());
  // Called through the base type, yet the derived type must be thrown, or handlers for
  // ExSimpleSync would miss it.
  EXPECT_THROW(clone->Rethrow(), ExSimpleSync);
}

}  // namespace
}  // namespace SimpleSync
