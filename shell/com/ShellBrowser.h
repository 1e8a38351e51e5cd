#pragma once
// The shell's browsing windows as a library asks them to show a folder: the host gives each of its
// explorer windows a browser, and a library finds the browser of the window that holds a view of its own.
//
// Like the site (ShellSite.h), the registry of browsers is the host program's (HvxWindowBrowsers, named in
// host_exports.list); a library's copy of this code finds it at run time and reaches it through virtual
// calls only. Without a host every copy has an empty registry of its own.
//
// Threads: any thread. A browser runs its calls on the caller's thread.

#include <string>

#include "shell/com/Exports.h"
#include "shell/com/Hresult.h"

namespace Com {

class HostWindow;

class ShellBrowser {
 public:
  // Shows the folder at `address` (an address as the address bar reads it: "HVX://org/fs/docs") in a new
  // window, opened.
  virtual HRESULT BrowseInNewWindow(const std::wstring& address) = 0;

 protected:
  ~ShellBrowser() = default;
};

class ShellBrowsers {
 public:
  // `browser` browses for the top-level window `window` (null: no longer).
  virtual void SetBrowser(const HostWindow& window, ShellBrowser* browser) = 0;
  // The browser of the explorer or folder window that is `window` or holds it as a child; null when there
  // is none.
  virtual ShellBrowser* BrowserHolding(const void* window) = 0;

 protected:
  ~ShellBrowsers() = default;
};

// The process's registry of browsers.
ShellBrowsers& WindowBrowsers();

}  // namespace Com

// The program's registry, looked up by name by the libraries' copies.
HVX_COM_EXPORT Com::ShellBrowsers* HvxWindowBrowsers();
