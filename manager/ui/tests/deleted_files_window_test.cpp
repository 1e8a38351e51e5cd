// The list windows on their own threads and the deleted folders and files window: one thread per window,
// the load chain with its animation, its failures, the cell texts, the context menu, undelete of the
// selected rows through the sort, the ways a window ends and the manager's stop.
#include <gmock/gmock.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ipc/DatesAndNames.h"
#include "ipc/PipeClient.h"
#include "manager/core/ZavidaziExtension.h"
#include "manager/core/testing/FakeManager.h"
#include "manager/ui/DlgDeletedFiles.h"
#include "manager/ui/ListWindowThreads.h"
#include "manager/ui/tests/CallProbe.h"
#include "manager/ui/tests/ListFixture.h"
#include "manager/ui/tests/ManagerDesktop.h"
#include "manager/ui/tests/ZavidaziExtensionStub.h"
#include "testing/support/Eventually.h"
#include "testing/support/TempFolder.h"
#include "usertext/ExceptionText.h"

namespace ManagerUiTests {
namespace {

using HVXClient::Records::DeletedEntry;
using HVXClient::Records::DeletedEntryList;
using HVXUi::CHVXDlgDeletedFiles;
using ::testing::_;

// The service of deleted entries as the extension gives it: the lists by kind, failures by kind or by
// entry name, a gate that holds every listing until the test opens it, and the calls it got.
class DeletedEntriesExtension : public ZavidaziExtensionStub {
 public:
  struct Undeleted {
    std::wstring filespaceId;
    std::wstring path;
    std::wstring cookie;
    bool isFolder = false;
    friend bool operator==(const Undeleted&, const Undeleted&) = default;
  };

  // ---- scripting ----
  void SetEntries(int kind, std::vector<DeletedEntry> entries) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_entries[kind] = std::move(entries);
  }
  // The listing of `kind` fails with `failure` (a ExErrorResponse text, or an abort when empty).
  void FailListing(int kind, std::wstring failure) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_listingFailures[kind] = std::move(failure);
  }
  void FailUndelete(std::wstring name) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_undeleteFailures.insert(std::move(name));
  }
  // Every listing from now on is held until it is aborted, as a service that holds its answer back for
  // longer than anyone waits; the gate has no say over it.
  void HoldListingsUntilAborted() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_heldUntilAborted = true;
  }
  // The held listings are answered after all.
  void StopHoldingListings() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_heldUntilAborted = false;
  }
  void CloseGate() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_gateOpen = false;
  }
  void OpenGate() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_gateOpen = true;
    }
    m_changed.notify_all();
  }
  // The kinds listed so far, in order.
  std::vector<int> Listings() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_listings;
  }
  bool WaitForListings(std::size_t count) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, kWait, [&] { return m_listings.size() >= count; });
  }
  // Listings that have returned (with or without a failure).
  bool WaitForListingsDone(std::size_t count) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, kWait, [&] { return m_listingsDone >= count; });
  }
  std::vector<Undeleted> UndeleteCalls() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_undeleted;
  }

  // ---- what the window calls ----
  std::shared_ptr<Listing<DeletedEntryList>> CreateGetDeletedEntries(const std::wstring& filespaceId,
                                                                     const std::wstring& path, int kind,
                                                                     bool recursive) override {
    return std::make_shared<AnsweredListing<DeletedEntryList>>(
        [=, this](const std::function<bool()>& aborted) { return List(filespaceId, path, kind, recursive, aborted); });
  }
  HVXClient::Records::DirEntryList UndeleteEntry(const std::wstring& filespaceId, const std::wstring& path,
                                                 const std::wstring& deleteCookie, bool isFolder) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_undeleted.push_back({filespaceId, path, deleteCookie, isFolder});
    if (m_undeleteFailures.count(path) != 0) {
      throw ExErrorResponse(L"Cannot restore " + path);
    }
    return {};
  }

 private:
  // One listing, answered once the gate is open; when so scripted, held until it is aborted instead.
  DeletedEntryList List(const std::wstring& filespaceId, const std::wstring& path, int kind, bool recursive,
                        const std::function<bool()>& aborted) {
    std::unique_lock<std::mutex> lock(m_lock);
    EXPECT_EQ(filespaceId, L"fs-7");
    EXPECT_EQ(path, L"/Projects/:odd\\name/");
    EXPECT_TRUE(recursive);
    m_listings.push_back(kind);
    m_changed.notify_all();
    if (m_heldUntilAborted) {
      // Polled: an abort only sets the listing's flag.
      while (m_heldUntilAborted && !aborted()) {
        m_changed.wait_for(lock, std::chrono::milliseconds(5));
      }
    } else {
      m_changed.wait(lock, [&] { return m_gateOpen; });
    }
    ++m_listingsDone;
    m_changed.notify_all();
    if (const auto failure = m_listingFailures.find(kind); failure != m_listingFailures.end()) {
      if (failure->second.empty()) {
        throw Common::ExAbort();
      }
      throw ExErrorResponse(failure->second);
    }
    return {m_entries[kind]};
  }

  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  // Guarded by m_lock.
  bool m_heldUntilAborted = false;
  std::map<int, std::vector<DeletedEntry>> m_entries;
  std::map<int, std::wstring> m_listingFailures;
  std::set<std::wstring> m_undeleteFailures;
  bool m_gateOpen = true;
  std::vector<int> m_listings;
  std::size_t m_listingsDone = 0;
  std::vector<Undeleted> m_undeleted;
};

