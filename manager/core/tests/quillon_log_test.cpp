// The server edition's log against the double of the sync service: events handed to the service without
// their writer ever waiting for it, the read-only view of the file the service writes, and "Clear log",
// which starts a stopped service, has it clear its log and views the file afresh.
#include "manager/core/QuillonSvcLog.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/LogIssuer.h"
#include "common/LogText.h"
#include "ipc/NamedPipe.h"
#include "manager/core/tests/ServerEditionFixture.h"
#include "testing/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Event = CHVXReqLogEvent::Event;
using Fault = HvxTesting::QuillonServiceDouble::Fault;
using FaultKind = HvxTesting::QuillonServiceDouble::FaultKind;

constexpr auto kPatience = 20s;

using ManagerTesting::Eventually;

class QuillonSvcLogTest : public ::testing::Test, protected ManagerTesting::ServerEditionFixture {
 protected:
  ~QuillonSvcLogTest() override {
    // A request the double holds back ends at once: the writer thread is not kept waiting.
    m_service.Stop();
    m_log.reset();
  }

  QuillonSvcLog& Log() {
    m_log = std::make_unique<QuillonSvcLog>(
        LogPath(), m_client, [this] { m_starter->EnsureRunning(); }, 20ms);
    return *m_log;
  }
  std::wstring LogPath() const { return (m_folder.path() / "sync.log").wstring(); }

  // Appends lines to the file as the service does.
  void ServiceWrites(const std::vector<std::wstring>& lines) {
    Common::LogText writer(LogPath(), 0, 0);
    for (const std::wstring& line : lines) {
      writer.Write(line);
    }
  }
  std::wstring Text() {
    std::wstring text;
    m_log->GetText(text);
    return text;
  }
  std::vector<std::wstring> ReceivedEvents() {
    std::vector<std::wstring> events;
    for (const CHVXReqLogEvent& request : m_service.Received<CHVXReqLogEvent>()) {
      events.push_back(std::to_wstring(request.m_event.m_code) + L" " + request.m_event.m_text + L" " +
                       request.m_issuerName + L" " + request.m_issuerInstance);
    }
    return events;
  }

  TestSupport::TempFolder m_folder;
  std::unique_ptr<QuillonSvcLog> m_log;
};

TEST_F(QuillonSvcLogTest, EventsReachTheServiceInOrderWithTheirIssuers) {
  StartService();
  QuillonSvcLog& log = Log();
  log.Write(Common::LogIssuerInformation(L"Mirror", L"/srv/a"), Event(1, Event::Warning, {}, {}, L"first"));
  log.Write(Common::LogIssuerInformation(L"HVXDisplay", L""), Event(69, Event::Error, {}, {}, L"second"));
  ASSERT_TRUE(Eventually([&] { return ReceivedEvents().size() == 2; }));
  EXPECT_EQ(ReceivedEvents(), (std::vector<std::wstring>{L"1 first Mirror /srv/a", L"69 second HVXDisplay "}));
}

TEST_F(QuillonSvcLogTest, AWriterNeverWaitsForAServiceThatHoldsItsEventBack) {
  StartService();
  m_service.SetFault<CHVXReqLogEvent>(Fault{FaultKind::kDelay, L"", std::chrono::minutes(10)});
  QuillonSvcLog& log = Log();
  auto writes = std::async(std::launch::async, [&] {
    for (int i = 0; i < 3; ++i) {
      log.Write(Common::LogIssuerInformation(L"Client", L""), Event(1, Event::Information, {}, {}, L"held"));
    }
  });
  ASSERT_EQ(writes.wait_for(kPatience), std::future_status::ready);
  // The first is with the service, which holds it; the others wait in the log's queue.
  EXPECT_TRUE(Eventually([&] { return ReceivedEvents().size() == 1; }));
}

