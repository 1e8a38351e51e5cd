// The checks of the paths pipe clients send: which forms pass, and which folder a path is inside of.
#include "manager/core/ClientPaths.h"

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/Exception.h"
#include "platform/TextCodec.h"
#include "testing/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Only ExSystemErrorMisc counts as a refusal; an exception of another type passes through and
// fails the test, so an unrelated error isn't taken for a refused path.
bool Refused(const std::function<void()>& check) {
  try {
    check();
  } catch (const ExSystemErrorMisc&) {
    return true;
  }
  return false;
}

TEST(ClientPaths, LocalPathsMustBeAbsoluteWithoutParentSteps) {
  // Dots matter only when they make up a whole component: "..a" and "b.." are ordinary names. A
  // single "." step passes here, while the remote check below refuses it.
  for (const std::wstring path : {L"/home/u/a.txt", L"/home/u/..a/b..", L"/a/./b", L"/-x/:\\n"}) {
    EXPECT_FALSE(Refused([&] { ClientPaths::CheckLocalPath(path); })) << Platform::FileNameToBytes(path);
  }
  // The last entry gives its length, 4, so that the string keeps the NUL between "/a" and "b".
  // Built from the literal alone it would end at the NUL and become the acceptable path "/a".
  for (const std::wstring& path :
       std::vector<std::wstring>{L"", L"a.txt", L"./a", L"/a/../b", L"/..", L"/a/..", std::wstring(L"/a\0b", 4)}) {
    EXPECT_TRUE(Refused([&] { ClientPaths::CheckLocalPath(path); })) << Platform::FileNameToBytes(path);
  }
}

TEST(ClientPaths, RemoteEntriesStayInsideTheirFilespace) {
  // An empty path is accepted as long as the filespace id is valid.
  EXPECT_FALSE(Refused([] { ClientPaths::CheckRemotePath(L"fs1", L""); }));
  EXPECT_FALSE(Refused([] { ClientPaths::CheckRemotePath(L"fs1", L"/a/b..c/"); }));
  // The first four rows pair a bad id with a good path, the last four a good id with a bad path,
  // so each refusal has a single cause.
  for (const auto& [id, path] : std::initializer_list<std::pair<std::wstring, std::wstring>>{{L"", L"/a"},
                                                                                             {L".", L"/a"},
                                                                                             {L"..", L"/a"},
                                                                                             {L"fs/1", L"/a"},
                                                                                             {L"fs1", L"a"},
                                                                                             {L"fs1", L"/a/../.."},
                                                                                             {L"fs1", L"/a/./b"},
                                                                                             {L"fs1", L"/."}}) {
    EXPECT_TRUE(Refused([&] { ClientPaths::CheckRemotePath(id, path); }))
        << Platform::FileNameToBytes(id) << " " << Platform::FileNameToBytes(path);
  }
}

TEST(ClientPaths, InsideMeansBelowTheFolderComponentByComponentWithLinksResolved) {
  TestSupport::TempFolder root;
  fs::create_directories(root.path() / "temp" / "drop");
  fs::create_directories(root.path() / "temporary");
  // The link's own name lies below "temp" but its target is the sibling "temporary". A comparison
  // of the path texts alone would accept it.
  fs::create_directory_symlink(root.path() / "temporary", root.path() / "temp" / "link");
  const auto inside = [&](const std::string& relative) {
    return !Refused([&] {
      ClientPaths::CheckInsideFolder(Platform::FileNameFromBytes((root.path() / relative).string()),
                                     Platform::FileNameFromBytes((root.path() / "temp").string()));
    });
  };
  EXPECT_TRUE(inside("temp/drop"));
  EXPECT_TRUE(inside("temp/drop/"));
  // Neither component exists, so the check has to work for a path that is still to be created.
  EXPECT_TRUE(inside("temp/not-yet/made"));
  // The folder doesn't count as inside itself, and a trailing slash makes no difference.
  EXPECT_FALSE(inside("temp"));
  EXPECT_FALSE(inside("temp/"));
  EXPECT_FALSE(inside("temporary"));  // a name that only begins like the folder
  EXPECT_FALSE(inside("temp/link"));  // a link out of it
  // Here the link is a middle component and "x" doesn't exist: links must be resolved in the
  // existing part of a path even when its end is missing.
  EXPECT_FALSE(inside("temp/link/x"));
}

}  // namespace
