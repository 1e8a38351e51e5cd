// The error display: boxes on the desktop, each reported to the notify handler first; boxes on threads of
// their own.
#include "ipc/Display.h"

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/Edition.h"
#include "ipc/tests/RecordingDesktopServices.h"
#include "ipc/tests/TestSupport.h"
#include "testing/support/Eventually.h"

namespace {

// Records the events with their issuer's name and information, and how many boxes the desktop had
// shown when each came.
class RecordingHandler final : public HVXDisplay::NotifyHandler {
 public:
  struct Report {
    std::wstring issuerName;
    std::wstring issuerInformation;
    CHVXReqLogEvent::Event event;
    // For the report at index i this is i when each report comes before its own box: the first
    // sees 0 boxes, the second 1.
    std::size_t boxesShownBefore;
  };

  explicit RecordingHandler(IpcTest::RecordingDesktopServices& desktop) : m_desktop(desktop) {}

  void OnEvent(const Common::LogIssuer& issuer, const CHVXReqLogEvent::Event& event) override {
    // The count is taken before m_mutex is locked, so the handler does not call into the desktop
    // while holding its own lock.
    const std::size_t boxes = m_desktop.ErrorBoxCount();
    std::lock_guard lock(m_mutex);
    reports.push_back({issuer.GetName(), issuer.GetInformation(), event, boxes});
    // The throw comes after the event is stored, so a test can see that a failing handler was
    // reached.
    if (fail) {
      throw std::runtime_error("the log is gone");
    }
  }

  // Returns a copy made under the lock, because a box thread may add a report while the test
  // reads.
  std::vector<Report> Reports() {
    std::lock_guard lock(m_mutex);
    return reports;
  }

  bool fail = false;

 private:
  IpcTest::RecordingDesktopServices& m_desktop;
  std::mutex m_mutex;
  std::vector<Report> reports;
};

// The process's threads of error boxes, as the system lists them (by their name).
std::size_t BoxThreadCount() {
  std::size_t count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      // The comm file holds the thread's name. Linux keeps at most 15 characters of it, and the 13
      // of "hvx-error-box" fit.
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      // Adds 1 or 0. The dot test skips "." and "..", and a thread that ended after it was listed
      // has no readable name, so it counts as 0.
      count += entry->d_name[0] != '.' && std::getline(comm, name) && name == "hvx-error-box";
    }
    ::closedir(tasks);
  }
  return count;
}

// Waits up to 20 s for the box threads to end.
std::size_t BoxThreadsAfterTheyEnd() {
  // The outcome of the wait is not used. The fresh count below is returned instead, so that after
  // a timeout the failed assertion shows how many threads are left.
  TestSupport::Eventually([] { return BoxThreadCount() == 0; });
  return BoxThreadCount();
}

// Puts a recording desktop in place for each test and reaches the display through its process-wide
// instance. No handler is attached at the start; a test that wants reports attaches m_handler
// itself.
class DisplayTest : public ::testing::Test {
 protected:
  // The display outlives the fixture, while the handler refers to the fixture's desktop double.
  // Detaching it keeps later events from reaching a desktop that is gone.
  ~DisplayTest() override { m_display->SetNotifyHandler(nullptr); }

  // Declared first because m_boxes and m_handler are built from it; members are destroyed in
  // reverse order, so it also goes last.
  IpcTest::ScopedRecordingDesktop m_desktop;
  IpcTest::RecordingDesktopServices& m_boxes = *m_desktop.desktop;
  std::shared_ptr<HVXDisplay> m_display = HVXDisplay::instance();
  std::shared_ptr<RecordingHandler> m_handler = std::make_shared<RecordingHandler>(*m_desktop.desktop);
  const WindowHandle m_window = 0x1234567890;  // an id beyond 32 bits
};

TEST_F(DisplayTest, IsOneProcessWideIssuer) {
  EXPECT_EQ(HVXDisplay::instance(), m_display);
  EXPECT_EQ(m_display->GetName(), L"HVXDisplay");
  EXPECT_EQ(m_display->GetInformation(), L"");
}

TEST_F(DisplayTest, WithoutAHandlerTheBoxIsShownAndNothingReported) {
  ScopedQuillonEditionForTest desktop(false);
  m_display->SetNotifyHandler(m_handler);
  // Attaching the handler and then passing null shows that null really detaches it, which a
  // handler never attached could not show.
  m_display->SetNotifyHandler(nullptr);
  ShowError(m_window, L"The folder is gone.");
  ASSERT_EQ(m_boxes.errorBoxes.size(), 1u);
  EXPECT_EQ(m_boxes.errorBoxes[0].owner, m_window);
  EXPECT_EQ(m_boxes.errorBoxes[0].text, L"The folder is gone.");
  EXPECT_EQ(m_boxes.errorBoxes[0].caption, L"HVX Dazozuvi");
  EXPECT_TRUE(m_handler->Reports().empty());
}

