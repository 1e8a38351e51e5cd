// Requests of callers' threads: checked keys, the way to the worker and back, the caller's lock, and the
// end of every wait when the cache stops.

#include <gtest/gtest.h>

#include "platform/ThreadRules.h"

#include <future>

#include "CacheTestSupport.h"

namespace SimpleSync::Testing {
namespace {

using DirEntry = HVXClient::Records::DirEntry;

// Runs requests against a worker whose actions are scripted. SetUp already starts an engine, so a
// test either hangs actions on m_actions before its first request, or fills m_script and calls
// StartEngine again for the script to take effect.
class RequestsTest : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    StartEngine();
  }
  // The lambda writes through a reference to a local, which works because OnWorker returns only
  // after the lambda has run.
  std::thread::id WorkerThread() {
    std::thread::id id;
    OnWorker([&] { id = std::this_thread::get_id(); });
    return id;
  }
  // The engine's state of a key, read on the worker.
  std::shared_ptr<FileState> StateOf(const FileKey& key) {
    // The shared pointer keeps the state alive for the test even if the engine forgets it after
    // the lookup. The lookup itself belongs on the worker, where states are added and dropped.
    std::shared_ptr<FileState> state;
    OnWorker([&] { state = m_engine->FindFileState(key); });
    return state;
  }
};

// Polls with a zero timeout and so never blocks. It suits futures started with std::launch::async:
// a deferred one would report neither ready nor timeout, and this would stay false for good.
template <class T>
bool IsReady(const std::future<T>& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Turns a refusal into a number that can be compared. The result -1 means nothing was thrown,
// which keeps reason 0 distinct from success. Exceptions of other types pass through and fail the
// test.
int ReasonOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ExSimpleSync& e) {
    return e.GetReason();
  }
  return -1;
}

// Key checks happen in the caller's thread, before anything is queued. Refused are an empty
// filespace id, the id "..", a path without a leading slash, and a path whose ".." parts climb out
// of the filespace.
TEST_F(RequestsTest, MirrorPathsAndRefusedKeysNeverReachTheWorker) {
  EXPECT_EQ(m_engine->GetMirrorPath(L"123", L"/a/b.docx"), m_cacheRoot + L"/123/a/b.docx");
  // An empty path names the filespace's folder here, without a trailing slash. Dir refuses the
  // same empty path below and wants L"/" for that folder.
  EXPECT_EQ(m_engine->GetMirrorPath(L"123", L""), m_cacheRoot + L"/123");
  EXPECT_EQ(m_engine->GetCacheRoot(), m_cacheRoot);
  std::vector<DirEntry> entries;
  EXPECT_EQ(ReasonOf([&] { m_engine->GetMirrorPath(L"", L"/a"); }), 0);
  EXPECT_EQ(ReasonOf([&] { m_engine->GetMirrorPath(L"123", L"/../../etc/passwd"); }), 0);
  EXPECT_EQ(ReasonOf([&] { m_engine->MirrorFile(L"123", L"a/b", nullptr, false); }), 0);
  EXPECT_EQ(ReasonOf([&] { m_engine->MirrorFile(L"", L"/a", nullptr); }), 0);
  EXPECT_EQ(ReasonOf([&] { m_engine->Dir(L"123", L"docs", entries, false, nullptr); }), 0);
  EXPECT_EQ(ReasonOf([&] { m_engine->Dir(L"123", L"", entries, false, nullptr); }), 0);
  EXPECT_EQ(ReasonOf([&] { m_engine->Dir(L"..", L"/", entries, false, nullptr); }), 0);
  EXPECT_EQ(ReasonOf([&] { m_engine->CreateMirrorStub(L"", L"/a", 0, nullptr); }), 0);
  // The filespace's own folder is no entry to create: it would replace the whole filespace.
  EXPECT_EQ(ReasonOf([&] { m_engine->CreateMirrorStub(L"123", L"/", 1, nullptr); }), 0);
  EXPECT_EQ(ReasonOf([&] { m_engine->CreateMirrorStub(L"123", L"/a/../..", 0, nullptr); }), 0);
  // Gives the worker a pass first. Without it the empty call list could merely mean that a wrongly
  // queued request had not been handled yet.
  Cycle();
  EXPECT_TRUE(m_actions->Calls().empty());
}

