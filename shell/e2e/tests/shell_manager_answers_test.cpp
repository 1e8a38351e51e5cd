// What the shell shows of the real manager's answers, end to end: the details of a folder's items as the
// service gives them, the windows a manager on a terminal cannot show, the overlays of files inside a
// synchronized folder and of a conflict copy, a download given up in its progress dialog, and how a put
// ended on the service.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/e2e/tests/ShellSessionFixture.h"
#include "testing/Faults.h"
#include "testing/support/HostileText.h"

namespace ShellSessionTest {
namespace {

using namespace ShellSessionTesting;
using HostTest::Lines;

constexpr auto kFirstSync = std::chrono::minutes(3);

// The year of a file's last modification, in UTC.
int YearModified(const fs::path& file) {
  const auto modified = std::chrono::file_clock::to_sys(fs::last_write_time(file));
  const std::time_t time =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(modified));
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  return parts.tm_year + 1900;
}

class ShellManagerAnswersTest : public ShellSessionFixture {
 protected:
  void SetUp() override {
    m_service.Model().SeedFile(kFilespaceId, "/Projects/plan.txt", "the plan, version 1");
    RegisterLibraries();
    StartManager();
    // The shell's first question waits for the login the manager's prompt asks.
    LogInThroughAFirstListing();
  }

  fs::path DataFolder() const { return m_home.path() / "data" / "Orvane" / "HVXE Plus" / "127.0.0.1"; }

  // Synchronizes `folder` (made here) with /Projects through the folder menu; returns once its first
  // synchronization has brought plan.txt.
  void Synchronize(const fs::path& folder) {
    fs::create_directories(folder);
    std::future<ShellResult> add = ShellInBackground({"ctx", folder.string(), "--invoke", "1"});
    AnswerFolderChooser("acme/projects", "/Projects");
    const ShellResult added = add.get();
    ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
    ASSERT_TRUE(WaitFor([&] { return fs::exists(folder / "plan.txt"); }, kFirstSync)) << Manager().Output();
  }
  std::string Overlays(const std::vector<std::string>& paths) {
    std::vector<std::string> arguments{"overlays"};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    return Shell(arguments).out;
  }
  static std::string Marked(const std::string& path, const std::string& overlay) {
    const char* index = overlay == "000HVXShlExtIconSynced" ? "0" : overlay == "000HVXShlExtIconWarning" ? "3" : "5";
    return path + ": " + overlay + ", icon " + index + " of " + ShlextLibrary() + "\n";
  }
};

// Every column of a folder's view shows what the service holds, the second listing (which the manager may
// answer from what it keeps) as the first.
TEST_F(ShellManagerAnswersTest, TheColumnsOfAFolderShowWhatTheServiceGives) {
  const std::optional<Testing::EntryInfo> folder = ServiceEntry("/Projects");
  ASSERT_TRUE(folder.has_value());
  const Testing::EntryInfo& plan = folder->children.at(0);
  ASSERT_FALSE(plan.mimeType.empty());
  ASSERT_FALSE(plan.createMemberName.empty());
  for (int listing = 0; listing < 2; ++listing) {
    SCOPED_TRACE(listing);
    const ShellResult result = Browse({"cd " + std::string(kProjects), "cols"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 8u) << result.out;
    EXPECT_EQ(lines[2], "column 2: MIME Type");
    const std::string row = lines[7];
    EXPECT_EQ(row.rfind("plan.txt | 19 | " + plan.mimeType + " | ", 0), 0u) << row;
    EXPECT_NE(row.find(" | " + plan.createMemberName + " | "), std::string::npos) << row;
    EXPECT_EQ(row.substr(row.size() - plan.modifyMemberName.size() - 3), " | " + plan.modifyMemberName) << row;
  }
}

// The deleted files and versions windows of a manager without windows: the manager says on its terminal
// that it cannot show them, and the shell shows the same text.
TEST_F(ShellManagerAnswersTest, DeletedFilesAndVersionsOfAManagerOnATerminalSayWhyTheyDoNotShow) {
  const ShellResult deleted = Browse({"cd " + std::string(kProjects), "verb showdeletedself"});
  EXPECT_NE(deleted.out.find("The deleted files of /Projects cannot be shown: HVX Dazozuvi runs on a terminal"),
            std::string::npos)
      << deleted.out << deleted.err;
  EXPECT_NE(Manager()
                .ReadTerminal(kPatience, "The deleted files of /Projects cannot be shown")
                .find("The deleted files of /Projects cannot be shown"),
            std::string::npos);

  const ShellResult versions = Browse({"cd " + std::string(kProjects), "verb showversions plan.txt"});
  EXPECT_NE(versions.out.find("The versions of plan.txt cannot be shown: HVX Dazozuvi runs on a terminal"),
            std::string::npos)
      << versions.out << versions.err;
  EXPECT_NE(Manager()
                .ReadTerminal(kPatience, "The versions of plan.txt cannot be shown")
                .find("The versions of plan.txt cannot be shown"),
            std::string::npos);
}

// A file inside a synchronized folder carries its overlay as a folder does, also right after the manager
// started again, before its first synchronization; a conflict copy, which the user has to look at, carries
// the warning overlay, also once it is on the service.
TEST_F(ShellManagerAnswersTest, FilesInsideASynchronizedFolderAndConflictCopiesGetTheirOverlays) {
  m_service.Model().SeedFile(kFilespaceId, "/Projects/Archive/notes.txt", "notes");
  const fs::path mirror = m_home.path() / "Mirror";
  Synchronize(mirror);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(mirror / "Archive" / "notes.txt"); }, kFirstSync));
  const std::string plan = (mirror / "plan.txt").string();
  const std::string archive = (mirror / "Archive").string();
  const std::string notes = (mirror / "Archive" / "notes.txt").string();
  const std::string marked = Marked(mirror.string(), "000HVXShlExtIconRoot") + Marked(plan, "000HVXShlExtIconSynced") +
                             Marked(archive, "000HVXShlExtIconSynced") + Marked(notes, "000HVXShlExtIconSynced");
  const std::vector<std::string> items{mirror.string(), plan, archive, notes};
  EXPECT_TRUE(WaitFor([&] { return Overlays(items) == marked; })) << Overlays(items);

  // A conflict copy as the engine names one, synchronized as a file of its own.
  const fs::path conflict = mirror / "plan.txt (Sync Conflict)";
  std::ofstream(conflict, std::ios::binary) << "my own plan";
  ASSERT_TRUE(WaitFor([&] { return ServiceHas("/Projects/plan.txt (Sync Conflict)"); }, kFirstSync))
      << Manager().Output();
  EXPECT_TRUE(WaitFor([&] { return Overlays({plan}) == Marked(plan, "000HVXShlExtIconSynced"); })) << Overlays({plan});
  EXPECT_EQ(Overlays({conflict.string()}), Marked(conflict.string(), "000HVXShlExtIconWarning"));

  // The manager starts again: its first synchronization waits, and the items are marked meanwhile.
  StopManager();
  StartManager();
  AnswerLogin();
  EXPECT_TRUE(WaitFor([&] { return Overlays({mirror.string()}) == Marked(mirror.string(), "000HVXShlExtIconRoot"); }))
      << Overlays({mirror.string()});
  EXPECT_EQ(Overlays(items), marked);
  EXPECT_EQ(Overlays({conflict.string()}), Marked(conflict.string(), "000HVXShlExtIconWarning"));
}

