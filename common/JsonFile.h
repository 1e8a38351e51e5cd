#pragma once
// A record kept as a JSON archive file (a mirror's configuration and display records).

#include <string>

#include "common/JsonArchive.h"

namespace Common {

// Writes the record as one JSON object to a new temporary file of its own beside the path ("<path>.<16
// hexadecimal digits>.tmp"), forces that file onto the disk, then moves it over the path. A crash at any
// moment leaves either the old file or the complete new one, never a half-written or empty one; saves of
// one record at the same time (threads or processes) each replace the file whole, the last move wins.
// Errors propagate (ExFile, ExFileUtils, the serializer's own) after the temporary file was removed.
void SaveToJsonFile(const std::wstring& path, ClassSerializatorBase& serializer);

// Reads the record from the path: false when the file or its folder does not exist. A save running at the
// same time does not disturb it: it reads the file as it was before or after that save. A file larger than
// 262,144 bytes throws ExFile (operation Read, error 0); a text that is no JSON throws boost::bad_any_cast.
// Missing, extra or malformed members are no error: the record keeps whatever could not be read.
bool LoadFromJsonFile(const std::wstring& path, ClassSerializatorBase& serializer);

}  // namespace Common
