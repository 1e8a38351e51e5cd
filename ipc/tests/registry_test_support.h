#pragma once
// Temporary hives for the registry tests, and a way to run one test case in a child process as another user.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/RegistryAccessor.h"
#include "platform/Registry.h"

extern char** environ;

namespace RegistryTestSupport {

namespace fs = std::filesystem;

// A unique folder holding the machine, user and server hives of one test.
class TempHives {
 public:
  TempHives() {
    std::string pattern = (fs::temp_directory_path() / "hvx-registry-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    m_folder = pattern;
  }
  ~TempHives() {
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
  }

  const fs::path& Folder() const { return m_folder; }
  Platform::HiveLocation Machine() const { return {(m_folder / "etc/registry.db").string(), Platform::HiveSharing::Machine}; }
  Platform::HiveLocation User() const { return {(m_folder / "user/registry.db").string(), Platform::HiveSharing::User}; }
  Platform::HiveLocation Server() const { return {(m_folder / "srv/registry.db").string(), Platform::HiveSharing::Group}; }

  std::shared_ptr<Platform::Registry> DesktopRegistry() const { return Platform::CreateRegistry(Machine(), User()); }
  std::shared_ptr<Platform::Registry> ServerRegistry() const { return Platform::CreateRegistry(Server(), User()); }

 private:
  fs::path m_folder;
};

// The raw value as the store holds it, or the store's error.
inline DWORD ReadRaw(Platform::Registry& registry, Platform::RegistryRoot root, const std::wstring& subkey,
                     const std::wstring& name, Platform::RegistryValue* value) {
  std::unique_ptr<Platform::RegistryKey> key;
  if (DWORD error = registry.OpenKey(root, subkey, Platform::kKeyRead, &key); error != 0) {
    return error;
  }
  DWORD size = 0;
  if (DWORD error = key->QueryValue(name, &value->type, nullptr, &size); error != 0) {
    return error;
  }
  value->data.assign(size, 0);
  return key->QueryValue(name, &value->type, value->data.data(), &size);
}

inline void WriteRaw(Platform::Registry& registry, Platform::RegistryRoot root, const std::wstring& subkey,
                     const std::wstring& name, DWORD type, const std::vector<std::uint8_t>& data) {
  std::unique_ptr<Platform::RegistryKey> key;
  ASSERT_EQ(registry.CreateKey(root, subkey, Platform::kKeyWrite, &key), 0u);
  ASSERT_EQ(key->SetValue(name, type, data.data(), static_cast<DWORD>(data.size())), 0u);
}

// Runs `call` and returns the ExRegistryError it throws; fails the test when it throws nothing else.
template <class Call>
ExRegistryError CatchRegistryError(Call&& call) {
  try {
    call();
  } catch (const ExRegistryError& e) {
    return e;
  }
  ADD_FAILURE() << "no ExRegistryError";
  return ExRegistryError(-1, 0, L"");
}

// Runs the test case `filter` of this test program in a child process as user and group 65534, with the
// environment variable `variable` set to `value`. Returns the child's output; `passed` tells whether the
// case ran and passed.
inline std::string RunAsOtherUser(const std::string& filter, const std::string& variable, const std::string& value,
                                  bool* passed) {
  std::vector<std::string> args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + filter};
  std::vector<std::string> environment = {variable + "=" + value};
  for (char** e = environ; *e != nullptr; ++e) {
    environment.emplace_back(*e);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  *passed = false;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    return "pipe2 failed";
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, "setpriv", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return "setpriv could not be started";
  }
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  *passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 && output.find("[  PASSED  ] 1 test") != std::string::npos;
  return output;
}

}  // namespace RegistryTestSupport
