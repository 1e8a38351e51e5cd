#pragma once
// What the tests build the desktop manager with when it works against the web stand-in: the address
// setting and the stored settings of a test, the web client trusting the stand-in's certificate, and the
// sync engine on the short timing of the engine's own tests.

#include <chrono>
#include <functional>
#include <string>

#include "common/Text.h"
#include "ipc/RegistryAccessor.h"
#include "manager/core/ClientSettings.h"
#include "manager/core/Settings.h"
#include "sync/SyncSettings.h"
#include "testing/WebStandIn.h"
#include "webapi/transport/Settings.h"

namespace ManagerTesting {

// Points the manager's address setting at the stand-in.
inline void UseStandIn(const Testing::WebStandIn& service) {
  // The stand-in's root is "<base>/api/hvx/"; the manager appends "hvx/" to the setting.
  CRegistryAccessor::instance()->WriteMachineString(L"URL", Common::FromUtf8(service.BaseUrl() + "/api/"));
}

// Stores the settings a test starts from: the default sync interval, no detector log, and the request log
// at `requestLog` (none when empty).
inline void StoreTestSettings(const std::wstring& requestLog = L"") {
  Settings settings;
  settings.Load();
  settings.SetValueToDefault(Settings::Numeric::SyncInternal);
  settings.SetRequestLogPath(requestLog);
  settings.SetDetectorLogPath(L"");
  settings.Save();
}

// The web client's settings at each login: the stored ones, trusting the stand-in's test CA.
inline std::function<HVXClient::Settings()> TrustingStandIn(const Testing::WebStandIn& service) {
  return [caFile = service.CaFile()] {
    HVXClient::Settings settings = BuildClientSettings(true);
    settings.SetCaFile(Common::FromUtf8(caFile));
    return settings;
  };
}

// The engine's settings on the short timing of the engine's tests: a synchronization starts at once and the
// detectors look every few milliseconds.
inline HVXSync::SyncSettings QuickEngine(HVXSync::SyncSettings settings) {
  using namespace std::chrono_literals;
  settings.syncInterval = 150;
  settings.localScanInterval = 50;
  settings.firstSyncDelay = 0;
  HVXSync::EngineTiming& timing = settings.timing;
  timing.mirrorWorkerCycle = 10ms;
  timing.preparationPoll = 5ms;
  timing.restartDelay = 100ms;
  timing.executorPause = 20ms;
  timing.passInterval = 40ms;
  timing.localQuiet = 150ms;
  timing.firstSyncStep = 5ms;
  return settings;
}

}  // namespace ManagerTesting
