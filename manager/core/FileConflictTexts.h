#pragma once
// The texts of the file replace question (dialog kFileExistsDialog). A question carries texts only, and
// the dialog shows each file's size and modification time: the job writes them after the two names, as
// decimal bytes and the service's UTC time text, and the dialog reads them back.
//   a copy or move in the service: {source name, existing name, existing size, existing time,
//                                   source size, source time}
//   an upload:                     {existing name, local path, existing size, existing time}
// A size or time that is missing or does not read shows as 0 and the zero time, as a file that cannot be
// read does.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "ipc/records/DirEntry.h"

namespace HVXUi {

struct FileConflict {
  struct File {
    std::int64_t size = 0;
    Common::DateTime time;
  };
  enum Kind { kCopy, kUpload };

  Kind kind = kCopy;
  std::wstring sourceName;          // the copy's source, or the upload's existing name
  std::wstring existingNameOrPath;  // the copy's existing name, or the upload's local path
  File existing;
  File source;  // copies only

  static std::vector<std::wstring> ForCopy(const HVXClient::Records::DirEntry& source,
                                           const HVXClient::Records::DirEntry& existing);
  static std::vector<std::wstring> ForUpload(const HVXClient::Records::DirEntry& existing,
                                             const std::wstring& localPath);
  // The conflict the texts describe (six texts or two: a copy; four: an upload); nothing without the two
  // names.
  static std::optional<FileConflict> Read(const std::vector<std::wstring>& texts);
};

}  // namespace HVXUi
