// Scenarios of one mirror and another member working on the same files through a client of their own,
// both against the web stand-in over HTTPS: edits of both sides met in a set of small files or alone, a
// conflict copy whose name would be too long, and renames in a ring. Each ends with both trees alike,
// every edit kept (a conflict copy or one of the service's versions), nothing in the service's deleted
// files, and the convergence check.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/DateTime.h"
#include "common/Text.h"
#include "platform/FileSystem.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "sync/ChangeOperations.h"
#include "sync/FileInfo.h"
#include "sync/MirrorEngine.h"
#include "sync/tests/MirrorEndToEnd.h"
#include "sync/tests/SecondMember.h"

namespace HVXSync {
namespace {

using Testing::Eventually;
using Testing::MirrorEndToEndTest;
using Testing::MirrorStopsFirst;
using Testing::Tree;
using Testing::TreeItem;
namespace fs = std::filesystem;

const std::string kClashFs = HVXClientTest::kFilespace;

// A time of the other member's edits, in milliseconds since 1970: later than anything written here.
long long LaterStamp() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count() /
             1000 * 1000 +
         3600000 + 250;
}

class MemberClashTest : public MirrorEndToEndTest {
 protected:
  MemberClashTest() : bob(service, settings, kClashFs) {}

  // What the service set aside as deleted below the mirror's folder, by name.
  std::vector<std::string> DeletedOnTheService() {
    std::vector<std::string> names;
    for (bool folders : {false, true}) {
      for (const auto& deleted : service.Model().Deleted("alice", kClashFs, kRemoteFolder, folders, true)) {
        names.push_back(deleted.entry.path.empty() ? deleted.entry.name : deleted.entry.path);
      }
    }
    return names;
  }

  // Both trees hold `expected`, nothing was deleted on the service, and the mirror is at rest.
  void ExpectBothSides(const Tree& expected) {
    ExpectConverged(expected);
    EXPECT_THAT(DeletedOnTheService(), ::testing::IsEmpty());
  }

  // Writes the files of `files` here, synchronizes them, and returns each one's entry id on the service.
  std::map<std::string, std::string> SynchronizeFiles(const Tree& files) {
    for (const auto& [path, item] : files) WriteFile(Local(path), item.contents);
    StartMirror();
    ExpectConverged(files);
    std::map<std::string, std::string> ids;
    for (const auto& [path, item] : files)
      ids[path] = service.Model().List("alice", kClashFs, Remote(path), false, true).entryId;
    return ids;
  }

