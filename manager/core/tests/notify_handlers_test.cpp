// How the engines, the error display and the operation observer report to the manager.
#include "manager/core/NotifyHandlers.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Operation.h"
#include "ipc/messages/ManagerMessages.h"
#include "manager/core/testing/FakeMirror.h"
#include "manager/core/testing/ScriptedUserInterface.h"

// Outside the anonymous namespace, so that trace texts name it predictably.
namespace HandlerOps {

// An operation that the test ends by hand; an abort request ends it as aborted.
class Download final : public Common::Operation {
 public:
  // Keeps the completion and returns false without calling it, so the operation is still pending
  // when Begin returns and ends only when the test calls Finish.
  bool Begin(const std::shared_ptr<Common::Completion>& completion) override {
    m_completion = completion;
    return false;
  }
  // The outcome is decided here: a normal return means success and an exception means abort or
  // failure. The abort flag is tested first, so a download that was aborted and then finished with
  // failed set still ends as aborted.
  void End() override {
    if (m_aborted) {
      throw Common::ExAbort();
    }
    if (m_failed) {
      throw ExInternalError(4, std::string("disk full"));
    }
  }
  // Only sets the flag and does not complete the operation. The test must still call Finish, which
  // leaves a gap between the request and the end that tests can examine.
  void Abort() noexcept override { m_aborted = true; }
  std::uint32_t GetId() const override { return m_id; }
  Common::Progress GetProgress() const override { return {}; }
  std::wstring GetDescription() const override { return L"report.pdf"; }

  // Needs an earlier Begin and works once for each Begin, because the stored completion is moved
  // out and the pointer is null afterwards.
  void Finish(bool failed = false) {
    m_failed = failed;
    // The local pointer keeps the completion alive for the whole call, while the member is already
    // empty if the callback comes back to this object.
    std::shared_ptr<Common::Completion> completion = std::move(m_completion);
    completion->OnComplete(this, Common::kCompletedElsewhere);
  }

 private:
  const std::uint32_t m_id = Common::NewOperationId();
  bool m_aborted = false;
  bool m_failed = false;
  std::shared_ptr<Common::Completion> m_completion;
};

}  // namespace HandlerOps

namespace {

using HVXUiTesting::FakeMirror;
using HVXUiTesting::ScriptedUserInterface;

// The manager as the handlers see it: every logged event and queued notice.
class RecordingManager final : public IManagerEvents {
 public:
  struct Logged {
    std::wstring issuer;
    std::wstring issuerInformation;
    CHVXReqLogEvent::Event event;
  };

  // Copies the issuer's name and information into strings, so an entry stays readable after the
  // issuer itself is gone.
  void LogEvent(const Common::LogIssuer& issuer, const CHVXReqLogEvent::Event& event) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_logged.push_back({issuer.GetName(), issuer.GetInformation(), event});
  }
  // Records the path of an add/remove notice. Any other kind, or a null pointer, fails the cast
  // and is recorded as "?", so an unexpected notice shows up in the comparisons instead of
  // vanishing.
  void NotifyClients(std::shared_ptr<CHVXRequestBase> notification) override {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto* mirror = dynamic_cast<const CHVXReqNotifyAddRemoveMirrorOK*>(notification.get());
    m_notices.push_back(mirror != nullptr ? mirror->m_path : L"?");
  }
  std::shared_ptr<HVXUi::IMainForm> GetMainForm() override { return ui.GetForm(); }

  // Returns a copy made under the lock, so the caller can go through it while further events are
  // logged.
  std::vector<Logged> LoggedEvents() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_logged;
  }
  std::vector<std::wstring> Notices() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_notices;
  }

  ScriptedUserInterface ui;

 private:
  mutable std::mutex m_lock;
  std::vector<Logged> m_logged;
  std::vector<std::wstring> m_notices;
};

class NotifyHandlersTest : public ::testing::Test {
 protected:
  // The lambda reads m_running and m_manager at each call, not when it is created. A test can
  // therefore swap or stop the manager after building a handler, but the locator must not be used
  // once the fixture is destroyed.
  ManagerLocator Locator() {
    return [this]() -> std::shared_ptr<IManagerEvents> { return m_running ? m_manager : nullptr; };
  }

  std::shared_ptr<RecordingManager> m_manager = std::make_shared<RecordingManager>();
  bool m_running = true;
};

