// Pipe names on AF_UNIX sockets: where a name's socket lives (the user's and the machine's folders), the
// checks on the socket folders, one listening socket per name, stale socket files, time-outs and
// close-on-exec.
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
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "testing/support/AnotherUser.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

namespace Platform {
namespace {

namespace fs = std::filesystem;

using TestSupport::ScopedEnv;

// Moves "/" of the socket folders into a temporary folder of this test process, where the user's runtime
// folder exists as the system would make it.
class NamedPipeTest : public ::testing::Test {
 protected:
  // The root is set before any pipe call of a test. The mode is set explicitly because
  // create_directories leaves it to the umask, and a runtime folder open to the group or others
  // would be passed over.
  NamedPipeTest() : m_root("HVX_PIPE_ROOT", m_temp.path().string()) {
    fs::create_directories(RuntimeFolder());
    fs::permissions(RuntimeFolder(), fs::perms::owner_all);
  }

  fs::path RuntimeFolder() const { return m_temp.path() / "run" / "user" / std::to_string(::geteuid()); }
  fs::path SocketFolder() const { return RuntimeFolder() / "hvx"; }
  // The fallback, used when the runtime folder is missing or is not the user's alone.
  fs::path TmpSocketFolder() const { return m_temp.path() / "tmp" / ("hvx-" + std::to_string(::geteuid())); }
  // The machine's folder, in a parent that only root may change (the test's root is root's own).
  fs::path MachineFolder() const { return m_temp.path() / "run" / "hvx"; }

  // Asking for a path also makes the socket folder if it is missing, which several tests rely on:
  // they look at the folder, or bind a foreign socket in it, after calling only this. The check is
  // an EXPECT because ASSERT cannot be used in a function that returns a value.
  std::string PathOf(const std::wstring& name) {
    std::wstring path;
    EXPECT_EQ(GetPipeSocketPath(name, path), kErrorSuccess);
    return FileNameToBytes(path);
  }

