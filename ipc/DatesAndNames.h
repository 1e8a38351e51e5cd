#pragma once
// Date texts and small name builders shared by the deliverables.

#include <locale>
#include <string>

#include "common/DateTime.h"

// The person's date and time formats: the locale that the environment names for them (LC_ALL, LC_TIME,
// LANG), read once, whether or not the process has set its C locale; the classic locale when it names
// none that exists.
const std::locale& UserTimeLocale();

// A UTC date-time as local date and time text, in the formats of the person's locale ("%x %X" of
// UserTimeLocale), so that every window and the tray write a date alike. A locale without formats of its
// own (C, POSIX, whose "%x" is a US short date) writes "YYYY-MM-DD hh:mm:ss", as the logs do. When the
// conversion or formatting fails, DateTimeToCString of the local time (or of the value itself when even
// the conversion to local time fails).
std::wstring FormatLocalDateTime(const Common::DateTime& utc);
// The same in the formats of `locale`.
std::wstring FormatLocalDateTime(const Common::DateTime& utc, const std::locale& locale);

// "%04d-%02d-%02d %02d:%02d:%02d" of the value as it is.
std::wstring DateTimeToCString(const Common::DateTime& value);

// Inserts the local time of `utc` as "-YYYY-MM-DD-hh-mm-ss-mmm" before the last "." of the file name
// part of `fileName` (after its last "/"), or appends it when that part has no ".":
// "logs/report.txt" → "logs/report-2014-03-29-19-13-30-250.txt". A value the local-time conversion
// refuses is used as it is.
std::wstring AppendTimestampToFileName(const std::wstring& fileName, const Common::DateTime& utc);

// The UTF-8 form of the text, percent-encoded for a query parameter, as a wide text.
std::wstring UrlEncodeToCString(const std::wstring& text);

// The location of a folder chosen in the folder chooser: filespace id, parent path and folder name.
// A filespace node is {filespace id, "/", empty}.
struct FolderLocation {
  std::wstring m_filespaceId;
  std::wstring m_parentPath;
  std::wstring m_folderName;

  // The parent path followed directly by the folder name.
  std::wstring GetPath() const { return m_parentPath + m_folderName; }
};

// The remote path of the chosen folder, ending with "/": the parent path alone when the folder name is
// empty, else GetPath() + "/".
std::wstring MakeFolderPath(const FolderLocation& location);
