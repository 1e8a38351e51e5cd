// The upload and copy/move jobs end to end: requests over the manager's pipe (a real socket) to the real
// dispatcher and the desktop manager, the web stand-in over HTTPS, the scripted user interface answering
// the conflict questions. The answers' effects on the service, the questions asked, the progress windows,
// the refresh notice, the waiting upload, moves, the staging folder, and cancels while a question is open.
#include "manager/core/TransferJobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "ipc/AppInfo.h"
#include "ipc/tests/RecordingDesktopServices.h"
#include "manager/core/FileConflictTexts.h"
#include "manager/core/testing/ScriptedUserInterface.h"
#include "manager/core/tests/DesktopOverPipe.h"
#include "platform/TextCodec.h"
#include "webapi/methods/PutBigFile.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace PipeTag;
using HVXUiTesting::ScriptedUserInterface;
using Answer = ScriptedUserInterface::Answer;

using ManagerTesting::Eventually;

Answer Button(int result) { return Answer{result, std::nullopt, false}; }

std::vector<HVXClient::BatchCopyMoveEntryName> Entries(const std::vector<std::wstring>& names) {
  std::vector<HVXClient::BatchCopyMoveEntryName> entries;
  for (const auto& name : names) {
    entries.emplace_back(name, Common::DateTime(), name);
  }
  return entries;
}

class TransferJobsTest : public ::testing::Test, protected ManagerTesting::DesktopOverPipe {
 protected:
  TransferJobsTest() {
    m_service.Model().SeedFile(kFilespace, "/src/one.txt", "1-new");
    m_service.Model().SeedFile(kFilespace, "/src/two.txt", "2-new");
    m_service.Model().SeedFile(kFilespace, "/src/three.txt", "3-new");
    m_service.Model().SeedFile(kFilespace, "/src/folder/inner.txt", "inner-new");
    LogIn();
  }

  // The names in the questions asked, dialog id first (a file question's sizes and times left out).
  std::vector<std::string> Questions() {
    std::vector<std::string> questions;
    for (const auto& call : m_ui->Calls()) {
      if (call.kind == "dialog") {
        std::string line = std::to_string(call.id);
        for (std::size_t i = 0; i < call.texts.size() && i < 2; ++i) {
          line += " " + Common::ToUtf8(call.texts[i]);
        }
        questions.push_back(line);
      }
    }
    return questions;
  }
  std::vector<std::wstring> FirstFileQuestionTexts() { return FileQuestionTexts(true); }
  std::vector<std::wstring> LastFileQuestionTexts() { return FileQuestionTexts(false); }
  std::vector<std::wstring> FileQuestionTexts(bool first) {
    std::vector<std::wstring> texts;
    for (const auto& call : m_ui->Calls()) {
      if (call.kind == "dialog" && call.id == HVXUi::kFileExistsDialog) {
        texts = call.texts;
        if (first) {
          break;
        }
      }
    }
    return texts;
  }

  // Waits until every job started so far has ended: it counted in the running calls while it ran, and its
  // refresh notice (when it sends one) comes after.
  bool JobsEnded(std::chrono::milliseconds limit = 20s) {
    std::atomic<int>* const running = m_desktop->GetRunningCallCounter();
    return Eventually([&] { return running->load() == 0; }, limit);
  }
};

// ---- copy and move: the answers to the conflict questions ----

