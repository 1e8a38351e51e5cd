// Batch copy and move against the web stand-in: conflicts answered with skip, replace and cancel, the
// entries that go wrong (a missing destination, a conflict whose entries are not listed, a listing that
// does not read, a handler that throws), versions, abort and the checks of the constructor.

#include "webapi/methods/BatchCopyMove.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "webapi/methods/FileMethods.h"
#include "webapi/methods/tests/JobSupport.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/JobExceptions.h"

namespace HVXClientTest {
namespace {

using Batch = HVXClient::BatchCopyMove<wchar_t>;
using HVXClient::ExBatchCopyMove;
using Testing::Fault;

// Answers every conflict with a script and notes the names it was shown.
class ScriptedHandler final : public Batch::EventHandler {
 public:
  explicit ScriptedHandler(std::function<int(const Batch::DirEntry&, const Batch::DirEntry&)> answer)
      : m_answer(std::move(answer)) {}
  // Notes the pair before the script runs, and releases the lock first. A script that blocks or
  // throws therefore leaves the question recorded and Shown() usable meanwhile. For the fixture's
  // two.txt the note reads `two.txt 6 / two.txt 5`, the sizes of `22-new` and `2-old`.
  int OnConflict(const Batch::DirEntry& source, const Batch::DirEntry& destination) override {
    {
      std::lock_guard lock(m_mutex);
      m_shown.push_back(Common::ToUtf8(source.entryName) + " " + std::to_string(source.size) + " / " +
                        Common::ToUtf8(destination.entryName) + " " + std::to_string(destination.size));
    }
    return m_answer(source, destination);
  }
  // Returns a copy made under the lock, so the caller can compare it while the operation may still
  // be asking.
  std::vector<std::string> Shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
  }

 private:
  std::function<int(const Batch::DirEntry&, const Batch::DirEntry&)> m_answer;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_shown;
};

// The same answer for every conflict. Skip is the plain 0 in these tests, while replace and cancel
// have named constants.
std::shared_ptr<ScriptedHandler> Answering(int answer) {
  return std::make_shared<ScriptedHandler>([answer](const auto&, const auto&) { return answer; });
}

// Gives the name twice, so an entry keeps its name at the destination. The default DateTime fills
// the place where the version test passes a version's time.
std::vector<HVXClient::BatchCopyMoveEntryName> Entries(const std::vector<std::wstring>& names) {
  std::vector<HVXClient::BatchCopyMoveEntryName> entries;
  for (const auto& name : names) entries.emplace_back(name, Common::DateTime(), name);
  return entries;
}

class BatchCopyMoveTest : public JobTest {
 protected:
  // Only two.txt exists on both sides, so a batch over the three files meets exactly one conflict,
  // in the middle. Its two contents differ in text and in length, which lets a test tell from
  // either one which side it sees. The request log is cleared last so that counts start with the
  // batch's own calls.
  BatchCopyMoveTest() {
    service.Model().SeedFile(kFilespace, "/src/one.txt", "1");
    service.Model().SeedFile(kFilespace, "/src/two.txt", "22-new");
    service.Model().SeedFile(kFilespace, "/src/three.txt", "333");
    service.Model().SeedFile(kFilespace, "/dest/two.txt", "2-old");
    service.Requests().Clear();
  }

  // Source and destination lie in the same filespace and the source folder is fixed; only the
  // destination folder can be chosen.
  std::unique_ptr<Batch> Make(int mode, std::vector<HVXClient::BatchCopyMoveEntryName> entries,
                              std::shared_ptr<Batch::EventHandler> handler, std::wstring destination = L"/dest/") {
    const std::wstring filespace = Common::FromUtf8(kFilespace);
    return std::make_unique<Batch>(*client, mode, filespace, L"/src/", std::move(entries), filespace,
                                   std::move(destination), std::move(handler));
  }
  std::unique_ptr<Batch> MakeThree(int mode, std::shared_ptr<Batch::EventHandler> handler) {
    return Make(mode, Entries({L"one.txt", L"two.txt", L"three.txt"}), std::move(handler));
  }

