/*
 * Checks how a program finds out which edition it is: a file named quillonsvc.exe beside the
 * module makes it the server edition. The path check is called directly with prepared folders. The
 * answer for a running program depends on where that program lies, so a small probe program is
 * copied into test folders and run as a process of its own. The remaining tests ask within the
 * test process, from several threads and under scoped overrides.
 */
#include "ipc/Edition.h"

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "ipc/tests/TestSupport.h"
#include "testing/support/TempFolder.h"

namespace {

using IpcTest::RunAndCapture;
using IpcTest::WriteFile;
using TestSupport::TempFolder;
namespace fs = std::filesystem;

// Without a line break, find returns npos and the whole text is returned.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(EditionTest, ServiceProgramBesideTheModuleDecides) {
  TempFolder temp;
  fs::create_directories(temp.path() / "server");
  fs::create_directories(temp.path() / "desktop");
  // A folder that bears the service program's name must not count as the program.
  fs::create_directories(temp.path() / "folder-named-like-it" / "quillonsvc.exe");
  fs::create_directories(temp.path() / "linked");
  WriteFile(temp.path() / "server" / "quillonsvc.exe");
  // A link to the real file does count, so the check follows links.
  fs::create_symlink(temp.path() / "server" / "quillonsvc.exe", temp.path() / "linked" / "quillonsvc.exe");

  // The missing folder, the bare file name and the empty path must give false, not an error.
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
    // The probe is copied, not linked, so that the running program's resolved path lies in this
    // folder.
    fs::copy_file(HVX_IPC_PROBE_PATH, folder / "probe");
    if (c.serviceFile) {
      WriteFile(folder / "quillonsvc.exe");
    }
    if (c.serviceFolder) {
      fs::create_directories(folder / "quillonsvc.exe");
    }
    std::string output = RunAndCapture({(folder / "probe").string()});
    EXPECT_EQ(FirstLine(output), c.expected) << c.folder;
    // The rest of the output is the probe's own path with links resolved, hence canonical: the
    // temporary folder itself may be reached through a link.
    EXPECT_EQ(output.substr(output.find('\n') + 1), (fs::canonical(folder) / "probe").string() + "\n");
  }
}

TEST(EditionTest, LongModulePathIsNotCut) {
  TempFolder temp;
  // Two names of 200 characters each stay within the usual limit of 255 for one name, but make a
  // path of over 400, which a short fixed buffer would cut.
  fs::path folder = temp.path() / std::string(200, 'a') / std::string(200, 'b');
  fs::create_directories(folder);
  fs::copy_file(HVX_IPC_PROBE_PATH, folder / "probe");
  WriteFile(folder / "quillonsvc.exe");
  std::string output = RunAndCapture({(folder / "probe").string()});
  EXPECT_EQ(output, "server\n" + (fs::canonical(folder) / "probe").string() + "\n");
}

TEST(EditionTest, DecidedOnceAndTheSameOnEveryThread) {
  // The test program's folder holds no service program.
  std::vector<std::thread> threads;
  // The -1 shows up a thread that stored nothing. The elements are int because vector<bool> packs
  // its values into shared words, where writes from several threads would race.
  std::vector<int> results(8, -1);
  for (size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value, since the loop changes it while the threads run.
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