// One, two and three are copied into a folder that holds two and three: each way of answering leaves the
// destination it should, asks what it should, and every job ends with the refresh notice.
TEST_F(TransferJobsTest, CopyConflictAnswersReplaceSkipOrCancel) {
  const struct {
    const char* name;
    std::vector<int> answers;           // dialog 1009, in order
    std::vector<std::string> expected;  // one, two, three at the destination
    std::size_t questions;
    bool cancelled;
  } cases[] = {
      {"yes to all at the first", {HVXUi::kIdYesToAll}, {"1-new", "2-new", "3-new"}, 1, false},
      {"yes, then no", {HVXUi::kIdYes, HVXUi::kIdNo}, {"1-new", "2-new", "3-old"}, 2, false},
      {"no, then yes", {HVXUi::kIdNo, HVXUi::kIdYes}, {"1-new", "2-old", "3-new"}, 2, false},
      {"cancel at the first", {HVXUi::kIdCancel}, {"1-new", "2-old", "3-old"}, 1, true},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dest = "/dest" + std::to_string(++round);
    m_service.Model().SeedFile(kFilespace, dest + "/two.txt", "2-old");
    m_service.Model().SeedFile(kFilespace, dest + "/three.txt", "3-old");
    for (const int answer : c.answers) {
      m_ui->QueueAnswer(HVXUi::kFileExistsDialog, Button(answer));
    }
    const std::size_t questionsBefore = Questions().size();
    const std::size_t refreshes = m_notices.Count("refresh");
    Send(CHVXReqCopyMove(TCopyMoveData(0, kFilespaceW, L"/src", kFilespaceW, Common::FromUtf8(dest), L"Src", L"Dest",
                                       Entries({L"one.txt", L"two.txt", L"three.txt"}), TCopyMoveData::Copy)));
    ASSERT_TRUE(m_notices.WaitUntil([&](const auto&) { return m_notices.Count("refresh") > refreshes; }, 20s));
    EXPECT_EQ((std::vector<std::string>{Contents(dest + "/one.txt"), Contents(dest + "/two.txt"),
                                        Contents(dest + "/three.txt")}),
              c.expected);
    EXPECT_EQ(Questions().size() - questionsBefore, c.questions);
    const std::shared_ptr<HVXUi::ProgressWindow> window = m_ui->WaitForProgressWindow(0ms);
    EXPECT_EQ(window, nullptr) << "the job's window goes with the job";
  }
  // Each question names the entry copied and the one it would replace, with the sizes and times of both.
  EXPECT_EQ(Questions().front(), "1009 two.txt two.txt");
  const std::optional<HVXUi::FileConflict> conflict = HVXUi::FileConflict::Read(FirstFileQuestionTexts());
  ASSERT_TRUE(conflict.has_value());
  EXPECT_EQ(conflict->kind, HVXUi::FileConflict::kCopy);
  EXPECT_EQ(conflict->existing.size, 5);
  EXPECT_EQ(conflict->source.size, 5);
  EXPECT_FALSE(conflict->existing.time.IsNull());
  EXPECT_FALSE(conflict->source.time.IsNull());
  // The progress window's texts: caption, from and to.
  const auto calls = m_ui->Calls();
  const auto progress =
      std::find_if(calls.begin(), calls.end(), [](const auto& call) { return call.kind == "progress"; });
  ASSERT_NE(progress, calls.end());
  EXPECT_EQ(progress->texts, (std::vector<std::wstring>{L"Copying...", L"Src/", L"Dest/"}));
}

// "Yes to all" for files does not answer for folders: a folder conflict later in the same job still asks.
TEST_F(TransferJobsTest, YesToAllForFilesStillAsksAboutAFolder) {
  m_service.Model().SeedFile(kFilespace, "/dest/two.txt", "2-old");
  m_service.Model().SeedFile(kFilespace, "/dest/folder/inner.txt", "inner-old");
  m_service.Model().SeedFile(kFilespace, "/dest/three.txt", "3-old");
  m_ui->QueueAnswer(HVXUi::kFileExistsDialog, Button(HVXUi::kIdYesToAll));
  m_ui->QueueAnswer(HVXUi::kFolderExistsDialog, Button(HVXUi::kIdNo));
  Send(CHVXReqCopyMove(TCopyMoveData(0, kFilespaceW, L"/src", kFilespaceW, L"/dest", L"Src", L"Dest",
                                     Entries({L"two.txt", L"folder", L"three.txt"}), TCopyMoveData::Copy)));
  ASSERT_TRUE(m_notices.WaitForWord("refresh"));
  EXPECT_EQ(Questions(), (std::vector<std::string>{"1009 two.txt two.txt", "1010 folder"}));
  EXPECT_EQ(Contents("/dest/two.txt"), "2-new");
  EXPECT_EQ(Contents("/dest/folder/inner.txt"), "inner-old");
  EXPECT_EQ(Contents("/dest/three.txt"), "3-new");
}