  // Declared before m_root, since members are built in this order and m_root's value is this
  // folder's path.
  TestSupport::TempFolder m_temp;
  ScopedEnv m_root;
};

// A listening socket made without the pipe layer, as another process would have it.
class ForeignListener {
 public:
  explicit ForeignListener(const std::string& path, int backlog = 4) {
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds. The address was zeroed, so the path stays
    // terminated, but a longer path would be cut short.
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(m_fd, backlog), 0);
  }
  ~ForeignListener() { Close(); }
  // Closes the descriptor but leaves the socket file in place, as the stale-file test needs.
  // Setting -1 makes the destructor's second call do nothing.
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
  // Plain names are kept in lower case. The others cannot serve as file names as they stand: "a/b"
  // holds a separator, ".." would leave the folder, "ü" is not ASCII, and 200 characters do not
  // fit into sun_path, which has 108 bytes on Linux.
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
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(path.rfind(folder + "/", 0), 0u) << path;
    const std::string file = path.substr(folder.size() + 1);
    if (c.file.empty()) {
      // A hashed name is '#' followed by 16 characters, 17 in all, however long the pipe name is.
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
  // Server and client may spell a name in different case and must still meet at one socket, while
  // one added character must lead to another.
  EXPECT_EQ(PathOf(L"\\\\.\\pipe\\Some Pipe"), PathOf(L"\\\\.\\pipe\\some pipe"));
  EXPECT_NE(PathOf(L"\\\\.\\pipe\\Some Pipe"), PathOf(L"\\\\.\\pipe\\Some Pipe2"));
}

TEST_F(NamedPipeTest, NamesThatAreNoPipeNamesAreInvalid) {
  // The prefix with nothing after it is as invalid as a wrong prefix.
  for (const std::wstring name : {L"", L"\\\\.\\pipe\\", L"\\\\.\\pip\\x", L"C:\\pipe\\x", L"pipe"}) {
    std::wstring path;
    EXPECT_EQ(GetPipeSocketPath(name, path), kErrorInvalidName) << FileNameToBytes(name);
  }
}

// Programs started outside the desktop session (a cron job, a plain shell) must find the same sockets as
// the session's own: the environment plays no part.
TEST_F(NamedPipeTest, TheSocketFolderDoesNotDependOnTheEnvironment) {
  // An empty optional stands for a variable that is not set. Four values here, two for TMPDIR and
  // two states of the runtime folder make 16 combinations, and the expected path depends on the
  // folder's state alone.
  const std::optional<std::string> runtimeValues[] = {std::nullopt, "/nonexistent/runtime", "relative/dir",
                                                      m_temp.path().string()};
  const std::optional<std::string> tmpValues[] = {std::nullopt, (m_temp.path() / "other-tmp").string()};
  // The order matters: the folder is removed for the second pass and not made again. That pass
  // also creates the fallback folder whose mode is checked after the loops.
  for (const bool runtimeFolderExists : {true, false}) {
    if (!runtimeFolderExists) {
      fs::remove_all(RuntimeFolder());
    }
    const fs::path expected = (runtimeFolderExists ? SocketFolder() : TmpSocketFolder()) / "x";
    for (const auto& runtime : runtimeValues) {
      for (const auto& tmp : tmpValues) {
        SCOPED_TRACE(runtime.value_or("(no XDG_RUNTIME_DIR)") + ", " + tmp.value_or("(no TMPDIR)"));
        const ScopedEnv xdg("XDG_RUNTIME_DIR", runtime);
        const ScopedEnv tmpdir("TMPDIR", tmp);
        EXPECT_EQ(PathOf(L"\\\\.\\pipe\\x"), expected.string());
      }
    }
  }
  struct stat st {};
  ASSERT_EQ(::lstat(TmpSocketFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(NamedPipeTest, ARuntimeFolderThatIsNotTheUsersOwnIsPassedOver) {
  const fs::path real = m_temp.path() / "real";
  struct Case {
    const char* what;
    std::function<void()> make;
    // Giving a folder away with chown needs root, so for other users the loop skips such a case
    // instead of failing.
    bool needsRoot;
  };
  const Case cases[] = {
      {"a link to a folder of ours",
       [&] {
         fs::create_directory(real);
         fs::permissions(real, fs::perms::owner_all);
         fs::create_directory_symlink(real, RuntimeFolder());
       },
       false},
      {"open to the group",
       [&] { fs::create_directory(RuntimeFolder()), fs::permissions(RuntimeFolder(), fs::perms(0770)); }, false},
      {"open to others",
       [&] { fs::create_directory(RuntimeFolder()), fs::permissions(RuntimeFolder(), fs::perms(0703)); }, false},
      {"another user's",
       [&] {
         fs::create_directory(RuntimeFolder());
         fs::permissions(RuntimeFolder(), fs::perms::owner_all);
         ASSERT_EQ(::chown(RuntimeFolder().c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) {
      continue;
    }
    // Each case must start without a runtime folder, because the fixture or the case before has
    // made one. Removing a link leaves its target alone, so the target folder is removed
    // separately.
    fs::remove_all(RuntimeFolder());
    fs::remove_all(real);
    c.make();
    EXPECT_EQ(PathOf(L"\\\\.\\pipe\\x"), (TmpSocketFolder() / "x").string());
    // A socket folder inside the link's target would show that the link was followed before it was
    // rejected.
    EXPECT_FALSE(fs::exists(real / "hvx"));
  }
}

// A client process whose environment differs from the server's reaches it.
TEST_F(NamedPipeTest, AClientStartedWithAnotherEnvironmentFindsTheServer) {
  for (const bool runtimeFolderExists : {true, false}) {
    SCOPED_TRACE(runtimeFolderExists ? "runtime folder" : "no runtime folder");
    if (!runtimeFolderExists) {
      fs::remove_all(RuntimeFolder());
    }
    const std::wstring name = L"\\\\.\\pipe\\HVXManager-user@host";
    std::unique_ptr<PipeInstance> instance;
    // The server listens before the fork, so the child cannot come too early. Its connection waits
    // in the socket's queue until the parent calls Connect further down.
    ASSERT_EQ(CreatePipeInstance(name, 0, instance), kErrorSuccess);
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv("XDG_RUNTIME_DIR", (m_temp.path() / "elsewhere").c_str(), 1);
      ::setenv("TMPDIR", "/var/tmp", 1);
      ::unsetenv("HOME");
      int connection = -1;
      // The exit status carries the result: 0 for success, otherwise error % 250 + 1, which lies
      // between 1 and 250 and so fits a status byte without turning into 0. An error of 5 gives 6.
      // The child leaves by _exit, so the exit handlers and destructors of the copied test process
      // do not run in it.
      const DWORD error = ConnectPipe(name, 5000, connection);
      const char byte = 'c';
      ::_exit(error == kErrorSuccess && ::write(connection, &byte, 1) == 1 ? 0 : static_cast<int>(error % 250) + 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    int served = -1;
    // The client has already exited by now. Its queued connection and the byte it wrote outlive
    // it, so both can still be picked up.
    ASSERT_EQ(instance->Connect(nullptr, 5000, {}, served), kErrorSuccess);
    char byte = 0;
    EXPECT_EQ(::read(served, &byte, 1), 1);
    EXPECT_EQ(byte, 'c');
    ClosePipe(served);
  }
}

TEST_F(NamedPipeTest, SymbolicLinkAsSocketFolderIsRefused) {
  fs::create_directory(m_temp.path() / "elsewhere");
  // The runtime folder itself is in order here, so there is no fallback to the tmp folder: a bad
  // socket folder inside a good runtime folder is an error, for the server and the client alike.
  fs::create_directory_symlink(m_temp.path() / "elsewhere", SocketFolder());
  std::wstring path;
  EXPECT_EQ(GetPipeSocketPath(L"\\\\.\\pipe\\x", path), kErrorAccessDenied);
  std::unique_ptr<PipeInstance> instance;
  EXPECT_EQ(CreatePipeInstance(L"\\\\.\\pipe\\x", 0, instance), kErrorAccessDenied);
  int connection = -1;
  EXPECT_EQ(ConnectPipe(L"\\\\.\\pipe\\x", 0, connection), kErrorAccessDenied);
  // Nothing may have been created through the link either.
  EXPECT_FALSE(fs::exists(m_temp.path() / "elsewhere" / "x"));
}

TEST_F(NamedPipeTest, SocketFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the folder to another user";
  }
  fs::create_directory(SocketFolder());
  // The uid stands for a user other than the root user running the test.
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
  // Both connects succeed with no wait although no instance is accepting yet, because the
  // listening socket's queue holds them.
  ASSERT_EQ(ConnectPipe(name, 0, clients[0]), kErrorSuccess);
  ASSERT_EQ(ConnectPipe(name, 0, clients[1]), kErrorSuccess);
  int served[2] = {-1, -1};
  EXPECT_EQ(first->Connect(nullptr, kInfinite, {}, served[0]), kErrorSuccess);
  EXPECT_EQ(second->Connect(nullptr, kInfinite, {}, served[1]), kErrorSuccess);
  for (int fd : {clients[0], clients[1], served[0], served[1]}) {
    ClosePipe(fd);
  }

  const std::string path = PathOf(name);
  // Only the last instance of the name may remove the socket file. Removing it here would cut new
  // clients off from the second instance.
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
  // Binding creates the socket file, and closing the descriptor does not remove it.
  ForeignListener crashed(path);
  crashed.Close();  // the file stays, as after a crash
  ASSERT_TRUE(fs::exists(path));

  int connection = -1;
  // A file without a listener is reported as if it did not exist, so a client sees the same error
  // whether the server ended in order or crashed.
  EXPECT_EQ(ConnectPipe(name, 5000, connection), kErrorFileNotFound);

  std::unique_ptr<PipeInstance> instance;
  // Binding to an existing path fails, so the leftover file has to be removed before the new
  // server can listen.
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
  // Forks the server and returns once it has reported. One pipe carries the child's 'r' or 'e' to
  // the parent, the other the parent's signal to go on. If the pipes or the fork fail, m_pid is
  // not positive, Ready() is false and ExitCode() gives kFailed.
  explicit ServerInAnotherProcess(const std::wstring& name) {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
      return;
    }
    m_pid = ::fork();
    // The child stays inside this block and leaves by _exit, so it does not return into the test.
    if (m_pid == 0) {
      std::unique_ptr<PipeInstance> instance;
      const char ready = CreatePipeInstance(name, 0, instance) == kErrorSuccess ? 'r' : 'e';
      char go = 0;
      if (::write(fromChild[1], &ready, 1) != 1 || ready != 'r' || ::read(toChild[0], &go, 1) != 1) {
        ::_exit(kFailed);
      }
      int connection = -1;
      // With a wait of 0 this finds only a client that was queued before the signal, so a time-out
      // means that nobody had connected.
      const DWORD error = instance->Connect(nullptr, 0, {}, connection);
      ::_exit(error == kErrorWaitTimeout ? kNoClient : error == kErrorSuccess ? kClientAccepted : kFailed);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    m_go = toChild[1];
    char ready = 0;
    // The parent has closed its own write end, so if the child dies without a report, the read
    // ends with 0 bytes instead of blocking.
    m_ready = ::read(fromChild[0], &ready, 1) == 1 && ready == 'r';
    ::close(fromChild[0]);
  }
  ~ServerInAnotherProcess() { ExitCode(); }

  bool Ready() const { return m_ready; }

  // Lets the server take a client that is already waiting, and ends it: kNoClient or kClientAccepted.
  int ExitCode() {
    // The first call sets m_pid to -1, so a later one, such as the destructor's, returns kFailed
    // at once and waits for no process twice. Keep the result of the first call.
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
    // A child ended by a signal has no exit status and counts as failed.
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
  // The attempt has to come before ExitCode(), which lets the other server look into its queue: a
  // connection made while probing would still be waiting there and show up as kClientAccepted.
  EXPECT_EQ(CreatePipeInstance(name, 0, instance), kErrorPipeBusy);
  EXPECT_TRUE(fs::exists(PathOf(name))) << "a live socket file is left alone";
  EXPECT_EQ(other.ExitCode(), ServerInAnotherProcess::kNoClient);

  // Once that server has gone, the name is free again.
  EXPECT_EQ(CreatePipeInstance(name, 0, instance), kErrorSuccess);
}

TEST_F(NamedPipeTest, SocketFolderOpenToOthersIsClosedAgain) {
  // The modes are 0777, 0755 and 0500, so too many rights are taken away and a missing owner's
  // right is added. The folder belongs to the user, which is why it is repaired here and not
  // refused as another user's folder is.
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
  // The listener has a backlog of 0 and does not accept, so clients stay in the queue and it fills
  // up.
  ForeignListener server(PathOf(name), 0);
  // The queue takes a client or two beyond its length; fill it.
  std::vector<int> queued;
  DWORD error = kErrorSuccess;
  // The limit of 8 keeps the loop finite. If all eight connected, error would still be success and
  // the check below would fail.
  for (int i = 0; i < 8 && error == kErrorSuccess; ++i) {
    int connection = -1;
    error = ConnectPipe(name, 0, connection);
    if (error == kErrorSuccess) {
      queued.push_back(connection);
    }
  }
  EXPECT_EQ(error, kErrorPipeBusy);
  int connection = -1;
  // Waiting does not change the answer: after 100 ms the client is still told that the pipe is
  // busy, not that the wait timed out.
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
  // The event may be set before Connect starts waiting or while it waits, and either must end the
  // call. No client comes and the wait is infinite, so the event is the only way out.
  std::thread canceller([&] { cancel.Set(); });
  EXPECT_EQ(instance->Connect(&cancel, kInfinite, {}, connection), kErrorOperationAborted);
  canceller.join();
}

TEST_F(NamedPipeTest, DescriptorsDoNotLeakIntoChildPrograms) {
  const std::wstring name = L"\\\\.\\pipe\\cloexec";
  std::unique_ptr<PipeInstance> instance;
  ASSERT_EQ(CreatePipeInstance(name, 0, instance), kErrorSuccess);
  // Together with the instance's listening socket, the two connected ends put three kinds of
  // descriptor to the test.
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
  // Linux shows a socket in this folder as a link to "socket:[number]", so one inherited
  // descriptor is enough to make the search succeed.
  EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
  ClosePipe(client);
  ClosePipe(served);
}

// The machine's pipes need root: the folder's parent must be root's.
class MachinePipeTest : public NamedPipeTest {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests below may assume that
    // they are root.
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs root: the machine's socket folder lies in a folder of root's";
    }
    // Others may pass through the test's folders, as through "/" and "/run".
    fs::permissions(m_temp.path(), fs::perms(0755));
  }

  static constexpr wchar_t kName[] = L"\\\\.\\pipe\\HVXQuillon";
};

TEST_F(MachinePipeTest, TheServerMakesTheFolderAndServesEveryUser) {
  std::unique_ptr<PipeInstance> instance;
  ASSERT_EQ(CreatePipeInstance(kName, 0, instance, PipeScope::kMachine), kErrorSuccess);
  std::wstring path;
  ASSERT_EQ(GetPipeSocketPath(kName, path, PipeScope::kMachine), kErrorSuccess);
  EXPECT_EQ(FileNameToBytes(path), (MachineFolder() / "hvxquillon").string());
  struct stat st {};
  ASSERT_EQ(::lstat(MachineFolder().c_str(), &st), 0);
  // Others may enter the folder but not create or replace files in it. The socket itself is 0666,
  // because connecting to a socket file takes write permission on it.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(::lstat(FileNameToBytes(path).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  // A client of another user is served, not refused.
  EXPECT_EQ(TestSupport::RunForkedAsAnotherUser([] {
              int connection = -1;
              const DWORD error = ConnectPipe(kName, 5000, connection, PipeScope::kMachine);
              return error == kErrorSuccess && ::write(connection, "u", 1) == 1 ? 0 : static_cast<int>(error % 99) + 1;
            }),
            0);
  // The callback collects the uid of each client that Connect turns away, so an empty list shows
  // that the other user was not among them.
  std::vector<unsigned> refused;
  int served = -1;
  ASSERT_EQ(instance->Connect(
                nullptr, 5000, [&](const RefusedPipeClient& client) { refused.push_back(client.uid); }, served),
            kErrorSuccess);
  char byte = 0;
  EXPECT_EQ(::read(served, &byte, 1), 1);
  EXPECT_EQ(byte, 'u');
  EXPECT_TRUE(refused.empty());
  ClosePipe(served);
}

TEST_F(MachinePipeTest, AFolderThatOthersCouldHaveMadeIsRefused) {
  const fs::path run = MachineFolder().parent_path();
  const fs::path real = m_temp.path() / "real";
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  // Each case spoils one thing in an otherwise proper setup, a parent owned by root with mode
  // 0755, so the refusal can be traced to that one thing.
  const Case cases[] = {
      {"parent of another user", [&] { ASSERT_EQ(::chown(run.c_str(), 65534, 65534), 0); }},
      {"parent open to the group", [&] { fs::permissions(run, fs::perms(0775)); }},
      {"folder open to the group",
       [&] { fs::create_directory(MachineFolder()), fs::permissions(MachineFolder(), fs::perms(0775)); }},
      {"folder open to others",
       [&] { fs::create_directory(MachineFolder()), fs::permissions(MachineFolder(), fs::perms(0757)); }},
      {"folder is a link",
       [&] {
         fs::create_directory(real);
         fs::permissions(real, fs::perms(0755));
         fs::create_directory_symlink(real, MachineFolder());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the parent also undoes a changed owner or mode, which would otherwise carry over
    // into the next case.
    fs::remove_all(run);
    fs::remove_all(real);
    fs::create_directory(run);
    fs::permissions(run, fs::perms(0755));
    c.make();
    std::unique_ptr<PipeInstance> instance;
    EXPECT_EQ(CreatePipeInstance(kName, 0, instance, PipeScope::kMachine), kErrorAccessDenied);
    int connection = -1;
    // The client checks the folder as strictly as the server does, or it could end up talking to a
    // server that someone else had put there.
    EXPECT_EQ(ConnectPipe(kName, 0, connection, PipeScope::kMachine), kErrorAccessDenied);
    EXPECT_FALSE(fs::exists(real / "hvxquillon"));
  }
}

TEST_F(MachinePipeTest, WithoutTheFolderThereIsNoServer) {
  // The fixture has already made this folder on the way to the runtime folder, and
  // create_directory accepts one that exists.
  fs::create_directory(MachineFolder().parent_path());
  int connection = -1;
  EXPECT_EQ(ConnectPipe(kName, 0, connection, PipeScope::kMachine), kErrorFileNotFound);
  // Only a server makes the machine's folder. A client that finds none must leave it that way.
  EXPECT_FALSE(fs::exists(MachineFolder()));
}

// The folder's owner is the service's account: it may serve, and clients trust it; any other user may not.
TEST_F(MachinePipeTest, OnlyRootAndTheFoldersOwnerMayServe) {
  fs::create_directories(MachineFolder());
  fs::permissions(MachineFolder(), fs::perms(0755));
  // Runs in the forked child and gives 0 or error % 99 + 1. Access denied is 5 in Win32, so it
  // arrives as 6, which is what the first check expects.
  auto serveOnce = [] {
    std::unique_ptr<PipeInstance> instance;
    const DWORD error = CreatePipeInstance(kName, 0, instance, PipeScope::kMachine);
    return error == kErrorSuccess ? 0 : static_cast<int>(error % 99) + 1;
  };
  EXPECT_EQ(TestSupport::RunForkedAsAnotherUser(serveOnce), static_cast<int>(kErrorAccessDenied) + 1)
      << "root's folder";

  // The owner must be the user the forked helper runs as, or the next check would be refused like
  // the first.
  ASSERT_EQ(::chown(MachineFolder().c_str(), 65534, 65534), 0);
  EXPECT_EQ(TestSupport::RunForkedAsAnotherUser(serveOnce), 0) << "the service account's folder";
  std::unique_ptr<PipeInstance> instance;
  // The child's instance ended with the child, so the name is free again for root, although the
  // folder now belongs to the other account.
  EXPECT_EQ(CreatePipeInstance(kName, 0, instance, PipeScope::kMachine), kErrorSuccess) << "root may serve";
}

}  // namespace
}  // namespace Platform
