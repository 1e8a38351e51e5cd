#pragma once
// A folder of its own for one test or test process (ctest runs tests in parallel), removed with everything
// in it.

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace TestSupport {

class TempFolder {
 public:
  // Throws std::system_error when the folder cannot be made, so a test never works in a folder that is not
  // its own.
  explicit TempFolder(const std::string& prefix = "hvx-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    m_path = pattern;
  }
  ~TempFolder() {
    // Tests take rights away to provoke failures; give them back so that nothing stays behind.
    RestoreOwnerAccess(m_path);
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return m_path; }

 private:
  static void RestoreOwnerAccess(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      if (it->is_directory(error) && !it->is_symlink(error)) {
        RestoreOwnerAccess(it->path());
      }
    }
  }

  std::filesystem::path m_path;
};

}  // namespace TestSupport