// Cancel during a move: what was moved before stays moved, the rest stays where it was, the progress
// window counts as cancelled and the shell clients refresh.
TEST_F(TransferJobsTest, CancelDuringAMoveKeepsWhatWasMoved) {
  m_service.Model().SeedFile(kFilespace, "/dest/two.txt", "2-old");
  m_ui->QueueAnswer(HVXUi::kFileExistsDialog, Button(HVXUi::kIdCancel));
  Send(CHVXReqCopyMove(TCopyMoveData(0, kFilespaceW, L"/src", kFilespaceW, L"/dest", L"Src", L"Dest",
                                     Entries({L"one.txt", L"two.txt", L"three.txt"}), TCopyMoveData::Move)));
  std::shared_ptr<HVXUi::ProgressWindow> window = m_ui->WaitForProgressWindow(20s);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(m_notices.WaitForWord("refresh"));
  EXPECT_TRUE(window->IsCancelled());
  EXPECT_EQ(window->GetOperation(), L"Moving...");
  window.reset();
  EXPECT_EQ(Contents("/dest/one.txt"), "1-new");
  EXPECT_EQ(Contents("/src/one.txt"), "-");
  EXPECT_EQ(Contents("/dest/two.txt"), "2-old");
  EXPECT_EQ(Contents("/src/two.txt"), "2-new");
  EXPECT_EQ(Contents("/src/three.txt"), "3-new");
  EXPECT_EQ(Contents("/dest/three.txt"), "-");
}

// A question nobody answers ends as soon as the job is cancelled, whichever way: the progress window's
// Cancel, the logoff, the manager's stop of its jobs. The job then ends instead of waiting for an answer
// that never comes (the bound only catches that hang: it is no measure of speed on a loaded machine).
TEST_F(TransferJobsTest, ACancelWhileAQuestionIsOpenEndsTheJob) {
  enum class Way { kProgressCancel, kLogoff, kStop };
  for (const Way way : {Way::kProgressCancel, Way::kLogoff, Way::kStop}) {
    SCOPED_TRACE(static_cast<int>(way));
    if (!m_desktop->IsLoggedNoWait()) {
      m_desktop->Login(L"alice", L"acme", Common::FromUtf8(kPassword), false);
    }
    const std::string dest = "/open" + std::to_string(static_cast<int>(way));
    m_service.Model().SeedFile(kFilespace, dest + "/two.txt", "2-old");
    m_ui->QueueAnswer(HVXUi::kFileExistsDialog, ScriptedUserInterface::WaitUntilClosed());
    Send(CHVXReqCopyMove(TCopyMoveData(0, kFilespaceW, L"/src", kFilespaceW, Common::FromUtf8(dest), L"Src", L"Dest",
                                       Entries({L"two.txt", L"three.txt"}), TCopyMoveData::Copy)));
    const std::shared_ptr<HVXUi::ModalDialog> question = m_ui->WaitForDialog(HVXUi::kFileExistsDialog, 20s);
    ASSERT_NE(question, nullptr);
    std::shared_ptr<HVXUi::ProgressWindow> window = m_ui->WaitForProgressWindow(20s);
    ASSERT_NE(window, nullptr);

    switch (way) {
      case Way::kProgressCancel: window->Cancel(); break;
      case Way::kLogoff: m_desktop->Logoff(true); break;
      case Way::kStop: m_jobs->Stop(); break;
    }
    window.reset();
    ASSERT_TRUE(JobsEnded()) << "the job still waits for the answer to its question";
    EXPECT_FALSE(question->HasWindow());
    EXPECT_EQ(Contents(dest + "/two.txt"), "2-old");
    EXPECT_EQ(Contents(dest + "/three.txt"), "-") << "nothing goes on after the cancel";
  }
}

// ---- the window that started a job ----

