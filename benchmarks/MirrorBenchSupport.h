#pragma once
// What the mirror benchmarks share: the stand-in's seed, a client logged in to a stand-in, a sync set
// notify handler that counts finished transfers and errors, the engine's timing with the waits a
// benchmark does not want to measure shortened, the process's resident memory, and the programs' main.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/Text.h"
#include "sync/ISync.h"
#include "sync/WebServiceCalls.h"
#include "sync/tests/FixedManager.h"
#include "testing/ServiceModel.h"
#include "webapi/methods/AccountMethods.h"

namespace MirrorBench {

inline constexpr const char* kFilespace = "11111111-1111-1111-1111-111111111111";
// Files, mirrors and the stand-in's scratch folder live on this tmpfs, so no disk sets the pace.
inline constexpr const char* kScratch = "/dev/shm";

// Member alice (password "pw") of organization acme, owner of the filespace.
inline void Seed(Testing::ServiceModel& model) {
  Testing::OrganizationSeed org;
  org.shortname = "acme";
  model.AddOrganization(org);
  Testing::MemberSeed alice;
  alice.memberId = "alice";
  alice.orgShortname = "acme";
  alice.password = "pw";
  alice.sessionLimit = 100;
  model.AddMember(alice);
  Testing::FilespaceSeed projects;
  projects.fileSpaceId = kFilespace;
  projects.orgShortname = "acme";
  projects.shortname = "projects";
  projects.access = {{"alice", Testing::AccessLevel::Owner}};
  model.AddFilespace(projects);
}

// A client logged in as alice to the stand-in at `rootUrl`, and the sync engine's service calls over it.
struct LoggedIn {
  LoggedIn(const std::string& rootUrl, const std::string& caFile) {
    settings.SetCaFile(Common::FromFileNameBytes(caFile));
    settings.SetClientType(L"hvxe");
    settings.SetClientVersion(L"1.0");
    client = std::make_unique<HVXClient::Client>(rootUrl, settings);
    Common::RunSync(*HVXClient::StartLogin(*client, {L"alice", L"acme", L"pw", L"hvxe", false}));
    manager.emplace(client.get());
    calls.emplace(*manager);
  }

  HVXClient::Settings settings;
  std::unique_ptr<HVXClient::Client> client;
  std::optional<HVXSync::Testing::FixedManager> manager;
  std::optional<HVXSync::WebServiceCalls> calls;
};

// Counts the files the mirrors downloaded or uploaded and the errors they reported.
class CountingHandler final : public HVXSync::ISync::NotifyHandler {
 public:
  void OnMirrorStatus(HVXSync::IMirror*) override {}
  void OnMirrorStateChanged(HVXSync::IMirror*) override {}
  void OnMirrorRemoved(HVXSync::IMirror*) override {}
  void OnEvent(HVXSync::IMirror*, const CHVXReqLogEvent::Event& event) override {
    const std::lock_guard lock(m_mutex);
    if (event.m_level == CHVXReqLogEvent::Event::Error) ++m_errors;
    if (event.m_code == kDownloaded || event.m_code == kUploaded) ++m_transferred;
    m_changed.notify_all();
  }

  // Waits until `files` files were transferred or an error was reported; false on an error or time out.
  bool WaitForTransfers(int files, std::chrono::seconds limit) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, limit, [&] { return m_transferred >= files || m_errors > 0; });
    return m_transferred >= files && m_errors == 0;
  }
  int Transferred() {
    const std::lock_guard lock(m_mutex);
    return m_transferred;
  }
  int Errors() {
    const std::lock_guard lock(m_mutex);
    return m_errors;
  }

 private:
  static constexpr int kDownloaded = 3;
  static constexpr int kUploaded = 8;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_transferred = 0;
  int m_errors = 0;
};

// The engine's own intervals, but no waiting for the local side to be quiet and a short detection cycle:
// a benchmark makes its files before it starts the mirror and does not measure those waits.
inline HVXSync::SyncSettings BenchSettings() {
  HVXSync::SyncSettings settings;
  settings.timing.localQuiet = std::chrono::milliseconds(0);
  settings.timing.passInterval = std::chrono::milliseconds(100);
  return settings;
}

// The process's resident memory now and at its highest, in MiB, from /proc/self/status.
struct Resident {
  double now = 0;
  double peak = 0;
};
inline Resident ResidentMemory() {
  Resident resident;
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    double kib = 0;
    if (key == "VmRSS:" && status >> kib) resident.now = kib / 1024;
    if (key == "VmHWM:" && status >> kib) resident.peak = kib / 1024;
  }
  return resident;
}

inline HVXSync::IMirror::Info Names() {
  HVXSync::IMirror::Info info;
  info.nameOrg = L"Acme";
  info.nameFilespace = L"projects";
  return info;
}

// Runs the benchmarks the command line names. A write to a connection the other end closed fails with an
// error instead of ending the process.
inline int RunBenchmarks(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace MirrorBench
