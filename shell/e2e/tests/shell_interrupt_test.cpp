// Ctrl-C in hvxshell, end to end: a person runs hvxshell browse on a terminal against the real manager and
// the web service stand-in, starts a long put or get, and presses Ctrl-C (the terminal sends SIGINT). The
// transfer is cancelled as the progress dialog's Cancel cancels it, in the manager too: nothing stands
// under the file's name on the service or in the local folder, the manager's transfer ends, the user is
// told, and hvxshell ends with a status that says it was interrupted.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "ipc/PipeClient.h"
#include "ipc/PipeNames.h"
#include "ipc/messages/ManagerMessages.h"
#include "shell/e2e/tests/ShellSessionFixture.h"
#include "testing/Faults.h"

namespace ShellInterruptTest {
namespace {

using namespace ShellSessionTesting;
using namespace std::chrono_literals;

// What a shell interrupted by SIGINT ends with, as shells have it: 128 and the signal's number.
constexpr int kInterruptedStatus = 130;

class ShellInterruptTest : public ShellSessionFixture {
 protected:
  void SetUp() override {
    RegisterLibraries();
    StartManager();
    LogInThroughAFirstListing();
  }

  // hvxshell browse on a terminal of its own, as a person runs it (Ctrl-C there is a real SIGINT); its
  // output (prompts too) in a file.
  std::unique_ptr<ManagerProcess> StartBrowse(const std::string& name) {
    return std::make_unique<ManagerProcess>(HVX_SHELL_PATH, m_home.path() / (name + ".out"),
                                            ManagerProcess::Terminal::kPseudo, std::vector<std::string>{"browse"});
  }
  static bool WaitForOutput(const ManagerProcess& shell, const std::string& text) {
    return WaitFor([&] { return shell.Output().find(text) != std::string::npos; });
  }

  // Whether the manager still runs a transfer of `path` of Alice's filespace (as a progress dialog asks it).
  static bool ManagerTransfers(const std::string& path) {
    CHVXPipeClient client(GetManagerPipeName(), 0, kPatience);
    const std::shared_ptr<CHVXRequestBase> answer =
        client.Exchange(CHVXReqFSpacePath<PipeTag::GetProgressInfo>(L"fs-1", Common::FromUtf8(path)));
    const auto* info = dynamic_cast<const CHVXResGetProgressInfo*>(answer.get());
    return info != nullptr && info->m_found;
  }

  // The names in a local folder, hidden ones too.
  static std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Presses Ctrl-C in `shell` and waits for its end: it ends by itself, says it was interrupted and that
  // the transfer was cancelled, with the status of an interrupted shell.
  static void InterruptAndExpectCancelled(ManagerProcess& shell) {
    shell.TypeInterrupt();
    const std::optional<int> status = shell.Wait(kPatience);
    const std::string output = shell.Output();
    ASSERT_TRUE(status.has_value()) << "hvxshell did not end after Ctrl-C: " << output;
    EXPECT_EQ(*status, kInterruptedStatus) << output;
    EXPECT_NE(output.find("hvxshell: interrupted: the transfer is cancelled"), std::string::npos) << output;
  }
};

TEST_F(ShellInterruptTest, CtrlCDuringAPutCancelsTheUploadInTheManagerAndNothingArrives) {
  // Four pieces of the service's upload, each held a while by the service: the upload runs for a while.
  const fs::path big = m_home.path() / "big.bin";
  {
    std::ofstream out(big, std::ios::binary);
    const std::string block(1024 * 1024, 'p');
    for (int i = 0; i < 40; ++i) {
      out << block;
    }
  }
  m_service.Faults().Add("putfile", Testing::Fault::Delayed(Testing::Fault::Kind::Delay, 5s),
                         Testing::FaultPlan::kAlways);
  m_service.Requests().Clear();

  std::unique_ptr<ManagerProcess> shell = StartBrowse("put");
  shell->Type("put " + big.string() + " --to " + kProjects);
  ASSERT_TRUE(m_service.Requests().WaitFor(
      [](const std::vector<Testing::RecordedRequest>& requests) {
        for (const Testing::RecordedRequest& request : requests) {
          if (request.method == "putfile") return true;
        }
        return false;
      },
      kPatience))
      << shell->Output();
  ASSERT_TRUE(ManagerTransfers("/Projects/big.bin"));

  InterruptAndExpectCancelled(*shell);
  EXPECT_EQ(shell->Output().find("put 1 item(s)"), std::string::npos) << shell->Output();

  // The manager gives the upload up as well: its transfer ends, and the file never shows on the service.
  EXPECT_TRUE(WaitFor([&] { return !ManagerTransfers("/Projects/big.bin"); })) << Manager().Output();
  EXPECT_TRUE(m_service.Gauge().WaitUntilIdle(kPatience));
  EXPECT_FALSE(ServiceHas("/Projects/big.bin")) << "the upload was carried through after Ctrl-C";
  // The local file is the user's own and stays as it was.
  EXPECT_EQ(fs::file_size(big), 40u * 1024 * 1024);
}

TEST_F(ShellInterruptTest, CtrlCDuringAGetCancelsTheDownloadInTheManagerAndWritesNothing) {
  // The service sends the file slowly: the download runs far longer than the test waits.
  m_service.Model().SeedFile(kFilespaceId, "/Projects/big.bin", std::string(8 * 1024 * 1024, 'g'));
  m_service.Faults().Add("getfile", Testing::Fault::WithBytes(Testing::Fault::Kind::SlowSender, 64 * 1024),
                         Testing::FaultPlan::kAlways);
  const fs::path target = m_home.path() / "got";
  fs::create_directories(target);

  std::unique_ptr<ManagerProcess> shell = StartBrowse("get");
  shell->Type("get " + std::string(kProjects) + "/big.bin " + target.string());
  // The file comes into the manager's local copy first, under the shell's progress dialog.
  ASSERT_TRUE(WaitForOutput(*shell, "[progress] HVX Dazozuvi - Downloading")) << shell->Output();
  ASSERT_TRUE(WaitFor([&] { return m_service.Gauge().Current("getfile") > 0; })) << shell->Output();
  ASSERT_TRUE(ManagerTransfers("/Projects/big.bin")) << shell->Output();

  InterruptAndExpectCancelled(*shell);

  // Nothing stands in the local folder, under the file's name or any other.
  EXPECT_EQ(NamesIn(target), std::vector<std::string>{}) << shell->Output();
  // The manager gives the download up: it no longer reads the service's file, and keeps nothing of it.
  EXPECT_TRUE(WaitFor([&] { return m_service.Gauge().Current("getfile") == 0; }))
      << "the manager still downloads the file after Ctrl-C";
  EXPECT_FALSE(ManagerTransfers("/Projects/big.bin"));
  for (const fs::path& place : {m_home.path() / "data", m_home.path() / "cache"}) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(place, error), end; !error && it != end; it.increment(error)) {
      if (it->is_regular_file() && it->path().filename().string().find("big.bin") != std::string::npos) {
        EXPECT_EQ(it->file_size(), 0u) << it->path() << " holds what was downloaded";
      }
    }
  }
}

}  // namespace
}  // namespace ShellInterruptTest
