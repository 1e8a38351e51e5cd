#pragma once
// Test doubles around a mirror: a change processor whose answers a test sets, a factory that keeps every
// processor it made, a notify handler that records what the set told the manager, and a service whose
// "getfilespace" answers as a test says.

#include <gtest/gtest.h>
#include <algorithm>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/FileUtils.h"
#include "common/PathCompare.h"
#include "common/tests/file_test_support.h"
#include "platform/testing/StopsFirst.h"
#include "sync/ChangeProcessor.h"
#include "sync/ISync.h"
#include "sync/Mirror.h"
#include "sync/SyncSet.h"
#include "sync/tests/FakeServiceCall.h"
#include "testing/support/Eventually.h"

namespace HVXSync::Testing {

using TestSupport::Eventually;

// A change processor whose answers the test sets. Open and the detection cycle return once the
// canceler is set, like the engine's.
class FakeChangeProcessor final : public Impl2::IChangeProcessor {
 public:
  explicit FakeChangeProcessor(const Impl2::ChangeProcessorContext& context)
      : canceler(context.canceler), logReceiver(context.logReceiver), syncMonitor(context.syncMonitor) {
    const std::lock_guard lock(context.configurationLock);
    configurationAtStart = context.configuration;
  }

  bool Open() override {
    opened = true;
    while (holdOpen && !canceler->IsCanceled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state = stateAfterOpen.load();
    return openResult;
  }
  void RunAndShutdown() override {
    running = true;
    while (!canceler->WaitFor(std::chrono::milliseconds(5))) {
    }
    running = false;
    Shutdown();
  }
  void Shutdown() override { ++shutdowns; }
  int GetState() const override { return state; }
  void RequestScan() override { ++scanRequests; }
  void RequestCancel() override { cancelRequested = true; }
  bool IsCancelRequested() const override { return cancelRequested; }
  void ClearCancelRequest() override { cancelRequested = false; }
  void SetFullPassPending() override { ++fullPassesSet; }
  bool IsBusy() const override { return busy; }
  bool IsFirstPassPending() const override { return firstPassPending; }
  bool HasWork() override { return hasWork; }
  std::int64_t GetTransferTotalBytes() override { return transferTotalBytes; }
  void HoldDetectors() override { ++holds; }
  void ResumeDetectors() override { ++resumes; }
  Common::DateTime GetRemoteLastDirChange() override {
    const std::lock_guard lock(mutex);
    return remoteLastDirChange;
  }
  void SetAutomatic(bool on) override { automaticSetTo = on ? 1 : 0; }
  // pathState below the mirror's root, 0 elsewhere.
  int GetPathState(const std::wstring& path) override {
    return Common::FileUtils::IsSameOrSubPath(configurationAtStart.localPath, path, Common::kLocalSeparator)
               ? pathState.load()
               : 0;
  }
  IMirror::ProgressInfo GetProgress() override { return IMirror::ProgressInfo(); }
  std::chrono::milliseconds GetTimeToNextSync() override { return std::chrono::milliseconds(timeToNextSync.load()); }

  // What the mirror gave it.
  const std::shared_ptr<SimpleCanceler> canceler;
  Common::LogReceiver& logReceiver;
  Impl2::ISyncMonitor& syncMonitor;
  IMirror::Conf configurationAtStart;

  // What it answers.
  std::atomic<bool> openResult{true};
  std::atomic<bool> holdOpen{false};  // Open waits for the canceler
  std::atomic<int> stateAfterOpen{kPrepared};
  std::atomic<int> state{kNotOpened};
  std::atomic<bool> busy{false};
  std::atomic<bool> hasWork{false};
  std::atomic<bool> firstPassPending{false};
  std::atomic<bool> cancelRequested{false};
  std::atomic<std::int64_t> transferTotalBytes{0};
  std::atomic<int> pathState{0};
  std::atomic<long long> timeToNextSync{0};
  std::mutex mutex;
  Common::DateTime remoteLastDirChange;  // guarded by mutex

  // What it was asked.
  std::atomic<bool> opened{false};
  std::atomic<bool> running{false};
  std::atomic<int> shutdowns{0};
  std::atomic<int> scanRequests{0};
  std::atomic<int> fullPassesSet{0};
  std::atomic<int> holds{0};
  std::atomic<int> resumes{0};
  std::atomic<int> automaticSetTo{-1};
};

// Makes FakeChangeProcessors and keeps them; `prepare` may set a new one's answers before the mirror
// uses it.
class FakeProcessorFactory {
 public:
  std::function<void(FakeChangeProcessor&)> prepare;

