/*
 * Checks the path a module reports for its own file, whether a library can be unloaded after doing
 * I/O on its caller's thread, and which paths count as regular files. Two tests load the library
 * at HVX_MODULE_PROBE_PATH with dlopen and call its exports through dlsym, so the tested code runs
 * from inside that library. Expected paths go through realpath first, so links in them do not
 * matter.
 */
#include "platform/Module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/support/TempFolder.h"

#include "platform/TextCodec.h"

namespace {

std::string RealPath(const std::string& path) {
  // Returns an empty string when the path cannot be resolved, so a caller that compares the result
  // should rule out empty first.
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

using TestSupport::TempFolder;

TEST(ModuleFileNameTest, ProgramIsTheRunningExecutable) {
  std::string expected = RealPath("/proc/self/exe");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Platform::GetModuleFileName(), Platform::FileNameFromBytes(expected));
}

TEST(ModuleFileNameTest, SharedLibraryIsTheLibraryFileNotTheProgram) {
  void* library = ::dlopen(HVX_MODULE_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  using Probe = size_t (*)(wchar_t*, size_t);
  auto probe = reinterpret_cast<Probe>(::dlsym(library, "HvxProbeModulePath"));
  ASSERT_NE(probe, nullptr);
  wchar_t buffer[8192];
  size_t length = probe(buffer, sizeof buffer / sizeof buffer[0]);
  // The length must stay below the capacity of 8192, since the string below is built from that
  // many characters of the buffer.
  ASSERT_LT(length, sizeof buffer / sizeof buffer[0]);
  EXPECT_EQ(std::wstring(buffer, length), Platform::FileNameFromBytes(RealPath(HVX_MODULE_PROBE_PATH)));
  ::dlclose(library);
}

// The state a thread keeps for its waits and overlapped I/O must not pin the code that made it: a shell
// library that used a pipe on its host's thread would never be unloaded, nor its threads stopped.
TEST(ModuleUnloadTest, ALibraryThatDidIoOnTheCallersThreadUnloads) {
  void* library = ::dlopen(HVX_MODULE_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  using Probe = long (*)(int, const void*, unsigned int);
  auto write = reinterpret_cast<Probe>(::dlsym(library, "HvxProbeWriteOnThisThread"));
  ASSERT_NE(write, nullptr);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  EXPECT_EQ(write(ends[1], "abc", 3), 3);
  char read[3] = {};
  EXPECT_EQ(::read(ends[0], read, sizeof read), 3);
  ::close(ends[0]);
  ::close(ends[1]);

  EXPECT_EQ(::dlclose(library), 0);
  // RTLD_NOLOAD loads nothing: it yields a handle only if the library is still mapped. Such a
  // handle counts as a new reference, which is why it is closed again below.
  void* still = ::dlopen(HVX_MODULE_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(still, nullptr) << "the library stays mapped";
  if (still != nullptr) {
    ::dlclose(still);
  }
}

TEST(IsRegularFileTest, OnlyExistingRegularFilesCount) {
  TempFolder temp;
  std::string file = temp.path().string() + "/file";
  std::string folder = temp.path().string() + "/folder";
  std::string linkToFile = temp.path().string() + "/link-to-file";
  std::string dangling = temp.path().string() + "/dangling";
  int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(file.c_str(), linkToFile.c_str()), 0);
  // The target "none" is not created, so making the link succeeds but following it fails.
  ASSERT_EQ(::symlink((temp.path().string() + "/none").c_str(), dangling.c_str()), 0);

  struct Case {
    std::string path;
    bool expected;
  } cases[] = {
      {file, true},
      {linkToFile, true},
      {folder, false},
      {dangling, false},
      {temp.path().string() + "/missing", false},
      {file + "/below", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Platform::IsRegularFile(Platform::FileNameFromBytes(c.path)), c.expected) << c.path;
  }
}

}  // namespace