constexpr int kFoldersKind = 2;
constexpr int kFilesKind = 1;
// A deleted files window's thread that also gives the test a way onto the window's thread.
class ProbedDeletedFilesThread final : public HVXUi::CThreadDlgBaseList {
 public:
  ProbedDeletedFilesThread(UiKit::Desktop& desktop, IHVXManager& manager, HVXUi::IUserInterface::ListThreadExit onExit)
      : CThreadDlgBaseList(desktop, manager, std::move(onExit)) {}
  ~ProbedDeletedFilesThread() override { EndThread(); }

  std::shared_ptr<CallProbe> probe;  // set on the thread before the window shows

 protected:
  std::shared_ptr<HVXUi::CHVXDlgBaseList> CreateListDialog() override {
    auto dialog =
        GetDesktop().Create<CHVXDlgDeletedFiles>(nullptr, 0, GetManager(), L"fs-7", L"/Projects/:odd\\name/", L"Team/");
    probe = GetDesktop().Create<CallProbe>(dialog, 9999);
    return dialog;
  }
};

DeletedEntry Entry(std::wstring name, std::wstring cookie, bool isFolder, std::int64_t size = 0) {
  DeletedEntry entry;
  entry.entryName = std::move(name);
  entry.deleteCookie = std::move(cookie);
  entry.isFolder = isFolder;
  entry.size = size;
  entry.mimetype = isFolder ? L"" : L"text/plain";
  entry.createTime = Common::DateTime(L"2026-12-01 10:00:00");
  entry.modifyTime = Common::DateTime(L"2026-12-02 11:30:00");
  entry.createMemberDisplayName = L"Ann " + entry.entryName;
  entry.modifyMemberdisplayname = L"Bob " + entry.entryName;
  return entry;
}

