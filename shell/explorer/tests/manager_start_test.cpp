// The login and its kept answer, and making sure of a running manager: one caller of the user's threads and
// processes starts it while the others wait their turn, then everyone finds it logged in.

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/Text.h"
#include "ipc/AppStrings.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/RegistryValues.h"
#include "shell/com/StartLock.h"
#include "shell/com/testing/HostileManager.h"
#include "shell/com/testing/ScriptedStart.h"
#include "shell/explorer/tests/ExplorerFixture.h"
#include "testing/support/Eventually.h"
#include "testing/support/ExpectThrows.h"
#include "testing/support/PrivateHives.h"
#include "testing/support/TempFolder.h"

namespace ExplorerTest {

using namespace Explorer;
namespace {

namespace fs = std::filesystem;
using Pauses = ShellTesting::ScriptedStart::Pauses;

[[maybe_unused]] ::testing::Environment* const kPrivateHives =
    ::testing::AddGlobalTestEnvironment(new TestSupport::PrivateHives);

const CHVXResIsLogged kLoggedIn(true, L"member-1", L"org-1", L"acme", L"Acme Inc.");

class LoginTest : public ExplorerFixture {};

TEST_F(LoginTest, ALoggedInAnswerIsKeptAndHandedOutAsCopies) {
  m_manager.Start();
  const auto client = MakeClient();
  EXPECT_EQ(client->GetLoggedMember(), L"");
  EXPECT_EQ(client->GetCurrentOrganizationId(), L"");
  EXPECT_EQ(client->GetCurrentOrganizationShortName(), L"");
  EXPECT_EQ(client->GetCurrentOrganizationTitle(), L"");
  EXPECT_FALSE(client->GetLoginReply().has_value());

  m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::LoginMethod>>(kLoggedIn);
  EXPECT_TRUE(client->Login());
  EXPECT_EQ(client->GetLoggedMember(), L"member-1");
  EXPECT_EQ(client->GetCurrentOrganizationId(), L"org-1");
  EXPECT_EQ(client->GetCurrentOrganizationShortName(), L"acme");
  EXPECT_EQ(client->GetCurrentOrganizationTitle(), L"Acme Inc.");
  std::optional<CHVXResIsLogged> copy = client->GetLoginReply();
  ASSERT_TRUE(copy.has_value());
  copy->m_memberId = L"changed";
  EXPECT_EQ(client->GetLoggedMember(), L"member-1");

  // An answer that says nobody is logged in drops what was kept.
  m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::LoginMethod>>(CHVXResIsLogged(false, L"x", L"y", L"z", L"w"));
  EXPECT_FALSE(client->Login());
  EXPECT_EQ(client->GetLoggedMember(), L"");
  EXPECT_FALSE(client->GetLoginReply().has_value());
}

TEST_F(LoginTest, ReadersOnOtherThreadsAlwaysSeeAWholeAnswer) {
  m_manager.Start();
  const auto client = MakeClient();
  std::atomic<int> turn{0};
  m_manager.On<CHVXReqNoParams<PipeTag::LoginMethod>>([&turn](const CHVXRequestBase&) {
    const bool first = (turn++ % 2) == 0;
    return FakeManager::Reply::Answer(
        std::make_shared<CHVXResIsLogged>(true, first ? L"a" : L"b", first ? L"org-a" : L"org-b", L"s", L"t"));
  });
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      if (const auto reply = client->GetLoginReply()) {
        EXPECT_EQ(reply->m_orgId, L"org-" + reply->m_memberId);
      }
      const std::wstring member = client->GetLoggedMember();
      EXPECT_TRUE(member.empty() || member == L"a" || member == L"b");
    }
  });
  for (int i = 0; i < 200; ++i) {
    client->Login();
  }
  done = true;
  reader.join();
}

// The client with a manager start and pauses that the test plays: the pauses are recorded and take no
// time; `onPause` runs at each with the number of pauses so far.
class EnsureRunningTest : public ExplorerFixture {
 protected:
  std::unique_ptr<CHVXClientManager> MakeScriptedClient(std::function<bool()> start,
                                                        std::function<void(std::size_t)> onPause = {}) {
    CHVXClientManager::Options options = TestOptions();
    options.startManager = m_script.Start(std::move(start));
    options.pause = m_script.Pause(std::move(onPause));
    return MakeClient(std::move(options));
  }
  Pauses RecordedPauses() const { return m_script.RecordedPauses(); }

  ShellTesting::ScriptedStart m_script;
};

