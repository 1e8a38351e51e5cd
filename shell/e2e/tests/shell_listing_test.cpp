// A folder the shell shows for the first time, end to end: hvxshell lists it through the real manager, and
// the service sees how often the folder was asked for. The open-file cache still gets the folder's
// placeholders.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/e2e/tests/ShellSessionFixture.h"

namespace ShellListingTest {
namespace {

using namespace ShellSessionTesting;
using HostTest::Lines;
using Names = std::vector<std::string>;

const Names kFlatFiles = {"a.txt", "b.txt", "c.txt"};

class ShellListingTest : public ShellSessionFixture {
 protected:
  void SetUp() override {
    m_service.Model().SeedFile(kFilespaceId, "/Projects/plan.txt", "the plan");
    // A folder no listing of the session covers yet.
    for (const std::string& name : kFlatFiles) {
      m_service.Model().SeedFile(kFilespaceId, "/Shelf/Flat/" + name, "x");
    }
    RegisterLibraries();
    StartManager();
    LogInThroughAFirstListing();
  }

  // The service's listings of the folder `path`, spelt with or without its trailing "/".
  std::size_t ListingsOf(const std::string& path) {
    const auto calls = m_service.Requests().OfMethod("dir");
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const auto& call) {
      const std::string asked = call.Parameter("path");
      return asked == path || asked == path + "/";
    }));
  }

  // The open-file cache's copy of the filespace's file `path` (in the manager's cache folder, below the
  // test's home), or nothing.
  std::optional<fs::path> CachedCopy(const std::string& path) const {
    const std::string tail = "/" + std::string(kFilespaceId) + path;
    std::error_code error;
    for (fs::recursive_directory_iterator it(m_home.path(), error), end; !error && it != end; it.increment(error)) {
      const std::string found = it->path().string();
      if (found.size() > tail.size() && found.compare(found.size() - tail.size(), tail.size(), tail) == 0) {
        return it->path();
      }
    }
    return std::nullopt;
  }
};

// The shell lists a folder it has not shown before: the service is asked for it once, and what it holds is
// shown.
TEST_F(ShellListingTest, AFolderShownForTheFirstTimeIsListedOnce) {
  const ShellResult shown = Browse({"ls HVX://acme/projects/Shelf/Flat"});
  ASSERT_EQ(shown.exitCode, 0) << shown.out << shown.err;
  EXPECT_EQ(Lines(shown.out), kFlatFiles);
  // Whatever comes late is counted too.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(ListingsOf("/Shelf/Flat"), 1u) << Manager().Output();

  // The open-file cache follows the folder: an empty placeholder for each file.
  std::optional<fs::path> placeholder;
  EXPECT_TRUE(WaitFor([&] { return (placeholder = CachedCopy("/Shelf/Flat/c.txt")).has_value(); }));
  if (placeholder) {
    EXPECT_EQ(fs::file_size(*placeholder), 0u);
  }
}

}  // namespace
}  // namespace ShellListingTest