// The shell window that started a copy stays disabled while the job runs, its questions show over the
// job's progress window, and it is enabled again however the job ends: done, cancelled from the progress
// window, cut short by the logoff, or failed to start.
TEST_F(TransferJobsTest, TheOwnerWindowIsDisabledForTheWholeCopyHoweverItEnds) {
  enum class Way { kDone, kCancel, kLogoff, kFailure };
  const WindowHandle owners[] = {7001, 7002, 7003, 7004};
  for (const Way way : {Way::kDone, Way::kCancel, Way::kLogoff, Way::kFailure}) {
    SCOPED_TRACE(static_cast<int>(way));
    const WindowHandle owner = owners[static_cast<int>(way)];
    if (!m_desktop->IsLoggedNoWait()) {
      m_desktop->Login(L"alice", L"acme", Common::FromUtf8(kPassword), false);
    }
    const std::string dest = "/owned" + std::to_string(static_cast<int>(way));
    m_service.Model().SeedFile(kFilespace, dest + "/two.txt", "2-old");
    if (way == Way::kFailure) {
      m_desktop->Logoff(true);
    } else {
      m_ui->QueueAnswer(HVXUi::kFileExistsDialog, ScriptedUserInterface::WaitUntilClosed());
    }
    const std::size_t refreshes = m_notices.Count("refresh");
    Send(CHVXReqCopyMove(TCopyMoveData(owner, kFilespaceW, L"/src", kFilespaceW, Common::FromUtf8(dest), L"Src",
                                       L"Dest", Entries({L"two.txt"}), TCopyMoveData::Copy)));
    if (way != Way::kFailure) {
      const std::shared_ptr<HVXUi::ModalDialog> question = m_ui->WaitForDialog(HVXUi::kFileExistsDialog, 20s);
      ASSERT_NE(question, nullptr);
      std::shared_ptr<HVXUi::ProgressWindow> window = m_ui->WaitForProgressWindow(20s);
      ASSERT_NE(window, nullptr);
      EXPECT_FALSE(m_ui->IsWindowEnabled(owner)) << "the owner is usable while its job runs";
      EXPECT_EQ(question->GetOwner(), window->GetWindow());
      EXPECT_NE(question->GetOwner(), kNoWindow);
      switch (way) {
        case Way::kDone: question->EndDialog(HVXUi::kIdYes); break;
        case Way::kCancel: window->Cancel(); break;
        default: m_desktop->Logoff(true); break;
      }
      window.reset();
    }
    ASSERT_TRUE(m_notices.WaitUntil([&](const auto&) { return m_notices.Count("refresh") > refreshes; }, 20s));
    EXPECT_EQ(m_ui->WindowStateChanges(owner), (std::vector<bool>{false, true}));
    EXPECT_EQ(Contents(dest + "/two.txt"), way == Way::kDone ? "2-new" : "2-old");
  }
}

// An upload's questions show over the window that started it, which stays disabled until the upload is
// over; a waiting upload of one file leaves that window alone.
TEST_F(TransferJobsTest, AnUploadKeepsItsOwnerWindowDisabledUnlessItIsAWaitingUploadOfOneFile) {
  m_service.Model().SeedFile(kFilespace, "/owned-up/a.txt", "existing");
  const std::wstring a = MakeLocal("owned/a.txt", "local a");
  const std::wstring b = MakeLocal("owned/b.txt", "local b");
  m_ui->QueueAnswer(HVXUi::kFileExistsDialog, Button(HVXUi::kIdYes));
  const std::size_t refreshes = m_notices.Count("refresh");
  Send(CHVXReqUploadFiles(TUploadData(7101, kFilespaceW, L"/owned-up", L"Up", false, {a, b}, L"", false)));
  ASSERT_TRUE(m_notices.WaitUntil([&](const auto&) { return m_notices.Count("refresh") > refreshes; }, 20s));
  EXPECT_EQ(Contents("/owned-up/b.txt"), "local b");
  const std::vector<bool> changes = m_ui->WindowStateChanges(7101);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(std::count(changes.begin(), changes.end(), true), 1) << "enabled before the upload was over";
  EXPECT_TRUE(changes.back());
  const auto calls = m_ui->Calls();
  const auto question =
      std::find_if(calls.begin(), calls.end(), [](const auto& call) { return call.kind == "dialog"; });
  ASSERT_NE(question, calls.end());
  EXPECT_EQ(question->owner, 7101);

  m_service.Model().SeedFile(kFilespace, "/owned-new/c.txt", "old");
  m_ui->QueueAnswer(HVXUi::kFileExistsDialog, Button(HVXUi::kIdYes));
  const std::wstring c = MakeLocal("owned/c.txt", "fresh");
  Send(CHVXReqUploadFiles(TUploadData(7102, kFilespaceW, L"/owned-new", L"New", false, {c}, L"", true)));
  EXPECT_EQ(Contents("/owned-new/c.txt"), "fresh");
  EXPECT_TRUE(m_ui->WindowStateChanges(7102).empty());
}

