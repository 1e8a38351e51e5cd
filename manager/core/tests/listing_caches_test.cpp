// The listing caches of the namespace extension with a scripted source and a hand-moved clock: how long
// each answer lives (the 32-bit tick's wrap included), which requests share an answer, the one background
// fast listing, what is never kept, and listings that race an emptying of the caches.
#include "manager/core/ListingCaches.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "webapi/transport/ClientExceptions.h"

namespace {

using namespace std::chrono_literals;
using HVXClient::Records::DirEntry;
using Entries = std::vector<DirEntry>;

// Longer than any cache keeps an answer.
constexpr std::uint64_t kLongAgo = 1000000;

DirEntry File(const std::wstring& name) {
  DirEntry entry;
  entry.type = DirEntry::kFile;
  entry.entryName = name;
  return entry;
}

DirEntry Folder(const std::wstring& name, Entries children = {}) {
  DirEntry entry;
  entry.type = DirEntry::kFolder;
  entry.entryName = name;
  entry.entries = std::move(children);
  return entry;
}

std::vector<std::wstring> Names(const std::shared_ptr<CHVXRequestBase>& answer) {
  const auto* listing = dynamic_cast<const ListingCaches::DirAnswer*>(answer.get());
  EXPECT_NE(listing, nullptr);
  std::vector<std::wstring> names;
  if (listing != nullptr) {
    for (const DirEntry& entry : listing->m_result.entries) {
      names.push_back(entry.entryName);
    }
  }
  return names;
}

// A fast listing the test ends by hand (or, when told, inside its Begin).
class ScriptedTreeListing final : public Common::Operation {
 public:
  explicit ScriptedTreeListing(bool completeInBegin) : m_completeInBegin(completeInBegin) {}
  ~ScriptedTreeListing() override { *m_alive = false; }

  bool Begin(const std::shared_ptr<Common::Completion>& completion) override {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_completion = completion;
      m_begun = true;
    }
    m_changed.notify_all();
    if (m_completeInBegin) {
      completion->OnComplete(this, Common::kCompletedInBegin);
      return true;
    }
    return false;
  }
  void End() override {
    if (m_failure) {
      m_failure->Rethrow();
    }
  }
  void Abort() noexcept override { m_aborted = true; }
  std::uint32_t GetId() const override { return 1; }
  Common::Progress GetProgress() const override { return {}; }
  std::wstring GetDescription() const override { return L"tree"; }

  // Ends the listing on another thread, as the web client does; with a failure, End raises it.
  void Complete(std::shared_ptr<Common::Exception> failure = nullptr) {
    m_failure = std::move(failure);
    std::shared_ptr<Common::Completion> completion;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      completion = m_completion;
    }
    std::async(std::launch::async, [&] { completion->OnComplete(this, Common::kCompletedElsewhere); }).get();
  }
  bool IsAborted() const { return m_aborted; }
  // False once the listing is destroyed; outlives it.
  std::shared_ptr<const std::atomic<bool>> AliveFlag() const { return m_alive; }

 private:
  const bool m_completeInBegin;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::shared_ptr<Common::Completion> m_completion;
  bool m_begun = false;
  std::shared_ptr<Common::Exception> m_failure;
  std::atomic<bool> m_aborted{false};
  const std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

// Holds the threads that pass it while it is held.
class Gate {
 public:
  void Hold() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_held = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_held = false;
    }
    m_changed.notify_all();
  }
  void WaitUntilSomeoneWaits() {
    std::unique_lock<std::mutex> lock(m_lock);
    ASSERT_TRUE(m_changed.wait_for(lock, 20s, [&] { return m_waiting > 0; }));
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_waiting;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return !m_held; });
    --m_waiting;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_held = false;
  int m_waiting = 0;
};

// The folders of one filespace, counted as they are asked for. A plain listing of a path that has none
// fails as the service answers a folder that is not there.
class ScriptedSource final : public ListingSource {
 public:
  std::map<std::wstring, Entries> folders;           // path -> plain listing
  std::map<std::wstring, Entries> trees;             // path -> fast listing
  std::shared_ptr<Common::Exception> folderFailure;  // raised by every plain listing when set
  bool completeTreesInBegin = false;
  bool refuseTrees = false;  // no login: ExAbort

