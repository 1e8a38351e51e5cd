// The GNOME Files extension as the file manager uses it: loaded with GModule, asked about files of the
// harness, against the fake manager on the user's manager pipe.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "ipc/PipeNames.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/MirrorMessages.h"
#include "ipc/tests/TestSupport.h"
#include "shell/com/RequestLimits.h"
#include "shell/com/testing/FakeManager.h"
#include "shell/nautilus/tests/ExtensionHarness.h"
#include "shell/shlext/tests/MenuAnswers.h"
#include "testing/support/Eventually.h"
#include "testing/support/PrivateHives.h"
#include "testing/support/TempFolder.h"

namespace NautilusTest {
namespace {

using ShellTesting::FakeManager;
using Emblems = std::vector<std::string>;

// The extension's client of the manager is made once per process, on the pipe folder of the process.
class PipeRootForTheProcess final : public ::testing::Environment {
 public:
  void SetUp() override { m_root = std::make_unique<IpcTest::ScopedPipeRoot>(); }
  void TearDown() override { m_root.reset(); }

 private:
  std::unique_ptr<IpcTest::ScopedPipeRoot> m_root;
};
[[maybe_unused]] ::testing::Environment* const kPipeRoot =
    ::testing::AddGlobalTestEnvironment(new PipeRootForTheProcess);
[[maybe_unused]] ::testing::Environment* const kExtensionShutdown =
    ::testing::AddGlobalTestEnvironment(new ExtensionShutdown);
[[maybe_unused]] ::testing::Environment* const kPrivateHives =
    ::testing::AddGlobalTestEnvironment(new TestSupport::PrivateHives);

struct FileRef {
  explicit FileRef(NautilusFileInfo* adopted) : file(adopted) {}
  ~FileRef() { g_object_unref(file); }
  FileRef(const FileRef&) = delete;
  FileRef& operator=(const FileRef&) = delete;
  NautilusFileInfo* file;
};

struct ItemList {
  explicit ItemList(GList* adopted) : items(adopted) {}
  ~ItemList() {
    if (items != nullptr) {
      nautilus_menu_item_list_free(items);
    }
  }
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  std::vector<std::string> Lines() const {
    std::vector<MenuLine> lines;
    ReadMenu(items, "", &lines);
    std::vector<std::string> texts;
    for (const MenuLine& line : lines) {
      texts.push_back(line.text);
    }
    return texts;
  }
  GList* items;
};

class NautilusExtensionTest : public ::testing::Test {
 protected:
  NautilusExtensionTest() : m_provider(LoadedProvider()) {
    m_manager.On<CHVXReqIsPathInMirror>([this](const CHVXRequestBase& request) {
      const std::wstring path = dynamic_cast<const CHVXReqIsPathInMirror&>(request).m_path;
      // The state when the question arrives, sent once the answers are released.
      std::unique_lock lock(m_lock);
      const auto found = m_states.find(path);
      auto answer = std::make_shared<CHVXResIsPathInMirror>(
          found == m_states.end() ? CHVXResIsPathInMirror(1, false, false) : found->second);
      m_heldAnswerReleased.wait_for(lock, std::chrono::seconds(20), [&] { return !m_holdAnswers; });
      return FakeManager::Reply::Answer(answer);
    });
    m_manager.On<CHVXReqCanSync>([this](const CHVXRequestBase& request) {
      const std::wstring path = dynamic_cast<const CHVXReqCanSync&>(request).m_path;
      std::lock_guard lock(m_lock);
      const auto found = m_canSync.find(path);
      return FakeManager::Reply::Answer(
          std::make_shared<CHVXResCanSync>(found == m_canSync.end() ? CHVXResCanSync() : found->second));
    });
    ShlextTest::AnswerMenuQuestions(m_manager);
    m_manager.Start();
  }
  ~NautilusExtensionTest() override { ReleaseAnswers(); }

  void SetUp() override { ASSERT_NE(m_provider, nullptr); }

