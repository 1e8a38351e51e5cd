/*
 * Checks how the module finds its own path and how a server is installed or removed.
 * ModuleFileName gives the path as a string and CopyModuleFileName puts the same path into a
 * caller's buffer, cut if need be. InstallServer gets the registering and unregistering steps as
 * callbacks, so the tests can watch their order and the registry's mode while they run.
 */
#include "shell/com/Module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Com {
namespace {

TEST(ModulePath, IsTheProgramForCodeLinkedIntoIt) {
  EXPECT_EQ(ModuleFileName(), std::filesystem::read_symlink("/proc/self/exe").wstring());
}

TEST(ModulePath, ACallersBufferGetsThePathOrItsCutBeginning) {
  const std::wstring path = ModuleFileName();
  // One place more than the path for the terminator, which the returned length does not count.
  std::vector<wchar_t> buffer(path.size() + 1, L'#');
  EXPECT_EQ(CopyModuleFileName(buffer.data(), static_cast<DWORD>(buffer.size())), path.size());
  EXPECT_EQ(std::wstring(buffer.data()), path);

  // One place too few: the result equals the buffer size, which tells the caller of the cut, and
  // the terminator takes the last place, leaving path.size() - 1 characters.
  std::vector<wchar_t> shorter(path.size(), L'#');
  EXPECT_EQ(CopyModuleFileName(shorter.data(), static_cast<DWORD>(shorter.size())), shorter.size());
  EXPECT_EQ(std::wstring(shorter.data()), path.substr(0, path.size() - 1));

  wchar_t one = L'#';
  EXPECT_EQ(CopyModuleFileName(&one, 1), 1u);
  EXPECT_EQ(one, L'\0');
  EXPECT_EQ(CopyModuleFileName(&one, 0), 0u);
}

TEST(Install, OnlyTheWordUserInAnyCaseMeansPerUser) {
  struct Case {
    const wchar_t* commandLine;
    bool perUser;
  };
  for (const Case& c : {Case{L"user", true}, Case{L"USER", true}, Case{L"uSeR", true}, Case{L"users", false},
                        Case{L"USER2", false}, Case{L"", false}, Case{nullptr, false}, Case{L" user", false}}) {
    // A registry of its own for each case, so per-user mode set by one cannot carry over to the
    // next.
    ShellRegistry registry(nullptr);
    bool perUserWhenRegistering = false;
    const HRESULT hr = InstallServer(
        registry, true, c.commandLine,
        [&] {
          // Read inside the callback because the mode has to be set before registration writes its
          // keys.
          perUserWhenRegistering = registry.IsPerUser();
          return S_OK;
        },
        [] { return E_FAIL; });
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(perUserWhenRegistering, c.perUser) << (c.commandLine ? std::wstring(c.commandLine) : L"(null)").size();
  }
}

TEST(Install, AFailedRegistrationIsUndoneAndItsFailureReturned) {
  ShellRegistry registry(nullptr);
  std::vector<std::string> calls;
  auto register_ = [&] {
    calls.push_back("register");
    return E_ACCESSDENIED;
  };
  auto unregister = [&] {
    calls.push_back("unregister");
    return S_OK;
  };
  // The undo succeeds here, yet its S_OK must not hide the failure that caused it.
  EXPECT_EQ(InstallServer(registry, true, L"user", register_, unregister), E_ACCESSDENIED);
  EXPECT_EQ(calls, (std::vector<std::string>{"register", "unregister"}));
  calls.clear();
  EXPECT_EQ(InstallServer(registry, false, L"", register_, unregister), S_OK);
  EXPECT_EQ(calls, (std::vector<std::string>{"unregister"}));
}

}  // namespace
}  // namespace Com
