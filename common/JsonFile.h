#pragma once
// A record kept as a JSON archive file (a mirror's configuration and display records).

#include <string>

#include "common/JsonArchive.h"

namespace Common {

// Writes the record as one JSON object to the path followed by ".tmp" (created anew, readable by others
// meanwhile), forces that file onto the disk, then moves it over the path. A crash at any moment leaves
// either the old file or the complete new one, never a half-written or empty one. Errors propagate
// (ExFile, ExFileUtils, the serializer's own) and leave the temporary file behind.
void SaveToJsonFile(const std::wstring& path, ClassSerializatorBase& serializer);

// Reads the record from the path: false when the file or its folder does not exist. A file larger than
// 262,144 bytes throws ExFile (operation Read, error 0); a text that is no JSON throws boost::bad_any_cast.
// Missing, extra or malformed members are no error: the record keeps whatever could not be read.
bool LoadFromJsonFile(const std::wstring& path, ClassSerializatorBase& serializer);

}  // namespace Common
