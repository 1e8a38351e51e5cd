#pragma once
// The folders of the deliverables, on the user's XDG folders.
//
// | folder                      | path                                                        |
// | local application data      | $XDG_DATA_HOME (default ~/.local/share), created when missing |
// | Orvane folder               | local application data + "/Orvane/"                        |
// | drive folder                | local application data + "/HVX/"                            |
// | user cache folder           | $XDG_CACHE_HOME (default ~/.cache) + "/HVX/" + user@domain, mode 0700 |
// | data folder                 | see GetDataDirectory                                        |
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