class DeletedFilesWindowTest : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  DeletedFilesWindowTest() {
    manager.SetZavidaziExtension(extension);
    manager.SetLoginState(HVXUiTesting::FakeManager::LoginState::LoggedIn);
    extension->SetEntries(kFoldersKind, {Entry(L"-old folder", L"cf1", true)});
    extension->SetEntries(kFilesKind, {Entry(L"b.txt", L"c-b", false, 20), Entry(L"a\nline.txt", L"c-a", false, 300),
                                       Entry(L"c.txt", L"c-c", false, 1)});
  }
  ~DeletedFilesWindowTest() override {
    // A window still waiting for a held listing gets its answer (when its end did not abort the listing).
    extension->StopHoldingListings();
    // The windows go before the manager and the desktop; a thread is released only once it has ended.
    if (probed) {
      probed->Post({HVXUi::kQuit, 0, 0});
      EXPECT_TRUE(probed->WaitForEnd(kWait));
    }
    probed.reset();
    keeper.reset();
  }

  // The manager's side: the registry of list threads with the exit handler it gives each thread.
  HVXUi::IUserInterface::ListThreadExit ExitHandler() {
    return [this](HVXUi::IListWindowThread* thread) {
      std::shared_ptr<HVXUi::IListWindowThread> forgotten;  // released after the lock
      std::lock_guard<std::mutex> lock(registryLock);
      for (auto it = registry.begin(); it != registry.end(); ++it) {
        if (it->get() == thread) {
          forgotten = *it;
          registry.erase(it);
          break;
        }
      }
      ++exits;
    };
  }
  void Register(const std::shared_ptr<HVXUi::IListWindowThread>& thread) {
    {
      std::lock_guard<std::mutex> lock(registryLock);
      registry.insert(thread);
    }
    thread->Resume();
  }
  std::size_t Registered() {
    std::lock_guard<std::mutex> lock(registryLock);
    return registry.size();
  }
  // A window opened as the manager opens it, through the keeper.
  std::shared_ptr<HVXUi::CThreadDlgBaseList> OpenThroughKeeper() {
    const CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles> request(L"fs-7", L"/Projects/:odd\\name/", L"Team/");
    auto thread = keeper->CreateDeletedFilesThread(request, ExitHandler());
    Register(thread);
    return std::dynamic_pointer_cast<HVXUi::CThreadDlgBaseList>(thread);
  }
  // A window whose thread the test can run code on.
  void OpenProbed() {
    probed = std::make_shared<ProbedDeletedFilesThread>(desktop, manager, ExitHandler());
    Register(probed);
    window = WaitForDialog(*probed);
  }
  static std::shared_ptr<HVXUi::CHVXDlgBaseList> WaitForDialog(HVXUi::CThreadDlgBaseList& thread) {
    std::shared_ptr<HVXUi::CHVXDlgBaseList> shown;
    const bool showed = TestSupport::Eventually(
        [&] {
          shown = thread.GetDialog();
          return shown && shown->ReadSnapshot()->visible;
        },
        kWait);
    if (!showed) {
      ADD_FAILURE() << "no window";
      return nullptr;
    }
    return shown;
  }
  // Runs `run` on the probed window's thread.
  void OnWindowThread(const std::function<void()>& run) { ASSERT_TRUE(probed->probe->RunOnItsThread(run)); }
  CHVXDlgDeletedFiles& Window() { return static_cast<CHVXDlgDeletedFiles&>(*window); }
  std::shared_ptr<const UiKit::WindowSnapshot> ShownList() {
    return user.ReadControl(desktop, window->GetId(), HVXUi::kListWindowListId);
  }
  // The list as it is now: after a reload, the snapshot of its emptying may not be taken yet, and the one
  // before it still shows the rows of the previous listing.
  bool WaitForRows(int rows) {
    return presenter.WaitForCurrent(
        ShownList()->id, [rows](const UiKit::WindowSnapshot& shown) { return shown.rowCount == rows; }, kWait);
  }
  bool ActionEnabled() { return user.ReadControl(desktop, window->GetId(), HVXUi::kListWindowActionId)->enabled; }
  // The cell as the window fills it for the list, by data row.
  ManagerUi::ListCellInfo Cell(int dataRow, int column) {
    ManagerUi::ListCellInfo cell;
    cell.item = dataRow;
    cell.subItem = column;
    window->Send({ManagerUi::kListCellInfoMessage, HVXUi::kListWindowListId, reinterpret_cast<std::intptr_t>(&cell)});
    return cell;
  }
  bool WaitForThreadEnd(HVXUi::CThreadDlgBaseList& thread) { return thread.WaitForEnd(kWait); }
  // Loaded with the folder and the three files.
  void OpenLoaded() {
    OpenProbed();
    ASSERT_TRUE(WaitForRows(4));
    ASSERT_TRUE(presenter.WaitForLatest(
        window->GetId(), [&](const UiKit::WindowSnapshot&) { return ActionEnabled(); }, kWait));
  }

  TestSupport::TempFolder folder;
  HVXUiTesting::FakeManager manager{folder.path()};
  const std::shared_ptr<DeletedEntriesExtension> extension = std::make_shared<DeletedEntriesExtension>();
  std::mutex registryLock;
  std::set<std::shared_ptr<HVXUi::IListWindowThread>> registry;  // guarded by registryLock
  std::atomic<int> exits{0};
  std::unique_ptr<HVXUi::CListWindowThreads> keeper = std::make_unique<HVXUi::CListWindowThreads>(desktop, manager);
  std::shared_ptr<ProbedDeletedFilesThread> probed;
  std::shared_ptr<HVXUi::CHVXDlgBaseList> window;
};

