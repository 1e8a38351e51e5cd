// Starting a helper program: it gets standard input, output and error and none of our descriptors, also
// those opened without close-on-exec (as a library may open its sockets).
#include "platform/Launch.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/support/TempFolder.h"

namespace Platform {
namespace {

namespace fs = std::filesystem;

// A helper that writes the descriptors it holds, separated by blanks, to the file its argument names.
// The script's own descriptor is close-on-exec, so the shell it becomes lists only what it inherited.
void WriteDescriptorLister(const fs::path& script) {
  std::ofstream(script) << "#!/bin/sh\n"
                           "exec /bin/sh -c 'out=; for f in /proc/$$/fd/*; do [ -e \"$f\" ] && out=\"$out ${f##*/}\"; "
                           "done; echo \"$out\" > \"$0.part\"; mv \"$0.part\" \"$0\"' \"$1\"\n";
  fs::permissions(script, fs::perms::owner_all);
}

TEST(StartProgram, TheChildHoldsOnlyStandardInputOutputAndError) {
  const TestSupport::TempFolder temp;
  const fs::path lister = temp.path() / "list-descriptors";
  WriteDescriptorLister(lister);
  // Ours, without close-on-exec: a file and both ends of a socket pair.
  const int file = ::open("/dev/null", O_RDONLY);
  int pair[2] = {-1, -1};
  ASSERT_GE(file, 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);

  const fs::path listed = temp.path() / "listed";
  ASSERT_EQ(StartProgram(lister.string(), {listed.string()}), 0u);
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !fs::exists(listed) && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(listed);
  std::istringstream words{std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
  std::vector<int> descriptors;
  for (int fd; words >> fd;) {
    descriptors.push_back(fd);
  }
  ASSERT_TRUE(fs::exists(listed));
  for (const int fd : descriptors) {
    EXPECT_LE(fd, 2) << "inherited descriptor " << fd;
  }
  ::close(file);
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(StartProgram, AMissingProgramIsFileNotFound) {
  EXPECT_EQ(StartProgram("hvx-no-such-program-anywhere", {}), 2u);
}

}  // namespace
}  // namespace Platform