  // The ExBatchCopyMove that ended the operation.
  static std::shared_ptr<ExBatchCopyMove> Failure(Batch& batch) {
    // The specific type has to be caught before its base, or the second handler would take it. The
    // exception is copied to the heap so that its reason, path and nested failure can be examined
    // after the catch block ends. Success or another exception type is recorded as a test failure
    // and gives null, which callers must check before going on.
    try {
      Common::RunSync(batch);
    } catch (const ExBatchCopyMove& e) {
      return std::make_shared<ExBatchCopyMove>(e);
    } catch (const Common::Exception& e) {
      ADD_FAILURE() << e.what();
      return nullptr;
    }
    ADD_FAILURE() << "the operation succeeded";
    return nullptr;
  }
};

// Three entries, the second conflicting: each answer leaves the tree it should, with the calls it should.
TEST_F(BatchCopyMoveTest, AConflictIsSkippedReplacedOrCancelsTheRest) {
  struct Case {
    std::string name;
    int mode;
    int answer;
    std::string outcome;
    std::vector<std::string> calls;
    std::string destinationTwo;
    bool threeDone;
    // A skipped entry counts as done, a cancelled one does not: skip ends at 3 of 3, cancel at 1
    // of 3 with only one.txt finished.
    int entriesDone;
  };
  // A conflict is found by trying: the plain call for two.txt is refused, then the source and the
  // destination folder are listed to get the figures shown to the handler. Skip goes straight on
  // to three.txt, replace repeats the call for two.txt with `replace merge`, and cancel sends
  // nothing more. The expected calls therefore contain the refused try as well.
  const std::vector<Case> cases = {
      {"copy, skip",
       Batch::kCopy,
       0,
       "ok",
       {"copy /src/one.txt > /dest/one.txt", "copy /src/two.txt > /dest/two.txt", "dir /src/", "dir /dest/",
        "copy /src/three.txt > /dest/three.txt"},
       "2-old",
       true,
       3},
      {"copy, replace",
       Batch::kCopy,
       Batch::kReplace,
       "ok",
       {"copy /src/one.txt > /dest/one.txt", "copy /src/two.txt > /dest/two.txt", "dir /src/", "dir /dest/",
        "copy /src/two.txt > /dest/two.txt replace merge", "copy /src/three.txt > /dest/three.txt"},
       "22-new",
       true,
       3},
      {"copy, cancel",
       Batch::kCopy,
       Batch::kCancel,
       "abort",
       {"copy /src/one.txt > /dest/one.txt", "copy /src/two.txt > /dest/two.txt", "dir /src/", "dir /dest/"},
       "2-old",
       false,
       1},
      {"move, replace",
       Batch::kMove,
       Batch::kReplace,
       "ok",
       {"ren /src/one.txt > /dest/one.txt", "ren /src/two.txt > /dest/two.txt", "dir /src/", "dir /dest/",
        "ren /src/two.txt > /dest/two.txt replace merge", "ren /src/three.txt > /dest/three.txt"},
       "22-new",
       true,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's constructor runs once for the whole table, so each row rebuilds both folders.
    // Otherwise a file copied by an earlier row would be a new conflict in the next one, and a
    // replaced two.txt would no longer hold `2-old`.
    service.Model().Delete("alice", kFilespace, {"/dest", "/src"}, true, std::nullopt);
    service.Model().SeedFile(kFilespace, "/src/one.txt", "1");
    service.Model().SeedFile(kFilespace, "/src/two.txt", "22-new");
    service.Model().SeedFile(kFilespace, "/src/three.txt", "333");
    service.Model().SeedFile(kFilespace, "/dest/two.txt", "2-old");
    service.Requests().Clear();
    const auto handler = Answering(c.answer);
    auto batch = MakeThree(c.mode, handler);
    EXPECT_EQ(Outcome(*batch), c.outcome);
    EXPECT_EQ(Sequence(), c.calls);
    // One question in each row, so the repeated call after a replace does not ask again.
    EXPECT_EQ(handler->Shown(), (std::vector<std::string>{"two.txt 6 / two.txt 5"}));
    EXPECT_EQ(Stored("/dest/one.txt"), "1");
    EXPECT_EQ(Stored("/dest/two.txt"), c.destinationTwo);
    EXPECT_EQ(Listed("/dest/three.txt"), c.threeDone);
    EXPECT_EQ(batch->GetProgress().done, c.entriesDone);
    EXPECT_EQ(batch->GetProgress().total, 3);
    // Only a move takes the entry out of the source folder.
    EXPECT_EQ(Listed("/src/one.txt"), c.mode != Batch::kMove);
  }
}

// A folder is listed at its first conflict, and again only for a name its cached listing lacks.
TEST_F(BatchCopyMoveTest, EachFolderIsListedOnceForItsConflicts) {
  // With two.txt from the fixture, all three entries now conflict. Listing both folders at each
  // conflict would take six calls; the cached listings bring it down to two, since each name is
  // found in them.
  service.Model().SeedFile(kFilespace, "/dest/one.txt", "old");
  service.Model().SeedFile(kFilespace, "/dest/three.txt", "old");
  service.Requests().Clear();
  const auto handler = Answering(0);
  auto batch = MakeThree(Batch::kCopy, handler);
  ASSERT_EQ(Outcome(*batch), "ok");
  EXPECT_EQ(service.Requests().Count("dir"), 2u);  // the source and the destination, once each
  EXPECT_EQ(handler->Shown().size(), 3u);
}

// Entries that fail end the operation with the entry's source path and the failure nested: reason 2
// when copying, 3 when moving; earlier entries stay done.
TEST_F(BatchCopyMoveTest, AFailedEntryEndsTheOperationWithItsPath) {
  struct Case {
    std::string name;
    int mode;
    // Runs just before the batch is made and sets up what makes the first entry fail, by a fault
    // or by a change to the stored files.
    std::function<void()> arrange;
    std::shared_ptr<Batch::EventHandler> handler;
    std::wstring destination;
    int reason;
    std::function<void(const Common::Exception& nested)> check;
  };
  // The error identifier in the body is what makes a 409 count as a conflict, so it is the part
  // that varies.
  const auto errorBody = [](const std::string& id) {
    return R"({"success": false, "errorid": ")" + id + R"(", "message": "x"})";
  };
  const std::vector<Case> cases = {
      {"missing destination", Batch::kCopy, [] {}, Answering(0), L"/nowhere/", ExBatchCopyMove::kEntryFailed,
       [](const Common::Exception& nested) {
         EXPECT_TRUE(HVXClient::IsAPIFailureWithErrorId(nested, "WRONG_PATH")) << nested.what();
       }},
      {"moving into a missing destination", Batch::kMove, [] {}, Answering(0), L"/nowhere/",
       ExBatchCopyMove::kMoveFailed,
       [](const Common::Exception& nested) { EXPECT_TRUE(HVXClient::IsAPIFailureWithErrorId(nested, "WRONG_PATH")); }},
      {"conflict without the entry in the listing", Batch::kCopy,
       [&] { service.Faults().Add("copy", Fault::WithStatus(409, errorBody("FILE_ALREADY_EXIST")), 1); },
       Answering(HVXClient::BatchCopyMove<wchar_t>::kReplace), L"/dest/", ExBatchCopyMove::kEntryFailed,
       [](const Common::Exception& nested) {
         // The forced reply claims that one.txt exists, but the destination holds only two.txt, so
         // its listing has no such entry. Two failures of the same type are nested here: the outer
         // one names the source entry, the inner one the destination path that was not found.
         const auto* inner = dynamic_cast<const ExBatchCopyMove*>(&nested);
         ASSERT_NE(inner, nullptr);
         EXPECT_EQ(inner->GetReason(), ExBatchCopyMove::kEntryNotFound);
         EXPECT_EQ(inner->GetPath(), "/dest/one.txt");
       }},
      {"a listing that does not read", Batch::kCopy,
       [&] {
         // Each fault applies once. The first makes the copy a conflict, the second spoils the
         // first listing asked for, which is the source's; that is why the inner failure names
         // `/src/`.
         service.Faults().Add("copy", Fault::WithStatus(409, errorBody("FILE_ALREADY_EXIST")), 1);
         service.Faults().Add("dir", Fault::WithStatus(200, R"({"success": true, "entries": [{"type": 7}]})"), 1);
       },
       Answering(0), L"/dest/", ExBatchCopyMove::kEntryFailed,
       [](const Common::Exception& nested) {
         const auto* inner = dynamic_cast<const ExBatchCopyMove*>(&nested);
         ASSERT_NE(inner, nullptr);
         EXPECT_EQ(inner->GetReason(), ExBatchCopyMove::kListing);
         EXPECT_EQ(inner->GetPath(), "/src/");
         // The error from reading the listing is kept one level further down, so the cause is not
         // lost behind the reason code.
         EXPECT_NE(inner->GetNested(), nullptr);
       }},
      {"a handler that throws", Batch::kCopy, [&] { service.Model().SeedFile(kFilespace, "/dest/one.txt", "o"); },
       std::make_shared<ScriptedHandler>([](const auto&, const auto&) -> int { throw std::runtime_error("dialog"); }),
       L"/dest/", ExBatchCopyMove::kEntryFailed,
       [](const Common::Exception& nested) {
         // The handler throws a plain std::runtime_error, which is not a Common::Exception. It
         // must arrive wrapped in one to be carried as the nested failure.
         EXPECT_NE(dynamic_cast<const Common::ExUnknownStdException*>(&nested), nullptr) << nested.what();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the faults are reset between rows. The stored files need no reset because each row is
    // meant to fail at its first entry, before anything is copied, and the row that adds
    // /dest/one.txt stands last. A row added after it would find that file.
    service.Faults().Clear();
    c.arrange();
    // The first entry fails; the second is never tried.
    auto batch = Make(c.mode, Entries({L"one.txt", L"two.txt"}), c.handler, c.destination);
    const auto error = Failure(*batch);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->GetReason(), c.reason);
    EXPECT_EQ(error->GetPath(), "/src/one.txt");
    // Stops the row before the check dereferences a missing nested failure.
    ASSERT_NE(error->GetNested(), nullptr);
    c.check(*error->GetNested());
    EXPECT_EQ(batch->GetProgress().done, 0);
  }
}

// Copying versions: the call names the version; at a conflict the source shows that version's figures.
TEST_F(BatchCopyMoveTest, CopyingAVersionNamesItAndShowsItAtAConflict) {
  // Asks the service for the version's time instead of making one up, because the batch has to
  // find exactly this version again at the conflict.
  const auto listed = HVXClient::CallSync<HVXClient::API<wchar_t>::GetFileVersionsImpl>(
      client.get(), {Common::FromUtf8(kFilespace), L"/src/two.txt"});
  const Common::DateTime version = listed.versions.back().modifyTime;
  const auto handler = Answering(0);
  // Drops the version listing requested by the test itself, so that the one counted below is the
  // batch's own, made for the conflict.
  service.Requests().Clear();
  auto batch = Make(Batch::kCopyVersion, {{L"two.txt", version, L"two.txt"}}, handler);
  ASSERT_EQ(Outcome(*batch), "ok");
  const auto copy = service.Requests().OfMethod("copy").at(0);
  EXPECT_FALSE(copy.Parameter("versiontime").empty());
  EXPECT_EQ(service.Requests().Count("getfileversions"), 1u);
  EXPECT_EQ(handler->Shown(), (std::vector<std::string>{"two.txt 6 / two.txt 5"}));

  // A version that is not there.
  auto missing =
      Make(Batch::kCopyVersion, {{L"two.txt", Common::DateTime({2001, 1, 1}, {0, 0, 0, 0}), L"two.txt"}}, Answering(0));
  // The forced conflict makes the batch look up the version's figures. No version of the file
  // carries the time 2001-01-01, so the lookup fails and its failure is nested in that of the
  // entry.
  service.Faults().Add("copy", Fault::WithStatus(409, R"({"success": false, "errorid": "FILE_ALREADY_EXIST"})"), 1);
  const auto error = Failure(*missing);
  ASSERT_NE(error, nullptr);
  // Casting a null pointer gives null, so a missing nested failure and one of another type are
  // both caught by the assertion that follows.
  const auto* inner = dynamic_cast<const ExBatchCopyMove*>(error->GetNested());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->GetReason(), ExBatchCopyMove::kEntryNotFound);
}

// Abort during a call that hangs, and Abort while the user is being asked: both end with ExAbort, and no
// entry is processed after.
TEST_F(BatchCopyMoveTest, AbortEndsARunningCallAndAPendingQuestion) {
  // Holding the answers keeps the first copy open for as long as the test needs, so the abort is
  // certain to meet a running call.
  service.HoldAnswers();
  auto hanging = MakeThree(Batch::kCopy, Answering(0));
  auto completion = std::make_shared<RecordingCompletion>();
  // With its answer held back, the operation cannot finish inside Begin. It has to return false,
  // and the delivery below must be marked as completed elsewhere.
  EXPECT_FALSE(hanging->Begin(completion));
  // The abort must wait until the request has reached the service; an earlier one could end the
  // operation before any call was running.
  ASSERT_TRUE(service.WaitForHeldAnswers(1, std::chrono::seconds(60)));
  hanging->Abort();
  ASSERT_TRUE(completion->WaitFor(1));
  EXPECT_EQ(completion->Deliveries()[0].outcome, "abort");
  EXPECT_EQ(completion->Deliveries()[0].mode, Common::kCompletedElsewhere);
  // The second half needs real answers again.
  service.ReleaseAnswers();

  // These are shared with the handler by reference and declared before the batch, so they are
  // destroyed after it.
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false;
  bool released = false;
  // Reports that the question is open and then blocks until the test lets it go. Waiting gives up
  // the mutex, which is how the test can look at `asked` and later set `released`.
  auto handler = std::make_shared<ScriptedHandler>([&](const auto&, const auto&) {
    std::unique_lock lock(mutex);
    asked = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    return Batch::kReplace;  // too late: the operation was aborted meanwhile
  });
  // A destination of its own: the service may still carry out the aborted copy above.
  service.Model().SeedFile(kFilespace, "/dest2/two.txt", "2-old");
  service.Requests().Clear();
  auto questioned = Make(Batch::kCopy, Entries({L"one.txt", L"two.txt", L"three.txt"}), handler, L"/dest2/");
  auto second = std::make_shared<RecordingCompletion>();
  questioned->Begin(second);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return asked; }));
  }
  // The order matters: the abort comes while the handler is still blocked, and only then is it
  // released. Its answer to replace is thus certain to arrive after the abort.
  questioned->Abort();
  {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  ASSERT_TRUE(second->WaitFor(1));
  EXPECT_EQ(second->Deliveries()[0].outcome, "abort");
  // Had the late answer been followed, the replacing call would be a third copy and three.txt a
  // fourth.
  EXPECT_EQ(service.Requests().Count("copy"), 2u);  // one.txt, and two.txt's refused first try
}

