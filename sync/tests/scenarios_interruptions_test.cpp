// Real mirrors against the web stand-in over HTTPS when things go wrong: transfers that break off, a mirror
// stopped in the middle of its transfers, a set made again from its database, a machine that goes offline,
// and the service refusing a change. Each scenario ends with both sides in step.

#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/SQLite.h"
#include "platform/FileSystem.h"
#include "platform/SystemError.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "sync/FileStore.h"
#include "sync/tests/MirrorEndToEnd.h"
#include "sync/tests/SecondMember.h"
#include "testing/TcpProxy.h"
#include "testing/support/Eventually.h"
#include "usertext/ExceptionText.h"
#include "webapi/methods/PutBigFile.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/CurlError.h"

namespace HVXSync {
namespace {

using Testing::Eventually;
using ::Testing::Fault;
using ::Testing::FaultPlan;
using Testing::MirrorEndToEndTest;
using ::Testing::RecordedRequest;
using Testing::Tree;
namespace fs = std::filesystem;

const std::string kFs = HVXClientTest::kFilespace;
constexpr int kEventUploadFailed = 51;
constexpr int kEventDownloadFailed = 53;
constexpr int kEventRemoteDeleteFailed = 65;

// Contents that tell every offset apart, so a piece sent twice or from the wrong place shows.
std::string Numbered(std::size_t size) {
  std::string contents;
  contents.reserve(size + 16);
  for (std::size_t line = 0; contents.size() < size; ++line) contents += std::to_string(line) + '\n';
  contents.resize(size);
  return contents;
}

std::string ErrorEnvelope(const std::string& errorId) {
  return R"({"success": false, "errorid": ")" + errorId + R"(", "message": "refused by the test"})";
}

class InterruptionScenarios : public MirrorEndToEndTest {
 protected:
  ~InterruptionScenarios() override {
    // The mirrors stop while the kept requests still exist.
    service.Requests().SetListener({});
    mirror.reset();
    sync.reset();
  }

  std::string WorkFolder() const { return Local(kWorkFolder); }
  // What the mirror left in its work folder (temporary files of downloads).
  std::vector<std::string> WorkFiles() const {
    std::vector<std::string> names;
    if (!fs::exists(WorkFolder())) return names;
    for (const auto& entry : fs::directory_iterator(WorkFolder())) names.push_back(entry.path().filename().string());
    return names;
  }
  // Waits for a large transfer: under a sanitizer build on a loaded machine ten megabytes over HTTPS take
  // their time. Polls cheaply, so the transfer gets the processor.
  static TestSupport::WaitResult WaitForTransfer(const std::function<bool()>& done) {
    return TestSupport::Eventually(done, std::chrono::minutes(2), std::chrono::milliseconds(20));
  }
  std::int64_t RemoteSize(const std::string& relative) {
    const auto entry = service.Model().ListIfPresent("alice", kFs, Remote(relative));
    return entry ? entry->size : -1;
  }
  std::int64_t LocalSize(const std::string& relative) const {
    struct stat status {};
    return ::stat(Local(relative).c_str(), &status) == 0 ? status.st_size : -1;
  }
  int PathState(const std::string& relative) {
    return mirror->GetPathState(Common::FromFileNameBytes(Local(relative)));
  }
  // A rule for the requests of `method` naming `remotePath`.
  static FaultPlan::Predicate For(const std::string& method, const std::string& remotePath) {
    return [method, remotePath](const RecordedRequest& request) {
      return request.method == method && request.Parameter("path") == remotePath;
    };
  }
  // Keeps every request from now on, also across the convergence check's clearing of the recorder.
  void StartKeeping() {
    service.Requests().SetListener([this](const RecordedRequest& request) { kept.push_back(request); });
  }
  // The kept requests (no more are added once this returns).
  std::vector<RecordedRequest> StopKeeping() {
    service.Requests().SetListener({});
    return kept;
  }
  // The requests as a failure's message shows them.
  static std::string Described(const std::vector<RecordedRequest>& requests) {
    std::string text;
    for (const RecordedRequest& request : requests) {
      text += "\n  " + request.method + " " + request.Parameter("path") + " " + request.Parameter("startPosition") +
              " -> " + std::to_string(request.status) + " " + request.errorId;
    }
    return text;
  }
  // The failure events of `code` for `relative`, each carrying the failure.
  std::vector<CHVXReqLogEvent::Event> FailuresOf(int code, const std::string& relative) const {
    std::vector<CHVXReqLogEvent::Event> found;
    for (const auto& event : handler.Events(code)) {
      if (Common::ToUtf8(event.m_path) == relative) found.push_back(event);
    }
    return found;
  }

