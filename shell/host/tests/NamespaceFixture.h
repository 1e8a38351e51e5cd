#pragma once
// The test namespace (namespace/namespace_server.cpp) registered in hives of the test's own, over a small
// folder of files, and hvxshell sessions run for real over it.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/host/tests/HostFixture.h"

namespace HostTest {

inline constexpr char kNamespaceClsid[] = "{C4E1A0B2-5D3F-4A6E-8B79-0C1D2E3F4A5B}";
// The host's item of the namespace's root: its size, 1F 50 and the class id in its binary form.
inline constexpr char kRootItemText[] = "idlist:14001f50b2a0e1c43f5d6e4a8b790c1d2e3f4a5b";

inline std::string NamespaceServer() { return std::filesystem::canonical(HVX_TEST_NAMESPACE_SERVER).string(); }

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

class NamespaceFixture : public HostFixture {
 protected:
  // The namespace shows: a.txt "hello", B.txt "abc", docs/c.md "1234567", docs/sub/z.bin "z".
  NamespaceFixture() {
    WriteFile(Data() / "a.txt", "hello");
    WriteFile(Data() / "B.txt", "abc");
    WriteFile(Data() / "docs" / "c.md", "1234567");
    WriteFile(Data() / "docs" / "sub" / "z.bin", "z");
    const ShellResult registered = Shell({"register", NamespaceServer()});
    EXPECT_EQ(registered.exitCode, 0) << registered.err;
  }

  std::filesystem::path Data() const { return m_temp.path() / "data"; }
  std::vector<std::string> BrowseEnvironment() const {
    std::vector<std::string> environment = Environment();
    environment.push_back("HVX_TEST_NAMESPACE_DIR=" + Data().string());
    return environment;
  }
  // hvxshell with `arguments`, the commands as its input.
  ShellResult Browse(const std::vector<std::string>& commands, const std::vector<std::string>& arguments = {"browse"}) {
    const std::filesystem::path input = m_temp.path() / "commands.txt";
    std::ofstream file(input, std::ios::binary);
    for (const std::string& command : commands) {
      file << command << "\n";
    }
    file.close();
    return RunShell(arguments, m_temp.path(), BrowseEnvironment(), false, input.string());
  }
};

}  // namespace HostTest
