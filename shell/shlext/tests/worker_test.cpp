// Adding and removing a synchronized folder: the login first, the manager started when it does not
// answer, each worker with its own folder and mode, and the library kept loaded while a worker runs.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/Text.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/RegistryValues.h"
#include "shell/com/ManagerStart.h"
#include "shell/com/ModuleLock.h"
#include "shell/com/testing/ScriptedStart.h"
#include "shell/shlext/tests/ClientFixture.h"
#include "shell/shlext/tests/NoticeFixture.h"
#include "testing/support/Eventually.h"
#include "testing/support/ExpectThrows.h"
#include "testing/support/PrivateHives.h"

namespace ShlextTest {
namespace {

namespace fs = std::filesystem;
using TestSupport::Eventually;

// Initialized before main, so googletest knows the environment before the first test runs.
// Googletest owns and deletes the object; the pointer exists only to make the call happen.
[[maybe_unused]] ::testing::Environment* const kPrivateHives =
    ::testing::AddGlobalTestEnvironment(new TestSupport::PrivateHives);

using Pauses = ShellTesting::ScriptedStart::Pauses;

// The tests run real worker threads against the fake manager, but script the two things that would
// be slow or start a program: the manager's start and the pauses before a login.
class WorkerTest : public ClientFixture {
 protected:
  // A client whose manager start and login pauses the test plays: the pauses are recorded and take no
  // time; `onPause` runs at each.
  std::unique_ptr<CHVXShellExtClientManager> MakeScriptedClient(std::function<bool()> start,
                                                                std::function<void(std::size_t)> onPause = {}) {
    // Begins with the fixture's options and replaces only the two hooks. The hooks work on
    // m_script, and the clients are locals of the test bodies, so they are gone before the
    // fixture's member is.
    CHVXShellExtClientManager::Options options = TestOptions();
    options.startManager = m_script.Start(std::move(start));
    options.pauseBeforeLogin = m_script.Pause(std::move(onPause));
    return MakeClient(std::move(options));
  }
  Pauses RecordedPauses() const { return m_script.RecordedPauses(); }
  // The add and remove requests the fake received, as "add PATH MODE" and "remove PATH".
  std::vector<std::wstring> Commands() const {
    std::vector<std::wstring> commands;
    // The journal also holds login requests; the casts let only the two command types through, in
    // the order the fake received them.
    for (const auto& request : m_manager.Journal()) {
      if (const auto* add = dynamic_cast<const CHVXReqAddMirror*>(request.get())) {
        commands.push_back(L"add " + add->m_path + L" " + std::to_wstring(add->m_mode));
      } else if (const auto* remove = dynamic_cast<const CHVXReqRemoveMirror*>(request.get())) {
        commands.push_back(L"remove " + remove->m_path);
      }
    }
    return commands;
  }
  void AnswerCommands() {
    m_manager.AnswerAlways<CHVXReqAddMirror>(CHVXResNoResult<PipeTag::AddMirror>());
    m_manager.AnswerAlways<CHVXReqRemoveMirror>(CHVXResNoResult<PipeTag::RemoveMirror>());
  }
  // Waits for both counts, since a worker may have left the client's list while the library is
  // still locked. Returns false if they do not reach zero in time, so callers assert it before
  // they look at results.
  bool WorkersEnded(CHVXShellExtClientManager& client) {
    return Eventually([&] { return client.RunningWorkers() == 0 && Com::ModuleLockCount() == 0; });
  }

