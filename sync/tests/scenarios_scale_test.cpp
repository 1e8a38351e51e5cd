// Real mirrors against the web stand-in at scale: thousands of changes at once reach the other side in
// bounded batch calls and small-file sets, more changes than the executor queues at once are all carried
// out in the end, and two mirrors transferring together stay within the process's limit of running
// transfers. Each tree appears on its side in one step (made aside, then moved in), so the mirror sees it
// in one detection pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sync/tests/MirrorEndToEnd.h"
#include "testing/support/Eventually.h"

namespace HVXSync {
namespace {

using Testing::Eventually;
using Testing::MirrorEndToEndTest;
using Testing::Tree;
namespace fs = std::filesystem;

const std::string kFs = HVXClientTest::kFilespace;

// Names with a number, in the order they sort ("Part-007").
std::string Numbered(const std::string& prefix, int number) {
  std::string digits = std::to_string(number);
  digits.insert(0, 3 - std::min<std::size_t>(3, digits.size()), '0');
  return prefix + "-" + digits;
}

class MirrorScaleTest : public MirrorEndToEndTest {
 protected:
  // Where a local tree is made before it is moved into the mirror's folder.
  std::string Aside(const std::string& relative) const { return Under(m_root + "/aside", relative); }
  // Moves a tree made aside into the mirror's folder at once.
  void MoveIn(const std::string& relative) { fs::rename(Aside(relative), Local(relative)); }
  // Moves a tree seeded in the service's "/Aside" into the mirror's remote folder at once.
  void MoveInRemote(const std::string& relative) {
    service.Model().Rename("alice", kFs, std::nullopt, {{"/Aside/" + relative, Remote(relative)}}, false, false);
  }

  // Polls `done` every quarter second until it holds or `limit` passes: for work of thousands of items on
  // a loaded machine, checked with reads too costly to repeat every few milliseconds.
  static TestSupport::WaitResult WaitLong(const std::function<bool()>& done,
                                          std::chrono::seconds limit = std::chrono::seconds(240)) {
    return TestSupport::Eventually(done, limit, std::chrono::milliseconds(250));
  }
  // Entries below a remote folder, without reading any file.
  std::size_t RemoteCount(const std::string& folder) {
    std::size_t count = 0;
    const std::function<void(const ::Testing::EntryInfo&)> add = [&](const ::Testing::EntryInfo& entry) {
      for (const auto& child : entry.children) {
        ++count;
        add(child);
      }
    };
    add(service.Model().List("alice", kFs, folder, true, true));
    return count;
  }
  // The sum of a request parameter over the recorded requests of a method, and the calls without it.
  struct Counted {
    std::size_t sum = 0;
    std::vector<std::size_t> perCall;
    std::size_t without = 0;
  };
  Counted CountParameter(const std::string& method, const std::string& parameter) {
    Counted counted;
    for (const auto& request : service.Requests().OfMethod(method)) {
      const std::string value = request.Parameter(parameter);
      if (value.empty()) {
        ++counted.without;
        continue;
      }
      counted.perCall.push_back(std::stoul(value));
      counted.sum += counted.perCall.back();
    }
    return counted;
  }
  // The values of a parameter in each recorded request of a method.
  std::vector<std::vector<std::string>> Values(const std::string& method, const std::string& parameter) {
    std::vector<std::vector<std::string>> perCall;
    for (const auto& request : service.Requests().OfMethod(method)) {
      perCall.emplace_back();
      for (const auto& [name, value] : request.Parameters()) {
        if (name == parameter) perCall.back().push_back(value);
      }
    }
    return perCall;
  }

