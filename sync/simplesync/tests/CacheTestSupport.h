#pragma once
// A running open-file cache for tests: its data folder and cache root in a temporary folder, a log of
// its events, and scripted actions that record what the engine hands them and let the test play an action
// (set it on a file state, end it) on the worker thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/file_test_support.h"
#include "sync/simplesync/SimpleSync.h"
#include "testing/support/Eventually.h"

namespace SimpleSync::Testing {

// Long enough for a loaded machine; reached only when something is broken.
constexpr auto kPatience = std::chrono::seconds(30);

// Waits until `condition` holds; fails when it did not within kPatience.
inline TestSupport::WaitResult WaitUntil(const std::function<bool()>& condition) {
  return TestSupport::Eventually(condition, kPatience);
}

class RecordingNotifyHandler final : public SimpleSync::NotifyHandler {
 public:
  void OnEvent(SimpleSync& source, const CHVXReqLogEvent::Event& event) override {
    const std::lock_guard lock(m_mutex);
    m_events.push_back(event);
  }
  std::vector<CHVXReqLogEvent::Event> Events() const {
    const std::lock_guard lock(m_mutex);
    return m_events;
  }
  void Clear() {
    const std::lock_guard lock(m_mutex);
    m_events.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<CHVXReqLogEvent::Event> m_events;
};

// An action that does nothing but count as live and remember an abort.
class FakeAction final : public Action {
 public:
  explicit FakeAction(SimpleSync& engine) : Action(engine, engine.GetQueue()) {}
  void Abort() override { m_aborted = true; }
  bool IsAborted() const { return m_aborted.load(); }

 private:
  std::atomic<bool> m_aborted{false};
};

// Records every hand-over of the engine (on the worker thread, with the thread's id) and runs the test's
// script for it, if one is set.
class ScriptedActions final : public CacheActions {
 public:
  struct Call {
    std::string what;  // "check", "listing", "placeholder", "folder", "listed upload", "changes"
    FileKey key;
    bool flag = false;  // checkOnly or listingOnly
    std::vector<Common::DirectoryChanges::Notification> records;
    std::thread::id thread;
  };

  std::function<void(SimpleSync&, const std::shared_ptr<FileState>&, bool)> onCheck;
  std::function<void(SimpleSync&, const FileKey&, bool)> onListing;
  std::function<void(SimpleSync&, const std::shared_ptr<FileState>&)> onListedUpload;

  void StartCheck(SimpleSync& engine, const std::shared_ptr<FileState>& state, bool checkOnly) override {
    Record({"check", state->key, checkOnly, {}, {}});
    if (onCheck) onCheck(engine, state, checkOnly);
  }
  void StartListing(SimpleSync& engine, const FileKey& folder, bool listingOnly) override {
    Record({"listing", folder, listingOnly, {}, {}});
    if (onListing) onListing(engine, folder, listingOnly);
  }
  void EnsurePlaceholder(SimpleSync& engine, const FileKey& key) override {
    Record({"placeholder", key, false, {}, {}});
  }
  void EnsureFolder(SimpleSync& engine, const FileKey& key) override { Record({"folder", key, false, {}, {}}); }
  void StartListedUpload(SimpleSync& engine, const std::shared_ptr<FileState>& state) override {
    Record({"listed upload", state->key, false, {}, {}});
    if (onListedUpload) onListedUpload(engine, state);
  }
  void HandleChanges(SimpleSync& engine, const std::vector<Common::DirectoryChanges::Notification>& records) override {
    Record({"changes", {}, false, records, {}});
  }

  std::vector<Call> Calls() const {
    const std::lock_guard lock(m_mutex);
    return m_calls;
  }
  // Forgets the calls and the scripts (while no engine uses it).
  void Reset() {
    onCheck = nullptr;
    onListing = nullptr;
    onListedUpload = nullptr;
    const std::lock_guard lock(m_mutex);
    m_calls.clear();
  }
  std::vector<Call> CallsOf(const std::string& what) const {
    std::vector<Call> found;
    for (const Call& call : Calls()) {
      if (call.what == what) found.push_back(call);
    }
    return found;
  }

