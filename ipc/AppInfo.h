#pragma once
// Information about the running program for its windows and the system report, the product's temporary
// folder, and opening an address in the user's browser. Texts come from the string table, so they name
// the edition's product.

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <string>

// "%d.%d.%d.%d" of the four numbers, followed by " BETA" when major is 0.
std::string FormatFileVersionText(int major, int minor, int build, int revision);

// The version of this build as FormatFileVersionText gives it.
std::string GetFileVersionText();
std::wstring GetVersionText();

// String 1005, the product name.
std::wstring GetProductNameText();

// String 1002 ("Build on %s") with the build stamp.
std::wstring GetBuildDateText();

// A rough text for a span of time: "<count> <unit>" with the count rounded to the nearest unit:
// weeks from 169 hours on, days from 25 hours on, hours from 3601 seconds on, seconds below 61 seconds,
// minutes otherwise. A negative or special span counts as 0 seconds. Never throws but std::bad_alloc.
std::wstring FormatTimeSpan(const boost::posix_time::time_duration& span);

// The help page of the running edition.
std::wstring GetHelpUrl();

// The id of the edition's application icon: 1111 in the server edition, else 1004.
int GetApplicationIconId();

// The product's temporary folder: the user's own temporary folder (private, created when missing)
// followed by "/Orvane/HVX". Throws ExSystemErrorMisc with string 1050 and the Win32 error when the
// user's temporary folder is not usable.
std::wstring GetTempFolder();

// The local path for a temporary copy of a remote file: the temporary folder, "/", the filespace id
// directly followed by the remote folder path, then "/" (unless the path already ends with one) and the
// file name. Creates the folders. The parts come from pipe clients, so they may not leave the
// temporary folder: a filespace id or file name that is empty, "." or "..", or holds a "/", a remote
// path with a ".." component, or a NUL anywhere throws ExSystemErrorMisc with string 2051 and error 123
// (invalid name). Failing folders throw ExSystemErrorMisc with string 1050 and the Win32 error.
std::wstring MakeTempFilePath(const std::wstring& filespaceId, const std::wstring& remotePath,
                              const std::wstring& fileName);

// Opens an http or https address in the user's browser through xdg-open, without a shell, and returns at
// once. Any other address (another scheme, not a URL) throws ExSystemErrorMisc with string 1047 and error
// 87; a failed start throws it with the start's Win32 error.
void OpenUrl(const std::wstring& address);
