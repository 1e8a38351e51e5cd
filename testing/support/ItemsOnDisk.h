#pragma once
// What a folder holds, as a change on the disk could reach it: each item below it, by relative path, with
// its contents (files), mode, modification time and extended attributes' names. Two looks compare equal
// only when nothing of that changed; links are described as themselves, never followed.

#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace TestSupport {

inline std::map<std::string, std::string> ItemsOnDisk(const std::string& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> items;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string item = "(folder)";
    if (!entry.is_directory()) {
      std::ifstream in(entry.path(), std::ios::binary);
      item.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    struct stat status {};
    if (::lstat(entry.path().c_str(), &status) != 0) {
      item += " (gone)";
    } else {
      item += " mode " + std::to_string(status.st_mode) + " time " + std::to_string(status.st_mtim.tv_sec) + "." +
              std::to_string(status.st_mtim.tv_nsec);
    }
    std::string names(4096, '\0');
    const ssize_t size = ::llistxattr(entry.path().c_str(), names.data(), names.size());
    if (size > 0) item += " xattrs " + names.substr(0, static_cast<std::size_t>(size));
    items[fs::relative(entry.path(), folder).string()] = item;
  }
  return items;
}

}  // namespace TestSupport
