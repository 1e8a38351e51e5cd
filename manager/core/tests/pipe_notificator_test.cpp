// Notifications to real notification clients over the pipes' sockets, and the list of open dialogs.
#include "manager/core/PipeNotificator.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ipc/MessageFraming.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/tests/TestSupport.h"
#include "manager/core/testing/ScriptedUserInterface.h"
#include "testing/support/Eventually.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using HVXUiTesting::ScriptedUserInterface;

constexpr DWORD kInstances = 255;
constexpr DWORD kSmallBuffer = 4096;

// One notification connection: the manager's end for the notificator, the client's end for the test.
struct Client {
  std::shared_ptr<CNamedPipeAcceptor> server;
  std::unique_ptr<CNamedPipeConnector> client;
};

Client Connect(const std::wstring& name) {
  Client c;
  c.server = std::make_shared<CNamedPipeAcceptor>(name, kInstances, kSmallBuffer);
  c.client = std::make_unique<CNamedPipeConnector>(name);
  c.server->Accept();
  return c;
}

struct Received {
  std::wstring text;  // what the notice says, see Describe
  Clock::time_point at;
};

std::wstring Describe(const CHVXRequestBase& notice) {
  if (const auto* mirror = dynamic_cast<const CHVXReqNotifyAddRemoveMirrorOK*>(&notice)) {
    return L"mirror " + mirror->m_path.substr(0, 40);
  }
  if (const auto* change = dynamic_cast<const CHVXReqNotifySyncFolderChanged*>(&notice)) {
    return L"changed " + change->m_path + L" " + change->m_path2 + (change->m_flag ? L" all" : L"");
  }
  if (dynamic_cast<const CHVXReqNotifyRefresh*>(&notice) != nullptr) {
    return L"refresh";
  }
  if (dynamic_cast<const CHVXReqNotifyLogin*>(&notice) != nullptr) {
    return L"login";
  }
  return L"other";
}

// Reads notices on a thread of its own until `done` holds for what arrived.
template <class Done>
std::future<std::vector<Received>> ReadNoticesUntil(CNamedPipeConnector& client, Done done) {
  return std::async(std::launch::async, [&client, done] {
    std::vector<Received> received;
    while (!done(received)) {
      const std::unique_ptr<CHVXRequestBase> notice = ReadMessage(client);
      received.push_back({Describe(*notice), Clock::now()});
    }
    return received;
  });
}

std::future<std::vector<Received>> ReadNotices(CNamedPipeConnector& client, std::size_t count) {
  return ReadNoticesUntil(client, [count](const std::vector<Received>& received) { return received.size() >= count; });
}

std::shared_ptr<CHVXRequestBase> MirrorNotice(const std::wstring& path) {
  return std::make_shared<CHVXReqNotifyAddRemoveMirrorOK>(path);
}

using TestSupport::Eventually;

class PipeNotificatorTest : public ::testing::Test {
 protected:
  IpcTest::ScopedPipeRoot m_root;
};

TEST_F(PipeNotificatorTest, TwoClientsGetEveryNoticeInOrderOnePauseApart) {
  CPipeNotificator notificator;
  Client first = Connect(L"\\\\.\\pipe\\notify-a");
  Client second = Connect(L"\\\\.\\pipe\\notify-b");
  notificator.AddPipe(first.server);
  notificator.AddPipe(second.server);

  constexpr std::size_t kNotices = 20;
  auto firstReads = ReadNotices(*first.client, kNotices);
  auto secondReads = ReadNotices(*second.client, kNotices);
  const Clock::time_point queued = Clock::now();
  for (std::size_t i = 0; i < kNotices; ++i) {
    notificator.Queue(MirrorNotice(L"/m/" + std::to_wstring(i)));
  }

  for (auto* reads : {&firstReads, &secondReads}) {
    ASSERT_EQ(reads->wait_for(30s), std::future_status::ready);
    const std::vector<Received> received = reads->get();
    for (std::size_t i = 0; i < kNotices; ++i) {
      EXPECT_EQ(received[i].text, L"mirror /m/" + std::to_wstring(i));
    }
    // One notice leaves the queue per pause, so the last cannot come before 19 pauses have passed.
    EXPECT_GE(received.back().at - queued, (kNotices - 1) * 10ms);
  }
}

