/*
 * Saves a record to a JSON file through a serializer and loads it back, covering failures as well:
 * a serializer that throws, a missing folder, a file over the size limit and text that is not
 * JSON. Several tests also list the folder, since a save must leave the target and nothing beside
 * it. The last test forks processes that save and load one file at once, with a pipe telling the
 * loader when the savers are done.
 */
#include "common/JsonFile.h"

#include <gtest/gtest.h>

#include <boost/any.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/File.h"
#include "file_test_support.h"
#include "testing/support/ExpectThrows.h"

namespace Common {
namespace {

using TestSupport::ExpectThrows;

struct DisplayRecord {
  std::wstring name;
  int order = 0;
  bool visible = false;
};

// Holds the record by reference, so the record must outlive the serializer, and Load writes
// straight into it. The order of the keys in Save is their order in the file.
class DisplaySerializator final : public ClassSerializatorBase {
 public:
  explicit DisplaySerializator(DisplayRecord& record) : m_record(record) {}
  void Save(OutObjectScope& scope) override {
    OutArchive& a = scope.GetArchive();
    // Thrown before any key is written, so a test can make a save fail inside the serializer
    // rather than in the file system.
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

// The exact bytes a save must produce: tab indentation, CRLF after the last line too, escaped
// quotes, and the accented letter as the raw UTF-8 bytes C3 A9.
const char kSavedText[] =
    "{\r\n"
    "\t\"name\": \"Team \\\"A\\\" \xC3\xA9\",\r\n"
    "\t\"order\": 3,\r\n"
    "\t\"visible\": true\r\n"
    "}\r\n";

class JsonFileTest : public Testing::TempFolderTest {
 protected:
  std::vector<std::string> FileNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_root)) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no specified order, so they are sorted for comparison
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(JsonFileTest, SaveWritesTheArchiveTextAndLeavesNoTemporaryFile) {
  DisplayRecord record{L"Team \"A\" \u00e9", 3, true};
  DisplaySerializator serializator(record);
  WriteBytes("UI_conf", "old contents");
  SaveToJsonFile(Path("UI_conf"), serializator);
  EXPECT_EQ(ReadBytes("UI_conf"), kSavedText);
  EXPECT_EQ(FileNames(), std::vector<std::string>{"UI_conf"});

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
  EXPECT_EQ(FileNames(), std::vector<std::string>{"mirror_conf"}) << "the temporary file is removed";
}

TEST_F(JsonFileTest, SaveIntoAMissingFolderThrowsExFile) {
  DisplayRecord record;
  DisplaySerializator serializator(record);
  ExpectThrows<ExFile>([&] { SaveToJsonFile(Path("missing/conf"), serializator); },
                       [&](const ExFile& e) {
                         EXPECT_EQ(e.GetOperation(), ExFile::Open);
                         EXPECT_EQ(e.GetError(), 3u);
                       });
}

TEST_F(JsonFileTest, MissingFileOrFolderLoadsNothing) {
  DisplayRecord record{L"kept", 1, true};
  DisplaySerializator serializator(record);
  EXPECT_FALSE(LoadFromJsonFile(Path("none"), serializator));
  EXPECT_FALSE(LoadFromJsonFile(Path("no/folder/conf"), serializator));
  // Load empties a wide string whose key is missing, so the kept name shows that the serializer
  // did not touch the record.
  EXPECT_EQ(record.name, L"kept");
}

TEST_F(JsonFileTest, FileOverTheSizeLimitIsRefused) {
  // Valid JSON padded with blanks: exactly at the limit it loads, one byte more is refused.
  const std::string object = "{\"order\": 7}";
  // The object takes 12 bytes, so 262132 blanks bring the file to exactly 262144; the next file
  // gets one blank more.
  WriteBytes("at_limit", object + std::string(262144 - object.size(), ' '));
  WriteBytes("over_limit", object + std::string(262145 - object.size(), ' '));
  DisplayRecord record;
  DisplaySerializator serializator(record);
  EXPECT_TRUE(LoadFromJsonFile(Path("at_limit"), serializator));
  EXPECT_EQ(record.order, 7);
  ExpectThrows<ExFile>([&] { LoadFromJsonFile(Path("over_limit"), serializator); },
                       [&](const ExFile& e) {
                         EXPECT_EQ(e.GetOperation(), 4);
                         EXPECT_EQ(e.GetError(), 0u);
                         EXPECT_EQ(e.GetPath(), Path("over_limit"));
                       });
}

TEST_F(JsonFileTest, LoadTakesWhatItCanAndRefusesNonJson) {
  DisplayRecord record{L"default", 5, true};
  DisplaySerializator serializator(record);
  WriteBytes("partial", "{\"order\": \"x12\", \"extra\": {\"deep\": 1}, \"visible\": false}");
  EXPECT_TRUE(LoadFromJsonFile(Path("partial"), serializator));
  EXPECT_EQ(record.name, L"");  // a missing wide string empties
  EXPECT_EQ(record.order, 0);   // json-c reads a non-number string as 0
  EXPECT_FALSE(record.visible);

  // An empty file and a cut-off object are syntax errors: they throw, unlike a missing file, which
  // gives false.
  for (const std::string& broken : {std::string(), std::string("{\"order\": 1")}) {
    WriteBytes("broken", broken);
    EXPECT_THROW(LoadFromJsonFile(Path("broken"), serializator), boost::bad_any_cast) << broken;
  }
}

// Runs `body` in a child process; its result is the child's exit code.
pid_t StartChild(const std::function<int()>& body) {
  // The child leaves by _exit, so it does not return into the test body, run the test's teardown
  // or flush stdio buffers copied from the parent.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::_exit(body());
  }
  return pid;
}

int ExitCodeOf(pid_t pid) {
  int status = 0;
  // A child killed by a signal has no exit code; -1 cannot be mistaken for one, as those run from
  // 0 to 255.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A record whose text shows whether it is whole: its name repeats its number, and it is long enough that a
// save writes it in many pieces.
DisplayRecord NumberedRecord(int number) {
  // For number 7 the mark is <7>, repeated 667 times to reach 2001 characters, and visible is
  // false because 7 is odd.
  const std::wstring mark = L"<" + std::to_wstring(number) + L">";
  std::wstring name;
  while (name.size() < 2000) name += mark;
  return DisplayRecord{name, number, number % 2 == 0};
}

// Rebuilds the expected record from the loaded number, so a mix of two saves shows as a mismatch.
// A default record fails too: its name is empty where number 0 needs 2001 characters.
bool IsWhole(const DisplayRecord& record) {
  return record.name == NumberedRecord(record.order).name && record.visible == (record.order % 2 == 0);
}

// Two processes save one record over and over while a third loads it: every save and every load succeeds,
// and every load finds a whole record.
TEST_F(JsonFileTest, ConcurrentSavesAndLoadsOfOneRecordAllSucceed) {
  constexpr int kSavesPerProcess = 500;
  const std::wstring path = Path("mirror_conf");
  {
    DisplayRecord first = NumberedRecord(0);
    DisplaySerializator serializator(first);
    SaveToJsonFile(path, serializator);
  }
  // Nothing is written to this pipe; it signals by closing. A read gives 0 once no process holds
  // the write end: the savers' copies close when they exit, the parent's after it has waited for
  // both.
  int savingDone[2];
  ASSERT_EQ(::pipe2(savingDone, O_CLOEXEC), 0);

  const pid_t loader = StartChild([&] {
    ::close(savingDone[1]);
    ::fcntl(savingDone[0], F_SETFL, O_NONBLOCK);
    int loads = 0;
    char byte;
    // While a write end is open elsewhere, the non-blocking read gives -1 at once and another load
    // follows; 0 means the savers are done. This child closed its own write end above, as holding
    // it would keep the loop running forever. The test of loads ensures at least one load.
    while (::read(savingDone[0], &byte, 1) != 0 || loads == 0) {
      DisplayRecord loaded;
      DisplaySerializator serializator(loaded);
      try {
        if (!LoadFromJsonFile(path, serializator) || !IsWhole(loaded)) {
          std::fprintf(stderr, "load %d found no whole record\n", loads);
          return 1;
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "load %d failed: %s\n", loads, e.what());
        return 1;
      }
      ++loads;
    }
    return 0;
  });
  std::vector<pid_t> savers;
  for (int process = 0; process < 2; ++process) {
    savers.push_back(StartChild([&, process] {
      ::close(savingDone[0]);
      for (int i = 1; i <= kSavesPerProcess; ++i) {
        // Process 0 saves numbers 1 to 500 and process 1 saves 501 to 1000, so no two saves write
        // the same record.
        DisplayRecord record = NumberedRecord(process * kSavesPerProcess + i);
        DisplaySerializator serializator(record);
        try {
          SaveToJsonFile(path, serializator);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "save %d of process %d failed: %s\n", i, process, e.what());
          return 1;
        }
      }
      return 0;
    }));
  }
  ::close(savingDone[0]);
  // The savers are waited for before the parent closes its write end, so the loader runs alongside
  // them to the end. Waiting for the loader first would block, because its loop ends on that
  // close.
  for (pid_t saver : savers) {
    EXPECT_EQ(ExitCodeOf(saver), 0) << "a save failed";
  }
  ::close(savingDone[1]);
  EXPECT_EQ(ExitCodeOf(loader), 0) << "a load failed";

  DisplayRecord last;
  DisplaySerializator serializator(last);
  ASSERT_TRUE(LoadFromJsonFile(path, serializator));
  EXPECT_TRUE(IsWhole(last));
  // The file must hold the final save of one of the two processes, number 500 or 1000, whichever
  // came later.
  EXPECT_TRUE(last.order == kSavesPerProcess || last.order == 2 * kSavesPerProcess) << last.order;
  EXPECT_EQ(FileNames(), std::vector<std::string>{"mirror_conf"});
}

}  // namespace
}  // namespace Common