  Impl2::ChangeProcessorFactory Factory() {
    return [this](const Impl2::ChangeProcessorContext& context) {
      auto processor = std::make_shared<FakeChangeProcessor>(context);
      if (prepare) prepare(*processor);
      const std::lock_guard lock(m_mutex);
      m_made.push_back(processor);
      return processor;
    };
  }
  std::vector<std::shared_ptr<FakeChangeProcessor>> Made() {
    const std::lock_guard lock(m_mutex);
    return m_made;
  }
  std::shared_ptr<FakeChangeProcessor> Last() {
    const std::lock_guard lock(m_mutex);
    return m_made.empty() ? nullptr : m_made.back();
  }

 private:
  std::mutex m_mutex;
  std::vector<std::shared_ptr<FakeChangeProcessor>> m_made;
};

// Records what the sync set tells the manager, with the mirror's state as the notification found it.
class RecordingNotifyHandler final : public ISync::NotifyHandler {
 public:
  struct Notice {
    std::string kind;  // "status", "state", "removed", "event"
    IMirror* mirror;
    int value;  // the state for "state", the event code for "event"
    CHVXReqLogEvent::Event event;
  };

  void OnMirrorStatus(IMirror* mirror) override { Add({"status", mirror, 0, {}}); }
  void OnMirrorStateChanged(IMirror* mirror) override { Add({"state", mirror, mirror->GetStatus().state, {}}); }
  void OnMirrorRemoved(IMirror* mirror) override { Add({"removed", mirror, 0, {}}); }
  void OnEvent(IMirror* mirror, const CHVXReqLogEvent::Event& event) override {
    Add({"event", mirror, event.m_code, event});
  }

  std::vector<Notice> Notices() const {
    const std::lock_guard lock(m_mutex);
    return m_notices;
  }
  // The states told so far, in order.
  std::vector<int> States() const {
    std::vector<int> states;
    for (const Notice& notice : Notices()) {
      if (notice.kind == "state") states.push_back(notice.value);
    }
    return states;
  }
  std::vector<CHVXReqLogEvent::Event> Events(int code) const {
    std::vector<CHVXReqLogEvent::Event> events;
    for (const Notice& notice : Notices()) {
      if (notice.kind == "event" && notice.value == code) events.push_back(notice.event);
    }
    return events;
  }
  int Count(const std::string& kind) const {
    int count = 0;
    for (const Notice& notice : Notices()) count += notice.kind == kind ? 1 : 0;
    return count;
  }
  void Clear() {
    const std::lock_guard lock(m_mutex);
    m_notices.clear();
  }

 private:
  void Add(Notice notice) {
    const std::lock_guard lock(m_mutex);
    m_notices.push_back(std::move(notice));
  }

  mutable std::mutex m_mutex;
  std::vector<Notice> m_notices;
};

// The service as far as the mirror calls it: "getfilespace" answers with `filespace`, or fails with
// `failure` when one is set, or hangs until aborted; the listing calls answer with nothing.
class FakeServiceCalls final : public Testing::ServiceCallsWithoutChanges {
 public:
  FakeServiceCalls() {
    filespace.orgDisplayName = L"Orvane Design";
    filespace.shortname = L"drawings";
    filespace.title = L"Drawings of 2026";
  }

