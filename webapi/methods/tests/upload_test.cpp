// The folder upload against the web stand-in: the request sequence of a walk, folders and files that
// exist on the service, refused access checks, the move option, expired tickets, progress, abort and a
// failed scan.

#include "webapi/methods/Upload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/File.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "webapi/methods/tests/JobSupport.h"
#include "webapi/transport/ClientExceptions.h"

namespace HVXClientTest {
namespace {

using HVXClient::ExUpload;
using HVXClient::Upload;
using Testing::Fault;

constexpr Upload::Timing kQuick{std::chrono::milliseconds(10), std::chrono::milliseconds(1)};

std::string ErrorBody(const std::string& errorId) {
  return R"({"success": false, "errorid": ")" + errorId + R"(", "message": "refused"})";
}

class UploadTest : public JobTest {
 protected:
  // An empty destination folder and no requests seen.
  void ResetDestination() {
    service.Model().Delete("alice", kFilespace, {"/dest"}, true, std::nullopt);
    service.Model().SeedFolder(kFilespace, "/dest");
    service.Requests().Clear();
  }
  std::unique_ptr<Upload> Make(std::vector<std::wstring> items, int options = 0,
                               std::shared_ptr<Upload::OpenFiles> openFiles = nullptr, Upload::Timing timing = kQuick) {
    return std::make_unique<Upload>(observer, *client, std::move(items), Common::FromUtf8(kFilespace), L"/dest/",
                                    options, std::move(openFiles), timing);
  }
  // The ExUpload that ended the upload (fails the test when it ended otherwise).
  static std::shared_ptr<ExUpload> Failure(Upload& upload) {
    try {
      Common::RunSync(upload);
    } catch (const ExUpload& e) {
      return std::make_shared<ExUpload>(e);
    } catch (const Common::Exception& e) {
      ADD_FAILURE() << e.what();
      return nullptr;
    }
    ADD_FAILURE() << "the upload succeeded";
    return nullptr;
  }
};

// One file and one folder holding a file and an empty subfolder: the file's check and transfer, then the
// folder before its contents, in order; a folder that exists already is used as it is.
TEST_F(UploadTest, WalksTheTreeInOrderWithAccessChecksAndFolders) {
  const std::vector<std::string> expected = {"validateaccess /dest/a.txt", "putfile /dest/a.txt",
                                             "mkdir /dest/folder",         "validateaccess /dest/folder/f.txt",
                                             "putfile /dest/folder/f.txt", "mkdir /dest/folder/sub"};
  for (const bool folderExists : {false, true}) {
    SCOPED_TRACE(folderExists);
    ResetDestination();
    if (folderExists) service.Model().SeedFolder(kFilespace, "/dest/folder");
    service.Requests().Clear();
    const std::wstring file = MakeFile("a.txt", "alpha");
    MakeFile("folder/f.txt", "inner");
    MakeFolder("folder/sub");

    auto upload = Make({file, Local("folder")});
    ASSERT_EQ(Outcome(*upload), "ok");
    EXPECT_EQ(Sequence(), expected);
    if (folderExists) {
      EXPECT_EQ(service.Requests().OfMethod("mkdir").at(0).errorId, "FOLDER_ALREADY_EXIST");
    }
    EXPECT_EQ(Stored("/dest/a.txt"), "alpha");
    EXPECT_EQ(Stored("/dest/folder/f.txt"), "inner");
    EXPECT_TRUE(Listed("/dest/folder/sub"));
    EXPECT_EQ(upload->GetProgress().done, 10);
    EXPECT_EQ(upload->GetProgress().total, 10);
  }
  // Checks and transfers went through the observer; folders did not.
  const std::vector<std::string> all = events->Events();
  ASSERT_GE(all.size(), 8u);
  const std::vector<std::string> heard(all.begin(), all.begin() + 8);
  EXPECT_EQ(heard, (std::vector<std::string>{"begin 2 /dest/a.txt", "success 2 /dest/a.txt", "begin 1 /dest/a.txt",
                                             "success 1 /dest/a.txt", "begin 2 /dest/folder/f.txt",
                                             "success 2 /dest/folder/f.txt", "begin 1 /dest/folder/f.txt",
                                             "success 1 /dest/folder/f.txt"}));
}

// The modification time goes with the file; the upload is described by its destination and items.
TEST_F(UploadTest, SendsTheScannedTimeAndDescribesItself) {
  const std::wstring file = MakeFile("t.txt", "x");
  auto upload = Make({file});
  EXPECT_EQ(upload->GetDescription(), L"FsId=" + Common::FromUtf8(kFilespace) + L", path=/dest/items=" + file + L",");
  ASSERT_EQ(Outcome(*upload), "ok");
  const std::string sent = service.Requests().OfMethod("putfile").at(0).Parameter("modifytime");
  EXPECT_EQ(sent.size(), 23u);
  EXPECT_NE(sent, "0000-00-00-00:00:00.000");
}

// A file that exists on the service: skipped with option 1 (its size counts as done), replaced with option
// 2, else the upload fails with the local path and the service's refusal.
TEST_F(UploadTest, AFileThatExistsIsSkippedReplacedOrFailsTheUpload) {
  struct Case {
    int options;
    std::string outcome;
    std::string stored;
  };
  const Case cases[] = {
      {Upload::kSkipExisting, "ok", "old"},
      {Upload::kReplace, "ok", "new"},
      {0, "ExUpload", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ResetDestination();
    service.Model().SeedFile(kFilespace, "/dest/exists.txt", "old");
    const std::wstring existing = MakeFile("exists.txt", "new");
    const std::wstring after = MakeFile("after.txt", "later");
    auto upload = Make({existing, after}, c.options);
    if (c.outcome == "ok") {
      ASSERT_EQ(Outcome(*upload), "ok");
      EXPECT_EQ(Stored("/dest/after.txt"), "later");
      EXPECT_EQ(upload->GetProgress().done, 8);
    } else {
      const auto error = Failure(*upload);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->GetReason(), ExUpload::kFile);
      EXPECT_EQ(error->GetPath(), existing);
      ASSERT_NE(error->GetNested(), nullptr);
      EXPECT_TRUE(HVXClient::IsAPIFailureWithErrorId(*error->GetNested(), "FILE_ALREADY_EXIST"));
      EXPECT_FALSE(Listed("/dest/after.txt"));
    }
    EXPECT_EQ(Stored("/dest/exists.txt"), c.stored);
  }
}

// An access check refused with an error id stops the upload before any byte of the file; a refusal
// without one (a front end's error page) lets the file go.
TEST_F(UploadTest, ARefusedAccessCheckStopsTheFileUnlessTheServiceNamedNoError) {
  const std::wstring file = MakeFile("a.txt", "alpha");
  service.Faults().Add("validateaccess", Fault::WithStatus(403, ErrorBody("USER_HAS_NO_AUTHORITY_TO_RESOURCE")), 1);
  auto refused = Make({file});
  const auto error = Failure(*refused);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetReason(), ExUpload::kFile);
  EXPECT_EQ(error->GetPath(), file);
  EXPECT_TRUE(HVXClient::IsAPIFailureWithErrorId(*error->GetNested(), "USER_HAS_NO_AUTHORITY_TO_RESOURCE"));
  EXPECT_EQ(service.Requests().Count("putfile"), 0u);