// ---- threads ----

TEST_F(DeletedFilesWindowTest, TwoRequestsForOneFolderOpenTwoWindowsOnTwoThreadsAndClosingOneEndsOnlyIt) {
  const auto first = OpenThroughKeeper();
  const auto second = OpenThroughKeeper();
  const auto firstWindow = WaitForDialog(*first);
  const auto secondWindow = WaitForDialog(*second);
  ASSERT_TRUE(firstWindow && secondWindow);
  EXPECT_NE(firstWindow, secondWindow);
  EXPECT_NE(firstWindow->GetOwnerQueue(), secondWindow->GetOwnerQueue()) << "each window has a thread of its own";
  EXPECT_EQ(user.Read(desktop, firstWindow->GetId())->text,
            L"HVX Dazozuvi - Deleted files for Team//Projects/:odd\\name/");
  EXPECT_EQ(Registered(), 2u);

  ASSERT_TRUE(user.Close(desktop, firstWindow->GetId()));
  ASSERT_TRUE(WaitForThreadEnd(*first));
  EXPECT_TRUE(firstWindow->IsDestroyed());
  EXPECT_EQ(exits.load(), 1);
  EXPECT_EQ(Registered(), 1u);
  EXPECT_FALSE(second->WaitForEnd(0ms));
  EXPECT_FALSE(secondWindow->IsDestroyed());
  EXPECT_TRUE(user.Read(desktop, secondWindow->GetId())->visible);
  // The keeper lets go of the ended thread, and only of it.
  EXPECT_EQ(keeper->Release(), 2u) << "the test still holds the first";
}

TEST_F(DeletedFilesWindowTest, EveryWayOfClosingTheWindowEndsItsThreadAndTheManagerForgetsIt) {
  using Action = std::function<bool(UiKitTesting::ScriptedUser&, const UiKit::Desktop&, UiKit::WindowId)>;
  struct Case {
    const char* name;
    Action action;
  };
  const Case cases[] = {
      {"close box", [](auto& user, const auto& desktop, UiKit::WindowId id) { return user.Close(desktop, id); }},
      {"Close button", [](auto& user, const auto& desktop,
                          UiKit::WindowId id) { return user.Click(desktop, id, HVXUi::kListWindowCloseId); }},
      {"Escape", [](auto& user, const auto& desktop, UiKit::WindowId id) { return user.PressEscape(desktop, id); }},
      {"Enter", [](auto& user, const auto& desktop, UiKit::WindowId id) { return user.PressEnter(desktop, id); }},
  };
  int expectedExits = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const auto thread = OpenThroughKeeper();
    const auto dialog = WaitForDialog(*thread);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(test.action(user, desktop, dialog->GetId()));
    EXPECT_TRUE(WaitForThreadEnd(*thread)) << "the window is not only hidden";
    EXPECT_TRUE(dialog->IsDestroyed());
    EXPECT_EQ(exits.load(), ++expectedExits);
    EXPECT_EQ(Registered(), 0u);
  }
  EXPECT_TRUE(user.Boxes().empty());
}