TEST_F(DisplayTest, EveryBoxIsReportedBeforeItIsShown) {
  m_display->SetNotifyHandler(m_handler);
  for (const bool server : {false, true}) {
    SCOPED_TRACE(server ? "server edition" : "desktop edition");
    ScopedQuillonEditionForTest edition(server);
    ShowError(kNoWindow, L"x");
    EXPECT_EQ(m_boxes.errorBoxes.back().caption, server ? L"HVX Quillon" : L"HVX Dazozuvi");
    EXPECT_EQ(m_boxes.errorBoxes.back().owner, kNoWindow);
  }
  const auto reports = m_handler->Reports();
  ASSERT_EQ(reports.size(), 2u);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const CHVXReqLogEvent::Event& event = reports[i].event;
    // The first report must have seen 0 boxes and the second 1, the box of the first pass.
    EXPECT_EQ(reports[i].boxesShownBefore, i) << "reported before its box";
    EXPECT_EQ(reports[i].issuerName, L"HVXDisplay");
    EXPECT_EQ(reports[i].issuerInformation, L"");
    EXPECT_EQ(event.m_code, 69);
    EXPECT_EQ(event.m_level, CHVXReqLogEvent::Event::Error);
    EXPECT_EQ(event.m_text, L"x");
    EXPECT_EQ(event.m_path, L"");
    EXPECT_EQ(event.m_path2, L"");
    EXPECT_EQ(event.m_exception, nullptr);
    EXPECT_EQ(event.m_size, 0);
  }
}

TEST_F(DisplayTest, TheManagersOwnEventsGoToTheHandlerAndItsFailuresToTheCaller) {
  m_display->SetNotifyHandler(m_handler);
  m_display->Notify(CHVXReqLogEvent::Event(L"Logged in."));
  ASSERT_EQ(m_handler->Reports().size(), 1u);
  EXPECT_EQ(m_handler->Reports()[0].event.m_text, L"Logged in.");
  EXPECT_EQ(m_handler->Reports()[0].event.m_level, CHVXReqLogEvent::Event::Information);

  m_handler->fail = true;
  // Notify lets the handler's exception through to its caller, and ShowError does the same,
  // leaving before it has opened a box.
  EXPECT_THROW(m_display->Notify(CHVXReqLogEvent::Event(L"again")), std::runtime_error);
  EXPECT_THROW(ShowError(kNoWindow, L"x"), std::runtime_error);
  EXPECT_TRUE(m_boxes.errorBoxes.empty()) << "the report comes first";
}

TEST_F(DisplayTest, AnAsynchronousBoxLivesOnAThreadOfItsOwnUntilItIsClosed) {
  m_display->SetNotifyHandler(m_handler);
  // The gate holds the box open: its thread blocks in the hook below until Open is called. If
  // ShowErrorAsync waited for the box, the test would hang at that call.
  IpcTest::Gate closeBox;
  m_boxes.whileErrorBoxIsOpen = [&] { closeBox.Wait(); };
  ShowErrorAsync(m_window, L"Upload failed.");  // returns while the box is open
  // The box appears on another thread at some later moment, so the test waits for it before
  // reading the recorded entries.
  ASSERT_TRUE(m_boxes.WaitUntil([&] { return m_boxes.errorBoxes.size() == 1; }));
  EXPECT_EQ(m_boxes.closedErrorBoxes, 0);
  EXPECT_EQ(BoxThreadCount(), 1u);
  EXPECT_EQ(m_boxes.errorBoxes[0].owner, m_window);
  EXPECT_EQ(m_boxes.errorBoxes[0].text, L"Upload failed.");
  ASSERT_EQ(m_handler->Reports().size(), 1u);
  EXPECT_EQ(m_handler->Reports()[0].event.m_code, 69);

  closeBox.Open();
  ASSERT_TRUE(m_boxes.WaitUntil([&] { return m_boxes.closedErrorBoxes == 1; }));
  // Waiting for the thread's end also matters for the hook, which refers to the local gate and
  // must not run after this test returns.
  EXPECT_EQ(BoxThreadsAfterTheyEnd(), 0u) << "the thread ends with its box";
}

TEST_F(DisplayTest, AFailingHandlerDoesNotEndTheProcessFromABoxThread) {
  m_display->SetNotifyHandler(m_handler);
  // An exception that leaves a thread's function calls std::terminate. That the test gets past the
  // next line and finishes shows that it is caught on the box thread.
  m_handler->fail = true;
  ShowErrorAsync(kNoWindow, L"x");
  // The report is awaited first, because a thread count of 0 could also mean that the thread has
  // not started yet.
  TestSupport::Eventually([&] { return !m_handler->Reports().empty(); });
  EXPECT_EQ(BoxThreadsAfterTheyEnd(), 0u);
  EXPECT_EQ(m_handler->Reports().size(), 1u);
  EXPECT_TRUE(m_boxes.errorBoxes.empty()) << "the report comes first";
}

TEST(HeadlessDisplayTest, WithoutADesktopTheBoxIsLoggedAndReturnsAtOnce) {
  std::vector<std::wstring> log;
  // The same ShowError call now ends in the headless services, which write one line, the caption
  // and the text joined by a colon, instead of opening a box.
  auto previous =
      SetDesktopServices(CreateHeadlessDesktopServices([&](const std::wstring& line) { log.push_back(line); }));
  ScopedQuillonEditionForTest desktop(false);
  ShowError(kNoWindow, L"The disk is full.");
  SetDesktopServices(previous);
  EXPECT_EQ(log, (std::vector<std::wstring>{L"HVX Dazozuvi: The disk is full."}));
}

}  // namespace
