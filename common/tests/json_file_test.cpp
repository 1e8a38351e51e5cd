#include "common/JsonFile.h"

#include <gtest/gtest.h>

#include <boost/any.hpp>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/File.h"
#include "file_test_support.h"

namespace Common {
namespace {

struct DisplayRecord {
  std::wstring name;
  int order = 0;
  bool visible = false;
};

class DisplaySerializator final : public ClassSerializatorBase {
 public:
  explicit DisplaySerializator(DisplayRecord& record) : m_record(record) {}
  void Save(OutObjectScope& scope) override {
    OutArchive& a = scope.GetArchive();
    if (failSave) throw std::runtime_error("serializer failed");
    a.Key("name");
    a.Value(m_record.name);
    a.Key("order");
    a.Value(m_record.order);
    a.Key("visible");
    a.Value(m_record.visible);
  }
  void Load(InObjectScope& scope) override {
    InArchive& a = scope.GetArchive();
    a.Key("name");
    a.Value(m_record.name);
    a.Key("order");
    a.Value(m_record.order);
    a.Key("visible");
    a.Value(m_record.visible);
  }
  bool failSave = false;

 private:
  DisplayRecord& m_record;
};

const char kSavedText[] =
    "{\r\n"
    "\t\"name\": \"Team \\\"A\\\" \xC3\xA9\",\r\n"
    "\t\"order\": 3,\r\n"
    "\t\"visible\": true\r\n"
    "}\r\n";

using JsonFileTest = Testing::TempFolderTest;

TEST_F(JsonFileTest, SaveWritesTheArchiveTextAndLeavesNoTemporaryFile) {
  DisplayRecord record{L"Team \"A\" \u00e9", 3, true};
  DisplaySerializator serializator(record);
  WriteBytes("UI_conf", "old contents");
  SaveToJsonFile(Path("UI_conf"), serializator);
  EXPECT_EQ(ReadBytes("UI_conf"), kSavedText);
  EXPECT_FALSE(std::filesystem::exists(Bytes("UI_conf.tmp")));

  DisplayRecord loaded;
  DisplaySerializator loader(loaded);
  EXPECT_TRUE(LoadFromJsonFile(Path("UI_conf"), loader));
  EXPECT_EQ(loaded.name, record.name);
  EXPECT_EQ(loaded.order, 3);
  EXPECT_TRUE(loaded.visible);
}

TEST_F(JsonFileTest, FailedSaveKeepsTheOldFile) {
  WriteBytes("mirror_conf", kSavedText);
  DisplayRecord record{L"new", 9, false};
  DisplaySerializator serializator(record);
  serializator.failSave = true;
  EXPECT_THROW(SaveToJsonFile(Path("mirror_conf"), serializator), std::runtime_error);
  EXPECT_EQ(ReadBytes("mirror_conf"), kSavedText);
  EXPECT_TRUE(std::filesystem::exists(Bytes("mirror_conf.tmp")));  // left behind, as on any failure
}

TEST_F(JsonFileTest, SaveIntoAMissingFolderThrowsExFile) {
  DisplayRecord record;
  DisplaySerializator serializator(record);
  try {
    SaveToJsonFile(Path("missing/conf"), serializator);
    ADD_FAILURE() << "no exception";
  } catch (const ExFile& e) {
    EXPECT_EQ(e.GetOperation(), ExFile::Open);
    EXPECT_EQ(e.GetError(), 3u);
  }
}

TEST_F(JsonFileTest, MissingFileOrFolderLoadsNothing) {
  DisplayRecord record{L"kept", 1, true};
  DisplaySerializator serializator(record);
  EXPECT_FALSE(LoadFromJsonFile(Path("none"), serializator));
  EXPECT_FALSE(LoadFromJsonFile(Path("no/folder/conf"), serializator));
  EXPECT_EQ(record.name, L"kept");
}

TEST_F(JsonFileTest, FileOverTheSizeLimitIsRefused) {
  // Valid JSON padded with blanks: exactly at the limit it loads, one byte more is refused.
  const std::string object = "{\"order\": 7}";
  WriteBytes("at_limit", object + std::string(262144 - object.size(), ' '));
  WriteBytes("over_limit", object + std::string(262145 - object.size(), ' '));
  DisplayRecord record;
  DisplaySerializator serializator(record);
  EXPECT_TRUE(LoadFromJsonFile(Path("at_limit"), serializator));
  EXPECT_EQ(record.order, 7);
  try {
    LoadFromJsonFile(Path("over_limit"), serializator);
    ADD_FAILURE() << "no exception";
  } catch (const ExFile& e) {
    EXPECT_EQ(e.GetOperation(), 4);
    EXPECT_EQ(e.GetError(), 0u);
    EXPECT_EQ(e.GetPath(), Path("over_limit"));
  }
}

TEST_F(JsonFileTest, LoadTakesWhatItCanAndRefusesNonJson) {
  DisplayRecord record{L"default", 5, true};
  DisplaySerializator serializator(record);
  WriteBytes("partial", "{\"order\": \"x12\", \"extra\": {\"deep\": 1}, \"visible\": false}");
  EXPECT_TRUE(LoadFromJsonFile(Path("partial"), serializator));
  EXPECT_EQ(record.name, L"");  // a missing wide string empties
  EXPECT_EQ(record.order, 0);   // json-c reads a non-number string as 0
  EXPECT_FALSE(record.visible);

  for (const std::string& broken : {std::string(), std::string("{\"order\": 1")}) {
    WriteBytes("broken", broken);
    EXPECT_THROW(LoadFromJsonFile(Path("broken"), serializator), boost::bad_any_cast) << broken;
  }
}

}  // namespace
}  // namespace Common