  Entries ListFolder(const std::wstring& filespaceId, const std::wstring& path) override {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      ++m_folderCalls[path];
    }
    folderGate.Pass();
    EXPECT_EQ(filespaceId, L"fs-1");
    if (folderFailure) {
      folderFailure->Rethrow();
    }
    const auto folder = folders.find(path);
    if (folder == folders.end()) {
      throw HVXClient::ExAPIFailure(HVXClient::ExAPIFailure::kErrorId, 500, "FILE_DOES_NOT_EXIST");
    }
    return folder->second;
  }

  TreeListing CreateTreeListing(const CHVXReqDir& request) override {
    treeGate.Pass();
    if (refuseTrees) {
      throw Common::ExAbort();
    }
    EXPECT_EQ(request.m_mode, CHVXReqDir::kFastDir);
    auto listing = std::make_shared<ScriptedTreeListing>(completeTreesInBegin);
    std::lock_guard<std::mutex> lock(m_lock);
    m_treeListings.push_back({request.m_path, listing});
    const Entries entries = trees[request.m_path];
    return {listing, [this, entries] {
              entriesGate.Pass();
              return entries;
            }};
  }

  HVXClient::Records::OrganizationList ListOrganizations() override {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_organizationCalls;
    HVXClient::Records::OrganizationList list;
    list.organizations.resize(1);
    list.organizations[0].orgId = L"org-" + std::to_wstring(m_organizationCalls);
    return list;
  }

  int FolderCalls(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_folderCalls[path];
  }
  int OrganizationCalls() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_organizationCalls;
  }
  // The fast listings made so far: their folders, and the last one.
  std::vector<std::wstring> TreeFolders() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::wstring> folders;
    for (const auto& made : m_treeListings) {
      folders.push_back(made.first);
    }
    return folders;
  }
  std::shared_ptr<ScriptedTreeListing> LastTree() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_treeListings.empty() ? nullptr : m_treeListings.back().second;
  }
  // Lets go of the fast listings made so far, so that only their users hold them.
  void LetGoOfTrees() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& made : m_treeListings) {
      made.second.reset();
    }
  }

  // Plain listings, and the making of fast listings (which waits for a login in progress), wait at these
  // gates while they are held.
  Gate folderGate;
  Gate treeGate;
  // A fast listing's completion reads the listing's entries through this gate.
  Gate entriesGate;

 private:
  std::mutex m_lock;
  std::map<std::wstring, int> m_folderCalls;
  int m_organizationCalls = 0;
  std::vector<std::pair<std::wstring, std::shared_ptr<ScriptedTreeListing>>> m_treeListings;
};

class ListingCachesTest : public ::testing::Test {
 protected:
  ListingCachesTest() {
    m_source.folders[L"/docs"] = {File(L"a.txt"), Folder(L"sub")};
    m_source.folders[L"/Docs"] = {File(L"A.txt")};
    m_source.folders[L"/docs/sub"] = {File(L"plain.txt"), Folder(L"deep")};
    m_source.folders[L"/other"] = {File(L"o.txt"), Folder(L"o-sub")};
    m_source.folders[L"/flat"] = {File(L"f1.txt"), File(L"back\\slash.txt")};
    m_source.trees[L"/docs"] = {File(L"a.txt"),
                                Folder(L"sub", {File(L"sub/b.txt"), Folder(L"sub/deep", {File(L"sub/deep/c.txt")})})};
  }

  static CHVXReqDir Plain(const std::wstring& path) { return CHVXReqDir(L"fs-1", path, 1); }
  static CHVXReqDir Fast(const std::wstring& path) { return CHVXReqDir(L"fs-1", path, CHVXReqDir::kFastDir); }

  // A fast listing of /docs in the cache, stored at the clock's current tick.
  void CacheTreeOfDocs() {
    m_caches->FastDir(Fast(L"/docs"));
    ASSERT_NE(m_source.LastTree(), nullptr);
    m_source.LastTree()->Complete();
  }

  ScriptedSource m_source;
  // Close below the 32-bit tick's wrap.
  Platform::ManualClock m_clock{0xFFFFFFFFull - 1000, 0};
  Platform::ScopedClockOverrideForTest m_useClock{m_clock};
  std::shared_ptr<ListingCaches> m_caches = ListingCaches::Create(m_source);
};

