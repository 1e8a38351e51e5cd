// The fake manager across real sockets, met by the project's own pipe clients.

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ipc/MessageFraming.h"
#include "ipc/NamedPipe.h"
#include "ipc/PipeClient.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/ResponseError.h"
#include "ipc/tests/TestSupport.h"
#include "platform/NamedPipe.h"
#include "shell/com/testing/FakeManager.h"

namespace ShellTesting {
namespace {

using PipeTag::GetFileMethod;
using PipeTag::IsLogged;

constexpr wchar_t kPipe[] = L"\\\\.\\pipe\\HVXFakeManagerTest";

// A notification connection as the shell libraries' listeners open it.
class Listener {
 public:
  // Opens with a handshake: a four-byte command goes out, and two four-byte values come back, a
  // status that must be 0 and the manager's process id. That id is the test's own, because the
  // fake manager runs inside the test process. EXPECT is used since ASSERT cannot return from a
  // constructor.
  Listener() : m_pipe(kPipe) {
    const std::uint32_t command = 2;
    m_pipe.Write(&command, sizeof command);
    // Starting with status 1 keeps a failed read from looking like success.
    std::uint32_t answer[2] = {1, 0};
    EXPECT_TRUE(m_pipe.ReadFull(answer, sizeof answer));
    EXPECT_EQ(answer[0], 0u);
    EXPECT_EQ(answer[1], static_cast<std::uint32_t>(::getpid()));
  }
  std::shared_ptr<CHVXRequestBase> Next() { return ReadMessage(m_pipe); }

 private:
  CNamedPipeConnector m_pipe;
};

class FakeManagerTest : public ::testing::Test {
 protected:
  FakeManagerTest() { m_manager.Start(); }