TEST_F(PipeNotificatorTest, AnIdleThreadSleepsUntilANoticeIsQueuedOrTheStop) {
  // A pause of an hour: only the queue and the stop can end the thread's sleep.
  CPipeNotificator notificator(CPipeNotificator::Timing{1h, 1000ms});
  Client client = Connect(L"\\\\.\\pipe\\notify-idle");
  notificator.AddPipe(client.server);
  auto reads = ReadNotices(*client.client, 1);
  notificator.Queue(MirrorNotice(L"/m/late"));
  ASSERT_EQ(reads.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(reads.get().at(0).text, L"mirror /m/late");
  // In the pause after a notice, the stop ends it at once.
  auto stopped = std::async(std::launch::async, [&notificator] { notificator.Stop(); });
  EXPECT_EQ(stopped.wait_for(30s), std::future_status::ready);
}

TEST_F(PipeNotificatorTest, AClientThatNeverReadsIsDroppedAfterTheWriteTimeOutAndTheOtherGetsEverything) {
  CPipeNotificator notificator;
  Client stuck = Connect(L"\\\\.\\pipe\\notify-stuck");
  Client reader = Connect(L"\\\\.\\pipe\\notify-reader");
  // The stuck client comes first: the reader gets each notice only after the stuck one was tried.
  notificator.AddPipe(stuck.server);
  notificator.AddPipe(reader.server);

  // Far more than the stuck client's socket holds, so the write to it blocks.
  const std::wstring big = L"/big/" + std::wstring(200000, L'x');
  auto reads = ReadNotices(*reader.client, 4);
  const Clock::time_point queued = Clock::now();
  notificator.Queue(MirrorNotice(big));
  notificator.Queue(MirrorNotice(L"/after/1"));
  notificator.Queue(MirrorNotice(L"/after/2"));
  notificator.Queue(MirrorNotice(L"/after/3"));

  ASSERT_TRUE(Eventually([&] { return notificator.PipeCount() == 1; }));
  const auto dropped = Clock::now() - queued;
  EXPECT_GE(dropped, 900ms);
  EXPECT_LT(dropped, 15s) << "dropped long after the one-second write time-out";

  ASSERT_EQ(reads.wait_for(30s), std::future_status::ready);
  const std::vector<Received> received = reads.get();
  EXPECT_EQ(received[0].text, L"mirror " + big.substr(0, 40));
  EXPECT_EQ(received[1].text, L"mirror /after/1");
  EXPECT_EQ(received[2].text, L"mirror /after/2");
  EXPECT_EQ(received[3].text, L"mirror /after/3");
}

TEST_F(PipeNotificatorTest, AClientThatHasGoneIsDroppedWithoutEndingTheProcess) {
  CPipeNotificator notificator;
  Client gone = Connect(L"\\\\.\\pipe\\notify-gone");
  notificator.AddPipe(gone.server);
  gone.client.reset();

  notificator.Queue(MirrorNotice(L"/a"));
  EXPECT_TRUE(Eventually([&] { return notificator.PipeCount() == 0; }));
}

// The manager object may outlive its stop for a while (a thread still holds it); its clients must not
// wait for that to see the end.
TEST_F(PipeNotificatorTest, AStopClosesTheClientsConnections) {
  CPipeNotificator notificator;
  Client client = Connect(L"\\\\.\\pipe\\notify-stop");
  notificator.AddPipe(client.server);
  client.server.reset();
  notificator.Stop();

  client.client->SetReadTimeout(std::chrono::seconds(10));
  char byte = 0;
  EXPECT_EQ(client.client->Read(&byte, 1), 0u) << "the end of the connection";
  EXPECT_EQ(notificator.PipeCount(), 0u);
}

TEST_F(PipeNotificatorTest, WithoutClientsQueuedNoticesAreTakenAndDropped) {
  CPipeNotificator notificator;
  for (int i = 0; i < 5; ++i) {
    notificator.Queue(MirrorNotice(L"/m/" + std::to_wstring(i)));
  }
  EXPECT_TRUE(Eventually([&] { return notificator.QueuedCount() == 0; }));
}

TEST_F(PipeNotificatorTest, RepeatsAndTheItemsOfALargeSyncCoalesce) {
  // A long pause keeps everything queued while the test looks at the queue.
  CPipeNotificator notificator(CPipeNotificator::Timing{50ms, 1000ms});
  Client client = Connect(L"\\\\.\\pipe\\notify-coalesce");
  notificator.AddPipe(client.server);
  // Read from the start: a client that stops reading while a slow machine queues is dropped after the write
  // time-out, and the notices the test waits for would never come.
  auto reads = ReadNoticesUntil(*client.client, [](const std::vector<Received>& received) {
    return received.size() >= 2 && received[received.size() - 2].text == L"login";
  });

  // A sync of 10,000 files in one folder, then a notice of another kind.
  for (int i = 0; i < 10000; ++i) {
    notificator.Queue(
        std::make_shared<CHVXReqNotifySyncFolderChanged>(L"/sync", L"/sync/f" + std::to_wstring(i), false));
    ASSERT_LE(notificator.QueuedCount(), CPipeNotificator::kCoalesceThreshold + 1);
  }
  // A repeat of the newest notice adds nothing; the same notice after another kind is kept.
  notificator.Queue(std::make_shared<CHVXReqNotifyRefresh>());
  notificator.Queue(std::make_shared<CHVXReqNotifyRefresh>());
  notificator.Queue(std::make_shared<CHVXReqNotifyLogin>());
  notificator.Queue(std::make_shared<CHVXReqNotifyRefresh>());
  ASSERT_EQ(reads.wait_for(60s), std::future_status::ready);
  const std::vector<Received> received = reads.get();
  ASSERT_GE(received.size(), 4u);
  // The folder's item changes folded into one change of the whole folder, followed by the items that
  // came after the fold. The reader drains the queue meanwhile, so the last item may have come after the
  // last fold or been folded into it.
  const auto whole = std::find_if(received.begin(), received.end(),
                                  [](const Received& r) { return r.text == L"changed /sync /sync all"; });
  EXPECT_NE(whole, received.end());
  EXPECT_THAT(received[received.size() - 4].text,
              testing::AnyOf(std::wstring(L"changed /sync /sync/f9999"), std::wstring(L"changed /sync /sync all")));
  EXPECT_EQ(received[received.size() - 3].text, L"refresh");
  EXPECT_EQ(received[received.size() - 2].text, L"login");
  EXPECT_EQ(received[received.size() - 1].text, L"refresh");
}

TEST(OpenDialogsHolderTest, CloseAllEndsAWaitingModalWithCancel) {
  ScriptedUserInterface ui;
  ui.QueueAnswer(HVXUi::kBreakSyncConfirmDialog, ScriptedUserInterface::WaitUntilClosed());
  COpenDialogsHolder holder;
  auto dialog = ui.CreateDialog(HVXUi::kBreakSyncConfirmDialog, {L"/home/u/Sync"});

  auto result = std::async(std::launch::async, [&] { return HVXUi::RunRegisteredModal(holder, dialog); });
  ASSERT_NE(ui.WaitForDialog(HVXUi::kBreakSyncConfirmDialog, 20s), nullptr);
  EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);

  holder.CloseAll();
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(result.get(), HVXUi::kIdCancel);
  EXPECT_FALSE(dialog->HasWindow());
}