// ---- uploads ----

// a.txt and B.TXT go into a folder that holds A.TXT: one question, for a.txt, whatever the case; each
// answer uploads what it should. The service compares names without case, so a.txt uploaded is a new
// version of A.TXT, which keeps its name. Cancel uploads nothing, shows no progress window and sends no
// refresh. The staging folder goes in every case.
TEST_F(TransferJobsTest, UploadPreCheckAsksOncePerExistingNameAndHonoursTheAnswer) {
  const struct {
    const char* name;
    int answer;
    std::vector<std::string> uploaded;  // A.TXT, B.TXT on the service ("-": not there)
    bool refreshed;
  } cases[] = {
      {"no", HVXUi::kIdNo, {"existing", "local B"}, true},
      {"yes", HVXUi::kIdYes, {"local a", "local B"}, true},
      {"yes to all", HVXUi::kIdYesToAll, {"local a", "local B"}, true},
      {"cancel", HVXUi::kIdCancel, {"existing", "-"}, false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "/up" + std::to_string(++round);
    m_service.Model().SeedFile(kFilespace, folder + "/A.TXT", "existing");
    const std::wstring a = MakeLocal("local/a.txt", "local a");
    const std::wstring b = MakeLocal("local/B.TXT", "local B");
    const fs::path staging = fs::path(Platform::FileNameToBytes(GetTempFolder())) / ("drop-" + std::to_string(round));
    fs::create_directories(staging / "inner");
    m_ui->QueueAnswer(HVXUi::kFileExistsDialog, Button(c.answer));
    const std::size_t questionsBefore = Questions().size();
    const std::size_t windowsBefore = m_ui->CountCalls("progress");
    const std::size_t refreshes = m_notices.Count("refresh");

    Send(CHVXReqUploadFiles(TUploadData(0, kFilespaceW, Common::FromUtf8(folder), L"Up", false, {a, b},
                                        Platform::FileNameFromBytes(staging.string()), false)));
    ASSERT_TRUE(Eventually([&] { return !fs::exists(staging); })) << "the staging folder goes with the job";
    if (c.refreshed) {
      ASSERT_TRUE(m_notices.WaitUntil([&](const auto&) { return m_notices.Count("refresh") > refreshes; }, 20s));
    }
    ASSERT_TRUE(JobsEnded());
    EXPECT_EQ((std::vector<std::string>{Contents(folder + "/A.TXT"), Contents(folder + "/B.TXT")}), c.uploaded);
    const auto listed = m_service.Model().List("alice", kFilespace, folder, false, true);
    ASSERT_FALSE(listed.children.empty());
    EXPECT_EQ(listed.children[0].name, "A.TXT");
    const std::vector<std::string> questions = Questions();
    ASSERT_EQ(questions.size() - questionsBefore, 1u);
    EXPECT_EQ(questions.back(), "1009 A.TXT " + Common::ToUtf8(a));
    // The remote file's size and time go with the names: the local file's the dialog reads itself.
    const std::optional<HVXUi::FileConflict> conflict = HVXUi::FileConflict::Read(LastFileQuestionTexts());
    ASSERT_TRUE(conflict.has_value());
    EXPECT_EQ(conflict->kind, HVXUi::FileConflict::kUpload);
    EXPECT_EQ(conflict->existing.size, static_cast<std::int64_t>(std::string("existing").size()));
    EXPECT_FALSE(conflict->existing.time.IsNull());
    EXPECT_EQ(m_ui->CountCalls("progress") - windowsBefore, c.refreshed ? 1u : 0u);
    if (!c.refreshed) {
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(m_notices.Count("refresh"), refreshes) << "a cancelled pre-check sends no refresh";
    }
  }
}

// With the wait flag and one file, the answer comes once the file is on the service; no progress window
// shows, but a conflict is still asked about.
TEST_F(TransferJobsTest, AWaitingUploadIsAnsweredAfterTheUpload) {
  m_service.Model().SeedFile(kFilespace, "/new/New Document.txt", "old");
  m_ui->QueueAnswer(HVXUi::kFileExistsDialog, Button(HVXUi::kIdYes));
  const std::wstring file = MakeLocal("New Document.txt", "fresh");
  Send(CHVXReqUploadFiles(TUploadData(0, kFilespaceW, L"/new", L"New", false, {file}, L"", true)));
  EXPECT_EQ(Contents("/new/New Document.txt"), "fresh");
  EXPECT_EQ(m_ui->CountCalls("progress"), 0u);
  EXPECT_EQ(Questions().size(), 1u);
  EXPECT_TRUE(m_notices.WaitForWord("refresh"));
}

// A sender that waits for its upload and goes away (the person gave the put up, or its process ended) takes
// the upload with it: the job is cancelled, and the file, sent in pieces, never shows on the service. A
// sender that stays hears that the rest was not uploaded when the job is cancelled otherwise (the logoff).
TEST_F(TransferJobsTest, AWaitingUploadWhoseSenderGoesIsGivenUp) {
  // Three pieces, each held a while by the service.
  const std::wstring file = MakeLocal("big.bin", std::string(3 * HVXClient::PutBigFile::kPieceSize - 5, 'b'));
  m_service.Faults().Add("putfile", Testing::Fault::Delayed(Testing::Fault::Kind::Delay, 2s),
                         Testing::FaultPlan::kAlways);
  const auto firstPieceArrived = [&] {
    return m_service.Requests().WaitFor(
        [](const std::vector<Testing::RecordedRequest>& requests) {
          return std::any_of(requests.begin(), requests.end(),
                             [](const Testing::RecordedRequest& request) { return request.method == "putfile"; });
        },
        20s);
  };
  {
    auto sender = std::make_unique<CHVXPipeClient>(kPipeName, 0);
    sender->WriteRequest(CHVXReqUploadFiles(TUploadData(0, kFilespaceW, L"/", L"Root", false, {file}, L"", true)));
    ASSERT_TRUE(firstPieceArrived());
    sender.reset();  // gone before the answer
  }
  ASSERT_TRUE(JobsEnded(60s));
  EXPECT_TRUE(m_service.Gauge().WaitUntilIdle(20s));
  EXPECT_EQ(Contents("/big.bin"), "-") << "the upload went on after its sender had gone";

  m_service.Requests().Clear();
  std::future<std::shared_ptr<CHVXRequestBase>> answer = std::async(std::launch::async, [&] {
    return Ask(CHVXReqUploadFiles(TUploadData(0, kFilespaceW, L"/", L"Root", false, {file}, L"", true)));
  });
  ASSERT_TRUE(firstPieceArrived());
  m_desktop->Logoff(true);
  const std::shared_ptr<CHVXRequestBase> told = answer.get();
  const auto* error = dynamic_cast<const CHVXResponseError*>(told.get());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->m_message, L"The upload was cancelled: nothing more was uploaded");
  EXPECT_EQ(Contents("/big.bin"), "-");
}

