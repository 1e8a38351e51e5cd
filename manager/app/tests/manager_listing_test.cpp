// A large folder listed through the real hvxmanager program, as the namespace extension lists a folder it
// shows: a hundred thousand entries are answered, another folder's listing is answered meanwhile, and the
// manager's memory grows by a bounded amount for them.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "ipc/PipeClient.h"
#include "ipc/PipeNames.h"
#include "ipc/messages/WebApiMessages.h"
#include "manager/app/tests/ProgramRun.h"
#include "testing/support/NoDisplay.h"

namespace ManagerTest {
namespace {

using namespace ManagerProgramTesting;
using namespace std::chrono_literals;

constexpr char kPassword[] = "Pw-Zq7!corr3ct";
constexpr int kEntries = 100000;
// What the manager may take at most, per entry, while it answers: the records and the answer's text (an
// optimised build takes under 3 kB), and under the sanitizers what they add to each allocation.
#if defined(HVX_SANITIZED_RUNTIME)
constexpr long kKilobytesPerEntry = 16;
#else
constexpr long kKilobytesPerEntry = 4;
#endif

// A figure of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long StatusKilobytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

std::size_t Listed(CHVXPipeClient& client, const std::wstring& folder) {
  const std::shared_ptr<CHVXRequestBase> answer = client.Exchange(CHVXReqDir(L"fs-1", folder, 1));
  const auto* listing = dynamic_cast<const CHVXResAPIMethod<PipeTag::DirMethod>*>(answer.get());
  return listing != nullptr ? listing->m_result.entries.size() : 0;
}

class ManagerListingTest : public ::testing::Test, protected ProgramRun {
 protected:
  ManagerListingTest() {
    ServeAlice(m_service, kPassword);
    for (int i = 0; i < kEntries; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/file-%06d.txt", i);
      m_service.Model().SeedFile("fs-1", std::string("/Projects/Large") + name, "x");
    }
    m_service.Model().SeedFile("fs-1", "/Projects/Small/one.txt", "x");
  }

  Testing::WebStandIn m_service{[] {
    Testing::WebStandIn::Options options;
    options.https = false;
    // The files' contents on the tmpfs: a hundred thousand of them are written and removed.
    options.scratchParent = "/dev/shm";
    return options;
  }()};
};

TEST_F(ManagerListingTest, AHundredThousandEntriesAreAnsweredWithBoundedMemoryWhileAnotherFolderIsListed) {
  const std::unique_ptr<ManagerProcess> manager = StartProgram(HVX_MANAGER_PATH, ManagerProcess::Terminal::kPseudo);
  ASSERT_TRUE(WaitUntilServing()) << manager->Output();
  std::string shown;
  ASSERT_TRUE(AnswerLoginPrompt(*manager, kPassword, shown)) << shown;
  const long before = StatusKilobytes(manager->Pid(), "VmRSS");
  ASSERT_GT(before, 0);

  auto large = std::async(std::launch::async, [] {
    CHVXPipeClient client(GetManagerPipeName(), 0, kPatience * 5);
    return Listed(client, L"/Projects/Large");
  });
  ASSERT_TRUE(WaitFor([&] { return m_service.Requests().Count("dir") > 0; }, kPatience));
  CHVXPipeClient client(GetManagerPipeName(), 0, kPatience);
  EXPECT_EQ(Listed(client, L"/Projects/Small"), 1u);
  ASSERT_EQ(large.wait_for(kPatience * 5), std::future_status::ready) << manager->Output();
  EXPECT_EQ(large.get(), static_cast<std::size_t>(kEntries));

  const long peak = StatusKilobytes(manager->Pid(), "VmHWM");
  RecordProperty("manager_growth_kB", static_cast<int>(peak - before));
#if !defined(__SANITIZE_THREAD__)
  // (ThreadSanitizer's shadow of every byte counts as the program's own memory: no measure of it.)
  EXPECT_LT(peak - before, kKilobytesPerEntry * kEntries) << "from " << before << " kB to " << peak << " kB";
#endif
  // The manager answers on.
  EXPECT_EQ(Listed(client, L"/Projects/Small"), 1u);

  try {
    CHVXPipeClient stop(GetManagerPipeName(), 1, 10s);
  } catch (const std::exception&) {
    // Already ending.
  }
  EXPECT_TRUE(manager->Wait(kPatience).has_value()) << manager->Output();
}

}  // namespace
}  // namespace ManagerTest