  // Members are built in this order and destroyed in reverse, so the pipe root exists before the
  // manager and the client and outlasts both.
  IpcTest::ScopedPipeRoot m_pipes;
  FakeManager m_manager{kPipe};
  CHVXPipeClientManager m_client{kPipe, false};
};

TEST_F(FakeManagerTest, AnswersAsScriptedAndJournalsEveryRequest) {
  // AnswerAlways gives one fixed answer to a request type, while On computes the reply from the
  // request itself.
  m_manager.AnswerAlways<CHVXReqNoParams<IsLogged>>(CHVXResIsLogged(true, L"member", L"org-1", L"org", L"Org"));
  m_manager.On<CHVXReqCanSync>([](const CHVXRequestBase& request) {
    const auto& canSync = dynamic_cast<const CHVXReqCanSync&>(request);
    return FakeManager::Reply::Error(L"Cannot sync " + canSync.m_path);
  });

  const auto logged = std::dynamic_pointer_cast<CHVXResIsLogged>(m_client.Send(CHVXReqNoParams<IsLogged>(), false));
  ASSERT_NE(logged, nullptr);
  EXPECT_TRUE(logged->m_logged);
  EXPECT_EQ(logged->m_memberId, L"member");
  try {
    // Send turns an error answer into an exception. The colon and the line break must survive both
    // directions, in the journaled path and in the error text.
    m_client.Send(CHVXReqCanSync(L"/home/u/odd:name\n"), false);
    FAIL() << "no error answer";
  } catch (const ExErrorResponse& error) {
    EXPECT_EQ(error.GetMessage(), L"Cannot sync /home/u/odd:name\n");
  }
  try {
    // No reply is scripted for this type. The manager answers with an error and still journals the
    // request, which makes three entries below.
    m_client.Send(CHVXReqNotifyRefresh(), false);
    FAIL() << "no error answer";
  } catch (const ExErrorResponse& error) {
    EXPECT_EQ(error.GetMessage(), L"Unknown request");
  }

  const auto journal = m_manager.Journal();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(typeid(*journal[0]), typeid(CHVXReqNoParams<IsLogged>));
  const auto* canSync = dynamic_cast<const CHVXReqCanSync*>(journal[1].get());
  ASSERT_NE(canSync, nullptr);
  EXPECT_EQ(canSync->m_path, L"/home/u/odd:name\n");
  EXPECT_EQ(m_manager.CountOf<CHVXReqNoParams<IsLogged>>(), 1u);
  m_manager.ClearJournal();
  EXPECT_TRUE(m_manager.Journal().empty());
}

TEST_F(FakeManagerTest, AClosedReplyLeavesTheClientWithoutAnAnswer) {
  m_manager.On<CHVXReqNoParams<IsLogged>>([](const CHVXRequestBase&) { return FakeManager::Reply::Close(); });
  // A connection of its own is used instead of m_client, so that its state can be examined after
  // the failure.
  CHVXPipeClient connection(kPipe, 0);
  EXPECT_ANY_THROW(connection.Exchange(CHVXReqNoParams<IsLogged>()));
  EXPECT_FALSE(connection.IsUsable());
  // The request counts even though it got no answer: it is journaled whatever the reply does.
  EXPECT_EQ(m_manager.CountOf<CHVXReqNoParams<IsLogged>>(), 1u);
}

TEST_F(FakeManagerTest, NotificationsReachEveryListenerInOrder) {
  Listener first;
  Listener second;
  // Without this wait the number returned by Notify would depend on timing. Once both connections
  // are counted, it must be 2.
  ASSERT_TRUE(m_manager.WaitForNotificationConnections(2));
  EXPECT_EQ(m_manager.Notify(CHVXReqNotifyRefresh()), 2u);
  EXPECT_EQ(m_manager.Notify(CHVXReqNotifySyncFolderChanged(L"/home/u/Sync", L"/home/u/Sync/a b", true)), 2u);
  // Both messages were sent before anything is read, so each listener must hold them in the order
  // of sending.
  for (Listener* listener : {&first, &second}) {
    EXPECT_NE(std::dynamic_pointer_cast<CHVXReqNotifyRefresh>(listener->Next()), nullptr);
    const auto changed = std::dynamic_pointer_cast<CHVXReqNotifySyncFolderChanged>(listener->Next());
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->m_path, L"/home/u/Sync");
    EXPECT_EQ(changed->m_path2, L"/home/u/Sync/a b");
    EXPECT_TRUE(changed->m_flag);
  }
}

TEST_F(FakeManagerTest, StopEndsListenersAndRequestsAndStartServesAgain) {
  m_manager.AnswerAlways<CHVXReqNoParams<IsLogged>>(CHVXResIsLogged(false, L"", L"", L"", L""));
  auto listener = std::make_unique<Listener>();
  ASSERT_TRUE(m_manager.WaitForNotificationConnections(1));
  m_manager.Stop();
  EXPECT_EQ(m_manager.NotificationConnectionCount(), 0u);
  // The listener's handshake had succeeded, so the exception comes from the connection that Stop
  // ended.
  EXPECT_ANY_THROW(listener->Next());
  try {
    m_client.Send(CHVXReqNoParams<IsLogged>(), false);
    FAIL() << "a stopped manager answered";
  } catch (const ExPipe& error) {
    EXPECT_EQ(error.GetReason(), 2);
  }

  m_manager.Start();
  // The same client object works again after the restart, but a listener has to connect anew, as
  // the next line does.
  EXPECT_NE(std::dynamic_pointer_cast<CHVXResIsLogged>(m_client.Send(CHVXReqNoParams<IsLogged>(), false)), nullptr);
  listener = std::make_unique<Listener>();
  ASSERT_TRUE(m_manager.WaitForNotificationConnections(1));
  EXPECT_EQ(m_manager.Notify(CHVXReqNotifyLogoff()), 1u);
  EXPECT_NE(std::dynamic_pointer_cast<CHVXReqNotifyLogoff>(listener->Next()), nullptr);
}

TEST_F(FakeManagerTest, AStreamReplyGoesOverADataPipeInTheUsersFolderThenTheFinalAnswer) {
  std::string content(300 * 1024, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    // The product alone would repeat every 256 bytes. The added i / 251 changes that: byte 0 is 0,
    // but byte 256 is 1793 cut to 8 bits, which is 1. Lost or swapped blocks therefore show up.
    content[i] = static_cast<char>(i * 7 + i / 251);
  }
  m_manager.On<CHVXReqGetFileStream>([&content](const CHVXRequestBase&) {
    return FakeManager::Reply::Stream(content, std::make_shared<CHVXResNoResult<GetFileMethod>>());
  });

  CHVXPipeClient connection(kPipe, 0);
  // Three steps follow in a fixed order: the first answer names a data pipe, the content comes
  // over that pipe until it ends, and the final answer arrives on the original connection.
  const auto begin = std::dynamic_pointer_cast<CHVXResGetFileStreamBegin>(
      connection.Exchange(CHVXReqGetFileStream(L"fs-1", L"/docs/a.bin", static_cast<std::int64_t>(content.size()))));
  ASSERT_NE(begin, nullptr);
  std::wstring socket;
  std::wstring folder;
  ASSERT_EQ(Platform::GetPipeSocketPath(begin->m_pipeName, socket), 0u);
  ASSERT_EQ(Platform::GetUserPipeFolder(folder), 0u);
  // A result of 0 means that the path starts with the folder. The added slash keeps a neighbour
  // such as "/p/u2" from passing for "/p/u".
  EXPECT_EQ(socket.rfind(folder + L"/", 0), 0u) << "the data pipe lies outside the user's pipe folder";

  CNamedPipeConnector data(begin->m_pipeName);
  std::string received;
  char buffer[8192];
  // A read may return fewer bytes than the buffer holds; only zero ends the loop. The content of
  // 307200 bytes needs at least 38 reads of 8192.
  for (std::size_t got; (got = data.Read(buffer, sizeof buffer)) > 0;) {
    received.append(buffer, got);
  }
  EXPECT_EQ(received, content);
  EXPECT_NE(std::dynamic_pointer_cast<CHVXResNoResult<GetFileMethod>>(connection.ReadResponse()), nullptr);
  const auto journal = m_manager.Journal();
  ASSERT_EQ(journal.size(), 1u);
  const auto* request = dynamic_cast<const CHVXReqGetFileStream*>(journal[0].get());
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->m_path, L"/docs/a.bin");
}