TEST_F(EnsureRunningTest, ARunningManagerIsOnlyAskedToLogIn) {
  m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::LoginMethod>>(kLoggedIn);
  m_manager.Start();
  const auto client = MakeScriptedClient([] { return true; });
  EXPECT_TRUE(client->EnsureManagerRunning());
  EXPECT_EQ(m_script.Starts(), 0);
  EXPECT_EQ(m_manager.CountOf<CHVXReqNoParams<PipeTag::LoginMethod>>(), 1u);
  EXPECT_EQ(client->GetLoggedMember(), L"member-1");

  // A manager whose member stays logged off answers false; nothing is started.
  m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::LoginMethod>>(CHVXResIsLogged());
  EXPECT_FALSE(client->EnsureManagerRunning());
  EXPECT_EQ(m_script.Starts(), 0);
}

TEST_F(EnsureRunningTest, WithoutAManagerItStartsOneAndPollsUntilAMemberIsLoggedIn) {
  int logins = 0;
  m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::LoginMethod>>(kLoggedIn);
  m_manager.On<CHVXReqNoParams<PipeTag::IsLogged>>([&logins](const CHVXRequestBase&) {
    // Logged in at the third question.
    return FakeManager::Reply::Answer(std::make_shared<CHVXResIsLogged>(++logins == 3 ? kLoggedIn : CHVXResIsLogged()));
  });
  const auto client = MakeScriptedClient([this] {
    m_manager.Start();
    return true;
  });
  EXPECT_TRUE(client->EnsureManagerRunning());
  EXPECT_EQ(m_script.Starts(), 1);
  EXPECT_EQ(RecordedPauses(), Pauses(3, std::chrono::milliseconds(250)));
  EXPECT_EQ(client->GetLoggedMember(), L"member-1");
  EXPECT_EQ(client->GetCurrentOrganizationTitle(), L"Acme Inc.");
}

TEST_F(EnsureRunningTest, AStartedManagerWhoseMemberNeverLogsInIsWaitedForAsLongAsALoginMayTake) {
  m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::LoginMethod>>(kLoggedIn);
  m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::IsLogged>>(CHVXResIsLogged());
  m_manager.Start();
  const auto client = MakeScriptedClient([this] {
    m_manager.Start();
    return true;
  });
  ASSERT_TRUE(client->Login());
  m_manager.Stop();
  m_manager.ClearJournal();

  // Its login dialog has the user's time: ten minutes of quarter-second polls, not ten seconds.
  EXPECT_FALSE(client->EnsureManagerRunning());
  EXPECT_EQ(m_script.Starts(), 1);
  ASSERT_EQ(CHVXClientManager::kLoginWaitPolls, 2400);
  EXPECT_EQ(RecordedPauses(), Pauses(2400, std::chrono::milliseconds(250)));
  EXPECT_EQ(m_manager.CountOf<CHVXReqNoParams<PipeTag::IsLogged>>(), 2400u);
  // Nobody was logged in: the old answer stays.
  EXPECT_EQ(client->GetLoggedMember(), L"member-1");
}

TEST_F(EnsureRunningTest, AStartedManagerWhoseMemberLogsInAfterTenSecondsIsFound) {
  std::atomic<int> questions{0};
  m_manager.On<CHVXReqNoParams<PipeTag::IsLogged>>([&questions](const CHVXRequestBase&) {
    return FakeManager::Reply::Answer(
        std::make_shared<CHVXResIsLogged>(++questions == 100 ? kLoggedIn : CHVXResIsLogged()));
  });
  const auto client = MakeScriptedClient([this] {
    m_manager.Start();
    return true;
  });
  EXPECT_TRUE(client->EnsureManagerRunning());
  EXPECT_EQ(RecordedPauses().size(), 100u);
  EXPECT_EQ(client->GetLoggedMember(), L"member-1");
}

TEST_F(EnsureRunningTest, AStartedManagerThatNeverServesItsPipeGivesFalseAfterFortyPolls) {
  const auto client = MakeScriptedClient([] { return true; });
  EXPECT_FALSE(client->EnsureManagerRunning());
  EXPECT_EQ(m_script.Starts(), 1);
  EXPECT_EQ(RecordedPauses(), Pauses(40, std::chrono::milliseconds(250)));
}

TEST_F(EnsureRunningTest, AStartedManagerThatLetsAQuestionsLimitPassEndsTheWaitAtItsFirstQuestion) {
  std::unique_ptr<ShellTesting::HostileManager> hung;
  CHVXClientManager::Options options = TestOptions();
  options.startManager = [&hung] {
    hung = std::make_unique<ShellTesting::HostileManager>(kPipe, ShellTesting::HostileManager::Behaviour::kSilent);
    return true;
  };
  // A client that asked on after the time-out would be stopped at its third pause, and answer false.
  std::atomic<int> pauses{0};
  options.pause = [&pauses](std::chrono::milliseconds) { return ++pauses < 3; };
  const auto client = MakeClient(std::move(options));
  TestSupport::ExpectThrows<ExPipe>([&] { client->EnsureManagerRunning(); },
                                    [](const ExPipe& e) { EXPECT_EQ(e.GetReason(), ExPipe::kTimeout); });
  EXPECT_EQ(pauses, 1);
  EXPECT_GE(hung->Connections(), 1u);
  // The start lock is free again for the next caller.
  std::unique_ptr<Com::StartLock> lock;
  EXPECT_EQ(Com::StartLock::TryTake(LoadAppString(kStrProductName), lock), 0u);
}