  // A folder (or with `file`, a file) below the test's folder, made on the disk.
  std::string MakePath(const std::string& name, bool file = false) {
    const std::filesystem::path path = m_temp.path() / name;
    std::filesystem::create_directories(file ? path.parent_path() : path);
    if (file) {
      std::ofstream(path) << "text";
    }
    return path.string();
  }
  void SetState(const std::string& path, CHVXResIsPathInMirror state) {
    std::lock_guard lock(m_lock);
    m_states[Common::FromFileNameBytes(path)] = state;
  }
  void SetCanSync(const std::string& path, CHVXResCanSync answer) {
    std::lock_guard lock(m_lock);
    m_canSync[Common::FromFileNameBytes(path)] = answer;
  }
  // The state questions wait until ReleaseAnswers.
  void HoldAnswers() {
    std::lock_guard lock(m_lock);
    m_holdAnswers = true;
  }
  void ReleaseAnswers() {
    {
      std::lock_guard lock(m_lock);
      m_holdAnswers = false;
    }
    m_heldAnswerReleased.notify_all();
  }
  std::size_t StateQuestionsAbout(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : m_manager.Journal()) {
      if (const auto* question = dynamic_cast<const CHVXReqIsPathInMirror*>(request.get())) {
        count += question->m_path == Common::FromFileNameBytes(path) ? 1 : 0;
      }
    }
    return count;
  }

  // The emblems the file manager shows for a new file of `path` once its update completed.
  Emblems EmblemsOf(const std::string& path, bool directory = true) {
    FileRef file(NewTestFile(path, directory));
    InfoUpdate update(m_provider, file.file);
    if (update.Result() == NAUTILUS_OPERATION_IN_PROGRESS) {
      EXPECT_TRUE(update.WaitForCompletion()) << path;
    } else {
      EXPECT_EQ(update.Result(), NAUTILUS_OPERATION_COMPLETE) << path;
    }
    return *AsTestFile(file.file)->emblems;
  }

  // The file manager's menu items for `files`, once the extension knows the menu: the first question
  // only starts asking, and the provider says when its items changed.
  std::unique_ptr<ItemList> FileItems(const std::vector<NautilusFileInfo*>& files) {
    GList* list = nullptr;
    for (NautilusFileInfo* file : files) {
      list = g_list_append(list, file);
    }
    auto items =
        AskUntilKnown([&] { return nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(m_provider), list); });
    g_list_free(list);
    return items;
  }
  std::unique_ptr<ItemList> BackgroundItems(NautilusFileInfo* folder) {
    return AskUntilKnown(
        [&] { return nautilus_menu_provider_get_background_items(NAUTILUS_MENU_PROVIDER(m_provider), folder); });
  }
  // Asks; when nothing comes, waits for the provider's items-updated signal and asks once more.
  std::unique_ptr<ItemList> AskUntilKnown(const std::function<GList*()>& ask) {
    int updates = 0;
    const gulong handler = g_signal_connect(
        m_provider, "items-updated",
        G_CALLBACK(+[](NautilusMenuProvider*, gpointer count) { ++*static_cast<int*>(count); }), &updates);
    GList* first = ask();
    if (first == nullptr) {
      EXPECT_TRUE(IterateUntil([&] { return updates > 0; })) << "the provider never said its items changed";
      first = ask();
    }
    g_signal_handler_disconnect(m_provider, handler);
    return std::make_unique<ItemList>(first);
  }

  std::vector<std::string> Commands() const { return ShlextTest::MirrorCommands(m_manager); }

  GObject* const m_provider;
  TestSupport::TempFolder m_temp{"hvx-nautilus"};

 private:
  std::mutex m_lock;
  std::condition_variable m_heldAnswerReleased;
  // Guarded by m_lock.
  std::map<std::wstring, CHVXResIsPathInMirror> m_states;
  std::map<std::wstring, CHVXResCanSync> m_canSync;
  bool m_holdAnswers = false;

 protected:
  FakeManager m_manager{GetManagerPipeName()};  // last: its handlers read the members above
};

// ---- emblems ----

TEST_F(NautilusExtensionTest, EachStateTheManagerReportsShowsItsEmblem) {
  struct Case {
    std::string name;
    CHVXResIsPathInMirror state;  // {state, isRoot, automatic synchronization}
    Emblems emblems;
  };
  const std::vector<Case> cases = {
      {"synced", {2, false, true}, {"emblem-default"}},
      {"pending", {3, false, true}, {"emblem-synchronizing"}},
      {"running", {6, false, true}, {"emblem-synchronizing"}},
      {"error", {7, false, true}, {"emblem-important"}},
      {"warning", {8, false, true}, {"hvx-emblem-warning"}},
      {"checked-out", {9, false, true}, {"emblem-readonly"}},
      // A root shows its own emblem, also while it transfers: the root's identifier comes first in the
      // shell's order.
      {"root", {2, true, true}, {"hvx-emblem-root"}},
      {"root-syncing", {4, true, true}, {"hvx-emblem-root"}},
      // Without automatic synchronization only a root is marked.
      {"manual", {2, false, false}, {}},
      {"manual-root", {7, true, false}, {"hvx-emblem-root"}},
      {"unknown", {1, false, false}, {}},
      // Names are any bytes but "/".
      {"a:b\\c\n-d \xff", {2, false, true}, {"emblem-default"}},
  };
  for (const Case& c : cases) {
    const std::string path = MakePath(c.name);
    SetState(path, c.state);
    EXPECT_EQ(EmblemsOf(path), c.emblems) << c.name;
  }
  // A file is marked as a folder is.
  const std::string file = MakePath("docs/report.txt", true);
  SetState(file, {7, false, true});
  EXPECT_EQ(EmblemsOf(file, false), Emblems{"emblem-important"});
}