TEST_F(RequestsTest, AMirrorFileRequestWaitsOnTheWorkerWithTheCallersLockReleased) {
  const std::thread::id worker = WorkerThread();
  std::mutex managerMutex;
  // The launch policy matters: a deferred call would not start before get(), and the wait for the
  // "check" call below would fail.
  auto caller = std::async(std::launch::async, [&] {
    std::unique_lock<std::mutex> lock(managerMutex);
    const bool result = m_engine->MirrorFile(L"7", L"/Docs/a.txt", &lock, true);
    return std::make_pair(result, lock.owns_lock());
  });
  // Once the check is recorded the request has reached the worker. The scripted action completes
  // nothing by itself, so the caller stays blocked until the test releases it.
  ASSERT_TRUE(WaitUntil([&] { return !m_actions->CallsOf("check").empty(); }));
  const ScriptedActions::Call check = m_actions->CallsOf("check").front();
  EXPECT_EQ(check.key.filespaceId, L"7");
  // The action sees the path in the caller's spelling, although keys are matched without regard to
  // case.
  EXPECT_EQ(check.key.path, L"/Docs/a.txt");
  EXPECT_TRUE(check.flag);
  EXPECT_EQ(check.thread, worker);
  // The caller waits without holding its lock.
  { const std::lock_guard taken(managerMutex); }
  EXPECT_FALSE(IsReady(caller));

  // Spelled in another case on purpose: /docs/A.TXT must find the state that was made for
  // /Docs/a.txt.
  const std::shared_ptr<FileState> state = StateOf(FileKey(L"7", L"/docs/A.TXT"));
  ASSERT_NE(state, nullptr);
  // The last argument of MirrorFile picks the list of waiters: true waits for the answer whether
  // the file is current, false waits until it has been made current.
  EXPECT_EQ(state->isCurrentWaiters.size(), 1u);
  EXPECT_TRUE(state->makeCurrentWaiters.empty());
  // Waiters are completed on the worker, which owns the state. The value given here is what
  // MirrorFile returns.
  OnWorker([&] { m_engine->CompleteIsCurrentWaiters(*state, true); });
  ASSERT_EQ(caller.wait_for(kPatience), std::future_status::ready);
  // The first true is the worker's answer. The second shows that the caller's lock was taken again
  // before MirrorFile returned, so the caller can go on using what the lock guards.
  EXPECT_EQ(caller.get(), std::make_pair(true, true));
}

// The script answers by path, and the requests then show what each way of completing means to a
// caller: a flag, a failure raised in the caller's own thread, or an unexpected exception wrapped
// for it.
TEST_F(RequestsTest, WaitersAreReleasedAsTheirActionsDecide) {
  m_script = [](ScriptedActions& actions) {
    actions.onCheck = [](SimpleSync& engine, const std::shared_ptr<FileState>& state, bool checkOnly) {
      if (state->key.path == L"/stale.txt") {
        // Both lists are released because the same script serves the check-only request and the
        // one that wants the file made current. The state is not forgotten here, unlike in the two
        // branches that follow.
        engine.CompleteIsCurrentWaiters(*state, false);
        engine.CompleteMakeCurrentWaiters(*state);
      } else if (state->key.path == L"/current.txt") {
        engine.CompleteAllWaitersAndForget(state);
      } else if (state->key.path == L"/missing.txt") {
        engine.FailAllWaitersAndForget(state, ExSimpleSync(ExSimpleSync::kNotFound, L"1", L"/missing.txt"));
      } else {
        // An exception that escapes an action must not leave the caller waiting. It arrives there
        // as ExUnknownStdException carrying the original text.
        throw std::runtime_error("broken action");
      }
    };
  };
  // Replaces the engine from SetUp, which was started before the script was set.
  StartEngine();
  EXPECT_FALSE(m_engine->MirrorFile(L"1", L"/stale.txt", nullptr, true));
  EXPECT_FALSE(m_engine->MirrorFile(L"1", L"/stale.txt", nullptr, false));
  EXPECT_TRUE(m_engine->MirrorFile(L"1", L"/current.txt", nullptr, true));
  // A made-current file reports no flag.
  EXPECT_FALSE(m_engine->MirrorFile(L"1", L"/current.txt", nullptr, false));
  EXPECT_EQ(ReasonOf([&] { m_engine->MirrorFile(L"1", L"/missing.txt", nullptr); }), ExSimpleSync::kNotFound);
  try {
    m_engine->MirrorFile(L"1", L"/other.txt", nullptr);
    ADD_FAILURE() << "no failure";
  } catch (const Common::ExUnknownStdException& e) {
    EXPECT_EQ(e.GetWrappedText(), "broken action");
  }
  // The helpers ending in AndForget also remove the state, so a later request for the key begins
  // with a new one.
  EXPECT_EQ(StateOf(FileKey(L"1", L"/current.txt")), nullptr);
  EXPECT_EQ(StateOf(FileKey(L"1", L"/missing.txt")), nullptr);
}