  Testing::SecondMember bob;
};

// ---- Edits of both sides ----

struct BothEditedCase {
  const char* name;
  int files;        // synchronized, then edited here while the mirror was stopped
  int editedThere;  // of them, the first ones also edited by the other member meanwhile
};

void PrintTo(const BothEditedCase& c, std::ostream* out) { *out << c.name; }

class BothEditedTest : public MemberClashTest, public ::testing::WithParamInterface<BothEditedCase> {};

// Small files edited on both sides while the mirror was stopped. Every file the other member changed takes
// the conflict path, whether it goes up alone or among more than ten that go up together: their edit stays
// the service's current file, ours stands beside it as a conflict copy. The files only edited here go up
// over the synchronized state.
TEST_P(BothEditedTest, EveryEditOfTheOtherMemberStaysTheCurrentFile) {
  const BothEditedCase& c = GetParam();
  const auto name = [](int i) { return "note " + std::to_string(10 + i) + ".txt"; };
  Tree expected;
  for (int i = 0; i < c.files; ++i) WriteFile(Local(name(i)), "base " + std::to_string(i));
  StartMirror();
  for (int i = 0; i < c.files; ++i) expected[name(i)] = File("base " + std::to_string(i));
  ExpectConverged(expected);

  const long long later = LaterStamp();
  WhileStopped([&] {
    // Edits of another size than the base: times are kept in whole seconds, so an edit of the same size
    // within the second the base was synchronized in reads as no edit.
    for (int i = 0; i < c.files; ++i) WriteFile(Local(name(i)), "my edit " + std::to_string(i));
    for (int i = 0; i < c.editedThere; ++i) bob.Upload(Remote(name(i)), "theirs, longer " + std::to_string(i), later);
  });
  for (int i = 0; i < c.files; ++i) {
    if (i < c.editedThere) {
      expected[name(i)] = File("theirs, longer " + std::to_string(i));
      expected[name(i) + " (Sync Conflict)"] = File("my edit " + std::to_string(i));
    } else {
      expected[name(i)] = File("my edit " + std::to_string(i));
    }
  }
  ExpectBothSides(expected);
  for (int i = 0; i < c.editedThere; ++i) {
    EXPECT_EQ(VersionContents(name(i)),
              (std::vector<std::string>{"base " + std::to_string(i), "theirs, longer " + std::to_string(i)}))
        << name(i);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, BothEditedTest,
                         ::testing::Values(BothEditedCase{"Alone", 5, 5}, BothEditedCase{"AllOfASet", 12, 12},
                                           BothEditedCase{"SomeOfASet", 14, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file whose name is long enough that the conflict suffix would take it past the 255 bytes a name may
// have: the copy's stem is cut back (whole characters), and both edits stay as files on both sides.
TEST_F(MemberClashTest, AConflictCopyOfALongNameIsShortenedAndBothEditsStay) {
  std::string stem;
  for (int i = 0; i < 120; ++i) stem += "\xC3\xA9";  // U+00E9: 240 bytes
  const std::string name = stem + ".txt";
  std::string shortened;
  for (int i = 0; i < 117; ++i) shortened += "\xC3\xA9";
  const std::string copy = shortened + ".txt (Sync Conflict)";
  ASSERT_EQ(copy.size(), 254u);

  WriteFile(Local(name), "base");
  StartMirror();
  ExpectConverged({{name, File("base")}});
  const long long later = LaterStamp();
  WhileStopped([&] {
    WriteFile(Local(name), "my edit");  // another size than the base, as above
    bob.Upload(Remote(name), "theirs, longer", later);
  });
  ExpectBothSides({{name, File("theirs, longer")}, {copy, File("my edit")}});
  EXPECT_EQ(VersionContents(name), (std::vector<std::string>{"base", "theirs, longer"}));
  EXPECT_EQ(VersionContents(copy), std::vector<std::string>{"my edit"});
}

// ---- Renames ----

// Files renamed in a ring within one quiet time (a to b, b to c, c to a, through a temporary name, as a
// tool that rotates names does), and two others swapped the same way: each service entry takes its new
// name, keeping its id and its history; nothing is uploaded again, nothing is set aside as a conflict, and
// nothing goes to the service's deleted files.
TEST_F(MemberClashTest, RenamesInARingMoveTheEntriesAndSetNothingAside) {
  const Tree before = {{"a.txt", File("one")},
                       {"b.txt", File("two, longer")},
                       {"c.txt", File("three, longest")},
                       {"x.txt", File("ex")},
                       {"y.txt", File("why, longer")}};
  const std::map<std::string, std::string> ids = SynchronizeFiles(before);

  service.Requests().Clear();
  fs::rename(Local("c.txt"), Local("c.tmp"));
  fs::rename(Local("b.txt"), Local("c.txt"));
  fs::rename(Local("a.txt"), Local("b.txt"));
  fs::rename(Local("c.tmp"), Local("a.txt"));
  fs::rename(Local("x.txt"), Local("x.tmp"));
  fs::rename(Local("y.txt"), Local("x.txt"));
  fs::rename(Local("x.tmp"), Local("y.txt"));
  const Tree after = {{"a.txt", File("three, longest")},
                      {"b.txt", File("one")},
                      {"c.txt", File("two, longer")},
                      {"x.txt", File("why, longer")},
                      {"y.txt", File("ex")}};
  ASSERT_TRUE(WaitForTrees(after)) << "local:" << LocalTree() << "\nremote:" << RemoteTree() << Events();
  EXPECT_EQ(service.Requests().Count("putfile"), 0u);
  ExpectBothSides(after);
  const std::map<std::string, std::string> movedFrom = {
      {"a.txt", "c.txt"}, {"b.txt", "a.txt"}, {"c.txt", "b.txt"}, {"x.txt", "y.txt"}, {"y.txt", "x.txt"}};
  for (const auto& [now, was] : movedFrom) {
    EXPECT_EQ(service.Model().List("alice", kClashFs, Remote(now), false, true).entryId, ids.at(was)) << now;
  }
}

// The clock the local side's quiet time is measured against, which a test can hold: while it stands, every
// item observed changing stays unquiet; moved on by hand, the items observed before a moment go quiet
// first. Running again, it never goes back behind where it was held.
class HeldQuietClock {
 public:
  Common::DateTime Now() {
    const std::lock_guard lock(m_lock);
    const boost::posix_time::ptime now = Common::DateTimeToPtime(Common::DateTime::UniversalNow());
    if (!m_held) return Common::DateTimeFromPtime(m_at.is_special() ? now : std::max(now, m_at));
    return Common::DateTimeFromPtime(m_at);
  }
  void Hold() {
    const std::lock_guard lock(m_lock);
    m_at = Common::DateTimeToPtime(Common::DateTime::UniversalNow());
    m_held = true;
  }
  void MoveOn(std::chrono::milliseconds by) {
    const std::lock_guard lock(m_lock);
    m_at += boost::posix_time::milliseconds(by.count());
  }
  void Run() {
    const std::lock_guard lock(m_lock);
    m_held = false;
  }

 private:
  std::mutex m_lock;
  bool m_held = false;
  boost::posix_time::ptime m_at;
};

// A mirror made of the engine's own parts, with the local quiet time measured against `clock`.
class QuietClockTest : public MemberClashTest {
 protected:
  QuietClockTest() {
    Impl2::ChangeProcessorParts parts = Impl2::EngineProcessorParts();
    parts.universalNow = [this] { return clock.Now(); };
    parts.makeLocalDetector = [this, engine = parts.makeLocalDetector](const Impl2::LocalDetectorContext& context) {
      list = &context.list;
      return engine(context);
    };
    CreateSet(std::move(parts));
  }
  // The mirrors stop before the clock and the list pointer go.
  ~QuietClockTest() override { sync.reset(); }

  HeldQuietClock clock;
  // The local list of the processor made last.
  std::atomic<LocalSyncList*> list{nullptr};
};

// The same ring, with its renames observed apart, as a loaded machine may: every rename but the ring's last
// goes quiet, and is due, while the last (c's, from its temporary name on) still waits. b's rename onto c's
// name waits with it, and a's onto b's in turn; once c's is due they go out together. Nothing meets our own
// entry at a name as if it were someone else's: each entry takes its new name, nothing is set aside. A
// rename of another file observed with the first part shows the moment those went quiet.
TEST_F(QuietClockTest, RenamesOfARingObservedApartMoveTheEntriesAndSetNothingAside) {
  const Tree before = {
      {"a.txt", File("one")}, {"b.txt", File("two, longer")}, {"c.txt", File("three, longest")}, {"x.txt", File("ex")}};
  const std::map<std::string, std::string> ids = SynchronizeFiles(before);
  ASSERT_NE(list.load(), nullptr);
  std::map<std::string, Common::NtfsId> localIds;
  for (const auto& [path, item] : before)
    localIds[path] = LocalFileInfo::FromPath(Common::FromFileNameBytes(Local(path))).localId;
  // Whether the local list shows each file (by its name before) at its path (by its name now).
  const auto observed = [&](const std::map<std::string, std::string>& places) {
    for (const auto& [was, now] : places) {
      if (list.load()->CurrentPathOf(localIds.at(was)) != L"/" + Common::FromUtf8(now)) return false;
    }
    return true;
  };

  service.Requests().Clear();
  const std::chrono::milliseconds quiet = syncSettings.timing.localQuiet;
  clock.Hold();
  fs::rename(Local("c.txt"), Local("c.tmp"));
  fs::rename(Local("b.txt"), Local("c.txt"));
  fs::rename(Local("a.txt"), Local("b.txt"));
  fs::rename(Local("x.txt"), Local("x moved.txt"));
  ASSERT_TRUE(Eventually([&] {
    return observed({{"a.txt", "b.txt"}, {"b.txt", "c.txt"}, {"c.txt", "c.tmp"}, {"x.txt", "x moved.txt"}});
  }));
  clock.MoveOn(quiet / 2);
  fs::rename(Local("c.tmp"), Local("a.txt"));
  ASSERT_TRUE(Eventually([&] { return observed({{"c.txt", "a.txt"}}); }));
  // The first part goes quiet, the ring's last rename not yet: x's rename goes out in the pass that finds
  // the ring's first renames due.
  clock.MoveOn(quiet - quiet / 2);
  ASSERT_TRUE(Eventually([&] {
    return service.Model().ListIfPresent("alice", kClashFs, Remote("x moved.txt")).has_value();
  })) << "local:"
      << LocalTree() << "\nremote:" << RemoteTree() << Events();
  clock.Run();

  const Tree after = {{"a.txt", File("three, longest")},
                      {"b.txt", File("one")},
                      {"c.txt", File("two, longer")},
                      {"x moved.txt", File("ex")}};
  ASSERT_TRUE(WaitForTrees(after)) << "local:" << LocalTree() << "\nremote:" << RemoteTree() << Events();
  EXPECT_EQ(service.Requests().Count("putfile"), 0u);
  ExpectBothSides(after);
  const std::map<std::string, std::string> movedFrom = {
      {"a.txt", "c.txt"}, {"b.txt", "a.txt"}, {"c.txt", "b.txt"}, {"x moved.txt", "x.txt"}};
  for (const auto& [now, was] : movedFrom) {
    EXPECT_EQ(service.Model().List("alice", kClashFs, Remote(now), false, true).entryId, ids.at(was)) << now;
  }
}

// The service stops a ring's batch of renames part way: it refuses the rename that takes the entry from its
// temporary name to its new one, after the others were carried out. Refused once, what is left of the batch is
// carried out: every entry takes its new name as above. Refused again, what was carried out is undone, and the
// renames, tried one at a time, meet each other's names: our own entries, which are never set aside for it; the
// renames are tried again, together, later. Refused no more by then, every entry takes its new name; refused
// every time, the service's entries stay as they were, under their names and ids, while the files here keep the
// names the user gave them. Either way no entry keeps the batch's temporary name, nothing is set aside as a
// conflict on either side, and every content is kept. The answer to the first batch is held back while the
// mirror goes on listing the service: those listings show an entry under the batch's temporary name and the
// others half moved, which is our own batch under way, not renames made there.
enum class RingEnd {
  kEveryEntryAtItsNewName,
  kTheServiceLeftAsItWas,
};

struct RingRefusal {
  const char* name;
  int refusals;
  RingEnd end;
};

void PrintTo(const RingRefusal& refusal, std::ostream* out) { *out << refusal.name; }

class RingRefusedTest : public MemberClashTest, public ::testing::WithParamInterface<RingRefusal> {};

TEST_P(RingRefusedTest, NoEntryKeepsATemporaryNameAndNothingIsSetAside) {
  const RingRefusal& refusal = GetParam();
  const Tree before = {{"a.txt", File("one")}, {"b.txt", File("two, longer")}, {"c.txt", File("three, longest")}};
  const std::map<std::string, std::string> ids = SynchronizeFiles(before);

  std::atomic<int> refused{0};
  service.Model().RefuseRenames(
      [&](const std::string& path, const std::string& newPath) {
        // From the temporary name on to the new one; the way back to the old name stays open.
        const std::size_t temporary = path.find(".hvxe-rotate");
        const bool onward = temporary != std::string::npos && newPath != path.substr(0, temporary);
        if (onward) ++refused;
        return onward;
      },
      refusal.refusals);
  // The first batch's answer comes this late, long enough for several of the remote detector's looks (one
  // every syncInterval) to list the service while the batch is under way.
  const std::chrono::milliseconds batchAnswerDelay(2000);
  service.Faults().AddWhen([](const ::Testing::RecordedRequest& request) { return request.method == "ren"; },
                           ::Testing::Fault::Delayed(::Testing::Fault::Kind::Delay, batchAnswerDelay), 1);
  // Until the first batch is answered, the executor asks nothing more: a listing meanwhile is one of the
  // remote detector's looks, which the case is about.
  struct FirstBatch {
    std::mutex mutex;
    std::optional<std::chrono::system_clock::time_point> arrival;
    bool listedMeanwhile = false;
  };
  const auto firstBatch = std::make_shared<FirstBatch>();
  service.Requests().SetListener([firstBatch, batchAnswerDelay](const ::Testing::RecordedRequest& request) {
    const std::lock_guard lock(firstBatch->mutex);
    if (request.method == "ren" && !firstBatch->arrival) {
      firstBatch->arrival = request.arrival;
    } else if ((request.method == "fastdir" || request.method == "dir") && firstBatch->arrival &&
               request.arrival > *firstBatch->arrival && request.arrival < *firstBatch->arrival + batchAnswerDelay) {
      firstBatch->listedMeanwhile = true;
    }
  });
  // While the mirror is stopped, so that its start finds the whole ring in one look however loaded the
  // machine: the batch is what is refused here.
  WhileStopped([&] {
    fs::rename(Local("c.txt"), Local("c.tmp"));
    fs::rename(Local("b.txt"), Local("c.txt"));
    fs::rename(Local("a.txt"), Local("b.txt"));
    fs::rename(Local("c.tmp"), Local("a.txt"));
  });
  const Tree renamed = {{"a.txt", File("three, longest")}, {"b.txt", File("one")}, {"c.txt", File("two, longer")}};
  if (refusal.end == RingEnd::kEveryEntryAtItsNewName) {
    ASSERT_TRUE(WaitForTrees(renamed)) << "local:" << LocalTree() << "\nremote:" << RemoteTree() << Events();
    EXPECT_EQ(refused.load(), std::min(refusal.refusals, 2));
    ExpectBothSides(renamed);
    const std::map<std::string, std::string> movedFrom = {{"a.txt", "c.txt"}, {"b.txt", "a.txt"}, {"c.txt", "b.txt"}};
    for (const auto& [now, was] : movedFrom) {
      EXPECT_EQ(service.Model().List("alice", kClashFs, Remote(now), false, true).entryId, ids.at(was)) << now;
    }
  } else {
    // Refused in more batches than the first can have refused: the renames were tried one at a time after
    // it, and together again.
    ASSERT_TRUE(Eventually([&] {
      return refused >= 3 && SameShape(LocalTree(), renamed) && SameShape(RemoteTree(), before);
    })) << "local:"
        << LocalTree() << "\nremote:" << RemoteTree() << Events();
    for (const auto& [name, item] : before) {
      EXPECT_EQ(service.Model().List("alice", kClashFs, Remote(name), false, true).entryId, ids.at(name)) << name;
    }
    EXPECT_THAT(DeletedOnTheService(), ::testing::IsEmpty());
  }
  const std::set<std::string> kept = KeptContents();
  for (const auto& [path, item] : before) EXPECT_EQ(kept.count(item.contents), 1u) << item.contents << " was lost";
  service.Requests().SetListener({});
  EXPECT_TRUE(firstBatch->listedMeanwhile) << "the service was not listed while the first batch was under way";
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, RingRefusedTest,
    ::testing::Values(RingRefusal{"RefusedOnceTheRestIsCarriedOut", 1, RingEnd::kEveryEntryAtItsNewName},
                      RingRefusal{"RefusedUntilUndoneCarriedOutLater", 2, RingEnd::kEveryEntryAtItsNewName},
                      RingRefusal{"RefusedEveryTimeTheServiceIsLeftAsItWas", 1000, RingEnd::kTheServiceLeftAsItWas}),
    [](const auto& info) { return std::string(info.param.name); });

// The other member renames a folder twice: the second rename is listed while the first is carried out
// here. What the folder holds follows it to its last name, and no earlier name is left anywhere: not here
// as an empty folder the service lacks, nor made again on the service.
TEST_F(MemberClashTest, AFolderRenamedAgainWhileItsFirstRenameIsCarriedOutEndsAtItsLastName) {
  const auto tree = [](const std::string& folder) {
    return Tree{{folder, Folder()},
                {folder + "/one.txt", File("one")},
                {folder + "/sub", Folder()},
                {folder + "/sub/two.txt", File("two")}};
  };
  // The mirror's trace tells when the service's listing reached the mirror's records.
  const std::string traces = Conf() + "/traces";
  fs::create_directories(traces);
  syncSettings.changeLogFolder = Common::FromFileNameBytes(traces);
  const auto listingRecorded = [&](const std::string& folder) {
    const std::string recorded = "UpdateCurrent   state=8   currPath='/" + folder + "'";
    for (const auto& entry : fs::directory_iterator(traces)) {
      if (ReadFile(entry.path().string()).find(recorded) != std::string::npos) return true;
    }
    return false;
  };
  fs::create_directories(Local("f0/sub"));
  WriteFile(Local("f0/one.txt"), "one");
  WriteFile(Local("f0/sub/two.txt"), "two");
  StartMirror();
  ExpectConverged(tree("f0"));

  // The remote detector lists while the move here waits only when it got past the executor's queue before
  // the move began: the double rename is tried until it did, each time from where the last one ended. On a
  // loaded machine a run can miss it eight times and more in a row.
  Platform::Testing::FaultInjectionFileSystem faults(Platform::CurrentFileSystem());
  const Platform::ScopedFileSystemForTest installed(faults);
  const MirrorStopsFirst stopsFirst(sync);
  bool listedWhileMoving = false;
  std::string last = "f0";
  for (int attempt = 1; attempt <= 25 && !listedWhileMoving; ++attempt) {
    const std::string first = "f" + std::to_string(2 * attempt - 1);
    const std::string second = "f" + std::to_string(2 * attempt);
    const std::wstring firstMove = Common::FromFileNameBytes(Local(last));
    faults.Block(Platform::Testing::FileCall::Move, firstMove);
    bob.Rename(Remote(last), Remote(first));
    ASSERT_TRUE(faults.WaitUntilBlocked(Platform::Testing::FileCall::Move, firstMove, 20000)) << Events();
    bob.Rename(Remote(first), Remote(second));
    listedWhileMoving = Eventually([&] { return listingRecorded(second); }, std::chrono::seconds(3));
    faults.Release(Platform::Testing::FileCall::Move, firstMove);
    last = second;
    ASSERT_TRUE(WaitForTrees(tree(last))) << "local:" << LocalTree() << "\nremote:" << RemoteTree() << Events();
  }
  ASSERT_TRUE(listedWhileMoving) << "the second rename was never listed while the first one was carried out";
  ExpectBothSides(tree(last));
}

// ---- A rename here onto a name the other member has just made ----

// When the other member's new file meets our rename of another file to its name.
enum class TheirFileArrives {
  kWhileTheMirrorIsStopped,    // both happened while nothing ran
  kJustBeforeOurRenameIsDone,  // the service takes their file just before it carries out our rename
  kAsTheRenameIsMadeHere,      // at the same moment, while the mirror runs
  // Their file comes down (ours, at the name already, goes aside for it) before the mirror takes our
  // rename in: the rename's quiet time here outlasts the download
  kComingDownBeforeOurRenameIsTakenIn,
};

struct RenameOntoTheirsCase {
  const char* name;
  TheirFileArrives when;
  // The service's answer to our rename comes late: their file, seen in the same pass, comes down to the
  // name meanwhile (ours goes aside for it) before the refusal is handled.
  bool answeredLate;
};

void PrintTo(const RenameOntoTheirsCase& c, std::ostream* out) { *out << c.name; }

class RenameOntoTheirNewFileTest : public MemberClashTest, public ::testing::WithParamInterface<RenameOntoTheirsCase> {
 protected:
  std::string EntryId(const std::string& relative) {
    return service.Model().List("alice", kClashFs, Remote(relative), false, true).entryId;
  }
};

// A file renamed here (a.txt to b.txt) as the other member makes a new b.txt: the member's b.txt keeps its
// name and its entry; only ours goes aside, under a conflict name, with the entry it had as a.txt. Nobody
// else's item is renamed, nothing is deleted, and both sides end alike.
TEST_P(RenameOntoTheirNewFileTest, TheirFileKeepsItsNameAndOnlyOursGoesAside) {
  WriteFile(Local("a.txt"), "ours");
  WriteFile(Local("other.txt"), "other");
  if (GetParam().when == TheirFileArrives::kComingDownBeforeOurRenameIsTakenIn) {
    syncSettings.timing.localQuiet = std::chrono::seconds(3);
  }
  StartMirror();
  ExpectConverged({{"a.txt", File("ours")}, {"other.txt", File("other")}});
  const std::string ourId = EntryId("a.txt");
  const long long later = LaterStamp();

  std::mutex madeLock;
  std::string theirId;
  bool answered = false;
  service.Faults().AddWhen(
      [&](const ::Testing::RecordedRequest& request) {
        if (request.method != "ren" || request.Parameter("newpath") != Remote("b.txt")) return false;
        const std::lock_guard lock(madeLock);
        if (answered) return false;
        answered = true;
        if (GetParam().when == TheirFileArrives::kJustBeforeOurRenameIsDone) {
          theirId = service.Model().SeedFile(kClashFs, Remote("b.txt"), "theirs, longer", later);
        }
        return GetParam().answeredLate;
      },
      ::Testing::Fault::Delayed(::Testing::Fault::Kind::Delay, std::chrono::seconds(4)));
  switch (GetParam().when) {
    case TheirFileArrives::kWhileTheMirrorIsStopped:
      WhileStopped([&] {
        fs::rename(Local("a.txt"), Local("b.txt"));
        bob.Upload(Remote("b.txt"), "theirs, longer", later);
      });
      {
        const std::lock_guard lock(madeLock);
        theirId = EntryId("b.txt");
      }
      break;
    case TheirFileArrives::kJustBeforeOurRenameIsDone:
      // The stand-in makes their file as our rename's request arrives, before it carries the rename out.
      fs::rename(Local("a.txt"), Local("b.txt"));
      break;
    case TheirFileArrives::kComingDownBeforeOurRenameIsTakenIn:
    case TheirFileArrives::kAsTheRenameIsMadeHere:
      fs::rename(Local("a.txt"), Local("b.txt"));
      bob.Upload(Remote("b.txt"), "theirs, longer", later);
      {
        const std::lock_guard lock(madeLock);
        theirId = EntryId("b.txt");
      }
      break;
  }

  const Tree expected = {
      {"b.txt", File("theirs, longer")}, {"b.txt (Sync Conflict)", File("ours")}, {"other.txt", File("other")}};
  ASSERT_TRUE(WaitForTrees(expected)) << "local:" << LocalTree() << "\nremote:" << RemoteTree() << Events();
  if (GetParam().when == TheirFileArrives::kJustBeforeOurRenameIsDone) {
    // The moment the case is about came: their file stood at the name when our rename reached the service.
    std::size_t refused = 0;
    for (const auto& request : service.Requests().All()) {
      refused += request.method == "ren" && request.Parameter("newpath") == Remote("b.txt") && !request.errorId.empty();
    }
    EXPECT_EQ(refused, 1u);
  }
  ExpectBothSides(expected);
  const std::lock_guard lock(madeLock);
  ASSERT_FALSE(theirId.empty()) << "the member's file was never made";
  EXPECT_EQ(EntryId("b.txt"), theirId);
  EXPECT_EQ(EntryId("b.txt (Sync Conflict)"), ourId);
  EXPECT_EQ(VersionContents("b.txt"), std::vector<std::string>{"theirs, longer"});
}

INSTANTIATE_TEST_SUITE_P(
    Moments, RenameOntoTheirNewFileTest,
    ::testing::Values(
        RenameOntoTheirsCase{"WhileTheMirrorIsStopped", TheirFileArrives::kWhileTheMirrorIsStopped, false},
        RenameOntoTheirsCase{"WhileTheMirrorIsStoppedAnsweredLate", TheirFileArrives::kWhileTheMirrorIsStopped, true},
        RenameOntoTheirsCase{"JustBeforeOurRenameIsDone", TheirFileArrives::kJustBeforeOurRenameIsDone, false},
        RenameOntoTheirsCase{"JustBeforeOurRenameIsDoneAnsweredLate", TheirFileArrives::kJustBeforeOurRenameIsDone,
                             true},
        RenameOntoTheirsCase{"AsTheRenameIsMadeHere", TheirFileArrives::kAsTheRenameIsMadeHere, false},
        RenameOntoTheirsCase{"ComingDownBeforeOurRenameIsTakenIn",
                             TheirFileArrives::kComingDownBeforeOurRenameIsTakenIn, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A folder deleted here as the other member puts a file at its name ----

// A synchronized folder turned into a file here. Just as our deletion of what the folder held reaches the
// service, the other member takes the folder away with what it held and puts a file of their own at its
// name. The deletion of our folder that follows finds their file, no folder, there: it leaves the file
// alone, which comes down; ours, made here at the same name, goes aside for it. Nothing of either side is
// lost, and their file is never among the service's deleted files.
TEST_F(MemberClashTest, AFolderDeletedHereLeavesTheFileTheMemberPutAtItsName) {
  fs::create_directories(Local("remote1.txt"));
  WriteFile(Local("remote1.txt/inside27.txt"), "inside");
  StartMirror();
  ExpectConverged({{"remote1.txt", Folder()}, {"remote1.txt/inside27.txt", File("inside")}});
  const long long later = LaterStamp();

  std::mutex madeLock;
  std::string theirId;
  service.Faults().AddWhen(
      [&](const ::Testing::RecordedRequest& request) {
        if (request.method != "del" || request.Parameter("path") != Remote("remote1.txt/inside27.txt")) return false;
        const std::lock_guard lock(madeLock);
        if (!theirId.empty()) return false;
        service.Model().Delete("bob", kClashFs, {Remote("remote1.txt")}, true, std::nullopt);
        theirId = service.Model().SeedFile(kClashFs, Remote("remote1.txt"), "theirs, longer", later);
        return false;
      },
      ::Testing::Fault::WithStatus(500));
  fs::remove_all(Local("remote1.txt"));
  WriteFile(Local("remote1.txt"), "ours");

  const Tree expected = {{"remote1.txt", File("theirs, longer")}, {"remote1.txt (Sync Conflict)", File("ours")}};
  ASSERT_TRUE(WaitForTrees(expected)) << "local:" << LocalTree() << "\nremote:" << RemoteTree() << Events();
  ExpectConverged(expected);
  const std::lock_guard lock(madeLock);
  ASSERT_FALSE(theirId.empty()) << "the member's file was never made";
  EXPECT_EQ(service.Model().List("alice", kClashFs, Remote("remote1.txt"), false, true).entryId, theirId);
  EXPECT_EQ(VersionContents("remote1.txt"), std::vector<std::string>{"theirs, longer"});
  for (const auto& deleted : service.Model().Deleted("alice", kClashFs, kRemoteFolder, true, true)) {
    EXPECT_NE(deleted.entry.entryId, theirId) << "the member's file was deleted";
  }
}

// A synchronized folder deleted here; the other member takes a folder of it away and puts a file of their
// own at its name after our look at the service found our folder there, just before our deletion of it
// reaches the service (the stand-in makes their file as that request arrives). The deletion, sent with the
// time the look found, finds another item there: their file stays and comes down, with the folder that holds
// it, and is never among the service's deleted files. Alone, the folder goes by the single deletion; with a
// folder inside, both go in one batch.
struct FolderTakenAtItsDeletion {
  const char* name;
  std::vector<std::string> folders;  // synchronized, then deleted here
  std::string replaced;              // the folder whose name the member's file takes
  Tree after;
};
void PrintTo(const FolderTakenAtItsDeletion& c, std::ostream* out) { *out << c.name; }
class FolderTakenAtItsDeletionTest : public MemberClashTest,
                                     public ::testing::WithParamInterface<FolderTakenAtItsDeletion> {};

TEST_P(FolderTakenAtItsDeletionTest, TheMembersFileAtItsNameStays) {
  const FolderTakenAtItsDeletion& c = GetParam();
  Tree synchronized;
  for (const std::string& folder : c.folders) {
    fs::create_directories(Local(folder));
    synchronized[folder] = Folder();
  }
  StartMirror();
  ExpectConverged(synchronized);
  const long long later = LaterStamp();

  std::mutex madeLock;
  std::string theirId;
  service.Faults().AddWhen(
      [&](const ::Testing::RecordedRequest& request) {
        if (request.method != "del") return false;
        bool ours = false;
        for (const auto& [name, value] : request.Parameters())
          ours = ours || (name == "path" && value == Remote(c.replaced));
        const std::lock_guard lock(madeLock);
        if (!ours || !theirId.empty()) return false;
        service.Model().Delete("bob", kClashFs, {Remote(c.replaced)}, true, std::nullopt);
        theirId = service.Model().SeedFile(kClashFs, Remote(c.replaced), "theirs", later);
        return false;
      },
      ::Testing::Fault::WithStatus(500));
  fs::remove_all(Local(c.folders.front()));

  ASSERT_TRUE(WaitForTrees(c.after)) << "local:" << LocalTree() << "\nremote:" << RemoteTree() << Events();
  ExpectConverged(c.after);
  const std::lock_guard lock(madeLock);
  ASSERT_FALSE(theirId.empty()) << "the member's file was never made";
  EXPECT_EQ(service.Model().List("alice", kClashFs, Remote(c.replaced), false, true).entryId, theirId);
  EXPECT_EQ(VersionContents(c.replaced), std::vector<std::string>{"theirs"});
  for (const bool folders : {false, true}) {
    for (const auto& deleted : service.Model().Deleted("alice", kClashFs, kRemoteFolder, folders, true)) {
      EXPECT_NE(deleted.entry.entryId, theirId) << "the member's file was deleted";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Deletions, FolderTakenAtItsDeletionTest,
    ::testing::Values(FolderTakenAtItsDeletion{"Alone", {"docs"}, "docs", {{"docs", TreeItem{false, "theirs", 0}}}},
                      FolderTakenAtItsDeletion{
                          "WithAFolderInside",
                          {"docs", "docs/sub"},
                          "docs/sub",
                          {{"docs", TreeItem{true, {}, 0}}, {"docs/sub", TreeItem{false, "theirs", 0}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A new file the other member renames as its upload lands ----

// The first synchronization sends a file made here, and the other member renames it as soon as it landed:
// the service holds the upload's answer until the mirror's listing told of the rename and the mirror took
// the renamed file up (its trace tells). It is our own upload under another name: the file moves here to the
// member's name, and never comes down as a second file beside ours, which would stand here at the old name
// for good, unknown to the service. Nothing is in the service's deleted files.
TEST_F(MemberClashTest, AFileTheMemberRenamesAsItsFirstUploadLandsMovesHere) {
  const std::string traces = Conf() + "/traces";
  fs::create_directories(traces);
  syncSettings.changeLogFolder = Common::FromFileNameBytes(traces);
  const auto traced = [&](const std::string& line) {
    for (const auto& entry : fs::directory_iterator(traces)) {
      if (ReadFile(entry.path().string()).find(line) != std::string::npos) return true;
    }
    return false;
  };
  service.Faults().AddWhen(
      [&](const ::Testing::RecordedRequest& request) {
        return request.method == "putfile" && request.Parameter("path") == Remote("ours.txt");
      },
      ::Testing::Fault::Of(::Testing::Fault::Kind::Held), 1);
  WriteFile(Local("ours.txt"), "ours");
  CreateSet();
  const auto mirror = AddMirror(Local());
  ASSERT_TRUE(service.Faults().WaitForHeld(1, std::chrono::seconds(30))) << Events();
  bob.Rename(Remote("ours.txt"), Remote("theirs.txt"));
  const bool takenUp =
      Eventually([&] { return traced("ExecuteChange: path='/theirs.txt'"); }, std::chrono::seconds(30));
  service.Faults().ReleaseHeld();
  ASSERT_TRUE(takenUp) << "the renamed file was not taken up while the upload's answer was held" << Events();

  ExpectConverged({{"theirs.txt", File("ours")}});
  EXPECT_EQ(VersionContents("theirs.txt"), std::vector<std::string>{"ours"});
  EXPECT_TRUE(DeletedOnTheService().empty());
}

// ---- A folder deleted here as the other member renames it ----

// A synchronized folder deleted here, and renamed by the other member while our deletion still waits for
// its quiet time. The move carried out here finds no folder; what the folder held comes down at its new
// name. Our deletion was of the old name: it loses to the move, and is never carried over to the file the
// member still has at its new name. Both sides end with the member's folder and file, nothing deleted.
TEST_F(MemberClashTest, AFolderDeletedHereWhileTheMemberRenamesItLosesToTheMove) {
  // The member's move must be listed here within our deletion's quiet time: a machine running many tests at
  // once took more than 3 s for it.
  syncSettings.timing.localQuiet = std::chrono::seconds(6);
  fs::create_directories(Local("docs"));
  WriteFile(Local("docs/a.txt"), "a");
  StartMirror();
  ExpectConverged({{"docs", Folder()}, {"docs/a.txt", File("a")}});
  const std::string fileId = service.Model().List("alice", kClashFs, Remote("docs/a.txt"), false, true).entryId;

  fs::remove_all(Local("docs"));
  bob.Rename(Remote("docs"), Remote("papers"));

  const Tree expected = {{"papers", Folder()}, {"papers/a.txt", File("a")}};
  ASSERT_TRUE(WaitForTrees(expected)) << "local:" << LocalTree() << "\nremote:" << RemoteTree() << Events();
  // Past our deletion's quiet time, which it would have been carried out by.
  std::this_thread::sleep_for(2 * syncSettings.timing.localQuiet);
  ExpectBothSides(expected);
  EXPECT_EQ(service.Model().List("alice", kClashFs, Remote("papers/a.txt"), false, true).entryId, fileId);
}

// ---- Items the other member deleted, changed here as the deletion is carried out ----

// A file system on which the user saves a file at the moment the mirror first changes an item for its
// deletion (moves it, deletes it, or removes its tree): after the mirror looked at the item and found it as
// last synchronized. The item is the path or lies below it.
class UserSavesAsTheItemIsDeleted final : public Platform::Testing::FaultInjectionFileSystem {
 public:
  UserSavesAsTheItemIsDeleted(std::wstring path, std::function<void()> save)
      : FaultInjectionFileSystem(Platform::CurrentFileSystem()), m_path(std::move(path)), m_save(std::move(save)) {}

  DWORD MoveFileEx(const std::wstring& from, const std::wstring& to, DWORD flags) override {
    if (IsTheItem(from)) Save();
    return FaultInjectionFileSystem::MoveFileEx(from, to, flags);
  }
  DWORD DeleteFile(const std::wstring& path) override {
    if (IsTheItem(path)) Save();
    return FaultInjectionFileSystem::DeleteFile(path);
  }
  bool RemoveTree(const std::wstring& path, bool resetAttributes, bool ignoreErrors,
                  const Platform::TreeStepCheck& check, Platform::TreeStepFailure& failure) override {
    if (IsTheItem(path)) Save();
    return FaultInjectionFileSystem::RemoveTree(path, resetAttributes, ignoreErrors, check, failure);
  }
  bool Saved() const { return m_saved; }

 private:
  bool IsTheItem(const std::wstring& path) const { return path == m_path || path.starts_with(m_path + L"/"); }
  void Save() {
    if (!m_saved.exchange(true)) m_save();
  }

  const std::wstring m_path;
  const std::function<void()> m_save;
  std::atomic<bool> m_saved{false};
};

// The other member deletes a synchronized file, and the user saves an edit of it just as the mirror deletes
// it here, after the mirror's look found it unchanged. The edit is the user's work: it stays here and goes
// up as the file, and the service holds as deleted only the member's deletion of the old one.
TEST_F(MemberClashTest, AnEditSavedAsTheMembersDeletionIsCarriedOutHereStaysAndGoesUp) {
  SynchronizeFiles({{"a.txt", File("as synchronized")}, {"base.txt", File("base")}});
  UserSavesAsTheItemIsDeleted saving(Common::FromFileNameBytes(Local("a.txt")),
                                     [&] { WriteFile(Local("a.txt"), "my edit, saved as the deletion came"); });
  const Platform::ScopedFileSystemForTest installed(saving);
  const MirrorStopsFirst stopsFirst(sync);
  ASSERT_TRUE(bob.Delete(Remote("a.txt")));
  ASSERT_TRUE(Eventually([&] { return saving.Saved(); })) << Events();

  const Tree expected = {{"a.txt", File("my edit, saved as the deletion came")}, {"base.txt", File("base")}};
  ASSERT_TRUE(WaitForTrees(expected)) << "local:" << LocalTree() << "\nremote:" << RemoteTree() << Events();
  ExpectConverged(expected);
  EXPECT_EQ(VersionContents("a.txt"), std::vector<std::string>{"my edit, saved as the deletion came"});
  std::vector<std::string> deletedFiles;
  for (const auto& deleted : service.Model().Deleted("alice", kClashFs, kRemoteFolder, false, true)) {
    deletedFiles.push_back(deleted.entry.path.empty() ? deleted.entry.name : deleted.entry.path);
  }
  EXPECT_THAT(deletedFiles, ::testing::ElementsAre(::testing::EndsWith("a.txt"))) << "only the member's deletion";
  for (const auto& notice : handler.Notices()) {
    EXPECT_FALSE(notice.kind == "event" && notice.event.m_code == Impl2::kResultLocalFileDeleted &&
                 notice.event.m_path == L"a.txt")
        << "the user's file was told of as deleted here";
  }
}

// The other member deletes a synchronized folder that holds, here, nothing but a folder and the system's
// hidden thumbnail cache (which the mirror never sends), and the user saves a new file into it just as the
// mirror removes it. The new file is the user's work: it stays here with its folders, and they go up.
TEST_F(MemberClashTest, AFileSavedIntoAFolderAsTheMembersDeletionOfItIsCarriedOutHereStaysAndGoesUp) {
  fs::create_directories(Local("d/sub"));
  WriteFile(Local("base.txt"), "base");
  StartMirror();
  ExpectConverged({{"d", Folder()}, {"d/sub", Folder()}, {"base.txt", File("base")}});
  WriteFile(Local("d/sub/thumbs.db"), "thumbnails");
  ASSERT_EQ(Platform::CurrentFileSystem().SetFileAttributes(Common::FromFileNameBytes(Local("d/sub/thumbs.db")),
                                                            Platform::kFileAttributeHidden),
            0u);

  UserSavesAsTheItemIsDeleted saving(Common::FromFileNameBytes(Local("d")),
                                     [&] { WriteFile(Local("d/sub/report.txt"), "my report"); });
  const Platform::ScopedFileSystemForTest installed(saving);
  const MirrorStopsFirst stopsFirst(sync);
  service.Model().Delete("bob", kClashFs, {Remote("d")}, true, std::nullopt);
  ASSERT_TRUE(Eventually([&] { return saving.Saved(); })) << Events();

  const Tree expected = {
      {"d", Folder()}, {"d/sub", Folder()}, {"d/sub/report.txt", File("my report")}, {"base.txt", File("base")}};
  Tree expectedHere = expected;
  expectedHere["d/sub/thumbs.db"] = File("thumbnails");
  ASSERT_TRUE(Eventually([&] { return SameShape(RemoteTree(), expected) && SameShape(LocalTree(), expectedHere); }))
      << "local:" << LocalTree() << "\nremote:" << RemoteTree() << Events();
}

}  // namespace
}  // namespace HVXSync