TEST_F(NautilusExtensionTest, AKnownPathIsAnsweredAtOnceWithoutAskingTheManagerAgain) {
  const std::string path = MakePath("synced");
  SetState(path, {2, false, true});
  EXPECT_EQ(EmblemsOf(path), Emblems{"emblem-default"});
  ASSERT_EQ(StateQuestionsAbout(path), 1u) << "six identifiers, one question";

  // Another view of the same folder.
  FileRef again(NewTestFile(path, true));
  InfoUpdate update(m_provider, again.file);
  EXPECT_EQ(update.Result(), NAUTILUS_OPERATION_COMPLETE);
  EXPECT_EQ(*AsTestFile(again.file)->emblems, Emblems{"emblem-default"});
  EXPECT_EQ(StateQuestionsAbout(path), 1u);
}

TEST_F(NautilusExtensionTest, AFileThatIsNotLocalIsAnsweredAtOnceWithoutAQuestion) {
  m_manager.ClearJournal();
  FileRef remote(NewTestFile("sftp://host/home/u/docs", true));
  InfoUpdate update(m_provider, remote.file);
  EXPECT_EQ(update.Result(), NAUTILUS_OPERATION_COMPLETE);
  EXPECT_TRUE(AsTestFile(remote.file)->emblems->empty());
  EXPECT_EQ(m_manager.CountOf<CHVXReqIsPathInMirror>(), 0u);
}

TEST_F(NautilusExtensionTest, AnUnknownStateCompletesWhenTheManagerAnswersWithoutBlockingTheCaller) {
  const std::string path = MakePath("slow");
  SetState(path, {7, false, true});
  HoldAnswers();
  FileRef first(NewTestFile(path, true));
  FileRef second(NewTestFile(path, true));
  InfoUpdate firstUpdate(m_provider, first.file);
  InfoUpdate secondUpdate(m_provider, second.file);
  // Both calls returned while the manager holds the answer to the question they started.
  EXPECT_EQ(firstUpdate.Result(), NAUTILUS_OPERATION_IN_PROGRESS);
  EXPECT_EQ(secondUpdate.Result(), NAUTILUS_OPERATION_IN_PROGRESS);
  ASSERT_TRUE(TestSupport::Eventually([&] { return StateQuestionsAbout(path) == 1; }));
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(firstUpdate.Completions(), 0);

  ReleaseAnswers();
  ASSERT_TRUE(firstUpdate.WaitForCompletion());
  ASSERT_TRUE(secondUpdate.WaitForCompletion());
  EXPECT_EQ(*AsTestFile(first.file)->emblems, Emblems{"emblem-important"});
  EXPECT_EQ(*AsTestFile(second.file)->emblems, Emblems{"emblem-important"});
  EXPECT_EQ(StateQuestionsAbout(path), 1u) << "two views asking at once cost one question";
}

TEST_F(NautilusExtensionTest, ACancelledUpdateIsNeverCompleted) {
  const std::string cancelled = MakePath("cancelled");
  const std::string later = MakePath("later");
  HoldAnswers();
  FileRef file(NewTestFile(cancelled, true));
  InfoUpdate update(m_provider, file.file);
  ASSERT_EQ(update.Result(), NAUTILUS_OPERATION_IN_PROGRESS);
  nautilus_info_provider_cancel_update(NAUTILUS_INFO_PROVIDER(m_provider), update.Handle());
  ReleaseAnswers();
  // Questions are answered in order: once a later one completed, the cancelled one was answered too.
  EXPECT_TRUE(EmblemsOf(later).empty());
  EXPECT_EQ(update.Completions(), 0);
  EXPECT_TRUE(AsTestFile(file.file)->emblems->empty());
}

