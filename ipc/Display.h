#pragma once
// The one place where the manager shows an error text to the user in a message box. Every box shown is
// also reported, as an event, to the notify handler that the manager installs at start, so the log
// records what the user was shown. Without a handler (before it is installed, and in programs that
// install none) boxes are shown but not reported.
//
// The boxes are the desktop's (ipc/DesktopServices.h): without a desktop the text goes to the headless
// log and the call returns at once.

#include <memory>
#include <mutex>
#include <string>

#include "common/LogIssuer.h"
#include "common/Singleton.h"
#include "ipc/DesktopServices.h"
#include "ipc/messages/LogEvent.h"

class HVXDisplay : public Common::LogIssuer, public SingletonAutoCreate<HVXDisplay> {
 public:
  // Receives every event the display reports, with the display as the issuer.
  class NotifyHandler {
   public:
    virtual void OnEvent(const Common::LogIssuer& issuer, const CHVXReqLogEvent::Event& event) = 0;
    virtual ~NotifyHandler() = default;
  };

  std::wstring GetName() const override { return L"HVXDisplay"; }
  std::wstring GetInformation() const override { return {}; }

  // Reports the error event (code 69, level error, `text`), then shows `text` in an error box owned by
  // `owner` (kNoWindow: none), captioned with the edition's product name, and returns when the user has
  // closed it. Any thread.
  void ShowError(WindowHandle owner, const std::wstring& text);
  // ShowError on a thread of its own, which ends when the box is closed; returns at once. When no thread
  // can be started, nothing is shown and nothing reported. Any thread.
  void ShowErrorAsync(WindowHandle owner, const std::wstring& text);

  // Hands `event` to the notify handler, if one is installed; passes on what the handler throws. The
  // handler runs under the display's lock, so it must not call back into the display. Any thread.
  void Notify(const CHVXReqLogEvent::Event& event);
  // Installs the notify handler (an empty pointer removes it). Any thread.
  void SetNotifyHandler(std::shared_ptr<NotifyHandler> handler);

 private:
  std::mutex m_lock;
  std::shared_ptr<NotifyHandler> m_handler;  // guarded by m_lock
};

// HVXDisplay::ShowError of the process's display.
void ShowError(WindowHandle owner, const std::wstring& text);
// HVXDisplay::ShowErrorAsync of the process's display.
void ShowErrorAsync(WindowHandle owner, const std::wstring& text);
