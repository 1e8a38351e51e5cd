#pragma once
// The end-to-end harness of the sync engine: a sync set with the engine's own parts over temporary folders,
// its service calls made by the real web client against the web stand-in over HTTPS, every interval
// shortened. Trees of both sides are compared as snapshots (names, kinds, sizes, contents, times to the
// second).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/Text.h"
#include "sync/ISync.h"
#include "sync/MirrorChangeProcessor.h"
#include "sync/SyncSet.h"
#include "sync/WebServiceCalls.h"
#include "sync/tests/FixedManager.h"
#include "sync/tests/MirrorTestSupport.h"
#include "testing/support/TempFolder.h"
#include "webapi/methods/AccountMethods.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXSync::Testing {

// One item of a side's tree.
struct TreeItem {
  bool isFolder = false;
  std::string contents;
  long long mtimeSeconds = 0;  // files only

  bool operator==(const TreeItem&) const = default;
};
// Items by their path relative to the mirror's folder ("a/b.txt").
using Tree = std::map<std::string, TreeItem>;

inline std::ostream& operator<<(std::ostream& out, const Tree& tree) {
  for (const auto& [path, item] : tree) {
    // A large file shows as its size: a failure's message stays readable.
    const std::string contents =
        item.contents.size() > 256 ? std::to_string(item.contents.size()) + " bytes" : item.contents;
    out << "\n  " << path << (item.isFolder ? "/" : " [" + contents + "] @" + std::to_string(item.mtimeSeconds));
  }
  return out;
}

// The engine's settings with every interval shortened.
inline SyncSettings ShortSyncSettings() {
  SyncSettings syncSettings;
  syncSettings.syncInterval = 150;
  syncSettings.localScanInterval = 50;
  EngineTiming& timing = syncSettings.timing;
  timing.mirrorWorkerCycle = std::chrono::milliseconds(10);
  timing.preparationPoll = std::chrono::milliseconds(5);
  timing.restartDelay = std::chrono::milliseconds(100);
  timing.cancelPoll = std::chrono::milliseconds(2);
  timing.openMirrorsPoll = std::chrono::milliseconds(2);
  timing.executorPause = std::chrono::milliseconds(20);
  timing.executorStopPoll = std::chrono::milliseconds(5);
  timing.passInterval = std::chrono::milliseconds(40);
  timing.localQuiet = std::chrono::milliseconds(150);
  timing.firstSyncStep = std::chrono::milliseconds(5);
  return syncSettings;
}

class MirrorEndToEndTest : public HVXClientTest::EngineTest {
 protected:
  static constexpr const char* kRemoteFolder = "/Mirror";
  static constexpr const char* kWorkFolder = ".hvxe helper directory";

  MirrorEndToEndTest() {
    std::filesystem::create_directories(Local());
    std::filesystem::create_directories(Conf());
    service.Model().SeedFolder(HVXClientTest::kFilespace, kRemoteFolder);
    client = std::make_unique<HVXClient::Client>(service.RootUrl(), settings);
    Common::RunSync(*HVXClient::StartLogin(*client, {L"alice", L"acme", L"alice-pw", L"hvxe", false}));
    manager = std::make_unique<FixedManager>(client.get());
    calls = std::make_unique<WebServiceCalls>(*manager, std::chrono::milliseconds(20));

    syncSettings = ShortSyncSettings();
  }
  ~MirrorEndToEndTest() override {
    // The mirrors stop before the service calls and the client go.
    sync.reset();
  }

  std::string Local(const std::string& relative = std::string()) const { return Under(m_root + "/local", relative); }
  std::string Conf() const { return m_root + "/conf"; }
  static std::string Under(const std::string& folder, const std::string& relative) {
    return relative.empty() ? folder : folder + "/" + relative;
  }
  std::string Remote(const std::string& relative) const { return std::string(kRemoteFolder) + "/" + relative; }