  service.Faults().Add("validateaccess", Fault::WithStatus(502, "<html>bad gateway</html>"), 1);
  auto passed = Make({file});
  ASSERT_EQ(Outcome(*passed), "ok");
  EXPECT_EQ(Stored("/dest/a.txt"), "alpha");
}

// Move: each local file goes only after its upload (a read-only one too), then its folder; a file that
// cannot be deleted ends the upload with reason 4 and keeps its folder.
TEST_F(UploadTest, MovingDeletesEachFileAfterItsUploadAndThenTheFolder) {
  MakeFile("tree/one.txt", "1");
  MakeFile("tree/sub/two.txt", "22");
  std::filesystem::permissions(folder.path() / "tree/one.txt", std::filesystem::perms::owner_read);
  // Each file must still be there when its upload arrives.
  auto presentAtUpload = std::make_shared<std::atomic<int>>(0);
  service.Faults().AddWhen(
      [this, presentAtUpload](const Testing::RecordedRequest& r) {
        if (r.method == "putfile" && (LocalExists("tree/one.txt") || LocalExists("tree/sub/two.txt"))) {
          const std::string name = r.Parameter("path") == "/dest/tree/one.txt" ? "tree/one.txt" : "tree/sub/two.txt";
          if (LocalExists(name)) ++*presentAtUpload;
        }
        return false;
      },
      Fault::WithStatus(500));
  auto upload = Make({Local("tree")}, Upload::kMove);
  ASSERT_EQ(Outcome(*upload), "ok");
  EXPECT_EQ(*presentAtUpload, 2);
  EXPECT_EQ(Stored("/dest/tree/one.txt"), "1");
  EXPECT_EQ(Stored("/dest/tree/sub/two.txt"), "22");
  EXPECT_FALSE(LocalExists("tree"));

  // Held open without delete sharing: uploaded, not deleted.
  const std::wstring held = MakeFile("kept/held.txt", "h");
  Common::File holder(held, Common::File::ReadAccess | Common::File::ShareRead);
  auto failing = Make({Local("kept")}, Upload::kMove);
  const auto error = Failure(*failing);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetReason(), ExUpload::kDeleteLocal);
  EXPECT_EQ(error->GetPath(), held);
  EXPECT_EQ(error->GetNested(), nullptr);
  EXPECT_EQ(Stored("/dest/kept/held.txt"), "h");
  EXPECT_TRUE(LocalExists("kept/held.txt"));
}

// Files the caller holds open are let go once uploaded, so that moving can delete them.
TEST_F(UploadTest, AnOpenFileOfTheCallerIsClosedBeforeItIsDeleted) {
  const std::wstring path = MakeFile("open.txt", "o");
  auto openFiles = std::make_shared<Upload::OpenFiles>();
  (*openFiles)[path] = std::make_shared<Common::File>(path, Common::File::ReadAccess | Common::File::ShareRead);
  (*openFiles)[L"/elsewhere"] = nullptr;
  auto upload = Make({path}, Upload::kMove, openFiles);
  ASSERT_EQ(Outcome(*upload), "ok");
  EXPECT_FALSE(LocalExists("open.txt"));
  EXPECT_EQ(openFiles->size(), 1u);
  EXPECT_EQ(openFiles->count(L"/elsewhere"), 1u);
}