  std::shared_ptr<IMirror> mirror;
  std::vector<RecordedRequest> kept;  // written by the stand-in's threads until StopKeeping
};

// ---- Transfers that break off ----

// The first download of a file breaks off after a quarter: the download goes on from there with a range
// request, without a failure of the change, and the whole file arrives.
TEST_F(InterruptionScenarios, ADownloadBrokenOffOnceGoesOnFromWhereItStopped) {
  const std::string contents = Numbered(1 << 20);
  service.Model().SeedFile(kFs, Remote("big.bin"), contents);
  service.Faults().AddWhen(For("getfile", Remote("big.bin")), Fault::WithBytes(Fault::Kind::CloseMidBody, 256 << 10),
                           1);
  StartKeeping();

  mirror = StartMirror();
  ASSERT_TRUE(WaitForTransfer([&] { return LocalSize("big.bin") == std::int64_t(contents.size()); })) << Events();
  ExpectConverged({{"big.bin", File(contents)}});
  EXPECT_TRUE(FailuresOf(kEventDownloadFailed, "big.bin").empty()) << Events();
  std::vector<std::string> ranges;
  for (const RecordedRequest& request : StopKeeping()) {
    if (!For("getfile", Remote("big.bin"))(request)) continue;
    std::string range;
    for (const auto& [name, value] : request.headers)
      if (name == "Range") range = value;
    ranges.push_back(range);
  }
  EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=" + std::to_string(256 << 10) + "-"}));
  EXPECT_TRUE(WorkFiles().empty());
  EXPECT_EQ(PathState("big.bin"), IMirror::kPathSynchronized);
}

// A download that breaks off every time, and whose rest the service then refuses, ends each try with an
// error event: the mirror reports the failure and the path as needing attention, no partial file appears at
// the file's place, no temporary files pile up, and the other changes go on. Once the service sends the
// file whole it arrives.
TEST_F(InterruptionScenarios, ADownloadThatAlwaysBreaksOffFailsWithoutAPartialFile) {
  const std::string contents = Numbered(1 << 20);
  service.Model().SeedFile(kFs, Remote("big.bin"), contents);
  service.Model().SeedFile(kFs, Remote("small.txt"), "small");
  // Tried in order: the request for the rest is refused, the first one breaks off.
  service.Faults().AddWhen(
      [bigFile = For("getfile", Remote("big.bin"))](const RecordedRequest& request) {
        if (!bigFile(request)) return false;
        for (const auto& header : request.headers)
          if (header.first == "Range") return true;
        return false;
      },
      Fault::WithStatus(500, "<html>failed</html>"), FaultPlan::kAlways);
  service.Faults().AddWhen(For("getfile", Remote("big.bin")), Fault::WithBytes(Fault::Kind::CloseMidBody, 256 << 10),
                           FaultPlan::kAlways);

  mirror = StartMirror();
  ASSERT_TRUE(Eventually([&] { return !FailuresOf(kEventDownloadFailed, "big.bin").empty(); })) << Events();
  const auto failure = FailuresOf(kEventDownloadFailed, "big.bin").front();
  EXPECT_EQ(failure.m_level, 0);
  EXPECT_NE(failure.GetException(), nullptr);
  ASSERT_TRUE(Eventually([&] { return fs::exists(Local("small.txt")); })) << Events();
  // Each failure marks the mirror and the path until the next pass of the sources clears them again.
  EXPECT_TRUE(WaitForState(mirror, IMirror::kOperationFailed));
  EXPECT_TRUE(Eventually([&] { return PathState("big.bin") == IMirror::kPathNeedsAttention; }));
  EXPECT_EQ(PathState("small.txt"), IMirror::kPathSynchronized);
  EXPECT_FALSE(fs::exists(Local("big.bin")));
  // Later passes try again and break off again, each leaving nothing behind.
  const std::size_t tries = service.Requests().Count("getfile");
  for (int i = 0; i < 20 && service.Requests().Count("getfile") < tries + 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(syncSettings.syncInterval));
  }
  EXPECT_FALSE(fs::exists(Local("big.bin")));
  EXPECT_LE(WorkFiles().size(), 1u) << "temporary files piled up";