// A running upload is recognised by the upload field of the state alone. The answer is false with
// either value of the last argument and in either spelling of the path, and no check is started.
TEST_F(RequestsTest, AFileWhoseUploadRunsAnswersFalseAtOnce) {
  const FileKey key(L"7", L"/a.txt");
  OnWorker([&] { m_engine->TakeFileState(key)->upload = std::make_shared<FakeAction>(*m_engine); });
  EXPECT_FALSE(m_engine->MirrorFile(L"7", L"/A.txt", nullptr, false));
  EXPECT_FALSE(m_engine->MirrorFile(L"7", L"/a.txt", nullptr, true));
  EXPECT_TRUE(m_actions->CallsOf("check").empty());
}

TEST_F(RequestsTest, ListingWaitersAllReceiveTheCompletedListing) {
  std::vector<DirEntry> first;
  std::vector<DirEntry> second;
  auto one = std::async(std::launch::async, [&] { m_engine->Dir(L"5", L"/docs", first, false, nullptr); });
  // Waiting for the first listing before starting the second fixes their order, which listings[0]
  // and listings[1] below rely on.
  ASSERT_TRUE(WaitUntil([&] { return m_actions->CallsOf("listing").size() == 1; }));
  // Must join the listing of "/docs": a missing trailing slash is added and case is ignored, so
  // both callers wait on one key. The fourth argument is handed to the action as its flag.
  auto two = std::async(std::launch::async, [&] { m_engine->Dir(L"5", L"/Docs/", second, true, nullptr); });
  ASSERT_TRUE(WaitUntil([&] { return m_actions->CallsOf("listing").size() == 2; }));
  const auto listings = m_actions->CallsOf("listing");
  EXPECT_EQ(listings[0].key.path, L"/docs/");
  EXPECT_FALSE(listings[0].flag);
  EXPECT_TRUE(listings[1].flag);

  DirEntry file;
  file.entryName = L"a.txt";
  DirEntry folder;
  folder.type = DirEntry::kFolder;
  folder.entryName = L"sub";
  // The lookups and the completion share one worker call, so no other work of the worker can come
  // between them and change the waiter count.
  OnWorker([&] {
    ASSERT_NE(m_engine->FindListing(FileKey(L"5", L"/DOCS/")), nullptr);
    EXPECT_EQ(m_engine->FindListing(FileKey(L"5", L"/docs/"))->waiters.size(), 2u);
    // Delivers the entries to both waiters and drops the listing, as the next lookup confirms.
    m_engine->CompleteListing(FileKey(L"5", L"/docs/"), {file, folder});
    EXPECT_EQ(m_engine->FindListing(FileKey(L"5", L"/docs/")), nullptr);
  });
  ASSERT_EQ(one.wait_for(kPatience), std::future_status::ready);
  ASSERT_EQ(two.wait_for(kPatience), std::future_status::ready);
  // get() would rethrow a failure that the ready check cannot show.
  one.get();
  two.get();
  EXPECT_EQ(first, (std::vector<DirEntry>{file, folder}));
  EXPECT_EQ(second, first);

  std::vector<DirEntry> failed;
  auto three = std::async(std::launch::async, [&] { m_engine->Dir(L"5", L"/gone/", failed, false, nullptr); });
  ASSERT_TRUE(WaitUntil([&] { return m_actions->CallsOf("listing").size() == 3; }));
  OnWorker([&] {
    m_engine->FailListing(FileKey(L"5", L"/gone/"), ExSimpleSync(ExSimpleSync::kCheckFailed, L"5", L"/gone/"));
  });
  // A failed listing raises its exception in the waiting caller, and the entries are not filled by
  // a normal return.
  EXPECT_THROW(three.get(), ExSimpleSync);
}

