#include "shell/explorer/NewFileContent.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <unordered_set>

#include "common/File.h"
#include "common/FileUtils.h"

namespace Explorer {

namespace {

// Whether anything (a file, a folder, a link) lies at `path`. A place that cannot be looked at takes
// nothing away from the names: the listing still keeps the service's entries.
bool SomethingAt(const std::wstring& path) {
  try {
    return Common::FileStatus(path).exists;
  } catch (const std::exception&) {
    return false;
  }
}

void CopyTemplate(const std::wstring& from, const std::wstring& to) {
  Common::File source(from, Common::File::ReadAccess | Common::File::ShareRead);
  Common::File target(to, Common::File::WriteAccess | Common::File::CreateAlways | Common::File::ShareRead);
  std::array<char, 64 * 1024> buffer{};
  for (std::size_t read = source.Read(buffer.data(), buffer.size()); read != 0;
       read = source.Read(buffer.data(), buffer.size())) {
    target.Write(buffer.data(), read);
  }
}

void WriteData(const std::wstring& path, const FileType& type) {
  // A new file: whatever could not be deleted at its place makes the creation fail.
  Common::File file(path, Common::File::WriteAccess | Common::File::CreateNew | Common::File::ShareRead);
  if (type.data != nullptr && type.templatePath.empty()) {
    file.Write(type.data->data(), std::min(type.dataSize, type.data->size()));
  }
}

}  // namespace

std::wstring MakeUniqueLocalFileName(const std::wstring& mirrorFolder,
                                     const std::vector<HVXClient::Records::DirEntry>& listing, const FileType& type) {
  std::unordered_set<std::wstring> listed;
  for (const HVXClient::Records::DirEntry& entry : listing) {
    listed.insert(entry.entryName);
  }
  const std::wstring folder =
      mirrorFolder.empty() ? std::wstring() : Common::FileUtils::AddTrailingSeparator(mirrorFolder, L'/');
  // The listing is finite and so is the folder, so some candidate is free.
  for (unsigned long long n = 0;; ++n) {
    const std::wstring name =
        type.name + (n == 0 ? std::wstring() : L" (" + std::to_wstring(n) + L")") + type.extension;
    if (!listed.contains(name) && (folder.empty() || !SomethingAt(folder + name))) {
      return name;
    }
  }
}

bool WriteNewFileContent(const std::wstring& path, const FileType& type) {
  Common::FileUtils::TryDeleteFile(path);
  if (!type.templatePath.empty()) {
    try {
      CopyTemplate(type.templatePath, path);
      return true;
    } catch (const std::runtime_error&) {
      // An empty file of the kind, below.
    }
  }
  try {
    Common::FileUtils::TryDeleteFile(path);
    WriteData(path, type);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace Explorer