  service.Faults().Clear();
  ASSERT_TRUE(WaitForTransfer([&] { return LocalSize("big.bin") == std::int64_t(contents.size()); })) << Events();
  ExpectConverged({{"big.bin", File(contents)}, {"small.txt", File("small")}});
  EXPECT_TRUE(WorkFiles().empty());
  EXPECT_EQ(PathState("big.bin"), IMirror::kPathSynchronized);
}

// An upload in pieces whose second piece is cut while it is sent goes on from that piece: the first piece
// is not sent again, and the service's file is the local one, byte for byte.
TEST_F(InterruptionScenarios, AnUploadCutInItsSecondPieceIsResentFromThatPiece) {
  mirror = StartMirror();
  ASSERT_TRUE(WaitForTrees({}));
  // One whole piece and a short second one.
  const std::string contents = Numbered(HVXClient::PutBigFile::kPieceSize + (256 << 10));
  service.Faults().AddWhen(
      [](const RecordedRequest& request) {
        return request.method == "putfile" && request.Parameter("startPosition") == "10485760";
      },
      Fault::WithBytes(Fault::Kind::ResetDuringBody, 64 << 10), 1);
  StartKeeping();

  // Written beside the folder and moved in whole: a file still being written waits for its last observation
  // before it goes up, which is not what this scenario is about.
  WriteFile(m_root + "/big.bin", contents);
  fs::rename(m_root + "/big.bin", Local("big.bin"));
  ASSERT_TRUE(WaitForTransfer([&] { return RemoteSize("big.bin") == std::int64_t(contents.size()); }))
      << Events() << "\nrequests:" << Described(StopKeeping()) << "\nin progress: " << service.Gauge().CurrentOfAll();
  ExpectConverged({{"big.bin", File(contents)}});
  std::vector<std::string> pieces;
  for (const RecordedRequest& request : StopKeeping()) {
    if (request.method == "putfile")
      pieces.push_back(request.Parameter("startPosition") + (request.status == 0 ? " cut" : ""));
  }
  EXPECT_EQ(pieces, (std::vector<std::string>{"0", "10485760 cut", "10485760"}));
  EXPECT_TRUE(FailuresOf(kEventUploadFailed, "big.bin").empty()) << Events();
  EXPECT_EQ(service.Model().Versions("alice", kFs, Remote("big.bin")).size(), 1u);
}

// A file cut shorter while it goes up in pieces: the piece that meets the file's end before the size the
// upload announced ends the upload at once (the service is not left waiting for bytes that never come, and
// keeps no torn version). The file changed while it was read: the upload is dropped without a failure, and
// the file as it is now goes up after its quiet time.
TEST_F(InterruptionScenarios, AFileCutShorterWhileItGoesUpInPiecesEndsItsUploadAndGoesUpAsItIsNow) {
  mirror = StartMirror();
  ASSERT_TRUE(WaitForTrees({}));
  const std::string contents = Numbered(2 * HVXClient::PutBigFile::kPieceSize + (256 << 10));
  // Inside the second piece: it finds the file's end after a thousand of its bytes.
  const std::size_t cut = HVXClient::PutBigFile::kPieceSize + 1000;
  std::atomic<bool> cutDone{false};
  const std::string path = Local("big.bin");
  // Once the first piece has arrived whole, before it is answered, the file is cut.
  service.Faults().AddWhen(
      [&](const RecordedRequest& request) {
        if (request.method == "putfile" && request.Parameter("startPosition") == "0" && !cutDone.exchange(true)) {
          EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
        }
        return false;
      },
      Fault::WithStatus(500), FaultPlan::kAlways);
  StartKeeping();

  WriteFile(m_root + "/big.bin", contents);
  fs::rename(m_root + "/big.bin", path);
  ASSERT_TRUE(WaitForTransfer([&] { return cutDone.load(); }))
      << Events() << "\nrequests:" << Described(StopKeeping()) << "\nin progress: " << service.Gauge().CurrentOfAll();
  ExpectConverged({{"big.bin", File(contents.substr(0, cut))}});
  EXPECT_EQ(VersionContents("big.bin"), std::vector<std::string>{contents.substr(0, cut)});
  EXPECT_TRUE(FailuresOf(kEventUploadFailed, "big.bin").empty()) << Events();
}

// ---- Stopped in the middle ----

// The set ends (the manager quits) while a download and an upload are under way: it ends within a bounded
// time, leaves no partial file on either side and no temporary file, and the set made again does both
// transfers whole.
TEST_F(InterruptionScenarios, StoppedInTheMiddleOfTransfersAndStartedAgain) {
  const std::string down = Numbered(2 << 20);
  const std::string up = Numbered(1 << 20);
  service.Model().SeedFile(kFs, Remote("down.bin"), down);
  WriteFile(Local("up.bin"), up);
  // The download trickles; each piece of the upload waits for an answer that does not come.
  service.Faults().AddWhen(For("getfile", Remote("down.bin")), Fault::WithBytes(Fault::Kind::SlowSender, 64 << 10),
                           FaultPlan::kAlways);
  service.Faults().AddWhen(For("putfile", Remote("up.bin")),
                           Fault::Delayed(Fault::Kind::Stall, std::chrono::seconds(60)), FaultPlan::kAlways);

  mirror = StartMirror();
  ASSERT_TRUE(Eventually([&] {
    return service.Gauge().Current("getfile") >= 1 && service.Gauge().Current("putfile") >= 1;
  })) << Events();
  ASSERT_TRUE(Eventually([&] { return !WorkFiles().empty(); }));

  mirror.reset();
  const auto stopping = std::chrono::steady_clock::now();
  sync.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(10));
  EXPECT_FALSE(fs::exists(Local("down.bin")));
  EXPECT_EQ(RemoteTree().count("up.bin"), 0u);
  EXPECT_TRUE(WorkFiles().empty()) << "a temporary file stayed after the stop";

  service.Faults().Clear();
  CreateSet();
  const auto mirrors = sync->GetMirrors();
  ASSERT_EQ(mirrors.size(), 1u);
  mirror = mirrors[0];
  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning));
  ASSERT_TRUE(WaitForTransfer([&] {
    return LocalSize("down.bin") == std::int64_t(down.size()) && RemoteSize("up.bin") == std::int64_t(up.size());
  })) << Events();
  ExpectConverged({{"down.bin", File(down)}, {"up.bin", File(up)}});
  EXPECT_TRUE(WorkFiles().empty());
}

// ---- Started again from the database ----