// The third argument selects the action: 0 makes a placeholder, 1 a folder, and 2 starts neither.
// The calls are read without any wait, so each request must have been handled by the worker when
// it returns.
TEST_F(RequestsTest, EntryRequestsCompleteWithoutWaitingForTheEntry) {
  m_engine->CreateMirrorStub(L"3", L"/a/b.txt/", 0, nullptr);
  m_engine->CreateMirrorStub(L"3", L"/a/c", 1, nullptr);
  m_engine->CreateMirrorStub(L"3", L"/a/d", 2, nullptr);
  const auto calls = m_actions->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].what, "placeholder");
  // The trailing slash of "/a/b.txt/" is removed before the key reaches the action.
  EXPECT_EQ(calls[0].key.path, L"/a/b.txt");
  EXPECT_EQ(calls[1].what, "folder");
  EXPECT_EQ(calls[1].key.path, L"/a/c");
}

// Covers three kinds of action at once: a check and a listing with callers waiting on them, and an
// upload with no caller. The test keeps its own pointers to see the aborts and to decide when the
// last object goes.
TEST_F(RequestsTest, TheStopReleasesEveryWaitingCallerAndAbortsEveryAction) {
  std::shared_ptr<FakeAction> check;
  std::shared_ptr<FakeAction> upload;
  std::shared_ptr<FakeAction> listing;
  OnWorker([&] {
    check = std::make_shared<FakeAction>(*m_engine);
    listing = std::make_shared<FakeAction>(*m_engine);
    upload = std::make_shared<FakeAction>(*m_engine);
    m_engine->TakeFileState(FileKey(L"1", L"/up.txt"))->upload = upload;
  });
  // Set before the first request is made, so the worker is not yet using these functions when they
  // are assigned.
  m_actions->onCheck = [&](SimpleSync&, const std::shared_ptr<FileState>& state, bool) { state->check = check; };
  m_actions->onListing = [&](SimpleSync& engine, const FileKey& folder, bool) {
    engine.TakeListing(folder).action = listing;
  };
  std::vector<DirEntry> entries;
  auto waitingFile = std::async(std::launch::async, [&] { m_engine->MirrorFile(L"1", L"/a.txt", nullptr, false); });
  auto waitingListing = std::async(std::launch::async, [&] { m_engine->Dir(L"1", L"/", entries, false, nullptr); });
  // Both requests must be waiting in the worker before the stop. Otherwise they could be refused
  // at the door and their actions would never be attached.
  ASSERT_TRUE(WaitUntil([&] { return m_actions->Calls().size() == 2; }));

  m_engine->Stop();
  EXPECT_THROW(waitingFile.get(), Common::ExAbort);
  EXPECT_THROW(waitingListing.get(), Common::ExAbort);
  EXPECT_TRUE(check->IsAborted());
  EXPECT_TRUE(listing->IsAborted());
  EXPECT_TRUE(upload->IsAborted());
  // Refused at once from now on, without reaching the worker.
  EXPECT_THROW(m_engine->MirrorFile(L"1", L"/b.txt", nullptr), Common::ExAbort);
  EXPECT_THROW(m_engine->CreateMirrorStub(L"1", L"/c", 0, nullptr), Common::ExAbort);
  EXPECT_EQ(m_actions->Calls().size(), 2u);

  // The worker ends only once the last action object is gone: aborted calls still complete to it.
  auto destroyed = std::async(std::launch::async, [&] { m_engine.reset(); });
  // A timeout is the expected result: destroying the engine blocks while action objects live. Here
  // all three are still held by the test.
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  check.reset();
  listing.reset();
  // The upload alone is enough to hold the worker.
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  upload.reset();
  EXPECT_EQ(destroyed.wait_for(kPatience), std::future_status::ready);
}

