// Pipe names on AF_UNIX sockets: where a name's socket lives, the checks on the socket folder, one
// listening socket per name, stale socket files, time-outs and close-on-exec.
#include "platform/NamedPipe.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "platform/tests/TempFolder.h"

namespace Platform {
namespace {

namespace fs = std::filesystem;

// Points the socket folder into a temporary folder of this test process.
class NamedPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = ::getenv("XDG_RUNTIME_DIR")) {
      m_oldRuntime = old;
    }
    ::setenv("XDG_RUNTIME_DIR", m_temp.path().c_str(), 1);
  }
  void TearDown() override {
    if (m_oldRuntime) {
      ::setenv("XDG_RUNTIME_DIR", m_oldRuntime->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  fs::path SocketFolder() const { return m_temp.path() / "hvx"; }

  std::string PathOf(const std::wstring& name) {
    std::wstring path;
    EXPECT_EQ(GetPipeSocketPath(name, path), kErrorSuccess);
    return FileNameToBytes(path);
  }

  PlatformTest::TempFolder m_temp;
  std::optional<std::string> m_oldRuntime;
};

// A listening socket made without the pipe layer, as another process would have it.
class ForeignListener {
 public:
  explicit ForeignListener(const std::string& path, int backlog = 4) {
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(m_fd, backlog), 0);
  }
  ~ForeignListener() { Close(); }
  void Close() {
    if (m_fd >= 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }

 private:
  int m_fd = -1;
};

TEST_F(NamedPipeTest, NamesMapToFilesInThePrivateFolder) {
  const std::string folder = SocketFolder().string();
  const std::string longName(200, 'a');
  struct Case {
    std::wstring name;
    std::string file;  // empty: a hashed name
  };
  const Case cases[] = {
      {L"\\\\.\\pipe\\HVXManager-bob@host", "hvxmanager-bob@host"},
      {L"\\\\.\\PIPE\\HVXDataPipe12", "hvxdatapipe12"},
      {L"\\\\.\\pipe\\a/b", ""},
      {L"\\\\.\\pipe\\..", ""},
      {L"\\\\.\\pipe\\Jürgen@host", ""},
      {L"\\\\.\\pipe\\" + std::wstring(longName.begin(), longName.end()), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FileNameToBytes(c.name));
    const std::string path = PathOf(c.name);
    ASSERT_EQ(path.rfind(folder + "/", 0), 0u) << path;
    const std::string file = path.substr(folder.size() + 1);
    if (c.file.empty()) {
      EXPECT_EQ(file.size(), 17u) << file;
      EXPECT_EQ(file[0], '#');
    } else {
      EXPECT_EQ(file, c.file);
    }
  }
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(NamedPipeTest, HashedNamesAreStableIgnoreCaseAndDiffer) {
  EXPECT_EQ(PathOf(L"\\\\.\\pipe\\Some Pipe"), PathOf(L"\\\\.\\pipe\\some pipe"));
  EXPECT_NE(PathOf(L"\\\\.\\pipe\\Some Pipe"), PathOf(L"\\\\.\\pipe\\Some Pipe2"));
}

TEST_F(NamedPipeTest, NamesThatAreNoPipeNamesAreInvalid) {
  for (const std::wstring name : {L"", L"\\\\.\\pipe\\", L"\\\\.\\pip\\x", L"C:\\pipe\\x", L"pipe"}) {
    std::wstring path;
    EXPECT_EQ(GetPipeSocketPath(name, path), kErrorInvalidName) << FileNameToBytes(name);
  }
}

TEST_F(NamedPipeTest, WithoutRuntimeFolderTheSocketsLiveInTmp) {
  for (const char* value : {static_cast<const char*>(nullptr), "relative/dir"}) {
    if (value == nullptr) {
      ::unsetenv("XDG_RUNTIME_DIR");
    } else {
      ::setenv("XDG_RUNTIME_DIR", value, 1);
    }
    EXPECT_EQ(PathOf(L"\\\\.\\pipe\\x"), "/tmp/hvx-" + std::to_string(::geteuid()) + "/x");
  }
}

TEST_F(NamedPipeTest, SymbolicLinkAsSocketFolderIsRefused) {
  fs::create_directory(m_temp.path() / "elsewhere");
  fs::create_directory_symlink(m_temp.path() / "elsewhere", SocketFolder());
  std::wstring path;
  EXPECT_EQ(GetPipeSocketPath(L"\\\\.\\pipe\\x", path), kErrorAccessDenied);
  std::unique_ptr<PipeInstance> instance;
  EXPECT_EQ(CreatePipeInstance(L"\\\\.\\pipe\\x", 0, instance), kErrorAccessDenied);
  int connection = -1;
  EXPECT_EQ(ConnectPipe(L"\\\\.\\pipe\\x", 0, connection), kErrorAccessDenied);
  EXPECT_FALSE(fs::exists(m_temp.path() / "elsewhere" / "x"));
}

TEST_F(NamedPipeTest, SocketFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the folder to another user";
  }
  fs::create_directory(SocketFolder());
  ASSERT_EQ(::chown(SocketFolder().c_str(), 65534, 65534), 0);
  std::unique_ptr<PipeInstance> instance;
  EXPECT_EQ(CreatePipeInstance(L"\\\\.\\pipe\\x", 0, instance), kErrorAccessDenied);
  int connection = -1;
  EXPECT_EQ(ConnectPipe(L"\\\\.\\pipe\\x", 0, connection), kErrorAccessDenied);
}

TEST_F(NamedPipeTest, InstancesOfANameShareOneSocketThatGoesWithTheLast) {
  const std::wstring name = L"\\\\.\\pipe\\shared";
  std::unique_ptr<PipeInstance> first;
  std::unique_ptr<PipeInstance> second;
  ASSERT_EQ(CreatePipeInstance(name, 0, first), kErrorSuccess);
  ASSERT_EQ(CreatePipeInstance(name, 0, second), kErrorSuccess);

  // Two clients wait in the queue; each instance takes one.
  int clients[2] = {-1, -1};
  ASSERT_EQ(ConnectPipe(name, 0, clients[0]), kErrorSuccess);
  ASSERT_EQ(ConnectPipe(name, 0, clients[1]), kErrorSuccess);
  int served[2] = {-1, -1};
  EXPECT_EQ(first->Connect(nullptr, kInfinite, {}, served[0]), kErrorSuccess);
  EXPECT_EQ(second->Connect(nullptr, kInfinite, {}, served[1]), kErrorSuccess);
  for (int fd : {clients[0], clients[1], served[0], served[1]}) {
    ClosePipe(fd);
  }

  const std::string path = PathOf(name);
  first.reset();
  EXPECT_TRUE(fs::exists(path)) << "the other instance still serves the name";
  second.reset();
  EXPECT_FALSE(fs::exists(path));
  int connection = -1;
  EXPECT_EQ(ConnectPipe(name, 0, connection), kErrorFileNotFound);
}

TEST_F(NamedPipeTest, StaleSocketFileIsReplacedAndMeansNoServer) {
  const std::wstring name = L"\\\\.\\pipe\\stale";
  const std::string path = PathOf(name);
  ForeignListener crashed(path);
  crashed.Close();  // the file stays, as after a crash
  ASSERT_TRUE(fs::exists(path));

  int connection = -1;
  EXPECT_EQ(ConnectPipe(name, 5000, connection), kErrorFileNotFound);

  std::unique_ptr<PipeInstance> instance;
  ASSERT_EQ(CreatePipeInstance(name, 0, instance), kErrorSuccess);
  ASSERT_EQ(ConnectPipe(name, 0, connection), kErrorSuccess);
  int served = -1;
  EXPECT_EQ(instance->Connect(nullptr, kInfinite, {}, served), kErrorSuccess);
  ClosePipe(served);
  ClosePipe(connection);
}

// A server of a name in a child process, which tells whether a client reached it.
class ServerInAnotherProcess {
 public:
  explicit ServerInAnotherProcess(const std::wstring& name) {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
      return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
      std::unique_ptr<PipeInstance> instance;
      const char ready = CreatePipeInstance(name, 0, instance) == kErrorSuccess ? 'r' : 'e';
      char go = 0;
      if (::write(fromChild[1], &ready, 1) != 1 || ready != 'r' || ::read(toChild[0], &go, 1) != 1) {
        ::_exit(kFailed);
      }
      int connection = -1;
      const DWORD error = instance->Connect(nullptr, 0, {}, connection);
      ::_exit(error == kErrorWaitTimeout ? kNoClient : error == kErrorSuccess ? kClientAccepted : kFailed);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    m_go = toChild[1];
    char ready = 0;
    m_ready = ::read(fromChild[0], &ready, 1) == 1 && ready == 'r';
    ::close(fromChild[0]);
  }
  ~ServerInAnotherProcess() { ExitCode(); }

  bool Ready() const { return m_ready; }

  // Lets the server take a client that is already waiting, and ends it: kNoClient or kClientAccepted.
  int ExitCode() {
    if (m_pid <= 0) {
      return kFailed;
    }
    if (m_go >= 0) {
      (void)!::write(m_go, "g", 1);
      ::close(m_go);
      m_go = -1;
    }
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : kFailed;
    return m_exitCode;
  }

  static constexpr int kNoClient = 0;
  static constexpr int kClientAccepted = 1;
  static constexpr int kFailed = 2;

 private:
  pid_t m_pid = -1;
  int m_go = -1;
  bool m_ready = false;
  int m_exitCode = kFailed;
};

// Another process's server is found without connecting to it: a connection would reach that server as a
// client that says nothing.
TEST_F(NamedPipeTest, NameServedByAnotherProcessIsBusyAndItsServerSeesNoClient) {
  const std::wstring name = L"\\\\.\\pipe\\taken";
  ServerInAnotherProcess other(name);
  ASSERT_TRUE(other.Ready());
  std::unique_ptr<PipeInstance> instance;
  EXPECT_EQ(CreatePipeInstance(name, 0, instance), kErrorPipeBusy);
  EXPECT_TRUE(fs::exists(PathOf(name))) << "a live socket file is left alone";
  EXPECT_EQ(other.ExitCode(), ServerInAnotherProcess::kNoClient);

  // Once that server has gone, the name is free again.
  EXPECT_EQ(CreatePipeInstance(name, 0, instance), kErrorSuccess);
}

TEST_F(NamedPipeTest, SocketFolderOpenToOthersIsClosedAgain) {
  for (const fs::perms mode : {fs::perms::all, fs::perms(0755), fs::perms(0500)}) {
    fs::create_directories(SocketFolder());
    fs::permissions(SocketFolder(), mode);
    std::unique_ptr<PipeInstance> instance;
    ASSERT_EQ(CreatePipeInstance(L"\\\\.\\pipe\\x", 0, instance), kErrorSuccess);
    struct stat st {};
    ASSERT_EQ(::lstat(SocketFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << std::oct << static_cast<unsigned>(mode);
  }
}

TEST_F(NamedPipeTest, FullQueueOfClientsIsBusyAfterTheWait) {
  const std::wstring name = L"\\\\.\\pipe\\queue";
  ForeignListener server(PathOf(name), 0);
  // The queue takes a client or two beyond its length; fill it.
  std::vector<int> queued;
  DWORD error = kErrorSuccess;
  for (int i = 0; i < 8 && error == kErrorSuccess; ++i) {
    int connection = -1;
    error = ConnectPipe(name, 0, connection);
    if (error == kErrorSuccess) {
      queued.push_back(connection);
    }
  }
  EXPECT_EQ(error, kErrorPipeBusy);
  int connection = -1;
  EXPECT_EQ(ConnectPipe(name, 100, connection), kErrorPipeBusy);
  for (int fd : queued) {
    ClosePipe(fd);
  }
}

TEST_F(NamedPipeTest, WaitForAClientEndsByTimeOrCancel) {
  std::unique_ptr<PipeInstance> instance;
  ASSERT_EQ(CreatePipeInstance(L"\\\\.\\pipe\\wait", 0, instance), kErrorSuccess);
  int connection = -1;
  EXPECT_EQ(instance->Connect(nullptr, 50, {}, connection), kErrorWaitTimeout);

  Event cancel(false, false);
  std::thread canceller([&] { cancel.Set(); });
  EXPECT_EQ(instance->Connect(&cancel, kInfinite, {}, connection), kErrorOperationAborted);
  canceller.join();
}

TEST_F(NamedPipeTest, DescriptorsDoNotLeakIntoChildPrograms) {
  const std::wstring name = L"\\\\.\\pipe\\cloexec";
  std::unique_ptr<PipeInstance> instance;
  ASSERT_EQ(CreatePipeInstance(name, 0, instance), kErrorSuccess);
  int client = -1;
  int served = -1;
  ASSERT_EQ(ConnectPipe(name, 0, client), kErrorSuccess);
  ASSERT_EQ(instance->Connect(nullptr, kInfinite, {}, served), kErrorSuccess);

  // The child lists the sockets it was given.
  FILE* child = ::popen("ls -l /proc/self/fd", "r");
  ASSERT_NE(child, nullptr);
  std::string listing;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, child) != nullptr) {
    listing += buffer;
  }
  ::pclose(child);
  EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
  ClosePipe(client);
  ClosePipe(served);
}

}  // namespace
}  // namespace Platform