TEST_F(NautilusExtensionTest, AChangeTheManagerReportsMakesTheFileManagerAskAgain) {
  const std::string mirror = MakePath("mirror");
  const std::string inside = MakePath("mirror/inside");
  const std::string elsewhere = MakePath("elsewhere");
  SetState(mirror, {2, true, true});
  SetState(inside, {2, false, true});
  FileRef mirrorFile(NewTestFile(mirror, true));
  FileRef insideFile(NewTestFile(inside, true));
  FileRef elsewhereFile(NewTestFile(elsewhere, true));
  for (NautilusFileInfo* file : {mirrorFile.file, insideFile.file, elsewhereFile.file}) {
    InfoUpdate update(m_provider, file);
    ASSERT_TRUE(update.WaitForCompletion());
  }
  ASSERT_EQ(*AsTestFile(insideFile.file)->emblems, Emblems{"emblem-default"});
  ASSERT_TRUE(m_manager.WaitForNotificationConnections(1));

  // A file below the mirror fails; the manager says the mirror's folder changed.
  SetState(inside, {7, false, true});
  CHVXReqNotifySyncFolderChanged change;
  change.m_path = Common::FromFileNameBytes(mirror);
  change.m_path2 = Common::FromFileNameBytes(inside + "/file.txt");
  change.m_flag = false;
  m_manager.Notify(change);
  ASSERT_TRUE(IterateUntil([&] { return AsTestFile(insideFile.file)->invalidations > 0; }));
  EXPECT_EQ(AsTestFile(elsewhereFile.file)->invalidations, 0) << "a folder outside the change";
  // Asked again, the folder shows its new state at once, not the one the client had cached.
  EXPECT_EQ(EmblemsOf(inside), Emblems{"emblem-important"});
}

TEST_F(NautilusExtensionTest, AChangeWhileTheManagerIsAskedDoesNotLeaveTheOldStateShown) {
  const std::string path = MakePath("changing");
  SetState(path, {2, false, true});
  // The client of the manager, and its notification connection, come with the first question.
  EmblemsOf(MakePath("first"));
  ASSERT_TRUE(m_manager.WaitForNotificationConnections(1));
  HoldAnswers();
  FileRef file(NewTestFile(path, true));
  InfoUpdate update(m_provider, file.file);
  ASSERT_EQ(update.Result(), NAUTILUS_OPERATION_IN_PROGRESS);
  ASSERT_TRUE(TestSupport::Eventually([&] { return StateQuestionsAbout(path) == 1; }));
  // The answer on its way says "synchronized"; meanwhile the folder fails and the manager says so.
  SetState(path, {7, false, true});
  m_manager.Notify(CHVXReqNotifyLogin());
  ASSERT_TRUE(IterateUntil([&] { return AsTestFile(file.file)->invalidations > 0; }));
  ReleaseAnswers();

  ASSERT_TRUE(update.WaitForCompletion());
  EXPECT_EQ(*AsTestFile(file.file)->emblems, Emblems{"emblem-important"});
  EXPECT_EQ(StateQuestionsAbout(path), 2u);
  EXPECT_EQ(EmblemsOf(path), Emblems{"emblem-important"}) << "kept for the next view";
}

TEST_F(NautilusExtensionTest, ALoginMakesTheFileManagerAskAgainAboutEveryFile) {
  const std::string path = MakePath("before-login");
  FileRef file(NewTestFile(path, true));
  {
    InfoUpdate update(m_provider, file.file);
    ASSERT_TRUE(update.WaitForCompletion());
  }
  ASSERT_TRUE(AsTestFile(file.file)->emblems->empty());
  ASSERT_TRUE(m_manager.WaitForNotificationConnections(1));
  SetState(path, {2, false, true});
  m_manager.Notify(CHVXReqNotifyLogin());
  ASSERT_TRUE(IterateUntil([&] { return AsTestFile(file.file)->invalidations > 0; }));
  EXPECT_EQ(EmblemsOf(path), Emblems{"emblem-default"});
}

// ---- the folder menu ----

TEST_F(NautilusExtensionTest, TheMenuOfOneFolderOffersWhatTheManagerAllows) {
  const std::string local = MakePath("local");
  const std::string root = MakePath("root");
  const std::string limited = MakePath("limited");
  SetCanSync(local, {true, false, false, true});
  SetCanSync(root, {true, false, false, true});
  SetState(root, {2, true, true});
  SetCanSync(limited, {true, true, false, true});
  struct Case {
    std::string path;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {local, {"HVX Dazozuvi", "  2 way sync: with folder and HVX filespace...", "  1 way sync: HVX to local only..."}},
      {root, {"HVX Dazozuvi", "  Remove sync between local folder and HVX filespace"}},
      {limited,
       {"HVX Dazozuvi", "  2 way sync: with folder and HVX filespace... (limit reached) [greyed]",
        "  1 way sync: HVX to local only... (limit reached) [greyed]"}},
  };
  for (const Case& c : cases) {
    FileRef folder(NewTestFile(c.path, true));
    EXPECT_EQ(FileItems({folder.file})->Lines(), c.lines) << c.path;
    // The same menu on the background of the folder shown.
    EXPECT_EQ(BackgroundItems(folder.file)->Lines(), c.lines) << c.path;
  }

  FileRef folder(NewTestFile(local, true));
  const std::unique_ptr<ItemList> items = FileItems({folder.file});
  std::vector<MenuLine> lines;
  ReadMenu(items->items, "", &lines);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].tip, "Syncronize folder to HVX filespace");
  EXPECT_EQ(lines[2].tip, "Sync only remote changes to the local folder");
}