TEST_F(RequestsTest, ARequestThatReachesTheQueueAfterTheWorkerEndedIsReleasedAtOnce) {
  m_engine->Stop();
  // The worker closes its queue when it ends: a call posted then is dropped at once.
  ASSERT_TRUE(WaitUntil([&] {
    auto probe = std::make_shared<WorkerCall>([] {});
    // If the call is dropped unrun, its promise goes with it and get() throws std::future_error.
    // That is how the probe tells a closed queue from a working one.
    auto done = probe->Done();
    // Moved, not copied: a pointer kept here would keep the promise alive, and get() would wait
    // forever on a dropped call.
    m_engine->GetQueue().Post(std::move(probe));
    try {
      done.get();
      return false;
    } catch (const std::future_error&) {
      return true;
    }
  }));
  const auto request = std::make_shared<MirrorFileReq>(*m_engine, FileKey(L"1", L"/a.txt"), false);
  m_engine->GetQueue().Post(std::make_shared<ReqCall>(request));
  // The test still holds the request, so its release comes from the refused ReqCall and not from
  // the request being destroyed.
  request->Wait();
  EXPECT_THROW(request->RaiseFailure(), Common::ExAbort);
}

// Repeats the race between posting and stopping. Wherever the stop catches a request, whether
// before the queue, in it or at the worker, the caller must get an answer or ExAbort and never
// hang.
TEST_F(RequestsTest, CallersRacingTheStopAllReturn) {
  m_script = [](ScriptedActions& actions) {
    actions.onCheck = [](SimpleSync& engine, const std::shared_ptr<FileState>& state, bool) {
      engine.CompleteAllWaitersAndForget(state);
    };
  };
  for (int round = 0; round < 20; ++round) {
    StartEngine();
    std::atomic<int> answered{0};
    std::vector<std::future<int>> callers;
    for (int thread = 0; thread < 4; ++thread) {
      // The loop variable is captured by value because it changes while the threads start. The
      // rest is shared by reference and outlives them.
      callers.push_back(std::async(std::launch::async, [&, thread] {
        for (int i = 0;; ++i) {
          try {
            m_engine->MirrorFile(L"1", L"/f" + std::to_wstring(thread) + L".txt", nullptr, true);
            ++answered;
          } catch (const Common::ExAbort&) {
            return i;
          }
        }
      }));
    }
    // Eight answers show that requests are in full flow, so the stop falls among them and not
    // before the first.
    ASSERT_TRUE(WaitUntil([&] { return answered.load() >= 8; }));
    m_engine->Stop();
    for (auto& caller : callers) {
      // Callers use m_engine until they return, so they must be finished before StopEngine below.
      ASSERT_EQ(caller.wait_for(kPatience), std::future_status::ready) << "a caller waits after the stop";
    }
    StopEngine();
  }
}

TEST_F(RequestsTest, QueuedRequestsOfAClosedQueueFailAndCallsPostedLaterAreDropped) {
  // A separate queue that no worker serves, so the request is certain to be still queued when
  // Close runs.
  Queue queue;
  const Platform::ThreadRole::Scope worker(queue.Worker());  // the test plays the worker
  const auto queued = std::make_shared<DirReq>(*m_engine, FileKey(L"1", L"/"), nullptr, false);
  queue.Post(std::make_shared<ReqCall>(queued));
  // Close fails what is already queued; a later Post fails its call straight away. Both ways end
  // Wait, and RaiseFailure then throws ExAbort.
  queue.Close();
  queued->Wait();
  EXPECT_THROW(queued->RaiseFailure(), Common::ExAbort);
  const auto late = std::make_shared<CreateMirrorStubReq>(*m_engine, FileKey(L"1", L"/a"), 0);
  queue.Post(std::make_shared<ReqCall>(late));
  late->Wait();
  EXPECT_THROW(late->RaiseFailure(), Common::ExAbort);
  // The late call was dropped, not stored for somebody to take.
  EXPECT_TRUE(queue.TakeAll().empty());
}

// Pins the defaults, so a changed delay or limit has to be changed here deliberately as well.
TEST(SettingsTest, TheCacheRunsWithTheseTimesAndLimits) {
  const Settings settings;
  EXPECT_EQ(settings.uploadDelay, 2000);
  EXPECT_EQ(settings.tempFileUploadDelay, 60000);
  EXPECT_EQ(settings.transientRetryDelay, 2000);
  EXPECT_EQ(settings.replaceRetryDelay, 1000);
  EXPECT_EQ(settings.entryRetryDelay, 1000);
  EXPECT_EQ(settings.listingMirrorDelay, 1000);
  EXPECT_EQ(settings.maxParallelUploads, 5);
}

}  // namespace
}  // namespace SimpleSync::Testing