TEST_F(ListingCachesTest, EachAnswerLivesUpToItsLimitInclusiveAcrossTheTicksWrap) {
  struct Case {
    const char* name;
    std::uint64_t after;  // milliseconds after the answer was stored
    bool reused;
  };
  const Case dirCases[] = {
      {"at once", 0, true}, {"at the limit, past the wrap", 5000, true}, {"one past the limit", 5001, false}};
  for (const Case& c : dirCases) {
    SCOPED_TRACE(c.name);
    m_caches->Invalidate();
    const int before = m_source.FolderCalls(L"/docs");
    m_caches->Dir(Plain(L"/docs"));
    m_clock.Advance(c.after);
    EXPECT_EQ(Names(m_caches->Dir(Plain(L"/docs"))), (std::vector<std::wstring>{L"a.txt", L"sub"}));
    EXPECT_EQ(m_source.FolderCalls(L"/docs") - before, c.reused ? 1 : 2);
  }

  const Case fastCases[] = {
      {"at once", 0, true}, {"at the limit", 300000, true}, {"one past the limit", 300001, false}};
  for (const Case& c : fastCases) {
    SCOPED_TRACE(c.name);
    m_caches->Invalidate();
    CacheTreeOfDocs();
    m_clock.Advance(c.after);
    const std::size_t treesBefore = m_source.TreeFolders().size();
    const int plainBefore = m_source.FolderCalls(L"/docs/sub");
    EXPECT_EQ(Names(m_caches->FastDir(Fast(L"/docs/sub"))), c.reused
                                                                ? (std::vector<std::wstring>{L"b.txt", L"deep"})
                                                                : (std::vector<std::wstring>{L"plain.txt", L"deep"}));
    EXPECT_EQ(m_source.FolderCalls(L"/docs/sub") - plainBefore, c.reused ? 0 : 1);
    EXPECT_EQ(m_source.TreeFolders().size() - treesBefore, c.reused ? 0u : 1u) << "a stale tree starts a new one";
    if (!c.reused) {
      m_source.LastTree()->Complete();
    }
  }

  const Case organizationCases[] = {{"at the limit", 5000, true}, {"one past the limit", 5001, false}};
  for (const Case& c : organizationCases) {
    SCOPED_TRACE(c.name);
    m_clock.Advance(kLongAgo);
    const int before = m_source.OrganizationCalls();
    m_caches->GetOrganizations();
    m_clock.Advance(c.after);
    m_caches->GetOrganizations();
    EXPECT_EQ(m_source.OrganizationCalls() - before, c.reused ? 1 : 2);
  }
}