// A handler whose question only ends when the operation tells it of an abort, as a question waiting for
// a user who does not answer.
class WaitsForAbortNotice final : public Batch::EventHandler {
 public:
  // Returns only after OnAbort has been called. The wait has no time limit, so an operation that
  // fails to pass the abort on would leave the test hanging instead of ending with a wrong result.
  int OnConflict(const Batch::DirEntry&, const Batch::DirEntry&) override {
    std::unique_lock lock(m_mutex);
    m_asked = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_noticed; });
    return Batch::kReplace;  // no longer counts
  }
  // Comes while OnConflict is still blocked, so it has to be called from another thread. It can
  // take the mutex because the waiting question has given it up. A notice that comes before the
  // wait begins is not lost either, since the flag stays set.
  void OnAbort() noexcept override {
    std::lock_guard lock(m_mutex);
    m_noticed = true;
    m_changed.notify_all();
  }
  // The flag is checked before waiting, so a question asked earlier is seen as well. The limit
  // turns a question that never comes into a failed assertion.
  bool WaitUntilAsked() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_asked; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Neither flag is ever reset, so a handler serves a single question and each round of the test
  // makes its own.
  bool m_asked = false;
  bool m_noticed = false;
};

// Whether the operation is aborted by its owner or by the shutdown of the client's transport, a question
// still open hears of it and the operation ends as aborted, without an answer from anybody.
TEST_F(BatchCopyMoveTest, AnAbortEndsAQuestionNobodyAnswers) {
  for (const bool byShutdown : {false, true}) {
    SCOPED_TRACE(byShutdown ? "transport shutdown" : "Abort");
    if (!client) {
      client = std::make_unique<HVXClient::Client>(service.RootUrl(), settings);
      Common::RunSync(*HVXClient::StartLogin(*client, {L"alice", L"acme", L"alice-pw", L"hvxe", false}));
    }
    service.Requests().Clear();
    auto handler = std::make_shared<WaitsForAbortNotice>();
    auto batch = Make(Batch::kCopy, Entries({L"two.txt", L"three.txt"}), handler);
    auto completion = std::make_shared<RecordingCompletion>();
    batch->Begin(completion);
    ASSERT_TRUE(handler->WaitUntilAsked());
    if (byShutdown) {
      // Destroying the client shuts its transport down while the batch is still waiting for its
      // answer. Nobody calls Abort on the batch in this round.
      client.reset();
    } else {
      batch->Abort();
    }
    ASSERT_TRUE(completion->WaitFor(1));
    EXPECT_EQ(completion->Deliveries()[0].outcome, "abort");
    // The single copy is the refused first try of two.txt. A replace would add a second one, and
    // so would going on to three.txt.
    EXPECT_EQ(service.Requests().Count("copy"), 1u) << "neither replaced nor gone on to the next entry";
    // Released only after the completion has arrived. In the shutdown round the client is already
    // gone by then, so destroying a batch must not depend on its client.
    batch.reset();
  }
}

