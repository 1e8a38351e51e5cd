#pragma once
// A home of the test's own: a temporary folder set as HOME, with the data, cache and configuration folders
// below it and the temporary folder on it, in the environment for the life of the object.

#include <filesystem>
#include <string>

#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

namespace TestSupport {

class ScopedUserFolders {
 public:
  // The home folder.
  const std::filesystem::path& path() const { return m_home.path(); }

 private:
  TempFolder m_home;
  ScopedEnv m_homeEnv{"HOME", m_home.path().string()};
  ScopedEnv m_data{"XDG_DATA_HOME", (m_home.path() / "data").string()};
  ScopedEnv m_cache{"XDG_CACHE_HOME", (m_home.path() / "cache").string()};
  ScopedEnv m_config{"XDG_CONFIG_HOME", (m_home.path() / "config").string()};
  ScopedEnv m_temp{"TMPDIR", m_home.path().string()};
};

}  // namespace TestSupport