TEST_F(QuillonSvcLogTest, AnAbsentServiceLosesTheEventsAndNothingElse) {
  QuillonSvcLog& log = Log();
  log.Write(Common::LogIssuerInformation(L"Client", L""), Event(1, Event::Information, {}, {}, L"lost"));
  ServiceWrites({L"[2026-12-14 10:00:00] [INFORMATION] [Mirror] [/srv/a] still viewed"});
  EXPECT_TRUE(Eventually([&] { return Text().find(L"still viewed") != std::wstring::npos; }));
  // A round of the writer that began after the event was written has handed it over (and lost it).
  ServiceWrites({L"[2026-12-14 10:00:01] [INFORMATION] [Mirror] [/srv/a] seen later"});
  EXPECT_TRUE(Eventually([&] { return Text().find(L"seen later") != std::wstring::npos; }));
  StartService();
  log.Write(Common::LogIssuerInformation(L"Client", L""), Event(1, Event::Information, {}, {}, L"after"));
  ASSERT_TRUE(Eventually([&] { return !ReceivedEvents().empty(); }));
  EXPECT_EQ(ReceivedEvents(), std::vector<std::wstring>{L"1 after Client "});
}

TEST_F(QuillonSvcLogTest, TheViewerShowsWhatTheServiceAppendsAndSaysSo) {
  ServiceWrites({L"[2026-12-14 10:00:00] [INFORMATION] [Mirror] [/srv/a] one"});
  QuillonSvcLog& log = Log();
  ASSERT_TRUE(Eventually([&] { return Text() == L"[2026-12-14 10:00:00] [INFORMATION] [Mirror] [/srv/a] one\r\n"; }));
  while (log.HasChanged()) {
  }
  ServiceWrites({L"[2026-12-14 10:00:01] [ERROR] [Mirror] [/srv/a] two"});
  EXPECT_TRUE(Eventually([&] { return log.HasChanged(); }));
  EXPECT_EQ(Text(),
            L"[2026-12-14 10:00:00] [INFORMATION] [Mirror] [/srv/a] one\r\n"
            L"[2026-12-14 10:00:01] [ERROR] [Mirror] [/srv/a] two\r\n");
  // The view is the service's: the manager writes nothing into the file.
  log.Write(Common::LogIssuerInformation(L"Client", L""), Event(1, Event::Information, {}, {}, L"not here"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Text().find(L"not here"), std::wstring::npos);
}

TEST_F(QuillonSvcLogTest, ClearStartsAStoppedServiceHasItClearAndViewsTheFileAfresh) {
  ServiceWrites({L"[2026-12-14 10:00:00] [INFORMATION] [Mirror] [/srv/a] old"});
  QuillonSvcLog& log = Log();
  ASSERT_TRUE(Eventually([&] { return !Text().empty(); }));
  // The double holds its answer back while the test empties the file, as the service does.
  m_service.SetFault<CHVXReqClearLog>(Fault{FaultKind::kDelay, L"", 3s});
  auto cleared = std::async(std::launch::async, [&] { log.Clear(); });
  ASSERT_TRUE(Eventually([&] { return !m_service.Received<CHVXReqClearLog>().empty(); }));
  fs::remove(m_folder.path() / "sync.log");
  ASSERT_EQ(cleared.wait_for(kPatience), std::future_status::ready);
  cleared.get();

  EXPECT_EQ(m_controller->Starts(), 1);
  EXPECT_EQ(Text(), L"");
  ServiceWrites({L"[2026-12-14 10:05:00] [INFORMATION] [Mirror] [/srv/a] new"});
  EXPECT_TRUE(Eventually([&] { return Text() == L"[2026-12-14 10:05:00] [INFORMATION] [Mirror] [/srv/a] new\r\n"; }));
}

TEST_F(QuillonSvcLogTest, AClearThatFailsReportsTheFailureWithTheViewerOpenAgain) {
  ServiceWrites({L"[2026-12-14 10:00:00] [INFORMATION] [Mirror] [/srv/a] kept"});
  m_controller->SetInstalled(false);
  QuillonSvcLog& log = Log();
  ASSERT_TRUE(Eventually([&] { return !Text().empty(); }));
  EXPECT_THROW(log.Clear(), ExPipe);
  EXPECT_EQ(m_controller->Starts(), 0);
  EXPECT_EQ(Text(), L"[2026-12-14 10:00:00] [INFORMATION] [Mirror] [/srv/a] kept\r\n");

  StartService();
  m_service.SetFault<CHVXReqClearLog>(Fault{FaultKind::kErrorAnswer, L"Cannot clear", 0ms});
  EXPECT_THROW(log.Clear(), ExErrorResponse);
  EXPECT_EQ(Text(), L"[2026-12-14 10:00:00] [INFORMATION] [Mirror] [/srv/a] kept\r\n");
}

}  // namespace
