// A first synchronization of a thousand files cut by kill -9 at a random moment: the mirror runs in a child
// process of this program (against the parent's web stand-in over HTTPS), the parent kills it and then runs
// the mirror again from what the child left (its configuration folder, db.dat and the files in place). The
// clean pass after it transfers only what had not arrived.
//
// Each trial costs a few tens of seconds under the sanitizers; the default run makes three, and
// HVX_KILLED_FIRST_SYNC_TRIALS asks for more.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/Text.h"
#include "sync/tests/MirrorEndToEnd.h"
#include "sync/tests/ThisProgram.h"

namespace HVXSync {
namespace {

using Testing::Eventually;
using Testing::MirrorEndToEndTest;
using Testing::StartThisProgram;
using Testing::Tree;
namespace fs = std::filesystem;

const std::string kFs = HVXClientTest::kFilespace;
constexpr const char* kRootVariable = "HVX_KILLED_SYNC_ROOT";
constexpr const char* kUrlVariable = "HVX_KILLED_SYNC_URL";
constexpr const char* kCaVariable = "HVX_KILLED_SYNC_CA";
constexpr int kFolders = 10;
constexpr int kFilesPerFolder = 100;

int TrialCount() {
  const char* asked = std::getenv("HVX_KILLED_FIRST_SYNC_TRIALS");
  return asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : 3;
}

std::string FilePath(int folder, int file) {
  return "d" + std::to_string(folder) + "/f" + std::to_string(file) + ".txt";
}

// The child: the harness's mirror of <root>/local in the configuration folder <root>/conf, against the
// parent's stand-in, until it is killed. Skipped when the parent did not start it.
TEST(KilledFirstSyncChild, SynchronizesUntilKilled) {
  const char* root = std::getenv(kRootVariable);
  if (root == nullptr) GTEST_SKIP() << "started by KilledFirstSync only";
  HVXClient::Settings settings;
  settings.SetCaFile(Common::FromFileNameBytes(std::getenv(kCaVariable)));
  settings.SetClientType(L"hvxe");
  settings.SetClientVersion(L"1.0");
  HVXClient::Client client(std::getenv(kUrlVariable), settings);
  Common::RunSync(*HVXClient::StartLogin(client, {L"alice", L"acme", L"alice-pw", L"hvxe", false}));
  Testing::FixedManager manager(&client);
  WebServiceCalls calls(manager);
  Testing::RecordingNotifyHandler handler;
  const auto sync = CreateSync(&handler, &calls, nullptr, Common::FromFileNameBytes(std::string(root) + "/conf"),
                               Testing::ShortSyncSettings());
  IMirror::Info info;
  info.nameOrg = L"Acme";
  info.nameFilespace = L"projects";
  sync->AddMirror(Common::FromFileNameBytes(std::string(root) + "/local"), Common::FromUtf8(kFs), L"/Mirror", info,
                  IMirror::kTwoWay, true, true);
  for (;;) ::pause();
}

class KilledFirstSync : public MirrorEndToEndTest, public ::testing::WithParamInterface<int> {
 protected:
  // Local files that hold the service's contents with its time: whole, in place.
  std::set<std::string> Arrived(const Tree& expected) const {
    std::set<std::string> arrived;
    const Tree local = LocalTree();
    for (const auto& [path, item] : expected) {
      const auto found = local.find(path);
      if (found != local.end() && !item.isFolder && found->second.contents == item.contents &&
          found->second.mtimeSeconds == item.mtimeSeconds) {
        arrived.insert(path);
      }
    }
    return arrived;
  }
  std::size_t LocalFileCount() const {
    std::size_t count = 0;
    for (int folder = 0; folder < kFolders; ++folder) {
      const std::string path = Local("d" + std::to_string(folder));
      std::error_code error;
      for (auto it = fs::directory_iterator(path, error); !error && it != fs::directory_iterator();
           it.increment(error)) {
        ++count;
      }
    }
    return count;
  }
};

TEST_P(KilledFirstSync, TheCleanPassTransfersOnlyWhatHadNotArrived) {
  std::mt19937 random(static_cast<unsigned>(GetParam()) * 7919u + 17u);
  Tree expected;
  const long long base = 1714979289345LL;
  for (int folder = 0; folder < kFolders; ++folder) {
    expected["d" + std::to_string(folder)] = Folder();
    for (int file = 0; file < kFilesPerFolder; ++file) {
      const std::string path = FilePath(folder, file);
      const long long stamp = base + (folder * kFilesPerFolder + file) * 1001LL;
      service.Model().SeedFile(kFs, Remote(path), "contents of " + path, stamp);
      Testing::TreeItem item = File("contents of " + path);
      item.mtimeSeconds = stamp / 1000;
      expected[path] = item;
    }
  }

  // Killed once a random share of the files stands in the folder (none: while it lists or prepares).
  const std::size_t killAt = std::uniform_int_distribution<std::size_t>(0, kFolders * kFilesPerFolder - 1)(random);
  const pid_t child =
      StartThisProgram("KilledFirstSyncChild.SynchronizesUntilKilled",
                       {std::string(kRootVariable) + "=" + m_root, std::string(kUrlVariable) + "=" + service.RootUrl(),
                        std::string(kCaVariable) + "=" + service.CaFile()});
  ASSERT_GT(child, 0);
  const bool reached = Eventually(
      [&] {
        if (killAt == 0) return service.Requests().Count("fastdir") > 0;
        return LocalFileCount() >= killAt;
      },
      std::chrono::seconds(120), std::chrono::milliseconds(2));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(reached) << "the child never got that far: " << killAt << " files";
  ASSERT_TRUE(WIFSIGNALED(status));

  const std::set<std::string> arrived = Arrived(expected);
  std::vector<std::string> fetched;
  std::vector<std::string> uploads;
  std::size_t deletions = 0;
  std::mutex keptLock;
  // Whatever ends the test, the stand-in stops calling into this frame first.
  struct ListenerGuard {
    ::Testing::WebStandIn& service;
    ~ListenerGuard() { service.Requests().SetListener({}); }
  } guard{service};
  service.Requests().SetListener([&](const ::Testing::RecordedRequest& request) {
    const std::lock_guard lock(keptLock);
    if (request.method == "putfile") uploads.push_back(request.Parameter("path") + " " + request.Parameter("path1"));
    if (request.method == "del") ++deletions;
    if (request.method != "getfile") return;
    const std::string count = request.Parameter("upcount");
    if (count.empty()) {
      fetched.push_back(request.Parameter("path"));
    } else {
      for (int i = 1; i <= std::stoi(count); ++i) fetched.push_back(request.Parameter("path" + std::to_string(i)));
    }
  });
  CreateSet();
  const auto mirrors = sync->GetMirrors();
  ASSERT_EQ(mirrors.size(), 1u);
  // The preparation reads the thousand files the killed run left: on a loaded machine that takes a while.
  ASSERT_TRUE(WaitForState(mirrors[0], IMirror::kRunning, std::chrono::seconds(120))) << Events();
  ExpectConverged(expected);
  service.Requests().SetListener({});

  const std::lock_guard lock(keptLock);
  EXPECT_TRUE(uploads.empty()) << ::testing::PrintToString(uploads) << Events();
  EXPECT_EQ(deletions, 0u);
  std::size_t again = 0;
  for (const std::string& path : fetched) {
    const std::string relative = path.substr(std::string(kRemoteFolder).size() + 1);
    if (arrived.count(relative) != 0) {
      ++again;
      ADD_FAILURE() << relative << " had arrived whole and was fetched again";
      if (again > 5) break;
    }
  }
  RecordProperty("killedAt", static_cast<int>(killAt));
  RecordProperty("arrived", static_cast<int>(arrived.size()));
  RecordProperty("fetched", static_cast<int>(fetched.size()));
  const std::set<std::string> distinct(fetched.begin(), fetched.end());
  EXPECT_LE(distinct.size(), expected.size() - kFolders - arrived.size())
      << "fetched " << distinct.size() << " of the " << expected.size() - kFolders - arrived.size()
      << " files that had not arrived";
}

INSTANTIATE_TEST_SUITE_P(Trials, KilledFirstSync, ::testing::Range(0, TrialCount()));

}  // namespace
}  // namespace HVXSync