  std::unique_ptr<ServiceCall<HVXClient::Records::Filespace>> GetFileSpace(const std::wstring& filespaceId) override {
    const std::lock_guard lock(m_mutex);
    asked.push_back(filespaceId);
    return std::make_unique<FakeServiceCall<HVXClient::Records::Filespace>>(L"getfilespace", filespace, failure, hang);
  }
  // The mirror itself lists nothing: these answer with nothing.
  std::unique_ptr<ServiceCall<Common::DateTime>> GetDirLastChange(const std::wstring&, const std::wstring&) override {
    return std::make_unique<FakeServiceCall<Common::DateTime>>(L"lastdirchange", Common::DateTime(), nullptr, false);
  }
  std::unique_ptr<ServiceCall<HVXClient::Records::TreeListing>> ListTree(const std::wstring&, const std::wstring&,
                                                                         bool) override {
    return std::make_unique<FakeServiceCall<HVXClient::Records::TreeListing>>(
        L"fastdir", HVXClient::Records::TreeListing(), nullptr, false);
  }
  // Access is granted, unless `accessFailure` is set; hangs until aborted while `hangAccess` holds.
  std::unique_ptr<ServiceCall<std::vector<HVXClient::Records::DirEntry>>> ValidateAccess(const std::wstring&,
                                                                                         const std::wstring&,
                                                                                         const std::wstring&) override {
    ++accessChecks;
    return std::make_unique<FakeServiceCall<std::vector<HVXClient::Records::DirEntry>>>(
        L"validateaccess", std::vector<HVXClient::Records::DirEntry>(), accessFailure, hangAccess);
  }
  std::vector<std::wstring> Asked() {
    const std::lock_guard lock(m_mutex);
    return asked;
  }

  HVXClient::Records::Filespace filespace;
  std::shared_ptr<const Common::Exception> failure;
  bool hang = false;
  std::shared_ptr<const Common::Exception> accessFailure;
  std::atomic<bool> hangAccess{false};
  std::atomic<int> accessChecks{0};

 private:
  std::mutex m_mutex;
  std::vector<std::wstring> asked;
};

// A temporary folder with a sync configuration folder "conf" and a local folder "local", and a sync set
// over them with fake processors and a fake service.
class MirrorTest : public Common::Testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    std::filesystem::create_directory(Bytes("conf"));
    std::filesystem::create_directory(Bytes("local"));
    settings.timing.preparationPoll = std::chrono::milliseconds(2);
    settings.timing.mirrorWorkerCycle = std::chrono::milliseconds(2);
    settings.timing.openMirrorsPoll = std::chrono::milliseconds(1);
    settings.timing.cancelPoll = std::chrono::milliseconds(1);
  }
  void TearDown() override {
    sync.reset();
    TempFolderTest::TearDown();
  }

  EngineParts Parts() {
    EngineParts parts;
    parts.makeChangeProcessor = processors.Factory();
    parts.runningOperationLimit = std::make_shared<RunningOperationLimit>(7);
    return parts;
  }
  void CreateSet() { sync = CreateSync(&handler, &service, nullptr, Path("conf"), settings, Parts()); }
  std::shared_ptr<IMirror> Add(const std::wstring& localPath, const std::wstring& remotePath = L"/Projects",
                               bool automatic = true) {
    IMirror::Info info;
    info.nameOrg = L"Orvane";
    info.nameFilespace = L"drawings";
    info.titleFilespace = L"Drawings";
    return sync->AddMirror(localPath, L"fs-1", remotePath, info, IMirror::kTwoWay, automatic, true);
  }
  // Waits until the mirror is in the state and has told the handler so: a notice still on its way would
  // land after a handler.Clear() that follows.
  bool WaitForState(const std::shared_ptr<IMirror>& mirror, int state) {
    return Eventually([&] {
      const std::vector<int> told = handler.States();
      return mirror->GetStatus().state == state && std::find(told.begin(), told.end(), state) != told.end();
    });
  }
  // A configuration folder written by hand: "mirror_conf" with the given text.
  void WriteMirrorFolder(const std::string& name, const std::string& conf) {
    std::filesystem::create_directories(Bytes("conf/" + name));
    WriteBytes("conf/" + name + "/mirror_conf", conf);
  }
  std::string ConfText(const std::string& localPath, const std::string& remotePath = "/Projects") const {
    return "{\"localPath\": \"" + localPath + "\", \"filespaceId\": \"fs-1\", \"remotePath\": \"" + remotePath + "\"}";
  }

  SyncSettings settings;
  FakeProcessorFactory processors;
  RecordingNotifyHandler handler;
  FakeServiceCalls service;
  std::shared_ptr<ISync> sync;
};

// Stops a test's sync set, and with it its mirrors, before a file-system double declared just before it goes.
using MirrorStopsFirst = Platform::Testing::StopsFirst<std::shared_ptr<ISync>>;

}  // namespace HVXSync::Testing