// Where the member is only a viewer the service refuses the upload. A sender that waits for the upload hears
// the service's reason in its answer, and no box shows it where nobody waits for it; a sender that does not
// wait is answered at once, and the box shows the same reason.
TEST_F(TransferJobsTest, AWaitingUploadThatFailsIsAnsweredWithTheReasonInsteadOfABox) {
  const IpcTest::ScopedRecordingDesktop desktop;
  m_service.Model().SeedFolder(kFilespace, "/shared");
  m_service.Model().SetAccess(kFilespace, "alice", Testing::AccessLevel::Viewer);
  const std::wstring file = MakeLocal("up/refused.txt", "refused bytes");
  const std::wstring reason = L"HVX service error: the member is VIEWER";
  for (const bool waits : {true, false}) {
    SCOPED_TRACE(waits ? "waits" : "does not wait");
    const std::size_t refreshes = m_notices.Count("refresh");
    const std::shared_ptr<CHVXRequestBase> answer =
        Ask(CHVXReqUploadFiles(TUploadData(0, kFilespaceW, L"/shared", L"Shared", false, {file}, L"", waits)));
    const auto* error = dynamic_cast<const CHVXResponseError*>(answer.get());
    ASSERT_TRUE(m_notices.WaitUntil([&](const auto&) { return m_notices.Count("refresh") > refreshes; }, 20s));
    ASSERT_TRUE(JobsEnded());
    EXPECT_EQ(Contents("/shared/refused.txt"), "-");
    std::vector<std::wstring> boxes;
    for (const auto& box : desktop.desktop->errorBoxes) {
      boxes.push_back(box.text);
    }
    if (waits) {
      ASSERT_NE(error, nullptr) << "a refused upload was answered as done";
      EXPECT_NE(error->m_message.find(reason), std::wstring::npos) << Common::ToUtf8(error->m_message);
      EXPECT_TRUE(boxes.empty()) << Common::ToUtf8(boxes.front());
    } else {
      EXPECT_EQ(error, nullptr);
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_NE(boxes.front().find(reason), std::wstring::npos) << Common::ToUtf8(boxes.front());
    }
  }
}