// A download into the manager's local copy, given up in its progress dialog, leaves nothing of itself in
// the cache: opened through its link (its folder never listed) no file at all, opened from its listed
// folder only the listing's placeholder as it was (empty, dated 1980, so the next open downloads). What
// the cache holds is the user's alone.
TEST_F(ShellManagerAnswersTest, ACancelledDownloadLeavesNothingOfItselfInTheCache) {
  m_service.Model().SeedFile(kFilespaceId, "/Projects/big.bin", std::string(4 * 1024 * 1024, 'b'));
  m_service.Model().SeedFile(kFilespaceId, "/Projects/listed.bin", std::string(4 * 1024 * 1024, 'l'));
  m_service.Faults().Add("getfile", Testing::Fault::WithBytes(Testing::Fault::Kind::SlowSender, 64 * 1024),
                         Testing::FaultPlan::kAlways);
  // What the cache holds of `name`: "path (size bytes, mode, modified)" each.
  const auto cached = [&](const std::string& name) {
    std::vector<std::string> found;
    for (const fs::path& place : {m_home.path() / "data", m_home.path() / "cache"}) {
      std::error_code error;
      for (fs::recursive_directory_iterator it(place, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file() && it->path().filename().string().find(name) != std::string::npos) {
          const auto mode = static_cast<unsigned>(fs::status(it->path()).permissions() & fs::perms::all);
          char text[16];
          std::snprintf(text, sizeof text, "%04o", mode);
          found.push_back(it->path().filename().string() + " (" + std::to_string(it->file_size()) + " bytes, " + text +
                          ", " + std::to_string(YearModified(it->path())) + ")");
        }
      }
    }
    return found;
  };

  const ShellResult linked = Browse({"cd \"" + std::string(kProjects) + "/big.bin?OPEN\""}, {"yes", "cancel"});
  EXPECT_NE(linked.out.find("[progress]"), std::string::npos) << linked.out;
  EXPECT_NE(linked.out.find("  Cancel\n"), std::string::npos) << linked.out;
  EXPECT_EQ(cached("big.bin"), std::vector<std::string>{});

  const ShellResult listed = Browse({"cd " + std::string(kProjects), "verb open listed.bin"}, {"cancel"});
  EXPECT_NE(listed.out.find("  Cancel\n"), std::string::npos) << listed.out;
  // The listing's placeholder follows a while after its answer.
  const std::vector<std::string> placeholder{"listed.bin (0 bytes, 0600, 1980)"};
  EXPECT_TRUE(WaitFor([&] { return cached("listed.bin") == placeholder; })) << cached("listed.bin").size();
  EXPECT_TRUE(Opened().empty()) << "a download given up opens nothing";
}

