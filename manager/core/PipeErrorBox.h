#pragma once
// How failures of the manager's pipe reach its user: their text is the user text of usertext/, shown in an
// error box owned by the main window. A network failure worth a retry (a transient HVXClient::ExCurl) is
// no news to the user and is dropped; without a main window the pipe server logs the failure instead.
// Thread-safe, as PipeErrorPresenter asks.

#include <functional>

#include "ipc/DesktopServices.h"
#include "ipc/server/PipeErrorPresenter.h"

class PipeErrorBox final : public PipeErrorPresenter {
 public:
  // `mainWindow` names the window that owns error boxes now, or kNoWindow; called for each failure.
  explicit PipeErrorBox(std::function<WindowHandle()> mainWindow);

  std::wstring UserText(const std::exception& failure) override;
  // Returns once the box is closed.
  bool Present(const std::runtime_error& failure) override;

 private:
  const std::function<WindowHandle()> m_mainWindow;
};