 private:
  void Record(Call call) {
    call.thread = std::this_thread::get_id();
    const std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
  }

  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
};

// What the engine owns: hands everything to the test's actions, which outlive the engine.
class ForwardingActions final : public CacheActions {
 public:
  explicit ForwardingActions(CacheActions& target) : m_target(target) {}
  void StartCheck(SimpleSync& engine, const std::shared_ptr<FileState>& state, bool checkOnly) override {
    m_target.StartCheck(engine, state, checkOnly);
  }
  void StartListing(SimpleSync& engine, const FileKey& folder, bool listingOnly) override {
    m_target.StartListing(engine, folder, listingOnly);
  }
  void EnsurePlaceholder(SimpleSync& engine, const FileKey& key) override { m_target.EnsurePlaceholder(engine, key); }
  void EnsureFolder(SimpleSync& engine, const FileKey& key) override { m_target.EnsureFolder(engine, key); }
  void StartListedUpload(SimpleSync& engine, const std::shared_ptr<FileState>& state) override {
    m_target.StartListedUpload(engine, state);
  }
  void HandleChanges(SimpleSync& engine, const std::vector<Common::DirectoryChanges::Notification>& records) override {
    m_target.HandleChanges(engine, records);
  }

 private:
  CacheActions& m_target;
};

// Runs a function on the worker thread as a queued call and waits for it; its exception passes to the test.
// The exception travels as the call's result, which the test moves out: from then on the test thread holds
// the only reference to it. Were it left in the call's shared state, the worker could free it when it drops
// the call, after the test has read it, and the reference counts that order the two sit inside the C++
// runtime, where the thread sanitizer cannot see them (it reports a race).
class WorkerCall final : public Common::Call {
 public:
  explicit WorkerCall(std::function<void()> work) : m_work(std::move(work)) {}
  void Execute() override {
    std::exception_ptr failure;
    try {
      m_work();
    } catch (...) {
      failure = std::current_exception();
    }
    m_done.set_value(std::move(failure));
  }
  std::future<std::exception_ptr> Done() { return m_done.get_future(); }

 private:
  std::function<void()> m_work;
  std::promise<std::exception_ptr> m_done;
};

class CacheTest : public Common::Testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    m_dataFolder = Path("data");
    m_cacheRoot = Path("cache");
    std::filesystem::create_directories(Bytes("data"));
  }
  void TearDown() override {
    m_engine.reset();
    TempFolderTest::TearDown();
  }

  // Starts the engine (the old one, if any, stopped and gone first) and returns once its start-up (upload
  // list, clean-up) is done. The actions' record starts empty; it stays readable after the engine is gone.
  void StartEngine(Settings settings = Settings()) {
    m_engine.reset();
    m_actions->Reset();
    if (m_script) m_script(*m_actions);
    m_engine = std::make_unique<SimpleSync>(&m_events, nullptr, nullptr, m_dataFolder, m_cacheRoot, settings,
                                            std::make_unique<ForwardingActions>(*m_actions));
    Cycle();
  }
  void StopEngine() { m_engine.reset(); }

  // Runs `work` on the worker and returns once it has run.
  void OnWorker(std::function<void()> work) {
    auto call = std::make_shared<WorkerCall>(std::move(work));
    std::future<std::exception_ptr> done = call->Done();
    m_engine->GetQueue().Post(call);
    call.reset();
    ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready) << "the worker did not run the call";
    if (std::exception_ptr failure = done.get()) std::rethrow_exception(failure);
  }
  // Returns after the worker has gone once more round its cycle (saving the upload list on the way).
  void Cycle() {
    OnWorker([] {});
  }

  std::string CacheBytes(const std::string& relative) const { return "cache/" + relative; }
  bool Exists(const std::string& relative) const {
    return std::filesystem::exists(std::filesystem::symlink_status(Bytes(relative)));
  }

  std::wstring m_dataFolder;
  std::wstring m_cacheRoot;
  RecordingNotifyHandler m_events;
  std::function<void(ScriptedActions&)> m_script;  // applied by StartEngine
  ScriptedActions m_scriptedActions;
  ScriptedActions* const m_actions = &m_scriptedActions;
  std::unique_ptr<SimpleSync> m_engine;
};

}  // namespace SimpleSync::Testing