// Changes made on both sides while nothing ran are found from the database: each moves once and as what it
// is (a rename as a rename), and what did not change is not transferred again.
TEST_F(InterruptionScenarios, ChangesOfBothSidesWhileStoppedAreFoundFromTheDatabase) {
  mirror = StartMirror();
  fs::create_directories(Local("Plans"));
  WriteFile(Local("Plans/kept.txt"), "kept");
  WriteFile(Local("edited.txt"), "before");
  WriteFile(Local("renamed.txt"), "renamed");
  WriteFile(Local("deleted.txt"), "deleted");
  WriteFile(Local("theirs.txt"), "theirs before");
  ExpectConverged({{"Plans", Folder()},
                   {"Plans/kept.txt", File("kept")},
                   {"edited.txt", File("before")},
                   {"renamed.txt", File("renamed")},
                   {"deleted.txt", File("deleted")},
                   {"theirs.txt", File("theirs before")}});
  mirror.reset();
  sync.reset();

  WriteFile(Local("edited.txt"), "after, longer");
  fs::rename(Local("renamed.txt"), Local("renamed-now.txt"));
  fs::remove(Local("deleted.txt"));
  service.Model().SeedFile(kFs, Remote("theirs.txt"), "theirs after");
  service.Model().Rename("alice", kFs, std::nullopt, {{Remote("Plans"), Remote("Drawings")}}, false, false);
  service.Model().SeedFile(kFs, Remote("new-remote.txt"), "new remote");
  StartKeeping();

  CreateSet();
  ASSERT_EQ(sync->GetMirrors().size(), 1u);
  mirror = sync->GetMirrors()[0];
  ExpectConverged({{"Drawings", Folder()},
                   {"Drawings/kept.txt", File("kept")},
                   {"edited.txt", File("after, longer")},
                   {"renamed-now.txt", File("renamed")},
                   {"theirs.txt", File("theirs after")},
                   {"new-remote.txt", File("new remote")}});

  std::multiset<std::string> moved;
  for (const RecordedRequest& request : StopKeeping()) {
    if (request.method == "putfile" || request.method == "getfile" || request.method == "ren" ||
        request.method == "del" || request.method == "mkdir") {
      moved.insert(request.method + " " + request.Parameter("path"));
    }
  }
  EXPECT_EQ(moved, (std::multiset<std::string>{"putfile " + Remote("edited.txt"), "ren " + Remote("renamed.txt"),
                                               "del " + Remote("deleted.txt"), "getfile " + Remote("theirs.txt"),
                                               "getfile " + Remote("new-remote.txt")}));
}

// A database of another format version is made anew on the next start: with both sides equal the mirror
// links them without moving a file, and keeps the rebuilt database.
TEST_F(InterruptionScenarios, ADatabaseOfAnotherVersionIsRebuiltWithoutTransfers) {
  mirror = StartMirror();
  fs::create_directories(Local("Plans"));
  WriteFile(Local("Plans/a.txt"), "a");
  service.Model().SeedFile(kFs, Remote("b.txt"), "b");
  const Tree both = {{"Plans", Folder()}, {"Plans/a.txt", File("a")}, {"b.txt", File("b")}};
  ExpectConverged(both);
  mirror.reset();
  sync.reset();

  const std::wstring database = Common::FromFileNameBytes(Conf() + "/0001[local]/db.dat");
  ASSERT_TRUE(fs::exists(Conf() + "/0001[local]/db.dat"));
  {
    SQLite::Connection connection(database);
    connection.Exec(L"UPDATE attributes SET va_lue = '1.26'");
    ASSERT_FALSE(HasCurrentVersion(connection));
  }
  StartKeeping();

  CreateSet();
  ASSERT_EQ(sync->GetMirrors().size(), 1u);
  mirror = sync->GetMirrors()[0];
  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning));
  ExpectConverged(both);
  for (const RecordedRequest& request : StopKeeping()) {
    const std::string& method = request.method;
    EXPECT_TRUE(method != "putfile" && method != "getfile" && method != "del" && method != "ren" && method != "mkdir")
        << "a rebuilt database moved something: " << method << " " << request.Parameter("path");
  }
  mirror.reset();
  sync.reset();
  SQLite::Connection connection(database);
  EXPECT_TRUE(HasCurrentVersion(connection));
}

// ---- Offline ----

// While the machine is offline and the service out of reach, changes of both sides wait; nothing half-done
// appears, and the mirror keeps running. Back online, both sides come into step.
TEST_F(InterruptionScenarios, OfflineChangesWaitAndMoveWhenBackOnline) {
  mirror = StartMirror();
  WriteFile(Local("before.txt"), "before");
  ExpectConverged({{"before.txt", File("before")}});

  {
    Platform::ScopedInternetConnectedForTest offline(false);
    service.Faults().AddWhen([](const RecordedRequest&) { return true; }, Fault::Of(Fault::Kind::Reset),
                             FaultPlan::kAlways);
    service.Requests().Clear();
    WriteFile(Local("local.txt"), "made offline");
    fs::remove(Local("before.txt"));
    service.Model().SeedFile(kFs, Remote("remote.txt"), "made on the service");
    std::this_thread::sleep_for(std::chrono::milliseconds(6 * syncSettings.syncInterval));

    // Nothing is even tried while offline.
    EXPECT_EQ(Asked("putfile") + Asked("getfile") + Asked("del") + Asked("validateaccess"), 0u);
    EXPECT_FALSE(fs::exists(Local("remote.txt")));
    EXPECT_EQ(RemoteTree(),
              (Tree{{"before.txt", RemoteTree().at("before.txt")}, {"remote.txt", RemoteTree().at("remote.txt")}}));
    // Being offline is no failure of the mirror; the new file is not on the service yet.
    EXPECT_EQ(mirror->GetStatus().state, IMirror::kRunning);
    EXPECT_TRUE(Eventually([&] { return PathState("local.txt") == IMirror::kPathNeedsAttention; }));
    EXPECT_TRUE(WorkFiles().empty());
    service.Faults().Clear();
  }

  ExpectConverged({{"local.txt", File("made offline")}, {"remote.txt", File("made on the service")}});
  EXPECT_EQ(PathState("local.txt"), IMirror::kPathSynchronized);
}