  // A set with the engine's own parts, or with processors made of `parts`.
  void CreateSet() {
    sync = CreateSync(&handler, calls.get(), nullptr, Common::FromFileNameBytes(Conf()), syncSettings);
  }
  void CreateSet(Impl2::ChangeProcessorParts parts) {
    EngineParts engine;
    engine.makeChangeProcessor = Impl2::MakeChangeProcessorFactory(std::move(parts));
    sync = CreateSync(&handler, calls.get(), nullptr, Common::FromFileNameBytes(Conf()), syncSettings, engine);
  }
  std::shared_ptr<IMirror> AddMirror(const std::string& localFolder, bool automatic = true) {
    IMirror::Info info;
    info.nameOrg = L"Acme";
    info.nameFilespace = L"projects";
    return sync->AddMirror(Common::FromFileNameBytes(localFolder), Common::FromUtf8(HVXClientTest::kFilespace),
                           Common::FromUtf8(kRemoteFolder), info, IMirror::kTwoWay, automatic, true);
  }
  // One automatic mirror of Local() in the set (made with the engine's own parts when there is none yet),
  // running and in step with the service. Told running is enough: where the test makes its first operations
  // fail, the mirror may have gone on to say so before a look at its state.
  std::shared_ptr<IMirror> StartMirror() {
    if (!sync) CreateSet();
    auto added = AddMirror(Local());
    EXPECT_TRUE(Eventually(
        [&] {
          if (added->GetStatus().state == IMirror::kRunning) return true;
          for (const auto& notice : handler.Notices()) {
            if (notice.kind == "state" && notice.mirror == added.get() && notice.value == IMirror::kRunning)
              return true;
          }
          return false;
        },
        std::chrono::seconds(20)))
        << "state " << added->GetStatus().state << Events();
    return added;
  }
  static bool WaitForState(const std::shared_ptr<IMirror>& mirror, int state,
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return Eventually([&] { return mirror->GetStatus().state == state; }, limit);
  }
  // The requests of a method since the recorder was cleared.
  std::size_t Asked(const std::string& method) { return service.Requests().Count(method); }

  // --- the two sides