// An end from another thread may come just before the dialog shows: the dialog then does not show and
// returns that result, so the end is never lost. One after its run leaves the next run alone.
TEST(ModalDialogTest, AnEndBeforeTheFirstRunEndsThatRunAndAnEndAfterARunIsIgnored) {
  ScriptedUserInterface ui;
  auto early = ui.CreateDialog(HVXUi::kFileExistsDialog, {});
  early->EndDialog(HVXUi::kIdCancel);
  EXPECT_EQ(early->DoModal(), HVXUi::kIdCancel);
  EXPECT_TRUE(ui.Calls().empty()) << "it never showed";

  ui.QueueAnswer(HVXUi::kFileExistsDialog, {HVXUi::kIdYes, std::nullopt, false});
  EXPECT_EQ(early->DoModal(), HVXUi::kIdYes) << "its second run is the user's";
  early->EndDialog(HVXUi::kIdNo);
  ui.QueueAnswer(HVXUi::kFileExistsDialog, {HVXUi::kIdYes, std::nullopt, false});
  EXPECT_EQ(early->DoModal(), HVXUi::kIdYes);
}

TEST(OpenDialogsHolderTest, CloseAllSkipsDialogsWithoutWindowAndRemoveTakesEveryEntry) {
  ScriptedUserInterface ui;
  COpenDialogsHolder holder;
  auto twice = ui.CreateDialog(HVXUi::kTransferExistsDialog, {});
  auto closed = ui.CreateDialog(HVXUi::kFileExistsDialog, {});
  holder.Add(twice);
  holder.Add(twice);
  holder.Add(closed);
  holder.CloseAll();  // no window yet: nothing is ended

  // Ending a dialog without a window leaves nothing behind for its later run.
  ui.QueueAnswer(HVXUi::kFileExistsDialog, {HVXUi::kIdYes, std::nullopt, false});
  EXPECT_EQ(closed->DoModal(), HVXUi::kIdYes);

  holder.Remove(twice);
  ui.QueueAnswer(HVXUi::kTransferExistsDialog, ScriptedUserInterface::WaitUntilClosed());
  auto result = std::async(std::launch::async, [&] { return twice->DoModal(); });
  ASSERT_NE(ui.WaitForDialog(HVXUi::kTransferExistsDialog, 20s), nullptr);
  holder.CloseAll();  // no longer listed
  EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout);
  twice->EndDialog(HVXUi::kIdYes);
  EXPECT_EQ(result.get(), HVXUi::kIdYes);
}

}  // namespace
