#pragma once
// A log text that keeps the lines written to it, for tests that check what was logged. Any thread.

#include <mutex>
#include <string>
#include <vector>

#include "common/LogText.h"

namespace CommonTest {

class LinesLog final : public Common::ILogText {
 public:
  void Write(const std::wstring& line) override {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(line);
  }
  std::vector<std::wstring> Lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::wstring> m_lines;
};

}  // namespace CommonTest