TEST_F(DeletedFilesWindowTest, TheManagersStopQuitsEveryListThreadWellWithinItsBound) {
  extension->CloseGate();  // every window is still loading when the stop comes
  std::vector<std::shared_ptr<HVXUi::CThreadDlgBaseList>> threads;
  for (int i = 0; i < 3; ++i) {
    threads.push_back(OpenThroughKeeper());
    ASSERT_TRUE(WaitForDialog(*threads.back()));
  }
  ASSERT_TRUE(extension->WaitForListings(3));
  std::thread release([&] {
    // The service answers the pending listings a little later, as aborted calls do.
    std::this_thread::sleep_for(50ms);
    extension->OpenGate();
  });
  // As the manager stops: a quit to every registered thread, then at most 50 waits of 100 ms.
  const auto started = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(registryLock);
    for (const auto& thread : registry) {
      thread->Post({HVXUi::kQuit, 0, 0});
    }
  }
  for (int wait = 0; wait < 50 && Registered() != 0; ++wait) {
    std::this_thread::sleep_for(100ms);
  }
  const auto took = std::chrono::steady_clock::now() - started;
  release.join();
  EXPECT_EQ(Registered(), 0u);
  EXPECT_LT(took, 5s);
  for (const auto& thread : threads) {
    // Its exit handler, which took it from the registry, is the thread's last step: it may still be
    // returning from it.
    EXPECT_TRUE(thread->WaitForEnd(kWait));
    EXPECT_EQ(thread->GetDialog(), nullptr);
  }
  threads.clear();
  EXPECT_EQ(keeper->Release(), 0u) << "no thread left";
  EXPECT_TRUE(user.Boxes().empty()) << "a stop shows nothing";
  EXPECT_EQ(extension->Listings(), (std::vector<int>{kFoldersKind, kFoldersKind, kFoldersKind}))
      << "a chain that was stopped begins nothing more";
}

// A window whose listing the service held back could not end before the service answered: its close and the
// manager's stop waited for the listing, however long the service took. Either ends the listing, and the
// window and its thread end at once.
TEST_F(DeletedFilesWindowTest, AWindowWhoseListingTheServiceHoldsBackEndsAtOnceWhenClosedOrStopped) {
  extension->HoldListingsUntilAborted();
  struct Case {
    const char* name;
    std::function<void(HVXUi::CThreadDlgBaseList&, UiKit::WindowId)> end;
  };
  const Case cases[] = {
      {"closed", [&](HVXUi::CThreadDlgBaseList&, UiKit::WindowId id) { EXPECT_TRUE(user.Close(desktop, id)); }},
      {"the manager's stop",
       [](HVXUi::CThreadDlgBaseList& thread, UiKit::WindowId) {
         thread.Post({HVXUi::kQuit, 0, 0});
       }},
  };
  std::size_t listings = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const auto thread = OpenThroughKeeper();
    const auto dialog = WaitForDialog(*thread);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(extension->WaitForListings(++listings));
    test.end(*thread, dialog->GetId());
    EXPECT_TRUE(WaitForThreadEnd(*thread)) << "the window waited for the service";
    EXPECT_TRUE(dialog->IsDestroyed());
    EXPECT_EQ(Registered(), 0u);
  }
  EXPECT_TRUE(user.Boxes().empty()) << "an ended listing shows nothing";
  EXPECT_EQ(extension->Listings(), (std::vector<int>{kFoldersKind, kFoldersKind}))
      << "a chain that was ended begins nothing more";
}

TEST_F(DeletedFilesWindowTest, ALoadThatEndsAfterItsWindowClosedTouchesNothingAndTheThreadWaitsForIt) {
  extension->CloseGate();
  OpenProbed();
  ASSERT_TRUE(extension->WaitForListings(1));
  ASSERT_TRUE(user.Close(desktop, window->GetId()));
  // The window's thread waits for the running listing before it tells the manager it has ended.
  EXPECT_FALSE(probed->WaitForEnd(100ms));
  EXPECT_EQ(Registered(), 1u);
  extension->OpenGate();
  ASSERT_TRUE(WaitForThreadEnd(*probed));
  EXPECT_EQ(Registered(), 0u);
  EXPECT_EQ(extension->Listings(), (std::vector<int>{kFoldersKind}));
  EXPECT_TRUE(user.Boxes().empty());
}