TEST_F(EnsureRunningTest, AManagerThatCannotBeStartedGivesFalseAtOnce) {
  const auto client = MakeScriptedClient([] { return false; });
  EXPECT_FALSE(client->EnsureManagerRunning());
  EXPECT_EQ(m_script.Starts(), 1);
  EXPECT_TRUE(RecordedPauses().empty());
}

TEST_F(EnsureRunningTest, AnErrorAnswerPassesOnAndReleasesTheStartLock) {
  m_manager.On<CHVXReqNoParams<PipeTag::LoginMethod>>(
      [](const CHVXRequestBase&) { return FakeManager::Reply::Error(L"Login failed"); });
  m_manager.Start();
  const auto client = MakeScriptedClient([] { return true; });
  TestSupport::ExpectThrows<ExErrorResponse>(
      [&] { client->EnsureManagerRunning(); },
      [](const ExErrorResponse& e) { EXPECT_EQ(e.GetMessage(), L"Login failed"); });
  std::unique_ptr<Com::StartLock> lock;
  EXPECT_EQ(Com::StartLock::TryTake(LoadAppString(kStrProductName), lock), 0u);
}

TEST_F(EnsureRunningTest, WhileAnotherCallerStartsTheManagerItWaitsInQuarterSecondSteps) {
  m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::LoginMethod>>(kLoggedIn);
  m_manager.Start();
  std::unique_ptr<Com::StartLock> held;
  ASSERT_EQ(Com::StartLock::TryTake(LoadAppString(kStrProductName), held), 0u);

  // The other caller never finishes: a hundred waits, then false, without a request.
  const auto client = MakeScriptedClient([] { return true; });
  EXPECT_FALSE(client->EnsureManagerRunning());
  EXPECT_EQ(RecordedPauses(), Pauses(100, std::chrono::milliseconds(250)));
  EXPECT_TRUE(m_manager.Journal().empty());

  // Counted from the depth given.
  m_script.ClearPauses();
  EXPECT_FALSE(client->EnsureManagerRunning(97));
  EXPECT_EQ(RecordedPauses().size(), 3u);

  // The other caller finishes during the third wait: then this one logs in.
  m_script.ClearPauses();
  const auto waiting = MakeScriptedClient([] { return true; },
                                          [&held](std::size_t count) {
                                            if (count == 3) {
                                              held.reset();
                                            }
                                          });
  EXPECT_TRUE(waiting->EnsureManagerRunning());
  EXPECT_EQ(RecordedPauses().size(), 3u);
  EXPECT_EQ(m_script.Starts(), 0);
}

// The real program start: the installation folder holds the test's manager program, and the callers are
// threads of this process and two other shell processes.
class ManagerStartTest : public ExplorerFixture {
 protected:
  ManagerStartTest() {
    fs::create_symlink(fs::canonical(HVX_TEST_EXPLORER_MANAGER), m_install.path() / "hvxmanager");
    CRegistryAccessor::instance()->WriteMachineString(RegistryValues::kInstallDir,
                                                      Common::FromFileNameBytes(m_install.path().string()));
    ::setenv("HVX_TEST_MANAGER_RECORD", m_record.path().c_str(), 1);
    ::setenv("HVX_TEST_STARTER_RECORD", m_record.path().c_str(), 1);
  }
  ~ManagerStartTest() override {
    std::ofstream(m_record.path() / "stop");
    ::unsetenv("HVX_TEST_MANAGER_RECORD");
    ::unsetenv("HVX_TEST_STARTER_RECORD");
    CRegistryAccessor::instance()->TryDeleteMachineValue(RegistryValues::kInstallDir);
  }
  int Starts() const {
    std::ifstream starts(m_record.path() / "starts");
    int count = 0;
    for (std::string line; std::getline(starts, line);) {
      ++count;
    }
    return count;
  }
  // How many processes recorded a wait for the start lock.
  std::size_t WaitingProcesses() const {
    std::ifstream waits(m_record.path() / "waits");
    std::set<std::string> processes;
    for (std::string line; std::getline(waits, line);) {
      processes.insert(line);
    }
    return processes.size();
  }

  TestSupport::TempFolder m_install;
  TestSupport::TempFolder m_record;
};

