#pragma once
// The user-visible texts of the deliverable, by the ids the user interface and the messages use.
//
// Each deliverable links its own copy of the table. In the server edition every text names the server
// edition's product: each occurrence of the desktop product name (string 2001) is replaced by the server
// edition's name (string 2031), so LoadAppString(2001) itself gives the server edition's name.

#include <initializer_list>
#include <string>

// Well-known ids of the string table.
enum AppStringId : unsigned {
  kStrBuildOn = 1002,
  kStrProductNameText = 1005,
  kStrUnknownRequest = 1045,
  kStrErrorGettingSystemPath = 1047,
  kStrErrorGettingTempPath = 1050,
  kStrInvalidValueAtField = 1239,
  kStrTimeSpanMinutes = 1254,
  kStrTimeSpanHours = 1255,
  kStrTimeSpanDays = 1256,
  kStrTimeSpanWeeks = 1257,
  kStrTimeSpanSeconds = 1259,
  kStrProductName = 2001,
  kStrServerProductName = 2031,
  kStrInvalidNameSymbols = 2051,
  kStrTransferStatus = 2059,
  kStrErrorGettingMirrorPath = 2067,
  kStrCheckConnection = 2068,
  kStrManagerNotAnswering = 2302,
  kStrInstallFolderMissing = 2303,
  kStrNoDeletedFilesWindow = 2304,
  kStrNoFileVersionsWindow = 2305,
  kStrNobodyCanLogIn = 2306,
  kStrUploadingTo = 2307,
  kStrNotUploadedForFolder = 2308,
  kStrNotUploadedForFile = 2309,
  kStrUploadCancelled = 2310,
};

// The text of string `id`, with the edition's product name; an id the table does not hold gives an
// empty text. Never throws anything but std::bad_alloc. Any thread.
std::wstring LoadAppString(unsigned id);

// LoadAppString of `id` with each "%s", "%d", "%ld" and "%lld" filled in by the next of `arguments`, in
// order (nothing once they run out), and "%%" made "%". The arguments are never read as formats. Any
// thread.
std::wstring FormatAppString(unsigned id, std::initializer_list<std::wstring> arguments);

// LoadAppString as UTF-8.
std::string LoadAppStringUtf8(unsigned id);

// The title of the manager's main window: product name, " - ", "Transfer Status". A second manager and
// the stop tool find the running manager by exactly this title.
std::wstring GetMainWindowTitle();

// The compiled-in text of string `id` before any edition replacement, or null when the table has no
// such id.
const wchar_t* FindAppStringText(unsigned id);