// A file the service lists but will not give (its download answers 404): get writes no file, says the
// file was not copied and fails. The folder was listed first, which leaves an empty placeholder of the file
// in the manager's cache: that is no content, also when the service no longer has the file at all.
TEST_F(ShellManagerAnswersTest, AFileWhoseDownloadIsRefusedIsNotWrittenAndTheGetFails) {
  const std::string missing = R"({"errorid":"FILE_DOES_NOT_EXIST","message":"no file '/Projects/plan.txt'"})";
  // Whether a request names plan.txt among its parameters.
  const auto namesPlan = [](const Testing::RecordedRequest& request) {
    for (const auto& [name, value] : request.Parameters()) {
      if (value.find("plan.txt") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  const struct {
    const char* name;
    std::vector<std::string> methods;  // the methods refused for plan.txt
  } refusals[] = {
      {"its download refused", {"getfile"}},
      {"gone from the service since the listing", {"getfile", "dir"}},
  };
  int round = 0;
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    const fs::path target = m_home.path() / ("got-" + std::to_string(++round));
    fs::create_directories(target);
    const ShellResult listed = Browse({"ls " + std::string(kProjects)});
    ASSERT_NE(listed.out.find("plan.txt"), std::string::npos) << listed.out;
    m_service.Faults().AddWhen(
        [&](const Testing::RecordedRequest& request) {
          return std::find(refusal.methods.begin(), refusal.methods.end(), request.method) != refusal.methods.end() &&
                 namesPlan(request);
        },
        Testing::Fault::WithStatus(404, missing));
    const ShellResult got = Browse({"get " + std::string(kProjects) + "/plan.txt " + target.string()});
    m_service.Faults().Clear();
    EXPECT_EQ(got.exitCode, 1) << got.out << got.err;
    EXPECT_EQ(got.out.find("wrote plan.txt"), std::string::npos) << got.out;
    EXPECT_NE(got.out.find("got 0 file(s) and 0 folder(s) into " + target.string()), std::string::npos) << got.out;
    EXPECT_FALSE(fs::exists(target / "plan.txt")) << got.out;
  }
}

// A put ends with the upload's outcome. Taken: it says so once the file is on the service. Into a folder
// where the member is only a viewer: the service refuses, and the put fails with the service's reason
// (before, it said it had handed the file over, with status 0, and the reason showed only on the manager's
// terminal). A reason that holds terminal controls is shown as text.
TEST_F(ShellManagerAnswersTest, APutEndsWithTheUploadsOutcomeAndTheServicesReason) {
  const auto put = [&](const std::string& name) {
    const fs::path file = m_home.path() / name;
    std::ofstream(file, std::ios::binary) << "bytes of " << name;
    return Browse({"put " + file.string() + " --to " + kProjects});
  };
  const ShellResult taken = put("taken.txt");
  EXPECT_EQ(taken.exitCode, 0) << taken.out << taken.err;
  EXPECT_NE(taken.out.find("put 1 item(s) into "), std::string::npos) << taken.out;
  EXPECT_EQ(ServiceFile("/Projects/taken.txt"), "bytes of taken.txt") << "on the service when the put ends";

  m_service.Model().SetAccess(kFilespaceId, kMember, Testing::AccessLevel::Viewer);
  const ShellResult refused = put("refused.txt");
  EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
  EXPECT_NE(refused.out.find("HVX service error: the member is VIEWER"), std::string::npos) << refused.out;
  EXPECT_NE(refused.err.find("the upload into"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out.find("put 1 item(s)"), std::string::npos) << refused.out;
  EXPECT_FALSE(ServiceHas("/Projects/refused.txt"));

  m_service.Model().SetAccess(kFilespaceId, kMember, Testing::AccessLevel::Owner);
  // A clear screen and a right-to-left override, as the JSON of the refusal carries them.
  m_service.Faults().Add("putfile", Testing::Fault::WithStatus(
                                        403, R"({"errorid":"ACCESS_DENIED","message":"no c\u001b[2J\u001b[Hc invoice)"
                                             "\xe2\x80\xae"
                                             R"(fdp.exe"})"));
  const ShellResult controlled = put("controlled.txt");
  EXPECT_EQ(controlled.exitCode, 1) << controlled.out << controlled.err;
  EXPECT_NE(controlled.out.find("no c\\x1b[2J\\x1b[Hc invoice\\u202efdp.exe"), std::string::npos) << controlled.out;
  EXPECT_EQ(TestSupport::ActiveByte(controlled.out, "\n"), std::nullopt) << controlled.out;
  EXPECT_EQ(TestSupport::ActiveByte(controlled.err, "\n"), std::nullopt) << controlled.err;
}

// A put of a file whose name the service's folder holds already, as a folder whose name differs in case
// only: the manager's question whether to replace it takes its default answer (no windows to ask in), so
// nothing is uploaded, and the put says which folder stood in the way, not only that something aborted.
TEST_F(ShellManagerAnswersTest, APutOntoAFolderOfTheSameNameInOtherCaseSaysWhatStoodInTheWay) {
  m_service.Model().SeedFolder(kFilespaceId, "/Projects/NOTES.txt");
  const fs::path notes = m_home.path() / "notes.txt";
  std::ofstream(notes, std::ios::binary) << "notes";
  const ShellResult result = Browse({"put " + notes.string() + " --to " + kProjects});
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_EQ(result.out.find("Operation aborted"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("notes.txt was not uploaded: Projects holds a folder named NOTES.txt"), std::string::npos)
      << result.out;
  EXPECT_NE(result.err.find("the upload into "), std::string::npos) << result.err;
  const std::optional<Testing::EntryInfo> folder = ServiceEntry("/Projects/NOTES.txt");
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->isFolder) << "the folder stays a folder";
}

// A link to a file with "?OPEN" asks first. Declined, nothing is downloaded or opened, and the shell says
// so and succeeds: the person chose, nothing failed (before, it said the link could not be resolved, as if
// the file were missing, and failed). Agreed, the file opens, and the shell says it was carried out.
TEST_F(ShellManagerAnswersTest, ALinkThatOpensAFileSaysWhatBecameOfIt) {
  const std::string link = "\"" + std::string(kProjects) + "/plan.txt?OPEN\"";
  const ShellResult declined = Browse({"cd " + link}, {"no"});
  EXPECT_EQ(declined.exitCode, 0) << declined.out << declined.err;
  EXPECT_NE(declined.out.find("Do you want to download 'plan.txt' and open it with its program?"), std::string::npos)
      << declined.out;
  EXPECT_NE(declined.out.find(std::string(kProjects) + "/plan.txt?OPEN: declined, nothing done\n"), std::string::npos)
      << declined.out;
  EXPECT_EQ(declined.err.find("cannot resolve"), std::string::npos) << declined.err;
  EXPECT_TRUE(Opened().empty()) << Opened();

  const ShellResult agreed = Browse({"cd " + link}, {"yes", "wait"});
  EXPECT_EQ(agreed.exitCode, 0) << agreed.out << agreed.err;
  EXPECT_EQ(agreed.err.find("cannot resolve"), std::string::npos) << agreed.err;
  EXPECT_NE(agreed.out.find(std::string(kProjects) + "/plan.txt?OPEN: carried out by the namespace\n"),
            std::string::npos)
      << agreed.out;
  ASSERT_TRUE(WaitFor([&] { return !Opened().empty(); })) << agreed.out;
  EXPECT_EQ(fs::path(Lines(Opened()).front()).filename(), "plan.txt") << Opened();
}

// An application's Open dialog that shows a folder of the service: the file the person picks reaches the
// application as a local file, which holds what the service holds. A name the folder does not show is no
// pick.
TEST_F(ShellManagerAnswersTest, AFilePickedInAnOpenDialogReachesTheApplicationAsALocalFile) {
  const ShellResult picked = Browse({"filedialog " + std::string(kProjects) + " --pick plan.txt"});
  ASSERT_EQ(picked.exitCode, 0) << picked.out << picked.err;
  const std::string said = "[Open] picked plan.txt: ";
  std::string local;
  for (const std::string& line : Lines(picked.out)) {
    if (line.rfind(said, 0) == 0) {
      local = line.substr(said.size());
    }
  }
  ASSERT_FALSE(local.empty()) << picked.out;
  EXPECT_EQ(fs::path(local).filename(), "plan.txt");
  std::ifstream in(local, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the plan, version 1") << local;

  const ShellResult missing = Browse({"filedialog " + std::string(kProjects) + " --pick nothing.txt"});
  EXPECT_EQ(missing.exitCode, 1) << missing.out << missing.err;
  EXPECT_NE(missing.err.find("no item nothing.txt in the dialog"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.out.find("[Open] picked"), std::string::npos) << missing.out;
}

}  // namespace
}  // namespace ShellSessionTest
