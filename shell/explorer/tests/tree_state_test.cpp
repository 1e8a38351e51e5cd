// The process-wide state the client keeps for the tree: drag ids, open folder views and their refresh, the
// product's node collapsed after a log-off, the drop formats in their order, and the clipboard helper.

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "ipc/AppStrings.h"
#include "shell/com/ChangeNotify.h"
#include "shell/com/Clipboard.h"
#include "shell/com/GlobalMemory.h"
#include "shell/com/ShellSite.h"
#include "shell/com/WindowRegistry.h"
#include "shell/explorer/ClipboardBuffer.h"
#include "shell/explorer/DragDataRegistry.h"
#include "shell/explorer/ProductNodeCollapse.h"
#include "shell/explorer/tests/ExplorerFixture.h"
#include "shell/nsekit/Folder.h"
#include "testing/support/Eventually.h"

namespace ExplorerTest {

using namespace Explorer;
namespace {

using TestSupport::Eventually;

// ---- drag ids ----

TEST(DragIdsTest, IdsCountUpFromOneAndRegistrationsAreCounted) {
  // The counter belongs to the registry: a new one begins again at "1" whatever other registries
  // have handed out.
  DragDataRegistry registry;
  EXPECT_EQ(registry.NewId(), L"1");
  EXPECT_EQ(registry.NewId(), L"2");
  EXPECT_EQ(registry.NewId(), L"3");

  // Handing out an id does not register it. NewId already returned "2", yet it is unknown until
  // Register is called.
  EXPECT_FALSE(registry.Contains(L"2"));
  auto first = registry.Register(L"2");
  auto second = registry.Register(L"2");
  EXPECT_TRUE(registry.Contains(L"2"));
  first.reset();  // kept twice, released once: still there
  EXPECT_TRUE(registry.Contains(L"2"));
  second.reset();
  EXPECT_FALSE(registry.Contains(L"2"));

  // Ids are texts compared exactly.
  const auto upper = registry.Register(L"A");
  EXPECT_TRUE(registry.Contains(L"A"));
  EXPECT_FALSE(registry.Contains(L"a"));
  EXPECT_FALSE(registry.Contains(L"A "));
}

TEST(DragIdsTest, ThreadsNeverGetTheSameId) {
  DragDataRegistry registry;
  // All four vectors exist before the first thread starts, and the outer vector is never resized,
  // because each thread holds a reference to its own element. As no two threads share one,
  // push_back needs no lock.
  std::vector<std::vector<std::wstring>> ids(4);
  std::vector<std::thread> threads;
  for (auto& mine : ids) {
    threads.emplace_back([&registry, &mine] {
      for (int i = 0; i < 500; ++i) {
        mine.push_back(registry.NewId());
        // The registration lasts for one pass of the loop, so registering and releasing also run
        // concurrently with the other threads.
        const auto held = registry.Register(mine.back());
        EXPECT_TRUE(registry.Contains(mine.back()));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  std::set<std::wstring> all;
  for (const auto& mine : ids) {
    all.insert(mine.begin(), mine.end());
  }
  // 4 threads times 500 ids make 2000. An id handed out twice would collapse into one set entry
  // and make the set smaller.
  EXPECT_EQ(all.size(), 2000u);
  EXPECT_TRUE(all.contains(L"2000"));
  // Every registration ended with its loop pass, so even the first id is gone once the threads are
  // joined.
  EXPECT_FALSE(registry.Contains(L"1"));
}

// ---- open folders, refresh and log-off ----

class PlainFolder final : public NSEKit::CNSEFolder {};

// The tag is the second byte of the item data, so PlaceOf(1) and PlaceOf(2) differ and a notice
// shows which folder it is about.
Com::ItemIdList PlaceOf(std::uint8_t tag) {
  return Com::ItemIdList::FromItemData(std::vector<std::uint8_t>{0x1F, tag});
}

// The complete notice expected when the folder at PlaceOf(tag) is refreshed. The second item stays
// empty, and tests compare whole notices, so a filled one would fail them.
Com::ChangeNotice UpdateDir(std::uint8_t tag) {
  return {Com::SHCNE_UPDATEDIR, Com::ChangeItem::IdList(PlaceOf(tag).Bytes()), {}};
}

// Gives each test two folders at different places and records what the process-wide notice hub
// delivers. The members have initialisers, so folders and sink exist before the constructor's body
// uses them.
class TreeStateTest : public ExplorerFixture {
 protected:
  TreeStateTest() {
    m_first.Get()->Initialize(PlaceOf(1));
    m_second.Get()->Initialize(PlaceOf(2));
    Com::Site().Notices().InstallSink(m_notices);
  }
  // Waiting comes first so that notices still under way reach this test's sink. The hub outlives
  // the test, so the sink is then taken out to keep later notices from landing in it.
  ~TreeStateTest() override {
    Com::Site().Notices().WaitUntilDelivered();
    Com::Site().Notices().InstallSink(nullptr);
  }
  // Delivery is asynchronous, hence the wait. The list is never cleared during a test, so each
  // later expectation repeats the earlier notices and adds the new ones.
  std::vector<Com::ChangeNotice> Delivered() {
    Com::Site().Notices().WaitUntilDelivered();
    return m_notices->Notices();
  }

  Com::ComRef<PlainFolder> m_first{new PlainFolder()};
  Com::ComRef<PlainFolder> m_second{new PlainFolder()};
  std::shared_ptr<Com::RecordingChangeSink> m_notices = std::make_shared<Com::RecordingChangeSink>();
};

TEST_F(TreeStateTest, ARefreshUpdatesEveryOpenViewInTheOrderTheyOpened) {
  const auto client = MakeClient();
  client->RefreshAllFolders();  // no open view: nothing
  EXPECT_TRUE(Delivered().empty());

  client->RegisterFolder(m_first.Get());
  client->RegisterFolder(m_second.Get());
  client->RegisterFolder(m_first.Get());  // a second view of the same folder
  client->RefreshAllFolders();
  // The folder registered twice is refreshed twice: the client keeps one entry per view, not one
  // per folder.
  EXPECT_EQ(Delivered(), (std::vector<Com::ChangeNotice>{UpdateDir(1), UpdateDir(2), UpdateDir(1)}));

  // One view closes: one entry goes.
  client->UnregisterFolder(m_first.Get());
  const Com::ComRef<PlainFolder> neverOpened{new PlainFolder()};
  client->UnregisterFolder(neverOpened.Get());  // nothing
  client->RefreshAllFolders();
  // The first three notices are from the refresh before. The last two show which entry went: from
  // 1, 2, 1 the earliest 1 was removed, leaving 2, 1. Removing the later one would have given 1,
  // 2.
  EXPECT_EQ(Delivered(),
            (std::vector<Com::ChangeNotice>{UpdateDir(1), UpdateDir(2), UpdateDir(1), UpdateDir(2), UpdateDir(1)}));
  client->UnregisterFolder(m_first.Get());
  client->UnregisterFolder(m_second.Get());
}

TEST_F(TreeStateTest, OnlyRefreshAndLogoffNotificationsReachTheViews) {
  m_manager.Start();
  const auto client = MakeClient();
  client->RegisterFolder(m_first.Get());
  // The notifications below are pushed over this connection, so it has to be up before the first
  // is sent.
  ASSERT_TRUE(m_manager.WaitForNotificationConnections(1));

  m_manager.Notify(CHVXReqNotifyLogin());
  m_manager.Notify(CHVXReqNotifyAddRemoveMirrorOK(L"/home/u/a"));
  m_manager.Notify(CHVXReqNotifySyncFolderChanged(L"/home/u/a", L"/home/u/a/b", false));
  m_manager.Notify(CHVXReqNotifyAllowSetForegroundWindow());
  m_manager.Notify(CHVXReqNotifyRefresh());
  // Notifications come in order on one connection: once the refresh arrived, the others were passed over.
  ASSERT_TRUE(m_notices->WaitFor(1, std::chrono::seconds(20)));
  // A single entry is the proof: had one of the four earlier notifications reached the view, its
  // notice would stand before this one.
  EXPECT_EQ(Delivered(), (std::vector<Com::ChangeNotice>{UpdateDir(1)}));

  // A log-off refreshes the open view just as a refresh does, so the same notice appears a second
  // time.
  m_manager.Notify(CHVXReqNotifyLogoff());
  ASSERT_TRUE(m_notices->WaitFor(2, std::chrono::seconds(20)));
  EXPECT_EQ(Delivered(), (std::vector<Com::ChangeNotice>{UpdateDir(1), UpdateDir(1)}));
  client->UnregisterFolder(m_first.Get());
}

// A navigation tree as the host shows one: the desktop, its children, and the namespaces below them.
struct NavigationTree {
  // Only the third level may collapse, so the product's name also stands on levels one, two and
  // four, while level three holds two near misses: a different case and a trailing space.
  explicit NavigationTree(Com::TreeViewModel& tree) : model(tree) {
    desktop = tree.InsertItem(Com::kNoTreeItem, product);  // first level: never looked at
    computer = tree.InsertItem(desktop, L"This PC");
    network = tree.InsertItem(desktop, product);  // second level: never looked at
    documents = tree.InsertItem(computer, L"Documents");
    node = tree.InsertItem(computer, product);
    otherCase = tree.InsertItem(computer, L"hvx dazozuvi");
    longer = tree.InsertItem(computer, product + L" ");
    nodeInNetwork = tree.InsertItem(network, product);
    organization = tree.InsertItem(node, L"Acme");
    deeper = tree.InsertItem(documents, product);  // fourth level: never looked at
    tree.InsertItem(deeper, L"child");
    tree.InsertItem(otherCase, L"child");
    tree.InsertItem(longer, L"child");
    tree.InsertItem(nodeInNetwork, L"child");
    // Runs after all the insertions, so each item listed has a child by the time it is expanded.
    // Untouched() relies on both.
    for (Com::TreeItem item : {desktop, computer, network, documents, node, otherCase, longer, nodeInNetwork, deeper}) {
      tree.Expand(item, Com::kTreeExpand);
    }
  }
  // Asks for more than a folded node: the children and the expanded-once mark must be gone too, as
  // after a Win32 collapse with reset.
  bool Collapsed(Com::TreeItem item) const {
    return !model.IsExpanded(item) && !model.WasExpandedOnce(item) &&
           model.GetNextItem(item, Com::TreeRelation::kChild) == Com::kNoTreeItem;
  }
  // Not the opposite of Collapsed(): a node that is folded but still has its children satisfies
  // neither.
  bool Untouched(Com::TreeItem item) const {
    return model.IsExpanded(item) && model.GetNextItem(item, Com::TreeRelation::kChild) != Com::kNoTreeItem;
  }

  const std::wstring product = LoadAppString(kStrProductName);
  Com::TreeViewModel& model;
  Com::TreeItem desktop, computer, network, documents, node, otherCase, longer, nodeInNetwork, organization, deeper;
};

class CollapseTest : public ::testing::Test {
 protected:
  // The window list is process-wide, so windows left behind would still be found by a later test's
  // collapse.
  ~CollapseTest() override {
    for (const auto& window : m_windows) {
      Com::ProcessWindows().DestroyWindow(*window);
    }
  }
  // A top-level window of `className` with a tree view in a pane of its own.
  NavigationTree& AddWindow(const std::wstring& className) {
    m_windows.push_back(Com::ProcessWindows().CreateWindow(className, L"view"));
    // The tree view is a grandchild of the window, so looking only at the window's direct children
    // would not find it.
    const auto pane = m_windows.back()->AddChild(L"Pane");
    const auto tree = pane->AddChild(Com::kTreeViewClass);
    m_trees.push_back(std::make_unique<NavigationTree>(*tree->GetTreeView()));
    return *m_trees.back();
  }

  std::vector<std::shared_ptr<Com::HostWindow>> m_windows;
  // Held by pointer so that the references AddWindow returned stay valid when the vector grows
  // with the next window.
  std::vector<std::unique_ptr<NavigationTree>> m_trees;
};

TEST_F(CollapseTest, TheProductsThirdLevelNodesOfExplorerAndFolderWindowsCollapse) {
  // Pins the name that the lower-case literal in NavigationTree is a variant of. With another
  // product name, that node would stay untouched without testing the case comparison.
  EXPECT_EQ(LoadAppString(kStrProductName), L"HVX Dazozuvi");
  NavigationTree& explorer = AddWindow(Com::kExplorerWindowClass);
  NavigationTree& cabinet = AddWindow(Com::kCabinetWindowClass);
  // Has the same tree with the same names, so only the window's class can spare its nodes.
  NavigationTree& other = AddWindow(L"OtherWindowClass");

  CollapseProductNodes(Com::ProcessWindows(), LoadAppString(kStrProductName));

  for (NavigationTree* tree : {&explorer, &cabinet}) {
    EXPECT_TRUE(tree->Collapsed(tree->node));
    EXPECT_TRUE(tree->Collapsed(tree->nodeInNetwork));
    EXPECT_TRUE(tree->Untouched(tree->otherCase));
    EXPECT_TRUE(tree->Untouched(tree->longer));
    EXPECT_TRUE(tree->Untouched(tree->deeper));
    EXPECT_TRUE(tree->Untouched(tree->desktop));
    EXPECT_TRUE(tree->Untouched(tree->network));
    EXPECT_TRUE(tree->Untouched(tree->documents));
  }
  for (Com::TreeItem item : {other.node, other.nodeInNetwork, other.otherCase, other.deeper}) {
    EXPECT_TRUE(other.Untouched(item));
  }
}

TEST_F(CollapseTest, ALogoffNotificationRefreshesTheViewsCollapsesAndKeepsTheLoginAnswer) {
  IpcTest::ScopedPipeRoot pipes;
  FakeManager manager(kPipe);
  manager.AnswerAlways<CHVXReqNoParams<PipeTag::LoginMethod>>(CHVXResIsLogged(true, L"m", L"o", L"s", L"t"));
  manager.Start();
  CHVXClientManager::Options options;
  options.pipeName = kPipe;
  CHVXClientManager client(options);
  ASSERT_TRUE(client.Login());
  NavigationTree& explorer = AddWindow(Com::kExplorerWindowClass);
  ASSERT_TRUE(manager.WaitForNotificationConnections(1));

  manager.Notify(CHVXReqNotifyRefresh());  // a refresh alone collapses nothing
  manager.Notify(CHVXReqNotifyLogoff());
  // The notification is handled on another thread, so the state is polled rather than checked
  // once.
  EXPECT_TRUE(Eventually([&] { return explorer.Collapsed(explorer.node); }));
  EXPECT_TRUE(explorer.Untouched(explorer.otherCase));
  // "m" is the first text of the login answer set up above; the log-off has not emptied it.
  EXPECT_EQ(client.GetLoggedMember(), L"m");
}

// ---- drop formats ----

class RecordingFactory final : public IDragDropFormatFactory {
 public:
  class Format final : public IDragDropFormat {
   public:
    explicit Format(int made) : madeBy(made) {}
    void AddToDataObject(Com::IDataObject*) override {}
    void Drop(CHVXClientManager&, const DropInformation&, const EntryLocation&, IDropFolder&) override {}
    // Tells the test which factory made the format.
    int madeBy;
  };

  // The factories of one test share `asked`, so it records the order across them. They keep a
  // reference, so the vector must outlive them.
  RecordingFactory(int id, bool accepts, std::vector<int>& asked) : m_id(id), m_accepts(accepts), m_asked(asked) {}
  std::unique_ptr<IDragDropFormat> Create(Com::IDataObject*) override { return std::make_unique<Format>(m_id); }
  bool Accepts(Com::IDataObject*) override {
    m_asked.push_back(m_id);
    return m_accepts;
  }

 private:
  int m_id;
  bool m_accepts;
  std::vector<int>& m_asked;
};

TEST_F(TreeStateTest, TheFirstFactoryThatAcceptsMakesTheFormat) {
  std::vector<int> asked;
  CHVXClientManager::Options options = TestOptions();
  options.formatFactories = {std::make_shared<RecordingFactory>(1, false, asked),
                             std::make_shared<RecordingFactory>(2, true, asked),
                             std::make_shared<RecordingFactory>(3, true, asked)};
  const auto client = MakeClient(options);
  const auto format = client->FindDragDropFormat(nullptr);
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(dynamic_cast<RecordingFactory::Format&>(*format).madeBy, 2);
  // Factory 3 would accept as well but is not asked: the search ends at the first yes.
  EXPECT_EQ(asked, (std::vector<int>{1, 2}));

  asked.clear();
  options.formatFactories = {std::make_shared<RecordingFactory>(1, false, asked),
                             std::make_shared<RecordingFactory>(2, false, asked)};
  // When no factory accepts, the result is null, and only after each one was asked.
  EXPECT_EQ(MakeClient(options)->FindDragDropFormat(nullptr), nullptr);
  EXPECT_EQ(asked, (std::vector<int>{1, 2}));
}

// ---- the clipboard ----

TEST(ClipboardBufferTest, PutsACopyOfTheBytesInPlaceOfWhatWasThere) {
  const std::wstring text = L"HVX://Org/Space/a b";
  // Spells out UTF-16 with the low byte first, whatever the size of wchar_t: 'H' (0x48) becomes 48
  // 00. One unit per character is enough for this text.
  std::vector<std::uint8_t> utf16;
  for (wchar_t c : text) {
    utf16.push_back(static_cast<std::uint8_t>(c & 0xFF));
    utf16.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  utf16.insert(utf16.end(), {0, 0});
  const Com::CLIPFORMAT other = Com::RegisterClipboardFormatW(L"HVXExplorerTestFormat");
  // Puts a different format there first, so that the next call has something to displace.
  ASSERT_TRUE(SetClipboardBuffer(nullptr, "x", 1, other));
  ASSERT_TRUE(SetClipboardBuffer(nullptr, utf16.data(), utf16.size(), Com::CF_UNICODETEXT));

  ASSERT_TRUE(Com::OpenClipboard(nullptr));
  EXPECT_FALSE(Com::IsClipboardFormatAvailable(other));
  EXPECT_EQ(Com::GlobalBytes(Com::GetClipboardData(Com::CF_UNICODETEXT)), utf16);
  EXPECT_TRUE(Com::CloseClipboard());
}

TEST(ClipboardBufferTest, AClipboardHeldByAnotherThreadGivesFalse) {
  std::mutex lock;
  std::condition_variable changed;
  bool opened = false;
  bool done = false;
  std::thread holder([&] {
    EXPECT_TRUE(Com::OpenClipboard(nullptr));
    std::unique_lock guard(lock);
    opened = true;
    changed.notify_all();
    // The wait releases the mutex while it sleeps, which lets the main thread set `done`. The
    // clipboard stays open in this thread until then.
    changed.wait(guard, [&] { return done; });
    Com::CloseClipboard();
  });
  {
    // Without this wait the call below could run before the holder has opened the clipboard, and
    // succeed.
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return opened; });
  }
  // An EXPECT, not an ASSERT: returning early here would destroy a thread that is still joinable,
  // which terminates the process.
  EXPECT_FALSE(SetClipboardBuffer(nullptr, "abc", 3, Com::CF_UNICODETEXT));
  {
    std::lock_guard guard(lock);
    done = true;
  }
  changed.notify_all();
  holder.join();
}

}  // namespace
}  // namespace ExplorerTest