// A drop of a link to nothing beside a folder: the folder and what it holds go up, and the link is named
// with its reason once the upload is over (before, the link ended the whole upload and nothing went up).
TEST_F(TransferJobsTest, AnItemOfADropThatCannotBeReadIsNamedAndTheOthersGoUp) {
  const IpcTest::ScopedRecordingDesktop desktop;
  m_service.Model().SeedFile(kFilespace, "/mixed/kept.txt", "kept");
  MakeLocal("drop/folder/inner.txt", "inner bytes");
  fs::create_symlink(Local("drop/gone.txt"), Local("drop/dangling"));
  const std::wstring dangling = Platform::FileNameFromBytes(Local("drop/dangling").string());
  const std::wstring folder = Platform::FileNameFromBytes(Local("drop/folder").string());
  const std::size_t refreshes = m_notices.Count("refresh");
  Send(CHVXReqUploadFiles(TUploadData(0, kFilespaceW, L"/mixed", L"Mixed", false, {dangling, folder}, L"", false)));
  ASSERT_TRUE(m_notices.WaitUntil([&](const auto&) { return m_notices.Count("refresh") > refreshes; }, 20s));
  ASSERT_TRUE(JobsEnded());
  EXPECT_EQ(Contents("/mixed/folder/inner.txt"), "inner bytes");
  std::vector<std::wstring> boxes;
  for (const auto& box : desktop.desktop->errorBoxes) {
    boxes.push_back(box.text);
  }
  EXPECT_EQ(boxes, std::vector<std::wstring>{dangling + L": The system cannot find the file specified."});
}

// A move deletes the local file once it is uploaded; a copy keeps it.
TEST_F(TransferJobsTest, AnUploadedFileOfAMoveIsGoneAndOfACopyStays) {
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    const std::string name = move ? "moved.txt" : "copied.txt";
    const std::wstring file = MakeLocal("out/" + name, "bytes of " + name);
    Send(CHVXReqUploadFiles(TUploadData(0, kFilespaceW, L"/", L"Root", move, {file}, L"", true)));
    EXPECT_EQ(Contents("/" + name), "bytes of " + name);
    EXPECT_EQ(fs::exists(Local("out/" + name)), !move);
  }
}

}  // namespace