// ---- loading ----

TEST_F(DeletedFilesWindowTest, WhileLoadingOneRowShowsTheAnimationThenTheFoldersAndTheFilesArrive) {
  extension->CloseGate();
  OpenProbed();
  ASSERT_TRUE(extension->WaitForListings(1));
  ASSERT_TRUE(WaitForRows(1));
  EXPECT_FALSE(ActionEnabled());
  int first = 0;
  OnWindowThread([&] { first = window->GetFirstAnimationImage(); });
  for (int frame = 0; frame < 10; ++frame) {
    SCOPED_TRACE(frame);
    const ManagerUi::ListCellInfo animated = Cell(0, 0);
    EXPECT_EQ(animated.image, first + frame % 8);
    EXPECT_EQ(animated.text, L"");
    for (int column = 1; column < 7; ++column) {
      EXPECT_EQ(Cell(0, column).image, -1);
      EXPECT_EQ(Cell(0, column).text, L"");
    }
    user.AdvanceClock(100ms);
    ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait));
  }
  OnWindowThread([&] {
    const UiKit::ImageList& images = window->GetList().GetImageList();
    ASSERT_EQ(images.icons.size(), static_cast<std::size_t>(first + 8));
    EXPECT_EQ(images.icons[static_cast<std::size_t>(first)], HVXUi::kLoadAnimationFirstIcon);
  });
  EXPECT_EQ(ShownList()->rowCount, 1);

  extension->OpenGate();
  ASSERT_TRUE(WaitForRows(4));
  EXPECT_EQ(extension->Listings(), (std::vector<int>{kFoldersKind, kFilesKind}));
  ASSERT_TRUE(presenter.WaitForLatest(
      window->GetId(), [&](const UiKit::WindowSnapshot&) { return ActionEnabled(); }, kWait));
  OnWindowThread([&] { EXPECT_EQ(window->GetAnimationIndex(), -1); });
  // The folders come first, then the files, each in the service's order.
  const std::vector<std::wstring> names{L"-old folder", L"b.txt", L"a\nline.txt", L"c.txt"};
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(Cell(row, 0).text, names[static_cast<std::size_t>(row)]);
    EXPECT_EQ(Cell(row, 0).image, -1);
  }
  const Common::DateTime created(L"2026-12-01 10:00:00");
  const Common::DateTime modified(L"2026-12-02 11:30:00");
  const std::vector<std::wstring> folderRow{
      L"-old folder",    L"0", L"", FormatLocalDateTime(created), L"Ann -old folder", FormatLocalDateTime(modified),
      L"Bob -old folder"};
  const std::vector<std::wstring> fileRow{L"a\nline.txt",     L"300",
                                          L"text/plain",      FormatLocalDateTime(created),
                                          L"Ann a\nline.txt", FormatLocalDateTime(modified),
                                          L"Bob a\nline.txt"};
  for (int column = 0; column < 7; ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(Cell(0, column).text, folderRow[static_cast<std::size_t>(column)]);
    EXPECT_EQ(Cell(2, column).text, fileRow[static_cast<std::size_t>(column)]);
    EXPECT_EQ(Cell(2, column).toolTip, L"") << "no column has a tip";
  }
  const auto shown = ShownList();
  const std::vector<std::pair<std::wstring, int>> columns{
      {L"Filename", 200},      {L"File Size", 100},   {L"MIME Type", 100},    {L"Create Time", 120},
      {L"Create Member", 120}, {L"Modify Time", 120}, {L"Modify Member", 120}};
  ASSERT_EQ(shown->columns.size(), columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(shown->columns[i].title, columns[i].first);
    EXPECT_EQ(shown->columns[i].width, columns[i].second);
  }
  EXPECT_TRUE(user.Boxes().empty());
}