  // `folders` folders of `perFolder` small files each below `top`, made aside locally (or seeded in the
  // service's "/Aside" with `remote`), and added to `expected`.
  void MakeSmallFiles(const std::string& top, int folders, int perFolder, bool remote, Tree& expected) {
    expected[top] = Folder();
    for (int folder = 0; folder < folders; ++folder) {
      const std::string dir = top + "/" + Numbered("Part", folder);
      expected[dir] = Folder();
      if (!remote) fs::create_directories(Aside(dir));
      for (int file = 0; file < perFolder; ++file) {
        const std::string path = dir + "/" + Numbered("item", file) + ".txt";
        const std::string contents = path + std::string(static_cast<std::size_t>(file % 7) * 100, 'x');
        if (remote) {
          service.Model().SeedFile(kFs, "/Aside/" + path, contents);
        } else {
          WriteFile(Aside(path), contents);
        }
        expected[path] = File(contents);
      }
    }
  }
};

// 2,500 new local folders, parents before children, reach the service in mkdir calls of at most 1000
// paths: 1000, 1000 and 500 when one pass finds them all. (The local side must be quiet for a second
// before a pass takes its changes, so a loaded machine's slow reading of the tree rarely splits it.)
TEST_F(MirrorScaleTest, ThousandsOfNewFoldersGoUpInMkdirCallsOfAtMostAThousandPaths) {
  syncSettings.timing.localQuiet = std::chrono::seconds(1);
  StartMirror();
  ASSERT_TRUE(WaitForTrees({}));

  Tree expected = {{"Archive", Folder()}};
  for (int year = 0; year < 49; ++year) {
    const std::string yearPath = "Archive/" + Numbered("Year", year);
    expected[yearPath] = Folder();
    for (int month = 0; month < 50; ++month) expected[yearPath + "/" + Numbered("Month", month)] = Folder();
  }
  ASSERT_EQ(expected.size(), 2500u);
  for (const auto& [path, item] : expected) fs::create_directories(Aside(path));

  service.Requests().Clear();
  MoveIn("Archive");
  std::set<std::string> created;
  std::size_t sent = 0;
  std::size_t largest = 0;
  ASSERT_TRUE(WaitLong([&] {
    created.clear();
    sent = largest = 0;
    for (const auto& paths : Values("mkdir", "path")) {
      created.insert(paths.begin(), paths.end());
      sent += paths.size();
      largest = std::max(largest, paths.size());
    }
    return created.size() == expected.size();
  })) << created.size()
      << " folders created" << Events();
  EXPECT_EQ(sent, expected.size()) << "a folder sent twice";
  EXPECT_EQ(largest, 1000u);
  ExpectConverged(expected);
}

// 300 new small files on either side travel in small-file sets: many files per "putfile" up, a zip archive
// per "getfile" down. While a set runs, the free transfer slots take a few files of the next slice on their
// own; the next set takes the rest.
struct SmallFilesCase {
  const char* name;
  bool remote;         // made on the service (downloaded), else locally (uploaded)
  const char* method;  // the transfer call
};
void PrintTo(const SmallFilesCase& scenario, std::ostream* out) { *out << scenario.name; }

class SmallFileSetScaleTest : public MirrorScaleTest, public ::testing::WithParamInterface<SmallFilesCase> {};

TEST_P(SmallFileSetScaleTest, HundredsOfNewSmallFilesTravelInSets) {
  const SmallFilesCase& scenario = GetParam();
  StartMirror();
  ASSERT_TRUE(WaitForTrees({}));
  Tree expected;
  MakeSmallFiles("Papers", 3, 100, scenario.remote, expected);

  service.Requests().Clear();
  if (scenario.remote) {
    MoveInRemote("Papers");
    ASSERT_TRUE(WaitLong([&] { return LocalTree().size() == expected.size(); })) << Events();
  } else {
    MoveIn("Papers");
    ASSERT_TRUE(WaitLong([&] { return RemoteCount(kRemoteFolder) == expected.size(); })) << Events();
  }
  // The stand-in records a call once it has answered it, after its files are stored.
  Counted calls;
  EXPECT_TRUE(WaitLong(
      [&] {
        calls = CountParameter(scenario.method, "upcount");
        return calls.sum + calls.without >= 300u;
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(calls.sum + calls.without, 300u) << "each file in one call";
  EXPECT_GE(calls.sum * 10, 300u * 9) << "files in sets: " << calls.sum;
  EXPECT_LT((calls.perCall.size() + calls.without) * 10, 300u) << "calls: " << calls.perCall.size() + calls.without;
  for (const std::size_t files : calls.perCall) EXPECT_GT(files, 10u);
  ExpectConverged(expected);
}

INSTANTIATE_TEST_SUITE_P(BothDirections, SmallFileSetScaleTest,
                         ::testing::Values(SmallFilesCase{"Up", false, "putfile"},
                                           SmallFilesCase{"Down", true, "getfile"}),
                         [](const auto& info) { return std::string(info.param.name); });

// 6,000 new local files are more than the executor queues at once: the rest waits in the sync list and
// is queued as the first ones finish, until everything is on the service.
TEST_F(MirrorScaleTest, MoreChangesThanTheQueueHoldsAreAllCarriedOut) {
  StartMirror();
  ASSERT_TRUE(WaitForTrees({}));
  Tree expected;
  MakeSmallFiles("Bulk", 60, 100, false, expected);

  MoveIn("Bulk");
  ASSERT_TRUE(WaitLong([&] { return RemoteCount(kRemoteFolder) == expected.size(); }))
      << RemoteCount(kRemoteFolder) << " of " << expected.size() << " on the service" << Events();
  ExpectConverged(expected);
}

// Two mirrors of one set download at the same time; together they never run more transfers than the
// process's limit, and both converge.
TEST_F(MirrorScaleTest, TwoMirrorsTransferTogetherWithinTheProcessWideLimit) {
  constexpr std::size_t kLimit = 7;  // the process's limit of running transfers
  const std::string secondLocal = m_root + "/second";
  const std::string secondRemote = "/Second";
  fs::create_directories(secondLocal);
  service.Model().SeedFolder(kFs, secondRemote);
  StartMirror();
  IMirror::Info info;
  info.nameOrg = L"Acme";
  info.nameFilespace = L"projects";
  const auto second = sync->AddMirror(Common::FromFileNameBytes(secondLocal), Common::FromUtf8(kFs),
                                      Common::FromUtf8(secondRemote), info, IMirror::kTwoWay, true, true);
  ASSERT_TRUE(WaitForState(second, IMirror::kRunning)) << Events();

  // Files too large for a small-file set. The first mirror gets fewer than the limit, each answer held
  // back long enough for the second mirror to find its own files whatever the machine's load; the second
  // gets more than the limit. Both at once within a process-wide limit leave the second only the slots
  // the first does not hold.
  constexpr int kFirstFiles = 4;
  constexpr int kSecondFiles = 16;
  const std::chrono::milliseconds firstDelay(5000);
  const std::chrono::milliseconds secondDelay(300);
  Tree firstExpected = {{"Drawings", Folder()}};
  Tree secondExpected = firstExpected;
  for (int i = 0; i < kSecondFiles; ++i) {
    const std::string name = Numbered("drawing", i) + ".bin";
    const std::string contents = name + std::string(40000, static_cast<char>('a' + i));
    if (i < kFirstFiles) {
      service.Model().SeedFile(kFs, "/Aside/first/" + name, contents);
      firstExpected["Drawings/" + name] = File(contents);
    }
    service.Model().SeedFile(kFs, "/Aside/second/" + name, contents);
    secondExpected["Drawings/" + name] = File(contents);
  }
  const auto ofSecond = [secondRemote](const ::Testing::RecordedRequest& request) {
    return request.Parameter("path").rfind(secondRemote + "/", 0) == 0;
  };
  service.Faults().AddWhen(
      [ofSecond](const ::Testing::RecordedRequest& request) {
        return request.method == "getfile" && !ofSecond(request);
      },
      ::Testing::Fault::Delayed(::Testing::Fault::Kind::Delay, firstDelay), ::Testing::FaultPlan::kAlways);
  service.Faults().Add("getfile", ::Testing::Fault::Delayed(::Testing::Fault::Kind::Delay, secondDelay),
                       ::Testing::FaultPlan::kAlways);
  service.Requests().Clear();
  service.Gauge().Reset();
  service.Model().Rename("alice", kFs, std::nullopt,
                         {{"/Aside/first", Remote("Drawings")}, {"/Aside/second", secondRemote + "/Drawings"}}, false,
                         false);

  ASSERT_TRUE(WaitLong([&] {
    return SameShape(LocalTree(), firstExpected) && SameShape(LocalTree(secondLocal), secondExpected);
  })) << "first:"
      << LocalTree() << "\nsecond:" << LocalTree(secondLocal) << Events();
  EXPECT_LE(service.Gauge().Peak("getfile"), kLimit);

  // The two mirrors' downloads ran at the same time: the second's first one began before the first's
  // last one ended.
  std::vector<std::chrono::system_clock::time_point> firstTimes, secondTimes;
  for (const auto& request : service.Requests().OfMethod("getfile")) {
    (ofSecond(request) ? secondTimes : firstTimes).push_back(request.arrival);
  }
  ASSERT_EQ(firstTimes.size(), std::size_t(kFirstFiles));
  ASSERT_EQ(secondTimes.size(), std::size_t(kSecondFiles));
  EXPECT_LT(*std::min_element(secondTimes.begin(), secondTimes.end()),
            *std::max_element(firstTimes.begin(), firstTimes.end()) + firstDelay);

  service.Faults().Clear();
  ExpectConverged(firstExpected);
  EXPECT_EQ(LocalTree(secondLocal), RemoteTree(secondRemote));
}

}  // namespace
}  // namespace HVXSync