// ---- The network goes away ----

// How long the network stays away: a minute and a half in the optimised build's run; in the sanitized
// build's the outage is shorter (the same events follow it: every connection stalls, then is reset).
#ifdef NDEBUG
constexpr auto kOutage = std::chrono::seconds(90);
#else
constexpr auto kOutage = std::chrono::seconds(10);
#endif

// How long the service refuses every connection: long enough for the failed changes' pauses to grow past
// the few seconds a first failure waits, and ending about when the failed upload's next try comes due, so
// that either the upload's own check or the next listing of the service meets the other member's edit first.
constexpr auto kRefusal = std::chrono::seconds(15);

// During a first synchronization of 300 files, half of them to send and half to fetch, the network between
// the client and the service goes away (every connection stalls, nothing is refused), and when it comes
// back every connection is reset. The transfers that failed are tried again soon after the service
// answers again, not at the next listing of the service (two minutes away here): the mirror converges
// within the harness's minute of the network's return, nothing lost, and never reports itself in step
// while files are missing. The time it took is recorded.
TEST_F(InterruptionScenarios, AfterAnOutageDuringAFirstSyncTheMirrorConvergesSoonAfterTheNetworkReturns) {
  syncSettings.syncInterval = 120000;
  ::Testing::TcpProxy network(
      static_cast<std::uint16_t>(std::stoi(service.RootUrl().substr(service.RootUrl().find("127.0.0.1:") + 10))));
  calls.reset();
  manager.reset();
  client = std::make_unique<HVXClient::Client>(network.Through(service.RootUrl()), settings);
  Common::RunSync(*HVXClient::StartLogin(*client, {L"alice", L"acme", L"alice-pw", L"hvxe", false}));
  manager = std::make_unique<Testing::FixedManager>(client.get());
  calls = std::make_unique<WebServiceCalls>(*manager, std::chrono::milliseconds(20));

  Tree expected;
  for (int i = 0; i < 150; ++i) {
    // Above the size of the small-file sets: each file is a transfer of its own.
    const std::string up = Numbered(24 << 10) + "up " + std::to_string(i);
    const std::string down = Numbered(24 << 10) + "down " + std::to_string(i);
    WriteFile(Local("up" + std::to_string(i) + ".bin"), up);
    service.Model().SeedFile(kFs, Remote("down" + std::to_string(i) + ".bin"), down);
    expected["up" + std::to_string(i) + ".bin"] = File(up);
    expected["down" + std::to_string(i) + ".bin"] = File(down);
  }
  // Each report of the mirror being in step, from the outage on, checks that it is. The report is the time
  // of the last successful synchronization moving on (the tray's "Last sync"): a synchronization that ends
  // while failed changes wait for their next try ends in error, and moves it not.
  std::atomic<bool> watching{true};
  std::atomic<int> falseReports{0};
  std::thread watcher;
  const auto startWatching = [&] {
    watcher = std::thread([&] {
      Common::DateTime told = mirror->GetLastSuccessfulSyncTime();
      while (watching) {
        const Common::DateTime now = mirror->GetLastSuccessfulSyncTime();
        if (now != told) {
          told = now;
          const Tree local = LocalTree();
          if (local != RemoteTree() || !SameShape(local, expected)) ++falseReports;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  };

  mirror = StartMirror();
  const auto moved = [&] {
    int count = 0;
    for (const auto& [path, item] : expected) {
      count += path.rfind("up", 0) == 0 ? RemoteSize(path) >= 0 : LocalSize(path) >= 0;
    }
    return count;
  };
  ASSERT_TRUE(WaitForTransfer([&] { return moved() >= 20; })) << Events();
  network.Blackhole();
  startWatching();
  std::this_thread::sleep_for(kOutage);  // the outage itself
  ASSERT_LT(moved(), 300) << "the first synchronization ended before the outage";
  network.ResetAll();
  network.Restore();
  const auto back = std::chrono::steady_clock::now();

  const bool converged = WaitForTrees(expected);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back);
  watching = false;
  watcher.join();
  ASSERT_TRUE(converged) << moved() << " of 300 files moved" << Events();
  RecordProperty("convergedAfterReturnMs", static_cast<int>(took.count()));
  std::cout << "converged " << took.count() << " ms after the network returned (" << network.Reset()
            << " connections reset)\n";
  EXPECT_EQ(falseReports, 0) << "reported in step with files missing";
  // Synchronizations asked for: the last asks the service only whether anything changed, and neither side
  // moves. (A round may see the end of the listing of the round before.)
  for (int round = 0; round < 3; ++round) {
    service.Requests().Clear();
    const std::size_t done = handler.Events(46).size();
    mirror->SyncNow();
    ASSERT_TRUE(Eventually([&] { return Asked("lastdirchange") >= 1 && handler.Events(46).size() > done; }))
        << Events();
    if (round < 2) continue;
    for (const auto& request : service.Requests().All()) {
      EXPECT_EQ(request.method, "lastdirchange")
          << "a mirror in step asked for more: " << request.target << Described(service.Requests().All()) << Events();
    }
  }
  EXPECT_EQ(LocalTree(), RemoteTree());
  EXPECT_TRUE(SameShape(LocalTree(), expected));
  EXPECT_TRUE(WorkFiles().empty());
}

// While the service refuses every connection, a file is saved here and another member saves their edit of it
// on the service. Once the service answers again, both edits arrive soon: theirs as the file on both sides,
// ours beside it as a conflict copy; none waits for a retry far beyond the service's return.
TEST_F(InterruptionScenarios, EditsThatMetDuringAnOutageBothArriveSoonAfterTheServiceAnswersAgain) {
  ::Testing::TcpProxy network(
      static_cast<std::uint16_t>(std::stoi(service.RootUrl().substr(service.RootUrl().find("127.0.0.1:") + 10))));
  calls.reset();
  manager.reset();
  client = std::make_unique<HVXClient::Client>(network.Through(service.RootUrl()), settings);
  Common::RunSync(*HVXClient::StartLogin(*client, {L"alice", L"acme", L"alice-pw", L"hvxe", false}));
  manager = std::make_unique<Testing::FixedManager>(client.get());
  calls = std::make_unique<WebServiceCalls>(*manager, std::chrono::milliseconds(20));
  Testing::SecondMember bob(service, settings, kFs);

  mirror = StartMirror();
  WriteFile(Local("plan.txt"), "base");
  ExpectConverged({{"plan.txt", File("base")}});

  network.Refuse();
  WriteFile(Local("plan.txt"), "mine");
  const long long later =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() +
      60000;
  bob.Upload(Remote("plan.txt"), "theirs, longer", later);
  std::this_thread::sleep_for(kRefusal);
  network.Restore();
  ExpectConverged({{"plan.txt", File("theirs, longer")}, {"plan.txt (Sync Conflict)", File("mine")}});
  EXPECT_EQ(VersionContents("plan.txt"), (std::vector<std::string>{"base", "theirs, longer"}));
  EXPECT_TRUE(service.Model().Deleted("alice", kFs, kRemoteFolder, true, true).empty());
}

// ---- The disk fills up ----

// The disk fills up while files are fetched: each failure says that no space is left and names the file
// fetched; a failing file is tried again after a pause that grows with each failure, not at every pass (of
// which there are many here: the service is listed every 150 ms); and once there is room again every file
// arrives.
TEST_F(InterruptionScenarios, ADiskThatFillsUpDuringADownloadIsToldAndTriedAgainAfterGrowingPauses) {
  service.Model().SeedFile(kFs, Remote("big.bin"), Numbered(1 << 20));
  service.Model().SeedFile(kFs, Remote("small.txt"), "small");
  Platform::Testing::ScopedFileFaultsForTest disk;
  const Testing::MirrorStopsFirst stopsFirst(sync);
  disk.Fail(Platform::Testing::FileCall::Write,
            Platform::Testing::PathMatch::Under(Common::FromFileNameBytes(WorkFolder())), Platform::kErrorDiskFull,
            ENOSPC);
  StartKeeping();

  mirror = StartMirror();
  ASSERT_TRUE(
      Eventually([&] { return FailuresOf(kEventDownloadFailed, "big.bin").size() >= 3; }, std::chrono::seconds(60)))
      << Events();
  for (const auto& failure : FailuresOf(kEventDownloadFailed, "big.bin")) {
    ASSERT_NE(failure.GetException(), nullptr);
    const std::wstring text = ExceptionToUserText(*failure.GetException());
    EXPECT_NE(text.find(L"not enough space"), std::wstring::npos) << Common::ToUtf8(text);
    EXPECT_NE(text.find(Common::FromFileNameBytes(Local("big.bin"))), std::wstring::npos) << Common::ToUtf8(text);
  }
  disk.Clear();
  const std::vector<RecordedRequest> requests = StopKeeping();
  std::vector<std::chrono::system_clock::time_point> tries;
  for (const RecordedRequest& request : requests) {
    if (For("getfile", Remote("big.bin"))(request)) tries.push_back(request.arrival);
  }
  ASSERT_GE(tries.size(), 3u) << Described(requests);
  // The pauses: at least the first (1 s), then at least twice that.
  EXPECT_GE(tries[1] - tries[0], std::chrono::milliseconds(1000)) << Described(requests);
  EXPECT_GE(tries[2] - tries[1], std::chrono::milliseconds(2000)) << Described(requests);

  ExpectConverged({{"big.bin", File(Numbered(1 << 20))}, {"small.txt", File("small")}});
  EXPECT_TRUE(WorkFiles().empty());
}

// A file the disk has no room for is not fetched at all: no request for it, one failure at a time saying
// that no space is left and naming it, tried again after a pause; the files that fit arrive meanwhile, and
// once there is room it arrives too.
TEST_F(InterruptionScenarios, AFileTheDiskHasNoRoomForIsNotFetched) {
  service.Model().SeedFile(kFs, Remote("big.bin"), Numbered(1 << 20));
  service.Model().SeedFile(kFs, Remote("small.txt"), "small");
  Platform::Testing::ScopedFileFaultsForTest disk;
  const Testing::MirrorStopsFirst stopsFirst(sync);
  disk.SetFreeSpace(64 << 10);

  if (!sync) CreateSet();
  mirror = AddMirror(Local());
  // The first pass fails on the file that does not fit at once: the mirror may be past running already.
  ASSERT_TRUE(Eventually([&] {
    const int state = mirror->GetStatus().state;
    return state == IMirror::kRunning || state == IMirror::kOperationFailed;
  })) << Events();
  ASSERT_TRUE(
      Eventually([&] { return FailuresOf(kEventDownloadFailed, "big.bin").size() >= 2; }, std::chrono::seconds(60)))
      << Events();
  ASSERT_TRUE(Eventually([&] { return LocalSize("small.txt") == 5; })) << Events();
  EXPECT_FALSE(fs::exists(Local("big.bin")));
  const std::size_t getfiles = Asked("getfile");
  for (const RecordedRequest& request : service.Requests().OfMethod("getfile")) {
    EXPECT_NE(request.Parameter("path"), Remote("big.bin")) << "fetched though it cannot fit";
  }
  const std::wstring text = ExceptionToUserText(*FailuresOf(kEventDownloadFailed, "big.bin").front().GetException());
  EXPECT_NE(text.find(L"not enough space"), std::wstring::npos) << Common::ToUtf8(text);
  EXPECT_NE(text.find(Common::FromFileNameBytes(Local("big.bin"))), std::wstring::npos) << Common::ToUtf8(text);
  EXPECT_LE(getfiles, 1u);

  disk.SetFreeSpace(std::nullopt);
  ExpectConverged({{"big.bin", File(Numbered(1 << 20))}, {"small.txt", File("small")}});
}

// ---- The service refuses ----

// A file deleted here that somebody else has checked out on the service: the service keeps it, and the
// mirror takes the refusal as the end of that deletion (it does not ask again and again, and stays
// running). When the other member's new version arrives it comes back here.
TEST_F(InterruptionScenarios, ADeletionOfAFileCheckedOutByAnotherMemberIsNotRepeated) {
  ::Testing::MemberSeed bob;
  bob.memberId = "bob";
  bob.orgShortname = "acme";
  bob.password = "bob-pw";
  service.Model().AddMember(bob);
  service.Model().SetAccess(kFs, "bob", ::Testing::AccessLevel::Editor);
  mirror = StartMirror();
  WriteFile(Local("plan.txt"), "the plan");
  WriteFile(Local("other.txt"), "other");
  ExpectConverged({{"plan.txt", File("the plan")}, {"other.txt", File("other")}});
  // The check-out puts bob's edit copy beside the file; it arrives before the deletion.
  service.Model().CheckOut("bob", kFs, Remote("plan.txt"));
  ExpectConverged(
      {{"plan.txt", File("the plan")}, {"plan.txt-EditCopy", File("the plan")}, {"other.txt", File("other")}});

  service.Requests().Clear();
  fs::remove(Local("plan.txt"));
  ASSERT_TRUE(Eventually([&] { return !FailuresOf(kEventRemoteDeleteFailed, "plan.txt").empty(); })) << Events();
  EXPECT_TRUE(HVXClient::IsAPIFailureWithErrorId(*FailuresOf(kEventRemoteDeleteFailed, "plan.txt")[0].GetException(),
                                                 "INVALID_OPERATION_FILE_IS_LOCKED"));
  std::this_thread::sleep_for(std::chrono::milliseconds(6 * syncSettings.syncInterval));
  EXPECT_EQ(service.Requests().Count("del"), 1u);
  EXPECT_EQ(RemoteTree().count("plan.txt"), 1u);
  EXPECT_FALSE(fs::exists(Local("plan.txt"))) << Events();
  EXPECT_EQ(mirror->GetStatus().state, IMirror::kRunning);

  service.Model().CancelCheckOut("bob", kFs, Remote("plan.txt"));
  service.Model().SeedFile(kFs, Remote("plan.txt"), "bob's new plan");
  ExpectConverged({{"plan.txt", File("bob's new plan")}, {"other.txt", File("other")}});
}

// The service refuses an upload for want of authority: the upload fails with the service's error, the
// mirror and the file's path show the failure, other files go on, and once the refusal ends the file's next
// change goes up and the path is in step again.
TEST_F(InterruptionScenarios, AnUploadRefusedForWantOfAuthorityIsReportedAndDoneLater) {
  mirror = StartMirror();
  ASSERT_TRUE(WaitForTrees({}));
  service.Faults().AddWhen(For("putfile", Remote("report.txt")),
                           Fault::WithStatus(403, ErrorEnvelope("USER_HAS_NO_AUTHORITY_TO_RESOURCE")),
                           FaultPlan::kAlways);

  WriteFile(Local("report.txt"), "report");
  WriteFile(Local("other.txt"), "other");
  ASSERT_TRUE(Eventually([&] { return !FailuresOf(kEventUploadFailed, "report.txt").empty(); })) << Events();
  EXPECT_TRUE(HVXClient::IsAPIFailureWithErrorId(*FailuresOf(kEventUploadFailed, "report.txt")[0].GetException(),
                                                 "USER_HAS_NO_AUTHORITY_TO_RESOURCE"));
  ASSERT_TRUE(Eventually([&] { return RemoteTree().count("other.txt") == 1; })) << Events();
  EXPECT_TRUE(WaitForState(mirror, IMirror::kOperationFailed));
  EXPECT_TRUE(Eventually([&] { return PathState("report.txt") == IMirror::kPathNeedsAttention; }));
  EXPECT_TRUE(Eventually([&] { return PathState("other.txt") == IMirror::kPathSynchronized; }));
  EXPECT_EQ(RemoteTree().count("report.txt"), 0u);

  service.Faults().Clear();
  ExpectConverged({{"report.txt", File("report")}, {"other.txt", File("other")}});
  EXPECT_EQ(PathState("report.txt"), IMirror::kPathSynchronized);
}

// Another member renames a file and edits it under its new name; the mirror carries that out here by
// deleting the file at its old name and fetching the new one, and the fetch fails once: the service refuses
// it, or the member has moved the file on again meanwhile. What the mirror tells is that failure alone: the
// old name's deletion went well and is recorded as done (told as a failure to record it, the user was sent
// after a fault that never was). Both sides end with the member's file where it is now, the old contents
// kept as its earlier version, and nothing deleted on the service.
struct FetchFailsAfterTheOldNameWent {
  const char* name;
  // Where the member moves the file on to as its first fetch arrives, which the service then answers as it
  // stands (nothing there: the fetches until the listing shows the move fail); none: the service refuses
  // that fetch.
  const char* movedOnTo;
  const char* endsAs;
};
void PrintTo(const FetchFailsAfterTheOldNameWent& row, std::ostream* out) { *out << row.name; }
class FetchFailsAfterTheOldNameWentTest : public InterruptionScenarios,
                                          public ::testing::WithParamInterface<FetchFailsAfterTheOldNameWent> {};

TEST_P(FetchFailsAfterTheOldNameWentTest, OnlyTheFetchsFailureIsTold) {
  Testing::SecondMember bob(service, settings, kFs);
  mirror = StartMirror();
  WriteFile(Local("a.txt"), "a");
  WriteFile(Local("base.txt"), "base");
  ExpectConverged({{"a.txt", File("a")}, {"base.txt", File("base")}});
  const FetchFailsAfterTheOldNameWent& row = GetParam();
  auto fetched = std::make_shared<std::atomic<bool>>(false);
  service.Faults().AddWhen(
      [this, &row, fetched, fetchOfB = For("getfile", Remote("b.txt"))](const RecordedRequest& request) {
        if (!fetchOfB(request) || fetched->exchange(true)) return false;
        if (row.movedOnTo == nullptr) return true;
        service.Model().Rename("bob", kFs, std::nullopt, {{Remote("b.txt"), Remote(row.movedOnTo)}}, false, false);
        return false;
      },
      Fault::WithStatus(500, "<html>failed</html>"), 1);
  const std::size_t toldBefore = handler.Notices().size();

  // Both changes reach the mirror in one listing: its next look is held until the member is done.
  auto held = std::make_shared<std::atomic<bool>>(false);
  service.Faults().AddWhen(
      [held](const RecordedRequest& request) { return request.method == "lastdirchange" && !held->exchange(true); },
      Fault::Delayed(Fault::Kind::Delay, std::chrono::seconds(2)), 1);
  ASSERT_TRUE(Eventually([&] { return held->load(); }));
  bob.Rename(Remote("a.txt"), Remote("b.txt"));
  bob.Upload(Remote("b.txt"), "their b", 1714979289345LL + 300000LL);

  ASSERT_TRUE(Eventually([&] { return !FailuresOf(kEventDownloadFailed, "b.txt").empty(); })) << Events();
  const std::string endsAs = row.endsAs;
  ExpectConverged({{endsAs, File("their b")}, {"base.txt", File("base")}});
  EXPECT_EQ(VersionContents(endsAs), (std::vector<std::string>{"a", "their b"}));
  for (bool folders : {false, true}) {
    EXPECT_TRUE(service.Model().Deleted("alice", kFs, kRemoteFolder, folders, true).empty()) << folders;
  }
  const auto notices = handler.Notices();
  std::vector<std::string> failures;
  for (std::size_t index = toldBefore; index < notices.size(); ++index) {
    const auto& event = notices[index].event;
    if (notices[index].kind == "event" && event.m_level == CHVXReqLogEvent::Event::Error) {
      failures.push_back(std::to_string(event.m_code) + " " + Common::ToUtf8(event.m_path));
    }
  }
  // The fetch may fail once more before the listing shows where the file went.
  ASSERT_FALSE(failures.empty());
  for (const std::string& failure : failures) {
    EXPECT_EQ(failure, std::to_string(kEventDownloadFailed) + " b.txt") << Events();
  }
}

INSTANTIATE_TEST_SUITE_P(Fetch, FetchFailsAfterTheOldNameWentTest,
                         ::testing::Values(FetchFailsAfterTheOldNameWent{"RefusedOnce", nullptr, "b.txt"},
                                           FetchFailsAfterTheOldNameWent{"MovedOnAgain", "c.txt", "c.txt"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace HVXSync
