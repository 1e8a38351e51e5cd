#pragma once
// The folders of the deliverables, on the user's XDG folders.
//
// | folder                      | path                                                        |
// | local application data      | $XDG_DATA_HOME (default ~/.local/share), created when missing |
// | Orvane folder               | local application data + "/Orvane/"                        |
// | drive folder                | local application data + "/HVX/"                            |
// | user cache folder           | $XDG_CACHE_HOME (default ~/.cache) + "/HVX/" + user@domain, mode 0700 |
// | data folder, desktop        | Orvane folder + "HVXE Plus/" + host name of the service URL, mode 0700 |
// | data folder, server edition | drive folder + "Quillon", mode 0700                         |
//
// Failures throw ExSystemErrorMisc with string 2067 ("Error getting system path for the mirror") and the
// Win32 error. Any thread.

#include <string>

std::wstring GetLocalAppDataFolder();
std::wstring GetOrvaneAppDataFolder();
std::wstring GetDriveFolder();

// The per-user folder of the cache of files opened from the namespace extension; created (mode 0700)
// when missing, and refused when it is a link or belongs to another user.
std::wstring GetUserCacheDirectory();

// The data folder of the edition (the manager's logs, crash stacks and sync data live in it), created
// with its missing parents (mode 0700; creation errors are ignored). In the desktop edition each service
// host has its own folder. The host name becomes a folder name only when it is one: an empty host (the
// "URL" setting is not a URL), "." or "..", or one holding "/" or a control character throws
// ExSystemErrorMisc with string 2067 and error 123 (invalid name). Throws ExRegistryError when "URL" is
// missing.
std::wstring GetDataDirectory();
