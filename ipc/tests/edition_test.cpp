#include "ipc/Edition.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/Text.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "hvx-edition-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void WriteFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0700);
  ASSERT_GE(fd, 0);
  ::close(fd);
}

// Runs a program without arguments and returns what it wrote to stdout.
std::string RunAndCapture(const fs::path& program) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t n;
  while (rc == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
    output.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (rc == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  return output;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(EditionTest, ServiceProgramBesideTheModuleDecides) {
  TempFolder temp;
  fs::create_directories(temp.path() / "server");
  fs::create_directories(temp.path() / "desktop");
  fs::create_directories(temp.path() / "folder-named-like-it" / "quillonsvc.exe");
  fs::create_directories(temp.path() / "linked");
  WriteFile(temp.path() / "server" / "quillonsvc.exe");
  fs::create_symlink(temp.path() / "server" / "quillonsvc.exe", temp.path() / "linked" / "quillonsvc.exe");

  struct Case {
    std::wstring modulePath;
    bool server;
  } cases[] = {
      {Common::FromUtf8((temp.path() / "server" / "hvxmanager").string()), true},
      {Common::FromUtf8((temp.path() / "linked" / "hvxmanager").string()), true},
      {Common::FromUtf8((temp.path() / "desktop" / "hvxmanager").string()), false},
      {Common::FromUtf8((temp.path() / "folder-named-like-it" / "hvxmanager").string()), false},
      {Common::FromUtf8((temp.path() / "missing" / "hvxmanager").string()), false},
      {L"hvxmanager", false},
      {L"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsQuillonEditionModule(c.modulePath), c.server) << Common::ToUtf8(c.modulePath);
  }
}

TEST(EditionTest, ProgramDecidesByItsOwnFolder) {
  TempFolder temp;
  struct Case {
    const char* folder;
    bool serviceFile;
    bool serviceFolder;
    const char* expected;
  } cases[] = {
      {"plain", false, false, "desktop"},
      {"with-service", true, false, "server"},
      {"with-folder", false, true, "desktop"},
  };
  for (const Case& c : cases) {
    fs::path folder = temp.path() / c.folder;
    fs::create_directories(folder);
    fs::copy_file(HVX_EDITION_PROBE_PATH, folder / "probe");
    if (c.serviceFile) {
      WriteFile(folder / "quillonsvc.exe");
    }
    if (c.serviceFolder) {
      fs::create_directories(folder / "quillonsvc.exe");
    }
    std::string output = RunAndCapture(folder / "probe");
    EXPECT_EQ(FirstLine(output), c.expected) << c.folder;
    EXPECT_EQ(output.substr(output.find('\n') + 1), (fs::canonical(folder) / "probe").string() + "\n");
  }
}

TEST(EditionTest, DecidedOnceAndTheSameOnEveryThread) {
  // The test program's folder holds no service program.
  std::vector<std::thread> threads;
  std::vector<int> results(8, -1);
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] { results[i] = IsQuillonEdition() ? 1 : 0; });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  for (int r : results) {
    EXPECT_EQ(r, 0);
  }
}

TEST(EditionTest, ScopedOverrideAppliesOnlyWhileItLives) {
  bool before = IsQuillonEdition();
  {
    ScopedQuillonEditionForTest server(true);
    EXPECT_TRUE(IsQuillonEdition());
    {
      ScopedQuillonEditionForTest desktop(false);
      EXPECT_FALSE(IsQuillonEdition());
    }
    EXPECT_TRUE(IsQuillonEdition());
  }
  EXPECT_EQ(IsQuillonEdition(), before);
}

}  // namespace
