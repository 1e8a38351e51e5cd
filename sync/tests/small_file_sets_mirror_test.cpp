// A real mirror against the web stand-in: the first synchronization of many small files on each side goes
// as one multi-file "putfile" and one zip "getfile", beside the files that are not small, which go one
// request each.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sync/tests/MirrorEndToEnd.h"

namespace HVXSync {
namespace {

using Testing::MirrorEndToEndTest;
using Testing::Tree;

const std::string kFs = HVXClientTest::kFilespace;

std::string Numbered(const std::string& prefix, int i) { return prefix + std::to_string(100 + i) + ".txt"; }
std::string SmallContents(const std::string& name) { return "the file " + name; }

// The paths a request names, in order; a request of one file names it in "path".
std::vector<std::string> PathsOf(const ::Testing::RecordedRequest& request) {
  const std::string upcount = request.Parameter("upcount");
  if (upcount.empty()) return {request.Parameter("path")};
  std::vector<std::string> paths;
  for (int i = 1; i <= std::stoi(upcount); ++i) paths.push_back(request.Parameter("path" + std::to_string(i)));
  return paths;
}

TEST_F(MirrorEndToEndTest, AFirstSynchronizationMovesSmallFilesInSets) {
  Tree expected;
  std::set<std::string> smallUp;
  std::set<std::string> smallDown;
  for (int i = 0; i < 12; ++i) {
    const std::string name = Numbered("mine", i);
    WriteFile(Local(name), SmallContents(name));
    expected[name] = File(SmallContents(name));
    smallUp.insert(Remote(name));
  }
  for (int i = 0; i < 15; ++i) {
    const std::string name = Numbered("theirs", i);
    service.Model().SeedFile(kFs, Remote(name), SmallContents(name));
    expected[name] = File(SmallContents(name));
    smallDown.insert(Remote(name));
  }
  // Not small: 20480 bytes.
  const std::string bigMine(20480, 'm');
  const std::string bigTheirs(20480, 't');
  WriteFile(Local("big-mine.bin"), bigMine);
  service.Model().SeedFile(kFs, Remote("big-theirs.bin"), bigTheirs);
  expected["big-mine.bin"] = File(bigMine);
  expected["big-theirs.bin"] = File(bigTheirs);
  service.Requests().Clear();

  const auto mirror = StartMirror();
  ASSERT_TRUE(WaitForTrees(expected)) << "local:" << LocalTree() << "\nremote:" << RemoteTree() << Events();

  for (const std::string method : {"putfile", "getfile"}) {
    SCOPED_TRACE(method);
    const std::set<std::string>& small = method == "putfile" ? smallUp : smallDown;
    std::vector<std::set<std::string>> sets;
    std::multiset<std::string> alone;
    for (const auto& request : service.Requests().OfMethod(method)) {
      const std::vector<std::string> paths = PathsOf(request);
      if (request.Parameter("upcount").empty()) {
        alone.insert(paths.front());
      } else {
        sets.emplace_back(paths.begin(), paths.end());
        EXPECT_EQ(paths.size(), sets.back().size()) << "a file named twice";
      }
    }
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets.front(), small);
    EXPECT_EQ(alone, (std::multiset<std::string>{Remote(method == "putfile" ? "big-mine.bin" : "big-theirs.bin")}));
  }
  ExpectConverged(expected);
}

}  // namespace
}  // namespace HVXSync