TEST_F(NautilusExtensionTest, AFileTwoFoldersOrAFolderTheManagerDoesNotOfferGetNoMenu) {
  const std::string first = MakePath("first");
  const std::string second = MakePath("second");
  const std::string file = MakePath("first/notes.txt", true);
  const std::string refused = MakePath("refused");
  SetCanSync(first, {true, false, false, true});
  SetCanSync(second, {true, false, false, true});
  SetCanSync(file, {true, false, false, true});
  FileRef firstFolder(NewTestFile(first, true));
  FileRef secondFolder(NewTestFile(second, true));
  FileRef fileInfo(NewTestFile(file, false));
  FileRef refusedFolder(NewTestFile(refused, true));

  // Nothing is offered for a selection the folder menu does not take, and the manager is not asked.
  m_manager.ClearJournal();
  for (const std::vector<NautilusFileInfo*>& selection :
       {std::vector<NautilusFileInfo*>{firstFolder.file, secondFolder.file},
        std::vector<NautilusFileInfo*>{fileInfo.file}}) {
    GList* list = nullptr;
    for (NautilusFileInfo* file : selection) {
      list = g_list_append(list, file);
    }
    EXPECT_EQ(nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(m_provider), list), nullptr);
    g_list_free(list);
  }
  EXPECT_EQ(m_manager.CountOf<CHVXReqCanSync>(), 0u);

  EXPECT_TRUE(FileItems({refusedFolder.file})->Lines().empty()) << "the manager does not offer it";
  // The one folder alone still has its menu.
  EXPECT_FALSE(FileItems({firstFolder.file})->Lines().empty());
}

TEST_F(NautilusExtensionTest, ActivatingAnItemSendsItsRequestToTheManager) {
  const std::string local = MakePath("local");
  const std::string root = MakePath("root");
  SetCanSync(local, {true, false, false, true});
  SetCanSync(root, {true, false, false, true});
  SetState(root, {2, true, true});
  struct Case {
    std::string path;
    std::size_t item;  // the position under the title
    std::string command;
  };
  const std::vector<Case> cases = {
      {local, 0, "add " + local + " 1"},
      {local, 1, "add " + local + " 2"},
      {root, 0, "remove " + root},
  };
  for (const Case& c : cases) {
    m_manager.ClearJournal();
    FileRef folder(NewTestFile(c.path, true));
    const std::unique_ptr<ItemList> items = FileItems({folder.file});
    std::vector<MenuLine> lines;
    ReadMenu(items->items, "", &lines);
    ASSERT_GT(lines.size(), c.item + 1) << c.path;
    nautilus_menu_item_activate(lines[c.item + 1].item);
    EXPECT_TRUE(TestSupport::Eventually([&] { return !Commands().empty(); })) << c.command;
    EXPECT_EQ(Commands(), std::vector<std::string>{c.command});
  }
}

// Ends the extension, as the file manager does when it quits: the last test of its process.
TEST_F(NautilusExtensionTest, ShutdownDoesNotWaitForAQuestionTheManagerHolds) {
  const std::string path = MakePath("held");
  HoldAnswers();
  FileRef file(NewTestFile(path, true));
  InfoUpdate update(m_provider, file.file);
  ASSERT_EQ(update.Result(), NAUTILUS_OPERATION_IN_PROGRESS);
  ASSERT_TRUE(TestSupport::Eventually([&] { return StateQuestionsAbout(path) == 1; }));
  void (*shutdown)() = std::exchange(ShutdownEntryPoint(), nullptr);
  ASSERT_NE(shutdown, nullptr);

  const auto start = std::chrono::steady_clock::now();
  shutdown();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  RecordProperty("shutdown_ms", static_cast<int>(took.count()));
  // The manager still holds the answer: the shutdown cut the question short instead of waiting for its
  // limit (or for the manager).
  EXPECT_LT(took, Com::kQuestionLimit);
  EXPECT_EQ(update.Completions(), 0) << "an operation of a file manager that is going is never completed";
  ReleaseAnswers();
}

}  // namespace
}  // namespace NautilusTest