TEST_F(DeletedFilesWindowTest, AFailedOrAbortedFirstListingEndsTheWindowAndNeverBeginsTheSecond) {
  struct Case {
    const char* name;
    std::wstring failure;  // empty: an abort
  };
  const Case cases[] = {{"failure", L"The folder does not exist"}, {"abort", L""}};
  std::size_t boxes = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    extension->FailListing(kFoldersKind, test.failure);
    const std::size_t listed = extension->Listings().size();
    if (!test.failure.empty()) {
      user.QueueAnswer(UiKit::kResultOk);
    }
    const auto thread = OpenThroughKeeper();
    ASSERT_TRUE(WaitForThreadEnd(*thread));
    EXPECT_EQ(Registered(), 0u);
    EXPECT_EQ(extension->Listings().size(), listed + 1) << "the files are never listed";
    const auto shownBoxes = user.Boxes();
    if (test.failure.empty()) {
      EXPECT_EQ(shownBoxes.size(), boxes) << "an abort closes the window without a word";
    } else {
      ASSERT_EQ(shownBoxes.size(), ++boxes);
      EXPECT_EQ(shownBoxes.back()->GetText(), ExceptionToUserText(ExErrorResponse(test.failure)));
      EXPECT_EQ(shownBoxes.back()->GetCaption(), L"HVX Dazozuvi");
    }
  }
}

TEST_F(DeletedFilesWindowTest, AFailedSecondListingShowsOneBoxAndEndsTheWindow) {
  extension->FailListing(kFilesKind, L"Service unavailable");
  user.QueueAnswer(UiKit::kResultOk);
  const auto thread = OpenThroughKeeper();
  ASSERT_TRUE(WaitForThreadEnd(*thread));
  EXPECT_EQ(extension->Listings(), (std::vector<int>{kFoldersKind, kFilesKind}));
  ASSERT_EQ(user.Boxes().size(), 1u);
  EXPECT_EQ(user.Boxes()[0]->GetText(), ExceptionToUserText(ExErrorResponse(L"Service unavailable")));
}

// ---- sorting, selection, undelete ----

TEST_F(DeletedFilesWindowTest, UndeletingThreeSortedRowsOfWhichTheSecondFailsRestoresTheOthersAndReloadsOnce) {
  OpenLoaded();
  extension->FailUndelete(L"b.txt");
  // By name: "-old folder", "a\nline.txt", "b.txt", "c.txt"; then descending.
  ASSERT_TRUE(user.ClickHeader(desktop, window->GetId(), HVXUi::kListWindowListId, 0));
  ASSERT_TRUE(user.ClickHeader(desktop, window->GetId(), HVXUi::kListWindowListId, 0));
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait));
  // Display rows 0 to 2: c.txt, b.txt, a\nline.txt.
  OnWindowThread([&] {
    for (int row = 0; row < 3; ++row) {
      window->GetList().SetSelected(row, true);
    }
  });
  user.QueueAnswer(UiKit::kResultOk);
  ASSERT_TRUE(user.Click(desktop, window->GetId(), HVXUi::kListWindowActionId));
  ASSERT_TRUE(extension->WaitForListingsDone(4));
  ASSERT_TRUE(WaitForRows(4));
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait));

  using Undeleted = DeletedEntriesExtension::Undeleted;
  EXPECT_EQ(extension->UndeleteCalls(), (std::vector<Undeleted>{{L"fs-7", L"c.txt", L"c-c", false},
                                                                {L"fs-7", L"b.txt", L"c-b", false},
                                                                {L"fs-7", L"a\nline.txt", L"c-a", false}}));
  const auto boxes = user.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]->GetText(), ExceptionToUserText(ExErrorResponse(L"Cannot restore b.txt")));
  EXPECT_EQ(boxes[0]->GetOwner(), window->GetId());
  EXPECT_EQ(extension->Listings(), (std::vector<int>{kFoldersKind, kFilesKind, kFoldersKind, kFilesKind}))
      << "one reload";
  const auto notifications = manager.Notifications();
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_NE(dynamic_cast<CHVXReqNotifyRefresh*>(notifications[0].get()), nullptr);
  EXPECT_EQ(Cell(0, 0).text, L"-old folder") << "the reload shows the service's order again";
}

