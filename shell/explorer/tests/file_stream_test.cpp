// A file's content on a connection of its own: the request, the data pipe the manager names, the bytes
// and the final answer, and the failures that end the call: an error answer, an answer of another class, and
// a data pipe that is not the manager's.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/Text.h"
#include "platform/NamedPipe.h"
#include "shell/explorer/tests/ExplorerFixture.h"
#include "testing/support/Eventually.h"
#include "testing/support/ExpectThrows.h"

namespace ExplorerTest {

using namespace Explorer;
namespace {

using TestSupport::ExpectThrows;

// Only the manager is started here. Each test makes its own client after that and sets the answer
// before it asks for a stream.
class FileStreamTest : public ExplorerFixture {
 protected:
  FileStreamTest() { m_manager.Start(); }
  // The reply is captured by value, because the handler runs later, when the client asks. A
  // further call takes the place of the earlier answer, so one test can go through several of
  // them.
  void AnswerStreamsWith(FakeManager::Reply reply) {
    m_manager.On<CHVXReqGetFileStream>([reply](const CHVXRequestBase&) { return reply; });
  }
};

// Reads until Read returns 0, which marks the end of the content. Appending by count keeps zero
// bytes, which the test content contains.
std::string ReadAll(CNamedPipeRW& pipe) {
  std::string bytes;
  char buffer[4096];
  while (const std::size_t count = pipe.Read(buffer, sizeof buffer)) {
    bytes.append(buffer, count);
  }
  return bytes;
}

TEST_F(FileStreamTest, TheContentComesThroughTheNamedDataPipeThenTheFinalAnswer) {
  // At 4096 bytes a read, 200000 bytes need at least 49 reads, so the content cannot pass in a
  // single piece.
  std::string content(200000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    // Only the low eight bits are kept: index 37 gives 259, stored as 3. As 7 is odd, each run of
    // 256 bytes holds every byte value once, so shifted or exchanged pieces show up.
    content[i] = static_cast<char>(i * 7);
  }
  AnswerStreamsWith(FakeManager::Reply::Stream(content, std::make_shared<CHVXResNoResult<PipeTag::GetFileMethod>>()));
  const auto client = MakeClient();

  FileStreamConnection stream = client->GetFileStream(L"fs-1", L"/docs/a:b.bin", 200000);
  {
    const auto request = OnlyRequest<CHVXReqGetFileStream>();
    EXPECT_EQ(request->m_filespaceId, L"fs-1");
    EXPECT_EQ(request->m_path, L"/docs/a:b.bin");
    EXPECT_EQ(request->m_size, 200000);
  }
  EXPECT_EQ(stream.size, 200000);
  // The stream points at the pool inside the client, so the client must live until the request
  // connection has been released.
  EXPECT_EQ(stream.pool, &client->GetPool());
  EXPECT_EQ(ReadAll(*stream.dataPipe), content);
  // The final answer comes on the request connection, not on the data pipe, and is read after the
  // content. Until it has been read the connection is not ready for another request.
  const auto final = stream.request->ReadResponse();
  EXPECT_NE(dynamic_cast<const CHVXResNoResult<PipeTag::GetFileMethod>*>(final.get()), nullptr);

  // Given back, the connection serves the next request.
  stream.pool->Release(stream.request);
  m_manager.AnswerAlways<CHVXReqDir>(CHVXResAPIMethod<PipeTag::DirMethod>());
  EXPECT_NE(client->Dir(L"fs-1", L"/", 0), nullptr);
}

TEST_F(FileStreamTest, AnErrorAnswerOrAnotherClassEndsTheCall) {
  const auto client = MakeClient();
  AnswerStreamsWith(FakeManager::Reply::Error(L"File not found"));
  ExpectThrows<ExErrorResponse>([&] { client->GetFileStream(L"fs", L"/gone", 1); },
                                [](const ExErrorResponse& e) { EXPECT_EQ(e.GetMessage(), L"File not found"); });

  // The class is the one that ends a stream, but here it comes first, with no data pipe named
  // before it. It counts as an answer of another class, and the detail names the method.
  AnswerStreamsWith(FakeManager::Reply::Answer(std::make_shared<CHVXResNoResult<PipeTag::GetFileMethod>>()));
  ExpectThrows<ExInternalError>([&] { client->GetFileStream(L"fs", L"/a", 1); },
                                [](const ExInternalError& e) {
                                  EXPECT_EQ(e.GetReason(), 6);
                                  EXPECT_EQ(e.GetDetail(), "GetFileStream");
                                });

  AnswerStreamsWith(
      FakeManager::Reply::Answer(std::make_shared<CHVXResGetFileStreamBegin>(L"\\\\.\\pipe\\NoSuchDataPipe")));
  ExpectThrows<ExPipe>([&] { client->GetFileStream(L"fs", L"/a", 1); },
                       [](const ExPipe& e) {
                         EXPECT_EQ(e.GetReason(), ExPipe::kOpen);
                         // Code 2 means not found: the name was acceptable and the attempt to open
                         // it failed. Names refused by their form give 5 in the next test.
                         EXPECT_EQ(e.GetError(), 2u);
                       });
}

TEST_F(FileStreamTest, ADataPipeOutsideTheUsersPipesIsNeverOpened) {
  const auto client = MakeClient();
  // The names are one fixed pipe name in two spellings of case, a plain file path, the pipe prefix
  // with nothing after it, and the prefix without its last backslash. Code 5, access denied, and
  // not 2 shows that they are turned down as names and not looked up.
  for (const std::wstring name :
       {L"\\\\.\\pipe\\HVXQuillon", L"\\\\.\\PIPE\\hvxquillon", L"/tmp/hvx/data", L"\\\\.\\pipe\\", L"\\\\.\\pipe"}) {
    SCOPED_TRACE(Common::ToUtf8(name));
    AnswerStreamsWith(FakeManager::Reply::Answer(std::make_shared<CHVXResGetFileStreamBegin>(name)));
    ExpectThrows<ExPipe>([&] { client->GetFileStream(L"fs", L"/a", 1); },
                         [](const ExPipe& e) {
                           EXPECT_EQ(e.GetReason(), ExPipe::kOpen);
                           EXPECT_EQ(e.GetError(), 5u);
                         });
  }
}

// Another process of the same user listening where a data pipe's socket lives: a program that is not the
// manager has put itself in the way.
class Impostor {
 public:
  explicit Impostor(const std::filesystem::path& socket) {
    // The address is filled in before the fork, so the child needs no memory allocation. Zeroing
    // it first and copying at most one byte less than its size keeps the path terminated.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    EXPECT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // The child must leave through _exit on each path; returning from here would run the rest of
    // the tests a second time in the copy.
    m_pid = ::fork();
    if (m_pid == 0) {
      // Only system calls here: the test's other threads do not exist in this process.
      const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(listener, 4) != 0) {
        ::_exit(1);
      }
      // Serves a single connection. After its six bytes the child waits in read, so the connection
      // stays open until the client closes it and the refusal cannot be mistaken for a peer that
      // hung up.
      const int connection = ::accept(listener, nullptr, nullptr);
      char byte = 0;
      if (connection >= 0 && ::write(connection, "forged", 6) == 6) {
        [[maybe_unused]] const ssize_t read = ::read(connection, &byte, 1);
      }
      ::_exit(0);
    }
    EXPECT_GT(m_pid, 0);
  }
  ~Impostor() {
    // After a failed fork the id is -1, and kill with -1 would signal every process the user is
    // allowed to signal. The wait after the signal collects the child, which may still be blocked
    // in accept or read.
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }

 private:
  pid_t m_pid = -1;
};

TEST_F(FileStreamTest, ADataPipeServedByAnotherProcessThanTheManagerIsRefused) {
  const std::wstring name = L"\\\\.\\pipe\\HVXDataPipeForged";
  std::wstring socket;
  // Translates the pipe name into the socket path the client will connect to; 0 means success. The
  // child has to listen on just that path to be met.
  ASSERT_EQ(Platform::GetPipeSocketPath(name, socket), 0u);
  const std::filesystem::path socketPath(Common::ToFileNameBytes(socket));
  Impostor impostor(socketPath);
  // The child runs on its own schedule, so the test waits until the socket file is there.
  // Otherwise the client could come too early and fail with not found.
  ASSERT_TRUE(TestSupport::Eventually([&] { return std::filesystem::exists(socketPath); }));

  const auto client = MakeClient();
  AnswerStreamsWith(FakeManager::Reply::Answer(std::make_shared<CHVXResGetFileStreamBegin>(name)));
  ExpectThrows<ExPipe>([&] { client->GetFileStream(L"fs", L"/a", 1); },
                       [](const ExPipe& e) {
                         EXPECT_EQ(e.GetReason(), ExPipe::kOpen);
                         // The name is acceptable and the listener runs as the same user, so the
                         // only thing left to tell it from the manager is the process behind the
                         // socket.
                         EXPECT_EQ(e.GetError(), 5u);
                       });
}

}  // namespace
}  // namespace ExplorerTest
