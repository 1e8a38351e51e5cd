#pragma once
// A test with a temporary folder of its own, and small helpers that look at files behind the file layer's
// back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/Text.h"
#include "testing/support/TempFolder.h"

namespace Common::Testing {

class TempFolderTest : public ::testing::Test {
 protected:
  // The wide path of a name inside the temporary folder.
  std::wstring Path(const std::string& relative = std::string()) const {
    return FromFileNameBytes(relative.empty() ? m_root : m_root + "/" + relative);
  }
  std::string Bytes(const std::string& relative) const { return m_root + "/" + relative; }

  void WriteBytes(const std::string& relative, const std::string& content) const {
    std::ofstream out(Bytes(relative), std::ios::binary | std::ios::trunc);
    out << content;
  }
  std::string ReadBytes(const std::string& relative) const {
    std::ifstream in(Bytes(relative), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  TestSupport::TempFolder m_temp{"hvx-files"};
  const std::string m_root = m_temp.path().string();
};

}  // namespace Common::Testing