// Having nothing to do counts as success, with no call made and no folder listed; the progress
// stays at 0 of 0.
TEST_F(BatchCopyMoveTest, AnEmptyListEndsAtOnce) {
  auto batch = Make(Batch::kCopy, {}, Answering(0));
  EXPECT_EQ(Outcome(*batch), "ok");
  EXPECT_EQ(batch->GetProgress().done, 0);
  EXPECT_EQ(batch->GetProgress().total, 0);
  EXPECT_TRUE(Sequence().empty());
}

// Folder paths must end with "/", the source's checked first; the description names everything.
TEST_F(BatchCopyMoveTest, FolderPathsAreCheckedAndTheOperationDescribesItself) {
  // Only the constructor is of interest, so no entries and no handler are given and the batch is
  // never started. The exception's text is just the name of the refused parameter, and an empty
  // result means that both paths were accepted.
  const auto thrown = [&](const std::wstring& source, const std::wstring& destination) -> std::string {
    try {
      Batch batch(*client, Batch::kCopy, L"fs", source, {}, L"fs2", destination, nullptr);
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "";
  };
  // Both paths are wrong here and only the source is named, which shows the order of the checks.
  // An empty path is refused like one without the final slash.
  EXPECT_EQ(thrown(L"/src", L"/dest"), "srcPath");
  EXPECT_EQ(thrown(L"", L"/dest/"), "srcPath");
  EXPECT_EQ(thrown(L"/src/", L"/dest"), "dstPath");
  EXPECT_EQ(thrown(L"/src/", L""), "dstPath");
  EXPECT_EQ(thrown(L"/src/", L"/dest/"), "");

  Batch batch(*client, Batch::kMove, L"fs", L"/src/", Entries({L"a", L"b/"}), L"fs2", L"/dest/", nullptr);
  // Each entry is followed by a comma, the last one too, and `b/` keeps its slash. The mode does
  // not appear, so a move and a copy of the same entries read alike.
  EXPECT_EQ(batch.GetDescription(), L"srcFsId=fs, srcPath=/src/, dstFsId=fs2, dstPath=/dest/, entries=a,b/,");
}

}  // namespace
}  // namespace HVXClientTest
