// Posting and sending: the order of posted messages, sends within and across threads, and what happens
// to both when a window or its thread is gone.
#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "ui/kit/MessageQueue.h"
#include "ui/kit/tests/KitFixture.h"

namespace UiKitTests {
namespace {

using MessagesTest = KitTest;

TEST_F(MessagesTest, MessagesFromFourThreadsArriveInEachSendersOrder) {
  UiKitTesting::TaskThread ui;
  const auto window = Make(ui);

  constexpr int kSenders = 4;
  constexpr int kPerSender = 5000;
  std::vector<std::thread> senders;
  for (int sender = 0; sender < kSenders; ++sender) {
    senders.emplace_back([&, sender] {
      for (int i = 0; i < kPerSender; ++i) {
        ASSERT_TRUE(desktop.Post(window->GetId(), {RecordingWindow::kRecord, static_cast<std::uintptr_t>(sender), i}));
      }
    });
  }
  for (std::thread& sender : senders) {
    sender.join();
  }

  ASSERT_TRUE(window->WaitForMessages(kSenders * kPerSender));
  std::map<std::uintptr_t, std::vector<std::intptr_t>> bySender;
  for (const UiKit::Message& message : window->Messages()) {
    bySender[message.wParam].push_back(message.lParam);
  }
  ASSERT_EQ(bySender.size(), static_cast<std::size_t>(kSenders));
  for (const auto& [sender, sequence] : bySender) {
    ASSERT_EQ(sequence.size(), static_cast<std::size_t>(kPerSender)) << "sender " << sender;
    for (int i = 0; i < kPerSender; ++i) {
      ASSERT_EQ(sequence[i], i) << "sender " << sender;
    }
  }
}

TEST_F(MessagesTest, ACrossThreadSendReturnsTheHandlersValueWhileTheTargetSitsInAModalLoop) {
  UiKitTesting::TaskThread ui;
  const auto dialog = Make(ui);
  std::future<int> result = ShowModal(ui, dialog);

  EXPECT_EQ(dialog->Send({RecordingWindow::kDouble, 20, 0}), 41);
  EXPECT_EQ(desktop.Send(dialog->GetId(), {RecordingWindow::kDouble, 7, 0}), 15);

  // The send did not end the dialog: it ends when told to.
  EXPECT_TRUE(dialog->ReadSnapshot()->visible);
  dialog->EndDialog(9);
  EXPECT_EQ(result.get(), 9);
}

TEST_F(MessagesTest, ASendOnTheWindowsOwnThreadCallsItsHandlerDirectly) {
  UiKitTesting::TaskThread ui;
  const auto window = Make(ui);
  // Inside a handler of the same thread: a queued send would wait for itself.
  EXPECT_EQ(ui.Call([&] { return window->Send({RecordingWindow::kDouble, 3, 0}); }), 7);
}

// Answers kAsk by sending kQuestion to its peer window, which lives on the other thread.
class AskingWindow final : public UiKit::Window {
 public:
  static constexpr unsigned kAsk = UiKit::kUserMessage + 10;
  static constexpr unsigned kQuestion = UiKit::kUserMessage + 11;

  explicit AskingWindow(std::intptr_t answer) : UiKit::Window(L"Asker"), m_answer(answer) {}
  void SetPeer(const std::shared_ptr<UiKit::Window>& peer) { m_peer = peer; }

 protected:
  const UiKit::MessageTable* GetMessageMap() const override {
    static const auto map =
        UiKit::MessageMap<AskingWindow>().On(kAsk, &AskingWindow::OnAsk).On(kQuestion, &AskingWindow::OnQuestion);
    return &map;
  }

 private:
  // lParam: the promise that takes the peer's answer.
  std::intptr_t OnAsk(const UiKit::Message& message) {
    reinterpret_cast<std::promise<std::intptr_t>*>(message.lParam)
        ->set_value(UiKit::MessageQueue::Send(m_peer.lock(), {kQuestion, 0, 0}));
    return 0;
  }
  std::intptr_t OnQuestion(const UiKit::Message&) { return m_answer; }

