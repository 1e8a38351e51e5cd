#pragma once
// A temporary folder of its own for each test (ctest runs tests in parallel), and small helpers that look
// at files behind the file layer's back.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/Text.h"

namespace Common::Testing {

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "hvx-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(m_root, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(m_root, ignored);
  }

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

  std::string m_root;
};

}  // namespace Common::Testing