// Each case sends both a status and a state change for the same mirror and expects at most one
// notice, so the two calls must not both announce it.
TEST_F(NotifyHandlersTest, AMirrorThatJoinsIsAnnouncedOnlyWhenLoadedOrNew) {
  struct Case {
    int state;
    bool windowOpen;
    bool announced;
    bool refreshed;
  };
  // The window affects only the refresh: kNew with the window closed gives one notice and no
  // posted message, while kLoading with the window open gives neither.
  const Case cases[] = {
      {HVXSync::IMirror::kLoaded, true, true, true},    {HVXSync::IMirror::kNew, true, true, true},
      {HVXSync::IMirror::kNew, false, true, false},     {HVXSync::IMirror::kLoading, true, false, false},
      {HVXSync::IMirror::kRunning, true, false, false}, {HVXSync::IMirror::kFailedToOpen, true, false, false},
      {HVXSync::IMirror::kStopped, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    // A fresh manager for each case starts the notices and messages from empty; otherwise the
    // counts would add up across the table.
    m_manager = std::make_shared<RecordingManager>();
    m_manager->ui.GetForm()->SetSyncListWindowOpen(c.windowOpen);
    CHVXSynMirrorNotifyHandler handler(Locator());
    FakeMirror mirror(L"/home/u/Sync", c.state);

    handler.OnMirrorStatus(&mirror);
    handler.OnMirrorStateChanged(&mirror);

    EXPECT_EQ(m_manager->Notices(),
              c.announced ? std::vector<std::wstring>{L"/home/u/Sync"} : std::vector<std::wstring>{});
    EXPECT_EQ(m_manager->ui.GetForm()->SyncListMessages().size(), c.refreshed ? 1u : 0u);
  }
}

TEST_F(NotifyHandlersTest, AMirrorThatLeavesIsAlwaysAnnounced) {
  for (const bool windowOpen : {true, false}) {
    m_manager = std::make_shared<RecordingManager>();
    m_manager->ui.GetForm()->SetSyncListWindowOpen(windowOpen);
    CHVXSynMirrorNotifyHandler handler(Locator());
    // This state is not announced when a mirror joins, so it shows that removal is reported
    // whatever the state.
    FakeMirror mirror(L"/home/u/Failed", HVXSync::IMirror::kFailedToOpen);

    handler.OnMirrorRemoved(&mirror);

    EXPECT_EQ(m_manager->Notices(), std::vector<std::wstring>{L"/home/u/Failed"});
    const std::vector<HVXUi::ThreadMessage> posted = m_manager->ui.GetForm()->SyncListMessages();
    const std::vector<HVXUi::ThreadMessage> refresh{{HVXUi::kRefreshSyncList, 0, 0}};
    EXPECT_EQ(posted, windowOpen ? refresh : std::vector<HVXUi::ThreadMessage>());
  }
}

TEST_F(NotifyHandlersTest, EventsReachTheLogWithTheirIssuer) {
  CHVXSynMirrorNotifyHandler mirrorHandler(Locator());
  CHVXDisplayNotifyHandler displayHandler(Locator());
  FakeMirror mirror(L"/home/u/Sync");

  mirrorHandler.OnEvent(&mirror, CHVXReqLogEvent::Event(3, L"/a.txt"));
  displayHandler.OnEvent(HVXDisplay{}, CHVXReqLogEvent::Event::ForErrorDisplay(L"No network"));

  const auto logged = m_manager->LoggedEvents();
  // Stops the test here if an event is absent, since indexing logged[1] below would otherwise run
  // past the end.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].issuer, L"Mirror");
  EXPECT_EQ(logged[0].issuerInformation, L"/home/u/Sync");
  EXPECT_EQ(logged[0].event.m_path, L"/a.txt");
  EXPECT_EQ(logged[1].issuer, L"HVXDisplay");
  EXPECT_EQ(logged[1].event.m_code, 69);
  EXPECT_EQ(logged[1].event.m_text, L"No network");
}

TEST_F(NotifyHandlersTest, ReportsWhileTheManagerIsGoneAreDropped) {
  CHVXSynMirrorNotifyHandler mirrorHandler(Locator());
  CHVXDisplayNotifyHandler displayHandler(Locator());
  auto mainHandler = std::make_shared<CHVXMainEventHandler>(Locator());
  FakeMirror mirror(L"/home/u/Sync", HVXSync::IMirror::kNew);
  // Switched off after the handlers are built, so they have to cope with a null manager at the
  // time of each report. The recorder stays alive in m_manager and can still be inspected.
  m_running = false;

  mirrorHandler.OnMirrorStatus(&mirror);
  mirrorHandler.OnMirrorRemoved(&mirror);
  mirrorHandler.OnEvent(&mirror, CHVXReqLogEvent::Event(3, L"/a.txt"));
  displayHandler.OnEvent(HVXDisplay{}, CHVXReqLogEvent::Event::ForErrorDisplay(L"x"));
  mainHandler->LogEvent(CHVXReqLogEvent::Event(L"late"));

  EXPECT_TRUE(m_manager->LoggedEvents().empty());
  EXPECT_TRUE(m_manager->Notices().empty());
}

class MainEventHandlerTest : public NotifyHandlersTest {
 protected:
  // Begins the download under the observer; the completion ends it and announces the outcome.
  void Begin(HandlerOps::Download& download) {
    struct Announce final : Common::ObservedCompletion {
      void OnComplete(Common::Operation* operation, int, std::unique_ptr<Common::Observer::Report> report) override {
        Common::EndAndAnnounce(*operation, std::move(report));
      }
    };
    // The download is passed by reference, so it must outlive the operation; the tests keep it as
    // a local variable until Finish has returned.
    m_observer->Begin(download, std::make_shared<Announce>(), boost::any());
  }

  // The trace words logged, in order.
  std::vector<std::wstring> Traces() const {
    std::vector<std::wstring> words;
    for (const auto& logged : m_manager->LoggedEvents()) {
      EXPECT_EQ(logged.issuer, L"MainEventHandler");
      EXPECT_EQ(logged.event.m_code, 19);
      words.push_back(logged.event.m_text.substr(0, logged.event.m_text.find(L':')));
    }
    return words;
  }

  // Must stay declared before m_observer, whose initializer uses it, as members are initialized in
  // declaration order.
  std::shared_ptr<CHVXMainEventHandler> m_handler = std::make_shared<CHVXMainEventHandler>(Locator());
  std::shared_ptr<Common::Observer> m_observer = Common::Observer::Create(m_handler);
};

TEST_F(MainEventHandlerTest, AnAbortedTransferLogsTheRequestThenItsEndAndLeavesTheHandlerIdle) {
  HandlerOps::Download download;
  Begin(download);
  EXPECT_FALSE(m_handler->IsIdle());

  m_handler->AbortOperation(static_cast<int>(download.GetId()));
  EXPECT_FALSE(m_handler->IsIdle()) << "listed until it reports its end";
  // Finish is called without a failure, so the OperationAbort trace can only come from the flag
  // set by the abort request; without it, End would return normally.
  download.Finish();

  EXPECT_TRUE(m_handler->IsIdle());
  EXPECT_EQ(Traces(), (std::vector<std::wstring>{L"OperationBegin", L"AbortRequested", L"OperationAbort"}));
  const auto logged = m_manager->LoggedEvents();
  EXPECT_NE(logged[0].event.m_text.find(L"--> report.pdf"), std::wstring::npos) << logged[0].event.m_text;
}

TEST_F(MainEventHandlerTest, AnUnknownIdChangesNothingAndLogsNothing) {
  HandlerOps::Download download;
  Begin(download);

  // The download is the only operation begun here, so its id plus 1000 matches nothing. The later
  // OperationSuccess shows that the download itself was not aborted.
  m_handler->AbortOperation(static_cast<int>(download.GetId()) + 1000);

  EXPECT_EQ(Traces(), std::vector<std::wstring>{L"OperationBegin"});
  download.Finish();
  EXPECT_EQ(Traces(), (std::vector<std::wstring>{L"OperationBegin", L"OperationSuccess"}));
  EXPECT_TRUE(m_handler->IsIdle());
}

TEST_F(MainEventHandlerTest, AFailedTransferLogsAFailureAtErrorLevel) {
  HandlerOps::Download download;
  Begin(download);
  // Makes End throw ExInternalError, which must be traced as a failure and not as an abort, and
  // must still take the operation off the handler's list.
  download.Finish(true);

  EXPECT_EQ(Traces(), (std::vector<std::wstring>{L"OperationBegin", L"OperationFailure"}));
  const auto logged = m_manager->LoggedEvents();
  EXPECT_EQ(logged[0].event.m_level, CHVXReqLogEvent::Event::Information);
  EXPECT_EQ(logged[1].event.m_level, CHVXReqLogEvent::Event::Error);
  EXPECT_TRUE(m_handler->IsIdle());
}

}  // namespace