  const std::intptr_t m_answer;
  std::weak_ptr<UiKit::Window> m_peer;  // owning thread only; weak: the peer points back
};

TEST_F(MessagesTest, TwoUiThreadsSendingToEachOtherAtOnceBothGetTheirAnswers) {
  UiKitTesting::TaskThread first("ui-first");
  UiKitTesting::TaskThread second("ui-second");
  const auto a = first.Call([&] { return desktop.Create<AskingWindow>(nullptr, 0, 100); });
  const auto b = second.Call([&] { return desktop.Create<AskingWindow>(nullptr, 0, 200); });
  first.Call([&] { a->SetPeer(b); });
  second.Call([&] { b->SetPeer(a); });

  for (int round = 0; round < 50; ++round) {
    std::promise<std::intptr_t> heardByA;
    std::promise<std::intptr_t> heardByB;
    auto fromA = heardByA.get_future();
    auto fromB = heardByB.get_future();
    // Both threads send at the same time; each is waiting for the other while the other's question comes.
    ASSERT_TRUE(a->Post({AskingWindow::kAsk, 0, reinterpret_cast<std::intptr_t>(&heardByA)}));
    ASSERT_TRUE(b->Post({AskingWindow::kAsk, 0, reinterpret_cast<std::intptr_t>(&heardByB)}));
    ASSERT_EQ(fromA.wait_for(kWait), std::future_status::ready) << "round " << round;
    ASSERT_EQ(fromB.wait_for(kWait), std::future_status::ready) << "round " << round;
    EXPECT_EQ(fromA.get(), 200);
    EXPECT_EQ(fromB.get(), 100);
  }
}

TEST_F(MessagesTest, ASenderWaitingWhenTheTargetThreadEndsGetsZero) {
  std::promise<void> exiting;
  std::promise<void> mayExit;
  auto ui = std::make_unique<UiKitTesting::TaskThread>();
  const auto window = Make(*ui);
  ui->SetExit([&] {
    exiting.set_value();
    mayExit.get_future().wait();
  });
  ASSERT_TRUE(ui->Post({UiKit::kQuitMessage, 0, 0}));
  exiting.get_future().wait();

  // The thread handles no more messages but has not ended: the send waits, and ends with the thread.
  auto sent = std::async(std::launch::async, [&] { return window->Send({RecordingWindow::kDouble, 5, 0}); });
  EXPECT_EQ(sent.wait_for(50ms), std::future_status::timeout);
  mayExit.set_value();
  ASSERT_EQ(sent.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(sent.get(), 0);

  ASSERT_TRUE(ui->WaitForEnd(kWait));
  EXPECT_EQ(window->Send({RecordingWindow::kDouble, 5, 0}), 0);
  EXPECT_FALSE(window->Post({RecordingWindow::kRecord, 0, 0}));
  EXPECT_FALSE(ui->Post({RecordingWindow::kRecord, 0, 0}));
}

TEST_F(MessagesTest, ASenderIsReleasedWhenTheHandlerThrows) {
  class ThrowingWindow final : public UiKit::Window {
   public:
    ThrowingWindow() : UiKit::Window(L"Thrower") {}

   protected:
    std::intptr_t WindowProc(const UiKit::Message& message) override {
      if (message.message == UiKit::kUserMessage) {
        throw std::runtime_error("handler failed");
      }
      return UiKit::Window::WindowProc(message);
    }
  };
  // The thread runs the window's messages in a loop of its own, so the failure ends that loop only.
  std::promise<std::string> failure;
  std::promise<void> looping;
  UiKitTesting::TaskThread ui;
  const auto window = ui.Call([&] { return desktop.Create<ThrowingWindow>(nullptr, 0); });
  ui.Run([&] {
    looping.set_value();
    try {
      window->GetOwnerQueue()->RunLoop(nullptr);
    } catch (const std::runtime_error& error) {
      failure.set_value(error.what());
    }
  });
  looping.get_future().wait();
  EXPECT_EQ(window->Send({UiKit::kUserMessage, 0, 0}), 0);
  EXPECT_EQ(failure.get_future().get(), "handler failed");
}

TEST_F(MessagesTest, MessagesToADestroyedWindowAreRefusedOrDropped) {
  UiKitTesting::TaskThread ui;
  const auto window = Make(ui);
  const UiKit::WindowId id = window->GetId();
  // Queued before the destruction, taken after it: dropped.
  ui.Run([&] { window->Destroy(); });
  window->Post({RecordingWindow::kRecord, 1, 0});
  ui.Call([] {});

  EXPECT_EQ(desktop.Find(id), nullptr);
  EXPECT_FALSE(desktop.Post(id, {RecordingWindow::kRecord, 2, 0}));
  EXPECT_FALSE(window->Post({RecordingWindow::kRecord, 3, 0}));
  EXPECT_EQ(window->Send({RecordingWindow::kDouble, 5, 0}), 0);
  EXPECT_EQ(desktop.Send(id, {RecordingWindow::kDouble, 5, 0}), 0);
  EXPECT_TRUE(window->Messages().empty());
}

TEST_F(MessagesTest, ThreadMessagesGoToTheThreadsHandlerAndQuitNeverDoes) {
  UiKitTesting::TaskThread ui;
  ASSERT_TRUE(ui.Post({UiKit::kUserMessage + 5, 1, 2}));
  ASSERT_TRUE(ui.Post({UiKit::kUserMessage + 6, 3, 4}));
  ASSERT_TRUE(ui.Post({UiKit::kQuitMessage, 0, 0}));
  ASSERT_TRUE(ui.WaitForEnd(kWait));
  EXPECT_EQ(ui.Messages(),
            (std::vector<UiKit::Message>{{UiKit::kUserMessage + 5, 1, 2}, {UiKit::kUserMessage + 6, 3, 4}}));
  EXPECT_FALSE(ui.Post({UiKit::kUserMessage + 7, 0, 0}));
}

TEST(MessageQueueTest, AQueueBelongsToOneThreadAndItsLoopRunsOnlyThere) {
  const std::shared_ptr<UiKit::MessageQueue> queue = UiKit::MessageQueue::Create();
  EXPECT_THROW(queue->RunLoop(nullptr), std::logic_error);
  std::thread([&] {
    queue->BindToCurrentThread();
    EXPECT_EQ(UiKit::MessageQueue::Current(), queue);
    EXPECT_TRUE(queue->RunLoop([] { return true; }));
  }).join();
  EXPECT_FALSE(queue->IsCurrent());
  EXPECT_THROW(queue->BindToCurrentThread(), std::logic_error);
  // The thread ended, and its queue with it.
  EXPECT_TRUE(queue->HasEnded());
  EXPECT_FALSE(queue->PostThreadMessage({UiKit::kUserMessage, 0, 0}));
}

}  // namespace
}  // namespace UiKitTests