  ShellTesting::ScriptedStart m_script;
};

TEST_F(WorkerTest, EnsureLoggedInStartsAMissingManagerAndRetriesEvery250MillisecondsUpTo40Times) {
  const auto logged = CHVXResIsLogged(true, L"member", L"org-1", L"org", L"Org");
  // Only the answer is prepared; the fake does not serve yet, so the first question fails and
  // leads to a start.
  m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::LoginMethod>>(logged);

  // The manager begins to serve at the third pause.
  auto client = MakeScriptedClient([] { return true; },
                                   [this](std::size_t pause) {
                                     // Pauses count from one. The questions after pauses 1 and 2
                                     // find nobody, and the one after pause 3 is answered, hence
                                     // three recorded pauses.
                                     if (pause == 3) {
                                       m_manager.Start();
                                     }
                                   });
  EXPECT_TRUE(client->EnsureLoggedIn());
  EXPECT_EQ(m_script.Starts(), 1);
  EXPECT_EQ(RecordedPauses(), Pauses(3, std::chrono::milliseconds(250)));
  // The earlier attempts reached no server, so the fake saw just the last one.
  EXPECT_EQ(m_manager.CountOf<CHVXReqNoParams<PipeTag::LoginMethod>>(), 1u);

  // Running: no start, no pause.
  EXPECT_TRUE(client->EnsureLoggedIn());
  EXPECT_EQ(m_script.Starts(), 1);
  EXPECT_EQ(RecordedPauses().size(), 3u);
}

TEST_F(WorkerTest, EnsureLoggedInGivesUpWhenTheManagerNeverAnswersOrCannotStart) {
  // The start succeeds but nothing ever serves, so the retries run out: 40 pauses of 250 ms, ten
  // seconds that the script only records.
  auto never = MakeScriptedClient([] { return true; });
  EXPECT_FALSE(never->EnsureLoggedIn());
  EXPECT_EQ(RecordedPauses(), Pauses(40, std::chrono::milliseconds(250)));

  // The script is shared by the clients of a test, so the first client's 40 pauses would be
  // counted again below.
  m_script.ClearPauses();
  // When the start itself fails there is nothing to wait for, and the client gives up without a
  // single pause.
  auto cannot = MakeScriptedClient([] { return false; });
  EXPECT_FALSE(cannot->EnsureLoggedIn());
  EXPECT_TRUE(RecordedPauses().empty());

  // A refused login is an answer: no start.
  m_script.ResetStarts();
  // A default answer means not logged in. EnsureLoggedIn returns false as it does for a missing
  // manager, so the count of starts is what tells the two apart.
  m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::LoginMethod>>(CHVXResIsLogged());
  m_manager.Start();
  auto refused = MakeScriptedClient([] { return true; });
  EXPECT_FALSE(refused->EnsureLoggedIn());
  EXPECT_EQ(m_script.Starts(), 0);
}

TEST_F(WorkerTest, EachWorkerSendsItsOwnFolderAndMode) {
  AnswerLoggedIn();
  AnswerCommands();
  // The login check waits until both commands were given, so both workers build their requests after
  // the second command.
  std::mutex gateLock;
  std::condition_variable gateOpened;
  bool open = false;
  const CHVXResIsLogged logged(true, L"member", L"org-1", L"org", L"Org");
  // Holds each worker at its login check. Had the client kept folder and mode in a shared place,
  // the second command would have overwritten the first by the time the gate opens, and both
  // requests would name the same folder.
  m_manager.On<CHVXReqNoParams<PipeTag::IsLogged>>([&](const CHVXRequestBase&) {
    std::unique_lock lock(gateLock);
    // The condition is tested before waiting too, so a worker that arrives after the gate was
    // opened passes at once.
    gateOpened.wait(lock, [&] { return open; });
    return FakeManager::Reply::Answer(std::make_shared<CHVXResIsLogged>(logged));
  });
  m_manager.Start();
  auto client = MakeScriptedClient([] { return false; });

  client->StartAddMirror(L"/home/u/one", 1);
  // A leading dash, a colon and a backslash must reach the manager unchanged, as part of the path.
  client->StartAddMirror(L"/home/u/-two:\\x", 2);
  EXPECT_GT(Com::ModuleLockCount(), 0);  // a library with running workers cannot be unloaded
  {
    std::lock_guard lock(gateLock);
    // Set under the lock, so that a worker cannot test the flag, miss the notification and then
    // wait forever.
    open = true;
  }
  gateOpened.notify_all();
  ASSERT_TRUE(WorkersEnded(*client));
  std::vector<std::wstring> commands = Commands();
  // Either worker may send first, so the order is made fixed; "-" sorts before "o".
  std::sort(commands.begin(), commands.end());
  EXPECT_EQ(commands, (std::vector<std::wstring>{L"add /home/u/-two:\\x 2", L"add /home/u/one 1"}));
}

TEST_F(WorkerTest, AnAddWithoutAManagerStartsItAndLogsInFirst) {
  AnswerCommands();
  m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::IsLogged>>(CHVXResIsLogged());  // nobody logged in yet
  m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::LoginMethod>>(
      CHVXResIsLogged(true, L"member", L"org-1", L"org", L"Org"));
  // The fake serves as soon as it is started, yet one pause is still expected, because the client
  // pauses before each new login attempt.
  auto client = MakeScriptedClient([this] {
    m_manager.Start();
    return true;
  });

  client->StartAddMirror(L"/home/u/docs", 1);
  ASSERT_TRUE(WorkersEnded(*client));
  EXPECT_EQ(m_script.Starts(), 1);
  EXPECT_EQ(RecordedPauses(), Pauses(1, std::chrono::milliseconds(250)));
  EXPECT_EQ(Commands(), std::vector<std::wstring>{L"add /home/u/docs 1"});
}

TEST_F(WorkerTest, AWorkerEndsSilentlyWhenTheLoginFailsOrTheRequestIsRefused) {
  m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::IsLogged>>(CHVXResIsLogged());
  m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::LoginMethod>>(CHVXResIsLogged());  // login refused
  AnswerCommands();
  m_manager.Start();
  auto client = MakeScriptedClient([] { return true; });
  client->StartAddMirror(L"/home/u/docs", 1);
  // The worker must have ended before the journal is read; an empty list while it still ran would
  // prove nothing.
  ASSERT_TRUE(WorkersEnded(*client));
  EXPECT_TRUE(Commands().empty());

  AnswerLoggedIn();
  // The login now succeeds, so this removal reaches the manager and is refused there. The request
  // therefore appears in the journal although nothing was removed.
  m_manager.On<CHVXReqRemoveMirror>([](const CHVXRequestBase&) { return FakeManager::Reply::Error(L"No"); });
  NoticeRecorder recorder;
  client->StartRemoveMirror(L"/home/u/docs");
  ASSERT_TRUE(WorkersEnded(*client));
  EXPECT_EQ(Commands(), std::vector<std::wstring>{L"remove /home/u/docs"});
  EXPECT_TRUE(recorder.Delivered().empty());  // no refresh after a refused removal
}

TEST_F(WorkerTest, ARemovalRefreshesTheFolderTree) {
  AnswerLoggedIn();
  AnswerCommands();
  m_manager.Start();
  TestSupport::TempFolder temp;
  // The folders must exist on disk for the refresh to find "sub"; the notices come for the folder
  // itself first, then for what it holds.
  fs::create_directories(temp.path() / "m" / "sub");
  const std::wstring root = Common::FromFileNameBytes((temp.path() / "m").string());
  NoticeRecorder recorder;
  auto client = MakeScriptedClient([] { return false; });

  client->StartRemoveMirror(root);
  ASSERT_TRUE(WorkersEnded(*client));
  EXPECT_EQ(recorder.Delivered(), (std::vector<Com::ChangeNotice>{PathNotice(Com::SHCNE_UPDATEITEM, root),
                                                                  PathNotice(Com::SHCNE_UPDATEITEM, root + L"/sub")}));
}

TEST_F(WorkerTest, DestroyingTheClientEndsAWorkerThatWaitsForTheManager) {
  // Uses the plain options instead of the script, so the worker really waits and there is
  // something to interrupt.
  CHVXShellExtClientManager::Options options = TestOptions();
  options.startManager = [] { return true; };  // a manager that never comes: 40 pauses of 250 ms
  auto client = MakeClient(options);
  client->StartAddMirror(L"/home/u/docs", 1);
  ASSERT_EQ(client->RunningWorkers(), 1u);
  client.reset();  // cuts the pauses short and joins the worker
  // Checked once, without Eventually: after the join the lock must already be released.
  EXPECT_EQ(Com::ModuleLockCount(), 0);
}

// ---- the manager program ----

class ManagerStartTest : public ::testing::Test {
 protected:
  // The installation folder is a machine value that outlives the test, and
  // FailsWithoutAProgramAndThrowsWithoutAnInstallationFolder needs it to be missing at its start.
  ~ManagerStartTest() override { CRegistryAccessor::instance()->TryDeleteMachineValue(RegistryValues::kInstallDir); }
  void SetInstallDir(const std::wstring& folder) {
    CRegistryAccessor::instance()->WriteMachineString(RegistryValues::kInstallDir, folder);
  }
  TestSupport::TempFolder m_temp;
};

TEST_F(ManagerStartTest, StartsTheManagerOfTheInstallationFolderWithoutArguments) {
  const fs::path program = m_temp.path() / "hvxmanager";
  const fs::path record = m_temp.path() / "started";
  {
    // The inner block closes the file before it is run, so the script is complete on disk by then.
    std::ofstream script(program);
    // The script writes its argument count to a temporary file and then renames it, so once the
    // record exists it can be read in full.
    script << "#!/bin/sh\necho \"$#\" > '" << record.string() << ".tmp' && mv '" << record.string() << ".tmp' '"
           << record.string() << "'\n";
  }
  fs::permissions(program, fs::perms::owner_all);
  SetInstallDir(Common::FromFileNameBytes(m_temp.path().string()));
  EXPECT_EQ(Com::GetManagerExePath(), Common::FromFileNameBytes(program.string()));

  EXPECT_TRUE(Com::StartManager());
  // The program runs on its own after the start, so its record may appear only later.
  ASSERT_TRUE(Eventually([&] { return fs::exists(record); }));
  std::ifstream arguments(record);
  std::string count;
  arguments >> count;
  EXPECT_EQ(count, "0");
}

TEST_F(ManagerStartTest, FailsWithoutAProgramAndThrowsWithoutAnInstallationFolder) {
  // A missing folder says what sets it.
  TestSupport::ExpectThrows<ExErrorResponse>(
      [] { Com::StartManager(); },
      [](const ExErrorResponse& e) {
        EXPECT_NE(e.GetMessage().find(L"\"Install_Dir\""), std::wstring::npos) << e.GetMessage();
        EXPECT_NE(e.GetMessage().find(L"hvxshell register"), std::wstring::npos) << e.GetMessage();
        EXPECT_NE(e.GetMessage().find(L"scripts/install-shell"), std::wstring::npos) << e.GetMessage();
      });
  // With a folder set but nothing to run in it the start reports false; the exception is kept for
  // the missing setting.
  SetInstallDir(Common::FromFileNameBytes(m_temp.path().string()));  // no hvxmanager there
  EXPECT_FALSE(Com::StartManager());
  SetInstallDir(L"relative/folder");  // never looked up from the shell's current folder
  EXPECT_FALSE(Com::StartManager());
}

}  // namespace
}  // namespace ShlextTest