// An expired ticket during a transfer sends the file again from its access check, which logs in again;
// in a row only a few times.
TEST_F(UploadTest, AnExpiredTicketSendsTheFileAgainABoundedNumberOfTimes) {
  struct Case {
    int expiries;
    bool succeeds;
    std::size_t putfiles;
  };
  const Case cases[] = {{1, true, 2},
                        {Upload::kTicketRestarts, true, Upload::kTicketRestarts + 1},
                        {Upload::kTicketRestarts + 1, false, Upload::kTicketRestarts + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expiries);
    service.Faults().Clear();
    ResetDestination();
    service.Faults().Add("putfile", Fault::WithStatus(401, ErrorBody("NOT_AUTHENTICATED")), c.expiries);
    auto upload = Make({MakeFile("t.txt", "ticket")});
    if (c.succeeds) {
      ASSERT_EQ(Outcome(*upload), "ok");
      EXPECT_EQ(Stored("/dest/t.txt"), "ticket");
    } else {
      const auto error = Failure(*upload);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->GetReason(), ExUpload::kFile);
      EXPECT_NE(dynamic_cast<const HVXClient::ExTicketExpired*>(error->GetNested()), nullptr);
    }
    EXPECT_EQ(service.Requests().Count("putfile"), c.putfiles);
    EXPECT_EQ(service.Requests().Count("validateaccess"), c.putfiles);
  }
}

// While the scan runs, done is -1 and the total what was found so far.
TEST_F(UploadTest, ProgressDuringTheScanIsNotAvailable) {
  MakeFile("tree/a/1.bin", "1234");
  const std::wstring blocked = MakeFolder("tree/b");
  Platform::Testing::ScopedFileFaultsForTest faults;
  faults.Block(Platform::Testing::FileCall::Find, blocked);
  auto upload = Make({Local("tree/a"), blocked});
  auto completion = std::make_shared<RecordingCompletion>();
  EXPECT_FALSE(upload->Begin(completion));
  ASSERT_TRUE(faults.WaitUntilBlocked(Platform::Testing::FileCall::Find, blocked, 60000));
  EXPECT_EQ(upload->GetProgress().done, -1);
  EXPECT_EQ(upload->GetProgress().total, 4);
  faults.Release(Platform::Testing::FileCall::Find, blocked);
  ASSERT_TRUE(completion->WaitFor(1));
  EXPECT_EQ(completion->Deliveries()[0].outcome, "ok");
  EXPECT_EQ(completion->Deliveries()[0].mode, Common::kCompletedElsewhere);
  EXPECT_EQ(upload->GetProgress().done, 4);
}

// A scan that fails ends the upload with reason 1 before any request.
TEST_F(UploadTest, AFailedScanEndsTheUpload) {
  auto upload = Make({Local("missing")});
  const auto error = Failure(*upload);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetReason(), ExUpload::kScan);
  EXPECT_NE(dynamic_cast<const HVXClient::ExDirectoryScanner*>(error->GetNested()), nullptr);
  EXPECT_TRUE(Sequence().empty());
}

// Abort while a transfer pauses before sending a piece again: the upload ends long before the pause would.
TEST_F(UploadTest, AbortDuringARetryPauseEndsTheUploadAtOnce) {
  service.Faults().Add("putfile", Fault::WithStatus(503, "<html>busy</html>"), Testing::FaultPlan::kAlways);
  auto upload =
      Make({MakeFile("p.txt", "pause")}, 0, nullptr, {std::chrono::seconds(60), std::chrono::milliseconds(1)});
  auto completion = std::make_shared<RecordingCompletion>();
  upload->Begin(completion);
  ASSERT_TRUE(service.Requests().WaitFor(
      [](const auto& all) {
        for (const auto& r : all) {
          if (r.method == "putfile" && r.status == 503) return true;
        }
        return false;
      },
      std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into the pause
  const auto start = std::chrono::steady_clock::now();
  upload->Abort();
  ASSERT_TRUE(completion->WaitFor(1, std::chrono::seconds(30)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(completion->Deliveries()[0].outcome, "abort");
  EXPECT_EQ(service.Requests().Count("putfile"), 1u);
}

// Destroying a running upload aborts it and returns without delivering the completion.
TEST_F(UploadTest, DestroyingARunningUploadAbortsIt) {
  service.HoldAnswers();
  auto completion = std::make_shared<RecordingCompletion>();
  auto upload = Make({MakeFile("d.txt", "destroy")});
  upload->Begin(completion);
  ASSERT_EQ(service.WaitForHeldAnswers(1, std::chrono::seconds(60)), true);
  upload.reset();
  service.ReleaseAnswers();
  EXPECT_TRUE(completion->Deliveries().empty());
}

}  // namespace
}  // namespace HVXClientTest
