#pragma once
// A browser opener for tests: an "xdg-open" first on PATH that writes its arguments, one per line, to a
// file of the test's folder. Test code.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "testing/support/Eventually.h"
#include "testing/support/ScopedEnvironment.h"

class BrowserOpenerStandIn {
 public:
  explicit BrowserOpenerStandIn(const std::filesystem::path& folder)
      : m_bin(folder / "opener-bin"),
        m_opened(folder / "opened"),
        m_path("PATH", m_bin.string() + ":/usr/bin:/bin"),
        m_target("HVX_TEST_OPENED", m_opened.string()) {
    std::filesystem::create_directories(m_bin);
    const std::filesystem::path script = m_bin / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$HVX_TEST_OPENED.part\"\n"
                             "mv \"$HVX_TEST_OPENED.part\" \"$HVX_TEST_OPENED\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }

  bool WasStarted() const { return std::filesystem::exists(m_opened); }
  // The arguments the opener got, one per line, once it ran; empty after 20 s without it.
  std::string WaitForArguments() const {
    if (!TestSupport::Eventually([this] { return WasStarted(); })) {
      return {};
    }
    std::ifstream in(m_opened, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  const std::filesystem::path m_bin;
  const std::filesystem::path m_opened;
  TestSupport::ScopedEnv m_path;
  TestSupport::ScopedEnv m_target;
};