TEST_F(DeletedFilesWindowTest, TheContextMenuOffersUndeleteForTheSelectionAndOpensOnlyWithARow) {
  OpenLoaded();
  const UiKit::WindowId id = window->GetId();
  ManagerUi::CHVXListCtrl* list = nullptr;
  OnWindowThread([&] { list = &window->GetList(); });
  // Asked on a row with the mouse (row >= 0), or from the keyboard (row -1), as the presenter posts it.
  auto askOnList = [&](int row) {
    ASSERT_TRUE(list->Post(UiKit::ListInputMessage(UiKit::kListContextMenuInput, row, 0, 5)));
    ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait));
  };
  // No selected row: a request from the window's empty part opens nothing; no focused row: nor does the
  // keyboard.
  window->Post({UiKit::kContextMenuMessage, static_cast<std::uintptr_t>(id), UiKit::MakePointParam(300, 200)});
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait));
  askOnList(-1);
  EXPECT_TRUE(user.Menus().empty());

  // A folder and a file selected, the menu asked on one of them: the pick acts on both.
  OnWindowThread([&] {
    list->SetSelected(0, true);
    list->SetSelected(3, true);
  });
  user.QueueMenuPick(CHVXDlgDeletedFiles::kCommandUndeleteSelected);
  askOnList(3);
  ASSERT_EQ(user.Menus().size(), 1u);
  const auto& items = user.Menus()[0]->GetItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, CHVXDlgDeletedFiles::kCommandUndeleteSelected);
  EXPECT_EQ(items[0].text, L"&Undelete selected");
  EXPECT_EQ(user.Menus()[0]->GetOwner(), id);
  ASSERT_TRUE(extension->WaitForListingsDone(4));
  using Undeleted = DeletedEntriesExtension::Undeleted;
  EXPECT_EQ(extension->UndeleteCalls(),
            (std::vector<Undeleted>{{L"fs-7", L"-old folder", L"cf1", true}, {L"fs-7", L"c.txt", L"c-c", false}}));
  ASSERT_TRUE(WaitForRows(4));
  ASSERT_TRUE(presenter.WaitForLatest(
      id, [&](const UiKit::WindowSnapshot&) { return ActionEnabled(); }, kWait));

  // Asked on a row outside the selection: that row alone is selected, and the menu is for it.
  OnWindowThread([&] { list->SetSelected(2, true); });
  user.QueueMenuPick(0);
  askOnList(1);
  EXPECT_EQ(user.Menus().size(), 2u);
  EXPECT_EQ(ShownList()->selectedRows, (std::vector<int>{1}));
  EXPECT_EQ(ShownList()->focusedRow, 1);
  EXPECT_EQ(extension->UndeleteCalls().size(), 2u) << "the menu was closed without a pick";

  // From the keyboard it opens at the focused row once there is one.
  askOnList(-1);
  EXPECT_EQ(user.Menus().size(), 3u);
}

TEST_F(DeletedFilesWindowTest, UndeleteWithoutALoginOrWithoutASelectionDoesNothing) {
  OpenLoaded();
  ASSERT_TRUE(user.Click(desktop, window->GetId(), HVXUi::kListWindowActionId));
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait));
  EXPECT_TRUE(extension->UndeleteCalls().empty()) << "no selection";

  manager.SetLoginState(HVXUiTesting::FakeManager::LoginState::LoggedOff);
  OnWindowThread([&] { window->GetList().SetSelected(2, true); });
  ASSERT_TRUE(user.Click(desktop, window->GetId(), HVXUi::kListWindowActionId));
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait));
  EXPECT_TRUE(extension->UndeleteCalls().empty()) << "logged off";
  EXPECT_EQ(extension->Listings().size(), 2u) << "nothing reloads";
  EXPECT_TRUE(manager.Notifications().empty());
  EXPECT_TRUE(user.Boxes().empty());
}

}  // namespace
}  // namespace ManagerUiTests
