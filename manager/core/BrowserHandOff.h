#pragma once
// Opens a page of the service that carries the login ticket in the user's browser.
//
// The address never goes on a command line: the command lines of running programs are readable by every
// user of the machine. It goes into a small redirect page, a file that only the user may read (mode 0600)
// in the user's own temporary folder, and the browser opener gets the page's path. The temporary folder
// goes at the next logoff, the page with it.

#include <string>

// Writes the redirect page to `url` (an http or https address) and hands the page to the browser opener
// (xdg-open) without waiting for it. Returns the page's path. Throws ExSystemErrorMisc with string 1047:
// error 87 for an address that is not http or https, the Win32 error when the page cannot be written or
// the opener cannot start.
std::wstring OpenUrlThroughPrivatePage(const std::wstring& url);

// The redirect page's text for `url`, the address escaped for HTML.
std::string BuildRedirectPage(const std::string& url);