// A shell process started with popen; its one output line once it ended.
class StarterProcess {
 public:
  StarterProcess() : m_output(::popen(HVX_TEST_EXPLORER_STARTER, "r")) { EXPECT_NE(m_output, nullptr); }
  ~StarterProcess() {
    if (m_output != nullptr) {
      ::pclose(m_output);
    }
  }
  // The line it printed, and its exit status.
  std::string Finish(int* status) {
    std::string line;
    char buffer[256];
    while (m_output != nullptr && ::fgets(buffer, sizeof buffer, m_output) != nullptr) {
      line += buffer;
    }
    *status = m_output != nullptr ? ::pclose(m_output) : -1;
    m_output = nullptr;
    return line;
  }

 private:
  FILE* m_output;
};

TEST_F(ManagerStartTest, OneCallerStartsTheManagerWhileTheOtherThreadsAndProcessesWaitThenAllSucceed) {
  // The first caller holds its first poll until the others have found the start in progress.
  std::mutex lock;
  std::condition_variable changed;
  bool othersWaiting = false;
  int threadWaits = 0;

  CHVXClientManager::Options firstOptions = TestOptions();
  firstOptions.pipeName = GetManagerPipeName();
  firstOptions.pause = [&](std::chrono::milliseconds pause) {
    EXPECT_EQ(pause, CHVXClientManager::kLoginPollPause);
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return othersWaiting; });
    return true;
  };
  CHVXClientManager::Options secondOptions = TestOptions();
  secondOptions.pipeName = GetManagerPipeName();
  secondOptions.pause = [&](std::chrono::milliseconds pause) {
    EXPECT_EQ(pause, CHVXClientManager::kStartWait);
    {
      std::lock_guard guard(lock);
      ++threadWaits;
    }
    changed.notify_all();
    std::this_thread::sleep_for(pause);
    return true;
  };
  const auto first = MakeClient(std::move(firstOptions));
  const auto second = MakeClient(std::move(secondOptions));

  bool firstRunning = false;
  std::thread starter([&] { firstRunning = first->EnsureManagerRunning(); });
  EXPECT_TRUE(TestSupport::Eventually([&] { return Starts() == 1; }));  // it holds the start lock now

  bool secondRunning = false;
  std::thread waiter([&] { secondRunning = second->EnsureManagerRunning(); });
  StarterProcess processA;
  StarterProcess processB;
  {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return threadWaits >= 1; });
  }
  EXPECT_TRUE(TestSupport::Eventually([&] { return WaitingProcesses() == 2; }));
  {
    std::lock_guard guard(lock);
    othersWaiting = true;
  }
  changed.notify_all();
  starter.join();
  waiter.join();
  int statusA = 0;
  int statusB = 0;
  const std::string lineA = processA.Finish(&statusA);
  const std::string lineB = processB.Finish(&statusB);

  EXPECT_TRUE(firstRunning);
  EXPECT_TRUE(secondRunning);
  EXPECT_EQ(first->GetLoggedMember(), L"member");
  EXPECT_EQ(second->GetLoggedMember(), L"member");
  EXPECT_EQ(statusA, 0) << lineA;
  EXPECT_EQ(statusB, 0) << lineB;
  EXPECT_EQ(lineA.rfind("running member ", 0), 0u) << lineA;
  EXPECT_EQ(lineB.rfind("running member ", 0), 0u) << lineB;
  EXPECT_GE(threadWaits, 1);
  EXPECT_EQ(Starts(), 1);
}

TEST_F(ManagerStartTest, AStartedManagerWhoseMemberLogsInLateIsWaitedFor) {
  ::setenv("HVX_TEST_MANAGER_LOGGED_OFF", "1", 1);
  CHVXClientManager::Options options = TestOptions();
  options.pipeName = GetManagerPipeName();
  std::atomic<int> polls{0};
  // The member logs in at the manager after more than the forty polls that wait for its pipe. A fifth of
  // each pause leaves the program time to start.
  options.pause = [&polls, this](std::chrono::milliseconds pause) {
    if (++polls == 60) {
      std::ofstream(m_record.path() / "login");
    }
    std::this_thread::sleep_for(pause / 5);
    return true;
  };
  bool running = false;
  std::wstring member;
  {
    const auto client = MakeClient(std::move(options));
    running = client->EnsureManagerRunning();
    member = client->GetLoggedMember();
  }  // gone before the environment changes: its listener reads it too
  ::unsetenv("HVX_TEST_MANAGER_LOGGED_OFF");
  EXPECT_TRUE(running);
  EXPECT_EQ(member, L"member");
  EXPECT_GE(polls, 60);
  EXPECT_EQ(Starts(), 1);
}

}  // namespace
}  // namespace ExplorerTest
