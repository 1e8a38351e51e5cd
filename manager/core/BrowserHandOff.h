#pragma once
// Opens a page of the service that carries the login ticket in the user's browser.
//
// The address never goes on a command line: the command lines of running programs are readable by every
// user of the machine. It goes into a small redirect page, a file that only the user may read (mode 0600)
// in the user's own temporary folder, and the browser opener gets the page's path.
//
// The page holds the ticket, so it does not stay on disk: it is deleted once the browser has had time to
// read it (HandOffPageLifetime after the launch), when the manager stops, and - what a killed manager
// left - when the manager starts again (DeleteHandOffPages).

#include <chrono>
#include <string>

// Throws ExSystemErrorMisc with string 1047 and error 87 for an address that is not http or https: a page
// of the service is shown from the web, never from a file or a script address.
void CheckWebPageAddress(const std::wstring& url);

// Writes the redirect page to `url` (an http or https address) and hands the page to the browser opener
// (xdg-open) without waiting for it. Returns the page's path. Throws ExSystemErrorMisc with string 1047:
// error 87 for an address that is not http or https, the Win32 error when the page cannot be written or
// the opener cannot start.
std::wstring OpenUrlThroughPrivatePage(const std::wstring& url);

// The redirect page's text for `url`, the address escaped for HTML.
std::string BuildRedirectPage(const std::string& url);

// How long a page stays after its launch: the browser reads it at once, a browser that must start first
// within seconds.
inline constexpr std::chrono::milliseconds kHandOffPageLifetime{30000};

// Sets how long the pages launched from now on stay (kHandOffPageLifetime unless set). Any thread.
void SetHandOffPageLifetime(std::chrono::milliseconds lifetime);

// Deletes every hand-off page in the user's temporary folder, those of this process and those a manager
// that ended without deleting its own left. For the manager's start and stop, where no other manager of
// the user runs. Any thread; failures are ignored (a page that cannot be deleted is not there to read).
void DeleteHandOffPages();
