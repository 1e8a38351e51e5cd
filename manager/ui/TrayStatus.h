#pragma once
// What the manager's tray icon shows (TrayIcon.h), shared with the status list (StatusListCtrl.h), which
// shows the connection error as the icon does.

#include "common/DateTime.h"
#include "manager/core/HVXManager.h"

namespace HVXUi {

// What the tray shows, kept by the form across its tray objects (a restarted panel gets a new one) and read
// by the status list (the connected flag).
struct TrayStatus {
  int tick = 0;
  // The last answer of the system's connection state; asked when the status is made, so that neither the
  // icon nor the list shows a connection error before the first query.
  bool connected = true;
  SyncStateSummary summary;
  Common::DateTime shownLastSync;  // null: none shown
  bool summaryRead = false;
};

}  // namespace HVXUi