TEST_F(FakeManagerTest, AnEmptyStreamEndsAtOnce) {
  m_manager.On<CHVXReqGetFileStream>([](const CHVXRequestBase&) {
    return FakeManager::Reply::Stream("", std::make_shared<CHVXResponseError>(L"gone"));
  });
  CHVXPipeClient connection(kPipe, 0);
  const auto begin =
      std::dynamic_pointer_cast<CHVXResGetFileStreamBegin>(connection.Exchange(CHVXReqGetFileStream(L"fs", L"/x", 0)));
  ASSERT_NE(begin, nullptr);
  CNamedPipeConnector data(begin->m_pipeName);
  char byte;
  // Even empty content gets its own data pipe, whose first read already reports the end.
  EXPECT_EQ(data.Read(&byte, 1), 0u);
  // The final answer may be an error although the stream began normally. ReadResponse returns it
  // as a message, where Send would throw.
  const auto final = std::dynamic_pointer_cast<CHVXResponseError>(connection.ReadResponse());
  ASSERT_NE(final, nullptr);
  EXPECT_EQ(final->m_message, L"gone");
}

TEST_F(FakeManagerTest, RequestsFromManyThreadsAreAllAnsweredAndJournaled) {
  m_manager.AnswerAlways<CHVXReqNoParams<IsLogged>>(CHVXResIsLogged(true, L"m", L"o", L"s", L"t"));
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        // An exception leaving a thread's function ends the whole process, so an error answer here
        // would stop the test program instead of failing one check.
        if (std::dynamic_pointer_cast<CHVXResIsLogged>(m_client.Send(CHVXReqNoParams<IsLogged>(), false))) {
          ++answered;
        }
      }
    });
  }
  // The threads refer to local variables, so they are joined before the total is read: 4 threads
  // with 25 requests each make 100.
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(answered, 100);
  EXPECT_TRUE(m_manager.WaitForRequests(100));
  EXPECT_EQ(m_manager.CountOf<CHVXReqNoParams<IsLogged>>(), 100u);
}

}  // namespace
}  // namespace ShellTesting