  static void WriteFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
  }
  // The file's bytes; none where no file stands (nothing, or a folder: the mirror may have turned the file
  // into one since the caller looked).
  static std::string ReadFile(const std::string& path) {
    TreeItem item;
    ReadFileItem(path, item);
    return item.contents;
  }
  // The contents and time of the file at the path, both of the one file opened; false when nothing or a
  // folder stands there. Sized by the opened file itself and read in one go: the trees are read often,
  // with large files, and a folder's end (where a stream seeks to learn a size) is the largest offset on
  // ext4, a size no string can have. A file that cannot be opened has no bytes.
  static bool ReadFileItem(const std::string& path, TreeItem& item) {
    item.contents.clear();
    struct stat status {};
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return false;
      if (::stat(path.c_str(), &status) == 0) item.mtimeSeconds = status.st_mtime;
      return true;
    }
    const bool known = ::fstat(descriptor, &status) == 0;
    if (known && S_ISDIR(status.st_mode)) {
      ::close(descriptor);
      return false;
    }
    std::size_t done = 0;
    if (known && S_ISREG(status.st_mode)) {
      item.mtimeSeconds = status.st_mtime;
      item.contents.resize(static_cast<std::size_t>(status.st_size));
      while (done < item.contents.size()) {
        const ssize_t read = ::read(descriptor, item.contents.data() + done, item.contents.size() - done);
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) break;
        done += static_cast<std::size_t>(read);
      }
    }
    ::close(descriptor);
    item.contents.resize(done);
    return true;
  }
  // Sets a file's time, in seconds since 1970.
  static void SetTime(const std::string& path, long long seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // Read again when an entry went or changed kind while the tree was read (the mirror may be deleting it,
  // or turning a file into a folder).
  static Tree LocalTree(const std::string& folder) {
    for (int tries = 1; tries < 100; ++tries) {
      try {
        return ReadLocalTree(folder);
      } catch (const std::filesystem::filesystem_error&) {
        // Read again.
      }
    }
    return ReadLocalTree(folder);
  }
  static Tree ReadLocalTree(const std::string& folder) {
    Tree tree;
    if (!std::filesystem::exists(folder)) return tree;
    for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::end(it); ++it) {
      const std::string relative = std::filesystem::relative(it->path(), folder).string();
      if (relative == kWorkFolder) {
        it.disable_recursion_pending();
        continue;
      }
      // The engine never synchronizes a symbolic link: links are no part of a side's tree (tests that
      // make them look at them apart).
      if (it->is_symlink()) continue;
      TreeItem item;
      item.isFolder = it->is_directory();
      if (!item.isFolder && !ReadFileItem(it->path().string(), item)) {
        throw std::filesystem::filesystem_error("no file any more", it->path(),
                                                std::make_error_code(std::errc::no_such_file_or_directory));
      }
      tree[relative] = item;
    }
    return tree;
  }
  Tree LocalTree() const { return LocalTree(Local()); }

  // Read again when a file went between the listing and the read of its contents (the mirror may be
  // renaming or deleting it). The tree below the mirror's remote folder, or below another remote folder
  // (a second mirror's).
  Tree RemoteTree(const std::string& remoteFolder = kRemoteFolder) {
    for (int tries = 1; tries < 100; ++tries) {
      try {
        return ReadRemoteTree(remoteFolder);
      } catch (const std::invalid_argument&) {
        // Read again.
      }
    }
    return ReadRemoteTree(remoteFolder);
  }
  Tree ReadRemoteTree(const std::string& remoteFolder) {
    Tree tree;
    const auto listing = service.Model().ListIfPresent("alice", HVXClientTest::kFilespace, remoteFolder);
    if (!listing) return tree;
    AddRemote(service.Model().List("alice", HVXClientTest::kFilespace, remoteFolder, true, true), tree, remoteFolder);
    return tree;
  }
  void AddRemote(const ::Testing::EntryInfo& folder, Tree& tree, const std::string& remoteFolder = kRemoteFolder) {
    for (const ::Testing::EntryInfo& child : folder.children) {
      std::string path = child.path.substr(remoteFolder.size() + 1);
      if (!path.empty() && path.back() == '/') path.pop_back();
      TreeItem item;
      item.isFolder = child.isFolder;
      if (!item.isFolder) {
        item.contents = service.Model().ReadFile(HVXClientTest::kFilespace, child.path);
        item.mtimeSeconds = child.modifyTime / 1000;
      }
      tree[path] = item;
      if (child.isFolder) AddRemote(child, tree, remoteFolder);
    }
  }

  // Waits until both trees are equal and hold `expected`. Reading both trees takes the stand-in's lock and
  // reads every file, so it is done seldom enough to leave the engine the machine, and a tree of hundreds of
  // files gets a minute on a loaded one.
  bool WaitForTrees(const Tree& expected) {
    return Eventually(
        [&] {
          const Tree local = LocalTree();
          return local == RemoteTree() && SameShape(local, expected);
        },
        std::chrono::seconds(60), std::chrono::milliseconds(50));
  }
  // Names, kinds and contents as expected (times are compared between the sides).
  static bool SameShape(const Tree& actual, const Tree& expected) {
    if (actual.size() != expected.size()) return false;
    for (const auto& [path, item] : expected) {
      const auto found = actual.find(path);
      if (found == actual.end() || found->second.isFolder != item.isFolder || found->second.contents != item.contents) {
        return false;
      }
    }
    return true;
  }
  static TreeItem File(const std::string& contents) { return TreeItem{false, contents, 0}; }
  static TreeItem Folder() { return TreeItem{true, {}, 0}; }

  // Two more cycles of the remote detector after a mirror came to rest: the second asks the service only
  // whether anything changed (the first may still see the last listing), and neither tree moves.
  void ExpectTwoQuietRounds() {
    for (int round = 0; round < 2; ++round) {
      const Tree local = LocalTree();
      const Tree remote = RemoteTree();
      service.Requests().Clear();
      ASSERT_TRUE(Eventually([&] { return service.Requests().Count("lastdirchange") >= 2; }));
      if (round == 0) continue;
      for (const auto& request : service.Requests().All()) {
        EXPECT_EQ(request.method, "lastdirchange") << "a mirror at rest asked for more: " << request.target;
      }
      EXPECT_EQ(LocalTree(), local);
      EXPECT_EQ(RemoteTree(), remote);
    }
  }

  // The mirror converged: both trees are equal and hold `expected`. An automatic mirror's remote detector
  // then catches up with the mirror's own changes, and two more of its cycles ask the service only whether
  // anything changed; a mirror without automatic synchronization asks nothing more at all. Either way both
  // trees stay as they are.
  void ExpectConverged(const Tree& expected, bool automatic = true) {
    ASSERT_TRUE(WaitForTrees(expected)) << "local:" << LocalTree() << "\nremote:" << RemoteTree()
                                        << "\nexpected:" << expected << "\nevents:" << Events();
    const auto cycles = std::chrono::milliseconds(2 * syncSettings.syncInterval);
    if (automatic) {
      ASSERT_TRUE(Eventually([&] {
        service.Requests().Clear();
        if (!Eventually([&] { return service.Requests().Count("lastdirchange") >= 2; })) return false;
        return service.Requests().Count("fastdir") == 0;
      })) << "the remote detector kept listing";
    } else {
      std::this_thread::sleep_for(cycles);
    }
    const Tree before = LocalTree();
    service.Requests().Clear();
    if (automatic) {
      ASSERT_TRUE(Eventually([&] { return service.Requests().Count("lastdirchange") >= 2; }));
    } else {
      std::this_thread::sleep_for(cycles);
    }
    for (const auto& request : service.Requests().All()) {
      EXPECT_TRUE(automatic && request.method == "lastdirchange")
          << "a converged mirror asked for more: " << request.target << " " << request.Parameter("path");
    }
    EXPECT_EQ(LocalTree(), before);
    EXPECT_EQ(RemoteTree(), before);
  }

  // The contents of each version of a service file below the mirror's folder, oldest first, the current one last.
  std::vector<std::string> VersionContents(const std::string& relative) {
    const std::string& filespace = HVXClientTest::kFilespace;
    std::vector<std::string> contents;
    for (const auto& version : service.Model().Versions("alice", filespace, Remote(relative))) {
      contents.push_back(
          ReadFile(service.Model().OpenFile("alice", filespace, Remote(relative), version.modifyTime).contentPath));
    }
    return contents;
  }
  // Every content kept: each version of each file on the service (conflict copies included) and each file
  // in the folder.
  std::set<std::string> KeptContents() {
    std::set<std::string> kept;
    for (const auto& [path, item] : RemoteTree()) {
      if (item.isFolder) continue;
      for (std::string& contents : VersionContents(path)) kept.insert(std::move(contents));
    }
    for (const auto& [path, item] : LocalTree()) {
      if (!item.isFolder) kept.insert(item.contents);
    }
    return kept;
  }
  // Stops the set, lets `change` alter both sides while nothing runs, and starts the set again from its
  // configuration folder and database.
  void WhileStopped(const std::function<void()>& change) {
    sync.reset();
    change();
    CreateSet();
    const auto mirrors = sync->GetMirrors();
    ASSERT_EQ(mirrors.size(), 1u);
    ASSERT_TRUE(WaitForState(mirrors[0], IMirror::kRunning)) << Events();
  }

  // What the mirrors told, for a failure's message.
  std::string Events() const {
    std::string text;
    for (const auto& notice : handler.Notices()) {
      text += "\n  " + notice.kind + " " + std::to_string(notice.value);
      if (notice.kind != "event") continue;
      text += " " + Common::ToUtf8(notice.event.m_path) + " " + Common::ToUtf8(notice.event.m_text);
      if (notice.event.GetException()) text += " (" + std::string(notice.event.GetException()->what()) + ")";
    }
    return text;
  }

  ::TestSupport::TempFolder m_temp{"hvx-mirror"};
  const std::string m_root = m_temp.path().string();
  SyncSettings syncSettings;
  std::unique_ptr<HVXClient::Client> client;
  std::unique_ptr<FixedManager> manager;
  std::unique_ptr<WebServiceCalls> calls;
  RecordingNotifyHandler handler;
  std::shared_ptr<ISync> sync;
};

}  // namespace HVXSync::Testing
