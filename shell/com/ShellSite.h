#pragma once
// What the process's shell lends every library it loads: the change-notice hub, the clipboard with its
// format registry, and the UI service.
//
// Each library links its own hidden copy of this code, so a plain singleton would give each library its
// own hub and clipboard. The process has one site instead: the site of the program itself, when the
// program exports HvxShellSite (hvxshell names it in host_exports.list); without that
// export (a library loaded by another program, or a test program), each copy uses a site of its own.
// Libraries reach the site through virtual calls only, which run the code of the copy that made it.
//
// Threads: any thread. The site lives until the process ends; it is destroyed with the program's static
// objects, after the delivery thread delivered what was queued.

#include <memory>

#include "shell/com/Exports.h"

namespace Com {

// The services, each in its own header (ChangeNotify.h, Clipboard.h, UiService.h), which calls them
// through this site.
class ChangeNoticeHub;
class Clipboard;
class UiService;

class ShellSite {
 public:
  virtual ChangeNoticeHub& Notices() = 0;
  virtual Com::Clipboard& Clipboard() = 0;
  // The installed UI service; one where nobody answers until the host installs its own.
  virtual UiService& Ui() = 0;
  // Installs the UI service (null: back to nobody answering). A box already being asked keeps the one it
  // started with.
  virtual void InstallUi(std::shared_ptr<UiService> ui) = 0;

 protected:
  ~ShellSite() = default;
};

// The process's site (made in ProcessSite.cpp, above the services it holds).
ShellSite& Site();

}  // namespace Com

// The program's site, looked up by name by the libraries' copies.
HVX_COM_EXPORT Com::ShellSite* HvxShellSite();