TEST_F(ListingCachesTest, PlainKeysKeepTheirCaseWhileAFastListingServesEverySpellingAndEveryFolderBelow) {
  // Plain listings: the exact text and the mode make the key.
  EXPECT_EQ(Names(m_caches->Dir(Plain(L"/docs"))), (std::vector<std::wstring>{L"a.txt", L"sub"}));
  EXPECT_EQ(Names(m_caches->Dir(Plain(L"/Docs"))), std::vector<std::wstring>{L"A.txt"});
  m_caches->Dir(CHVXReqDir(L"fs-1", L"/docs", 0));
  m_caches->Dir(Plain(L"/docs"));
  EXPECT_EQ(m_source.FolderCalls(L"/docs"), 2);
  EXPECT_EQ(m_source.FolderCalls(L"/Docs"), 1);

  CacheTreeOfDocs();
  struct Case {
    std::wstring path;
    std::vector<std::wstring> names;
  };
  const Case cases[] = {
      {L"/docs", {L"a.txt", L"sub"}},       {L"/DOCS/", {L"a.txt", L"sub"}}, {L"/docs/sub", {L"b.txt", L"deep"}},
      {L"/Docs/SUB/", {L"b.txt", L"deep"}}, {L"/docs/sub/deep", {L"c.txt"}}, {L"/docs//sub/Deep", {L"c.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(Names(m_caches->FastDir(Fast(c.path))), c.names);
  }
  EXPECT_EQ(m_source.TreeFolders(), std::vector<std::wstring>{L"/docs"});
  EXPECT_EQ(m_source.FolderCalls(L"/docs/sub"), 0);

  // Not below the cached folder, another filespace, or a folder the tree does not hold: the plain listing.
  EXPECT_EQ(Names(m_caches->FastDir(Fast(L"/docsx"))), std::vector<std::wstring>{});
  EXPECT_EQ(Names(m_caches->FastDir(Fast(L"/docs/a.txt"))), std::vector<std::wstring>{});
  EXPECT_EQ(m_source.FolderCalls(L"/docsx"), 1);
  EXPECT_EQ(m_source.FolderCalls(L"/docs/a.txt"), 1);
}

TEST_F(ListingCachesTest, OneFastListingRunsAtATimeAndItsEndServesTheNextRequest) {
  EXPECT_EQ(Names(m_caches->FastDir(Fast(L"/docs"))), (std::vector<std::wstring>{L"a.txt", L"sub"}));
  EXPECT_EQ(m_source.FolderCalls(L"/docs"), 1) << "answered with the plain listing meanwhile";
  // While it runs, other folders start nothing.
  EXPECT_EQ(Names(m_caches->FastDir(Fast(L"/other"))), (std::vector<std::wstring>{L"o.txt", L"o-sub"}));
  EXPECT_EQ(m_source.TreeFolders(), std::vector<std::wstring>{L"/docs"});

  m_source.LastTree()->Complete();
  EXPECT_EQ(Names(m_caches->FastDir(Fast(L"/docs/sub"))), (std::vector<std::wstring>{L"b.txt", L"deep"}));
  EXPECT_EQ(m_source.TreeFolders(), std::vector<std::wstring>{L"/docs"});

  // A failed one keeps nothing; the next request for any folder starts another.
  m_caches->FastDir(Fast(L"/other"));
  m_source.LastTree()->Complete(
      std::make_shared<HVXClient::ExAPIFailure>(HVXClient::ExAPIFailure::kErrorId, 500, "FOLDER_DOES_NOT_EXIST"));
  m_caches->FastDir(Fast(L"/other"));
  EXPECT_EQ(m_source.TreeFolders(), (std::vector<std::wstring>{L"/docs", L"/other", L"/other"}));

  // One that ends inside its own Begin is kept as well.
  m_source.LastTree()->Complete();
  m_caches->Invalidate();
  m_source.completeTreesInBegin = true;
  m_caches->FastDir(Fast(L"/docs"));
  EXPECT_EQ(Names(m_caches->FastDir(Fast(L"/docs/sub/deep"))), std::vector<std::wstring>{L"c.txt"});
  EXPECT_EQ(m_source.TreeFolders().size(), 4u);
}

// A folder without folders in it is its own whole tree: its first fast request lists it once, with the plain
// listing, and that listing then answers as its fast listing does (the names as the service gave them), for
// five minutes, until an emptying.
// A folder that is not there gives no tree at all.
TEST_F(ListingCachesTest, AFolderWithoutFoldersIsListedOnceAndItsPlainListingServesAsItsTree) {
  EXPECT_EQ(Names(m_caches->FastDir(Fast(L"/flat"))), (std::vector<std::wstring>{L"f1.txt", L"back\\slash.txt"}));
  EXPECT_EQ(m_source.FolderCalls(L"/flat"), 1);
  EXPECT_EQ(m_source.TreeFolders(), std::vector<std::wstring>{}) << "the folder was listed twice";

  m_clock.Advance(ListingCaches::kFastLifetime);
  EXPECT_EQ(Names(m_caches->FastDir(Fast(L"/FLAT/"))), (std::vector<std::wstring>{L"f1.txt", L"back\\slash.txt"}));
  EXPECT_EQ(m_source.FolderCalls(L"/flat"), 1) << "kept as the folder's tree, its names as they are";
  m_clock.Advance(1);
  m_caches->FastDir(Fast(L"/flat"));
  EXPECT_EQ(m_source.FolderCalls(L"/flat"), 2) << "kept past the fast listing's limit";

  m_caches->Invalidate();
  m_caches->FastDir(Fast(L"/flat"));
  EXPECT_EQ(m_source.FolderCalls(L"/flat"), 3) << "kept past an emptying";

  // Emptied while the plain listing was asked for: the caller gets it, the caches keep no tree of it.
  m_caches->Invalidate();
  m_source.folderGate.Hold();
  auto racing = std::async(std::launch::async, [&] { return Names(m_caches->FastDir(Fast(L"/flat"))); });
  m_source.folderGate.WaitUntilSomeoneWaits();
  m_caches->Invalidate();
  m_source.folderGate.Release();
  EXPECT_EQ(racing.get(), (std::vector<std::wstring>{L"f1.txt", L"back\\slash.txt"}));
  m_clock.Advance(ListingCaches::kDirLifetime + 1);
  m_caches->FastDir(Fast(L"/flat"));
  EXPECT_EQ(m_source.FolderCalls(L"/flat"), 5) << "the racing listing was kept as a tree";

  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(Names(m_caches->FastDir(Fast(L"/gone"))).empty());
  }
  EXPECT_EQ(m_source.FolderCalls(L"/gone"), 2) << "a folder that is not there was kept as an empty tree";
  EXPECT_EQ(m_source.TreeFolders(), std::vector<std::wstring>{}) << "a tree of a folder that is not there";
}

// A folder with folders in it needs the tree below them: the plain listing answers first, and the fast
// listing starts only once that answer is there.
TEST_F(ListingCachesTest, AFolderWithFoldersIsAnsweredByItsPlainListingBeforeItsTreeStarts) {
  m_source.folderGate.Hold();
  auto asked = std::async(std::launch::async, [&] { return Names(m_caches->FastDir(Fast(L"/docs"))); });
  m_source.folderGate.WaitUntilSomeoneWaits();
  EXPECT_EQ(m_source.TreeFolders(), std::vector<std::wstring>{}) << "the tree ran beside the plain listing";
  m_source.folderGate.Release();
  EXPECT_EQ(asked.get(), (std::vector<std::wstring>{L"a.txt", L"sub"}));
  EXPECT_EQ(m_source.TreeFolders(), std::vector<std::wstring>{L"/docs"});
  m_source.LastTree()->Complete();
}

TEST_F(ListingCachesTest, FastDirWithoutALoginRaisesAndLeavesTheNextStartFree) {
  m_source.refuseTrees = true;
  EXPECT_THROW(m_caches->FastDir(Fast(L"/docs")), Common::ExAbort);
  m_source.refuseTrees = false;
  m_caches->FastDir(Fast(L"/docs"));
  EXPECT_EQ(m_source.TreeFolders(), std::vector<std::wstring>{L"/docs"});
  m_source.LastTree()->Complete();
}

// Making the fast listing waits while a login is in progress, and the login empties the caches: the
// caches must stay open to it meanwhile.
TEST_F(ListingCachesTest, AFastListingThatWaitsToBeMadeLeavesTheCachesOpen) {
  m_source.treeGate.Hold();
  auto waiting = std::async(std::launch::async, [&] { return Names(m_caches->FastDir(Fast(L"/docs"))); });
  m_source.treeGate.WaitUntilSomeoneWaits();
  auto emptying = std::async(std::launch::async, [&] {
    m_caches->Invalidate();
    return Names(m_caches->FastDir(Fast(L"/other")));
  });
  EXPECT_EQ(emptying.wait_for(20s), std::future_status::ready);
  m_source.treeGate.Release();
  EXPECT_EQ(waiting.get(), (std::vector<std::wstring>{L"a.txt", L"sub"}));
  EXPECT_EQ(emptying.get(), (std::vector<std::wstring>{L"o.txt", L"o-sub"}));
  EXPECT_EQ(m_source.TreeFolders(), std::vector<std::wstring>{L"/docs"}) << "one fast listing at a time";
  m_source.LastTree()->Complete();
}

TEST_F(ListingCachesTest, NotFoundAnswersAreEmptyAndNotKeptOtherFailuresAreRaised) {
  struct Case {
    const char* name;
    std::shared_ptr<Common::Exception> failure;
    bool emptyAnswer;
  };
  using HVXClient::ExAPIFailure;
  const Case cases[] = {
      {"missing", nullptr, true},
      {"not permitted", std::make_shared<ExAPIFailure>(ExAPIFailure::kErrorId, 500, "OPERATION_NOT_PERMITTED"), true},
      {"missing, other status", std::make_shared<ExAPIFailure>(ExAPIFailure::kErrorId, 404, "FILE_DOES_NOT_EXIST"),
       false},
      {"other error id", std::make_shared<ExAPIFailure>(ExAPIFailure::kErrorId, 500, "WRONG_PATH"), false},
      {"transport", std::make_shared<Common::ExAbort>(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_source.folderFailure = c.failure;
    const int before = m_source.FolderCalls(L"/gone");
    for (int i = 0; i < 2; ++i) {
      if (c.emptyAnswer) {
        EXPECT_TRUE(Names(m_caches->Dir(Plain(L"/gone"))).empty());
      } else {
        EXPECT_ANY_THROW(m_caches->Dir(Plain(L"/gone")));
      }
      m_clock.Advance(1);
    }
    EXPECT_EQ(m_source.FolderCalls(L"/gone") - before, 2) << "asked again 1 ms later";
  }
}

TEST_F(ListingCachesTest, InvalidateEmptiesBothListingCachesButNotTheOrganizations) {
  m_caches->Dir(Plain(L"/docs"));
  CacheTreeOfDocs();
  m_caches->GetOrganizations();
  m_caches->Invalidate();

  m_caches->Dir(Plain(L"/docs"));
  EXPECT_EQ(m_source.FolderCalls(L"/docs"), 3) << "the plain listing and the fast one's stand-in answer";
  EXPECT_EQ(Names(m_caches->FastDir(Fast(L"/docs/sub"))), (std::vector<std::wstring>{L"plain.txt", L"deep"}));
  EXPECT_EQ(m_source.TreeFolders().size(), 2u);
  m_caches->GetOrganizations();
  EXPECT_EQ(m_source.OrganizationCalls(), 1);
  m_source.LastTree()->Complete();
}

// A listing asked for before the caches were emptied may describe the folder as it was before the change
// that emptied them: its caller gets it, the caches never keep it.
TEST_F(ListingCachesTest, AListingThatRacesAnInvalidateIsNeverKept) {
  m_source.folderGate.Hold();
  auto racing = std::async(std::launch::async, [&] { return Names(m_caches->Dir(Plain(L"/docs"))); });
  m_source.folderGate.WaitUntilSomeoneWaits();
  m_caches->Invalidate();
  m_source.folderGate.Release();
  EXPECT_EQ(racing.get(), (std::vector<std::wstring>{L"a.txt", L"sub"}));
  m_caches->Dir(Plain(L"/docs"));
  EXPECT_EQ(m_source.FolderCalls(L"/docs"), 2);
  m_caches->Dir(Plain(L"/docs"));
  EXPECT_EQ(m_source.FolderCalls(L"/docs"), 2) << "a listing after the emptying is kept";

  m_caches->FastDir(Fast(L"/docs"));
  m_caches->Invalidate();
  m_source.LastTree()->Complete();
  m_caches->FastDir(Fast(L"/docs"));
  EXPECT_EQ(m_source.TreeFolders().size(), 2u) << "the racing tree was dropped, a new one starts";
  m_source.LastTree()->Complete();
  EXPECT_EQ(Names(m_caches->FastDir(Fast(L"/docs/sub"))), (std::vector<std::wstring>{L"b.txt", L"deep"}));
}

TEST_F(ListingCachesTest, StopAbortsTheRunningFastListingAndStartsNoOther) {
  m_caches->FastDir(Fast(L"/docs"));
  const std::shared_ptr<ScriptedTreeListing> running = m_source.LastTree();
  m_caches->Stop();
  EXPECT_TRUE(running->IsAborted());
  // Its late end is ignored.
  running->Complete(std::make_shared<Common::ExAbort>());
  EXPECT_EQ(Names(m_caches->FastDir(Fast(L"/other"))), (std::vector<std::wstring>{L"o.txt", L"o-sub"}));
  EXPECT_EQ(m_source.TreeFolders(), std::vector<std::wstring>{L"/docs"});
}

// The web client ends a listing on its own thread, where the completion reads the listing's result; a stop
// meanwhile must not destroy the listing under it. Only the caches hold the listing here, as in the manager.
TEST_F(ListingCachesTest, AStopKeepsTheListingWhoseCompletionIsStillReadingIt) {
  m_caches->FastDir(Fast(L"/docs"));
  ScriptedTreeListing* const listing = m_source.LastTree().get();
  ASSERT_NE(listing, nullptr);
  const auto alive = listing->AliveFlag();
  m_source.LetGoOfTrees();
  m_source.entriesGate.Hold();
  std::thread completing([listing] { listing->Complete(); });
  m_source.entriesGate.WaitUntilSomeoneWaits();

  m_caches->Stop();
  EXPECT_TRUE(listing->IsAborted());
  EXPECT_TRUE(*alive) << "the stop destroyed the listing while its completion was reading it";
  m_source.entriesGate.Release();
  completing.join();

  m_caches.reset();
  EXPECT_FALSE(*alive) << "the aborted listing outlived the caches";
}

}  // namespace
