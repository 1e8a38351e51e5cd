/*
 * Tests a registry whose hives are SQLite files: values and names, access rights,
 * read-modify-write, file modes, and what other processes and users see. The fixture places a
 * machine hive and a user hive in a temporary folder; neither file exists until a CreateKey makes
 * it. Tests write through one key and read back through another, or fork children that open their
 * own registry and report through their exit status. Checks that need another user run a second
 * test by name in a child, which finds the hives through an environment variable, so the names and
 * paths of both sides must agree.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SystemError.h"
#include "testing/support/AnotherUser.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

namespace Platform {
namespace {

namespace fs = std::filesystem;
using TestSupport::ScopedEnv;

// Takes ints so that characters and numbers can stand in one list; a value above 255 would keep
// only its low byte.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (int v : values) {
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  return bytes;
}

// The mask drops the file type but keeps the setgid bit along with the permissions, which the
// 02770 check needs.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The value's type and bytes, or the error.
DWORD Query(RegistryKey& key, const std::wstring& name, RegistryValue* value) {
  // The first call passes no buffer and gets only the type and the size; the second fetches the
  // bytes. If the value grew in between, the second call would return kErrorMoreData.
  DWORD size = 0;
  DWORD error = key.QueryValue(name, &value->type, nullptr, &size);
  if (error != kErrorSuccess) {
    return error;
  }
  value->data.assign(size, 0);
  return key.QueryValue(name, &value->type, value->data.data(), &size);
}

// The tests get two hives of their own, so nothing here touches the registry of the user who runs
// them.
class RegistryTest : public ::testing::Test {
 protected:
  HiveLocation Machine() const { return {(m_temp.path() / "etc" / "registry.db").string(), HiveSharing::Machine}; }
  // Two folders deep, neither of which exists at the start, so that a test can check the mode of
  // both levels once they are made.
  HiveLocation User() const { return {(m_temp.path() / "config" / "hvx" / "registry.db").string(), HiveSharing::User}; }

  // Opens the key if it exists already, and makes the missing keys above it too: "root\beta\deep"
  // also creates "root" and "root\beta".
  std::unique_ptr<RegistryKey> Create(RegistryRoot root, const std::wstring& subkey,
                                      DWORD access = kKeyRead | kKeyWrite) {
    std::unique_ptr<RegistryKey> key;
    EXPECT_EQ(m_registry->CreateKey(root, subkey, access, &key), kErrorSuccess);
    return key;
  }

  // Must stay before `m_registry`, whose initializer uses this folder through Machine() and
  // User(). The reverse order of destruction drops the registry before the folder goes.
  TestSupport::TempFolder m_temp;
  std::unique_ptr<Registry> m_registry = CreateRegistry(Machine(), User());
};

// ---------------------------------------------------------------------------------------------------
// Values and names

TEST_F(RegistryTest, ValuesKeepTheirTypeAndRawBytes) {
  auto key = Create(RegistryRoot::CurrentUser, L"Software\\Orvane\\HVXZavidazi");
  // The bytes must come back unchanged. "text" is "ab" in UTF-16LE with its terminator, "empty"
  // has no bytes and is still a value, and "zeros" keeps its length of 3 although it holds only
  // zeros.
  const struct {
    const wchar_t* name;
    DWORD type;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {L"text", kRegSz, Bytes({'a', 0, 'b', 0, 0, 0})},
      {L"number", kRegDword, Bytes({0x40, 0x70, 0, 0})},
      {L"empty", kRegBinary, {}},
      {L"zeros", kRegBinary, Bytes({0, 0, 0})},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(key->SetValue(c.name, c.type, c.data.data(), static_cast<DWORD>(c.data.size())), kErrorSuccess);
  }
  // Reads through a second key, opened by path with read access, so the values come from the hive
  // and not from the key that wrote them.
  auto reader = std::unique_ptr<RegistryKey>();
  ASSERT_EQ(m_registry->OpenKey(RegistryRoot::CurrentUser, L"Software\\Orvane\\HVXZavidazi", kKeyRead, &reader),
            kErrorSuccess);
  for (const auto& c : cases) {
    RegistryValue value;
    ASSERT_EQ(Query(*reader, c.name, &value), kErrorSuccess) << c.name;
    EXPECT_EQ(value.type, c.type) << c.name;
    EXPECT_EQ(value.data, c.data) << c.name;
  }
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreAsciiCaseAndKeepTheFirstSpelling) {
  auto key = Create(RegistryRoot::CurrentUser, L"Software\\Orvane");
  const auto four = Bytes({1, 0, 0, 0});
  const auto five = Bytes({5, 0, 0, 0});
  ASSERT_EQ(key->SetValue(L"ApiTimeout", kRegDword, four.data(), 4), kErrorSuccess);
  // Only the case differs, so this replaces the data of the first value. The name keeps its first
  // spelling, as the enumeration below shows.
  ASSERT_EQ(key->SetValue(L"APITIMEOUT", kRegDword, five.data(), 4), kErrorSuccess);

  std::unique_ptr<RegistryKey> other;
  ASSERT_EQ(m_registry->OpenKey(RegistryRoot::CurrentUser, L"SOFTWARE\\orvane", kKeyRead, &other), kErrorSuccess);
  RegistryValue value;
  ASSERT_EQ(Query(*other, L"apitimeout", &value), kErrorSuccess);
  EXPECT_EQ(value.data, five);
  std::wstring name;
  ASSERT_EQ(other->EnumValue(0, &name), kErrorSuccess);
  EXPECT_EQ(name, L"ApiTimeout");
  // Index 1 is already past the end, so the two writes made one value and not two.
  EXPECT_EQ(other->EnumValue(1, &name), kErrorNoMoreItems);

  // Only ASCII letters fold: "É" and "é" are two names.
  const auto one = Bytes({1});
  ASSERT_EQ(key->SetValue(L"\u00c9t\u00e9", kRegBinary, one.data(), 1), kErrorSuccess);
  EXPECT_EQ(Query(*other, L"\u00e9t\u00e9", &value), kErrorFileNotFound);
  // Found because only the "t" differs, an ASCII letter; the accented letters are spelled as they
  // were stored.
  EXPECT_EQ(Query(*other, L"\u00c9T\u00e9", &value), kErrorSuccess);
}

TEST_F(RegistryTest, QueryReportsTheSizeAndRefusesASmallBuffer) {
  auto key = Create(RegistryRoot::CurrentUser, L"k");
  const auto data = Bytes({1, 2, 3, 4, 5, 6});
  ASSERT_EQ(key->SetValue(L"v", kRegBinary, data.data(), 6), kErrorSuccess);

  DWORD type = 0;
  DWORD size = 0;
  // Without a buffer the call succeeds and returns the size, whatever size was passed in.
  EXPECT_EQ(key->QueryValue(L"v", &type, nullptr, &size), kErrorSuccess);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(type, kRegBinary);

  std::uint8_t small[4] = {0, 0, 0, 0};
  size = sizeof small;
  // With room for 4 bytes out of 6 the call fails, but `size` comes back as 6, so the caller knows
  // how much to allocate for the next try.
  EXPECT_EQ(key->QueryValue(L"v", nullptr, small, &size), kErrorMoreData);
  EXPECT_EQ(size, 6u);

  std::uint8_t large[8] = {};
  size = sizeof large;
  EXPECT_EQ(key->QueryValue(L"v", nullptr, large, &size), kErrorSuccess);
  // On success `size` goes down from the 8 offered to the 6 filled in.
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::vector<std::uint8_t>(large, large + 6), data);
}

TEST_F(RegistryTest, EnumeratesSubkeysInNameOrder) {
  // "beta" is created before "Alpha", so the expected list shows the order of names and not of
  // creation. "deep" must not appear, because only direct subkeys are listed.
  Create(RegistryRoot::CurrentUser, L"root\\beta\\deep");
  Create(RegistryRoot::CurrentUser, L"root\\Alpha");
  auto root = Create(RegistryRoot::CurrentUser, L"root");
  std::vector<std::wstring> names;
  std::wstring name;
  // Enumeration goes by index, and the first return other than success ends the loop.
  for (DWORD i = 0; root->EnumKey(i, &name) == kErrorSuccess; ++i) {
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Alpha", L"beta"}));
}

TEST_F(RegistryTest, DeleteTreeRemovesTheKeyItsSubkeysAndTheirValuesOnly) {
  const auto data = Bytes({7, 0, 0, 0});
  Create(RegistryRoot::CurrentUser, L"root\\gone\\deep")->SetValue(L"v", kRegDword, data.data(), 4);
  // The empty name is a legal value name, and such a value must go with its key as well.
  Create(RegistryRoot::CurrentUser, L"root\\gone")->SetValue(L"", kRegDword, data.data(), 4);
  // This path begins with the text "root\gone" too. Deletion has to compare whole key names, or
  // the neighbour would be lost with the tree.
  Create(RegistryRoot::CurrentUser, L"root\\gone2")->SetValue(L"kept", kRegDword, data.data(), 4);

  EXPECT_EQ(m_registry->DeleteTree(RegistryRoot::CurrentUser, L"ROOT\\Gone"), kErrorSuccess);

  std::unique_ptr<RegistryKey> key;
  EXPECT_EQ(m_registry->OpenKey(RegistryRoot::CurrentUser, L"root\\gone", kKeyRead, &key), kErrorFileNotFound);
  EXPECT_EQ(m_registry->OpenKey(RegistryRoot::CurrentUser, L"root\\gone\\deep", kKeyRead, &key), kErrorFileNotFound);
  ASSERT_EQ(m_registry->OpenKey(RegistryRoot::CurrentUser, L"root\\gone2", kKeyRead, &key), kErrorSuccess);
  RegistryValue value;
  EXPECT_EQ(Query(*key, L"kept", &value), kErrorSuccess);
  // A key made again under the old name starts empty: no value of the deleted tree comes back.
  auto again = Create(RegistryRoot::CurrentUser, L"root\\gone\\deep");
  EXPECT_EQ(Query(*again, L"v", &value), kErrorFileNotFound);

  EXPECT_EQ(m_registry->DeleteTree(RegistryRoot::CurrentUser, L"root\\missing"), kErrorFileNotFound);
  EXPECT_EQ(m_registry->DeleteTree(RegistryRoot::LocalMachine, L"root"), kErrorFileNotFound) << "no hive file yet";
  // The empty path means the root of the hive, which cannot be deleted as a tree.
  EXPECT_EQ(m_registry->DeleteTree(RegistryRoot::CurrentUser, L""), kErrorInvalidParameter);
}

TEST_F(RegistryTest, CreateKeyTellsWhetherTheKeyIsNew) {
  std::unique_ptr<RegistryKey> key;
  bool created = false;
  ASSERT_EQ(m_registry->CreateKey(RegistryRoot::CurrentUser, L"a\\b", kKeyWrite, &key, &created), kErrorSuccess);
  EXPECT_TRUE(created);
  // The same key in other case is found and opened, so `created` is set back to false.
  ASSERT_EQ(m_registry->CreateKey(RegistryRoot::CurrentUser, L"A\\B", kKeyWrite, &key, &created), kErrorSuccess);
  EXPECT_FALSE(created);
}

// ---------------------------------------------------------------------------------------------------
// Errors

TEST_F(RegistryTest, MissingHiveKeyAndValueAreNotFound) {
  std::unique_ptr<RegistryKey> key;
  EXPECT_EQ(m_registry->OpenKey(RegistryRoot::LocalMachine, L"Software", kKeyRead, &key), kErrorFileNotFound);
  // Asking for write access does not create a missing hive either; that is left to CreateKey.
  EXPECT_EQ(m_registry->OpenKey(RegistryRoot::LocalMachine, L"Software", kKeyWrite, &key), kErrorFileNotFound);
  EXPECT_FALSE(fs::exists(Machine().file)) << "a read or an open never creates the hive";

  // From here on the hive exists, so the following errors come from a missing key and a missing
  // value, with the same code as for the missing file.
  Create(RegistryRoot::LocalMachine, L"Software");
  EXPECT_EQ(m_registry->OpenKey(RegistryRoot::LocalMachine, L"Software\\Missing", kKeyRead, &key), kErrorFileNotFound);
  ASSERT_EQ(m_registry->OpenKey(RegistryRoot::LocalMachine, L"Software", kKeyRead | kKeyWrite, &key), kErrorSuccess);
  RegistryValue value;
  EXPECT_EQ(Query(*key, L"URL", &value), kErrorFileNotFound);
  EXPECT_EQ(key->DeleteValue(L"URL"), kErrorFileNotFound);
}

TEST_F(RegistryTest, CallsNeedTheRightsTheKeyWasOpenedWith) {
  Create(RegistryRoot::CurrentUser, L"k");
  std::unique_ptr<RegistryKey> reader;
  std::unique_ptr<RegistryKey> writer;
  ASSERT_EQ(m_registry->OpenKey(RegistryRoot::CurrentUser, L"k", kKeyRead, &reader), kErrorSuccess);
  ASSERT_EQ(m_registry->OpenKey(RegistryRoot::CurrentUser, L"k", kKeyWrite, &writer), kErrorSuccess);
  const auto data = Bytes({1, 0, 0, 0});
  // Rights are those asked for at opening, not those of the user: both keys name the same key in a
  // hive this process may write.
  EXPECT_EQ(reader->SetValue(L"v", kRegDword, data.data(), 4), kErrorAccessDenied);
  EXPECT_EQ(reader->DeleteValue(L"v"), kErrorAccessDenied);
  EXPECT_EQ(writer->SetValue(L"v", kRegDword, data.data(), 4), kErrorSuccess);
  DWORD size = 4;
  std::uint8_t buffer[4];
  // Write access does not include reading.
  EXPECT_EQ(writer->QueryValue(L"v", nullptr, buffer, &size), kErrorAccessDenied);
  // UpdateValue shows the current value to its callback, so it needs both rights, and a key opened
  // for writing only is refused.
  EXPECT_EQ(writer->UpdateValue(L"v", [](const auto&) { return std::nullopt; }), kErrorAccessDenied);
}

TEST_F(RegistryTest, BadNamesAreInvalidParameters) {
  std::unique_ptr<RegistryKey> key;
  // Refused are an empty name at the start, at the end or in the middle of a path, and a zero
  // character inside a name. The explicit length of 3 keeps that zero in the string; without it
  // the literal would end there.
  for (const std::wstring& path :
       std::vector<std::wstring>{L"\\lead", L"trail\\", L"a\\\\b", std::wstring(L"n\0l", 3)}) {
    EXPECT_EQ(m_registry->CreateKey(RegistryRoot::CurrentUser, path, kKeyWrite, &key), kErrorInvalidParameter);
  }
  key = Create(RegistryRoot::CurrentUser, L"k");
  const auto data = Bytes({1});
  EXPECT_EQ(key->SetValue(std::wstring(L"n\0l", 3), kRegBinary, data.data(), 1), kErrorInvalidParameter);
}

TEST_F(RegistryTest, AFileThatIsNoHiveIsRefusedAndLeftAlone) {
  fs::create_directories(fs::path(User().file).parent_path());
  { std::ofstream(User().file) << "not a database, but somebody's file"; }
  std::unique_ptr<RegistryKey> key;
  // The text file is refused with kErrorBadDb rather than overwritten with a new hive, and reading
  // it back shows its content untouched.
  EXPECT_EQ(m_registry->CreateKey(RegistryRoot::CurrentUser, L"k", kKeyWrite, &key), kErrorBadDb);
  std::ifstream in(User().file);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "not a database, but somebody's file");

  // Another program's SQLite database is no hive either.
  fs::create_directories(fs::path(Machine().file).parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Machine().file.c_str(), &db), SQLITE_OK);
  // This makes a valid SQLite file with a foreign table, so being SQLite is not enough to count as
  // a hive.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE other(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // The empty path names the root of the hive, so even opening the root checks the file first.
  EXPECT_EQ(m_registry->OpenKey(RegistryRoot::LocalMachine, L"", kKeyRead, &key), kErrorBadDb);
  EXPECT_EQ(m_registry->CreateKey(RegistryRoot::LocalMachine, L"k", kKeyWrite, &key), kErrorBadDb);
}

// ---------------------------------------------------------------------------------------------------
// Read-modify-write

TEST_F(RegistryTest, UpdateValueSeesTheCurrentValueAndWritesTheResult) {
  auto key = Create(RegistryRoot::CurrentUser, L"k");
  bool sawMissing = false;
  // The callback gets the current value, or nullopt if there is none, and what it returns is
  // stored.
  ASSERT_EQ(key->UpdateValue(L"list",
                             [&](const std::optional<RegistryValue>& current) {
                               sawMissing = !current.has_value();
                               return RegistryValue{kRegSz, Bytes({'a', 0, 0, 0})};
                             }),
            kErrorSuccess);
  EXPECT_TRUE(sawMissing);
  std::vector<std::uint8_t> seen;
  // Finds "list" under another case. Returning nullopt writes nothing, and the call still counts
  // as a success.
  ASSERT_EQ(key->UpdateValue(L"LIST",
                             [&](const std::optional<RegistryValue>& current) -> std::optional<RegistryValue> {
                               seen = current->data;
                               return std::nullopt;  // leave it
                             }),
            kErrorSuccess);
  EXPECT_EQ(seen, Bytes({'a', 0, 0, 0}));
}

TEST_F(RegistryTest, UpdateValueThatThrowsChangesNothing) {
  auto key = Create(RegistryRoot::CurrentUser, L"k");
  const auto old = Bytes({7, 0, 0, 0});
  ASSERT_EQ(key->SetValue(L"v", kRegDword, old.data(), 4), kErrorSuccess);
  // The exception passes through UpdateValue to the caller, so the update has to be undone on the
  // way out, or the hive would stay locked.
  EXPECT_THROW(key->UpdateValue(L"v",
                                [](const std::optional<RegistryValue>&) -> std::optional<RegistryValue> {
                                  throw std::runtime_error("refused");
                                }),
               std::runtime_error);
  RegistryValue value;
  ASSERT_EQ(Query(*key, L"v", &value), kErrorSuccess);
  EXPECT_EQ(value.data, old);
  // The hive is not left locked: another connection writes at once.
  auto other = Create(RegistryRoot::CurrentUser, L"k");
  EXPECT_EQ(other->SetValue(L"w", kRegDword, old.data(), 4), kErrorSuccess);
}

// ---------------------------------------------------------------------------------------------------
// Files, modes and processes

TEST_F(RegistryTest, HiveFilesAndFoldersGetTheirModesWhateverTheUmask) {
  const HiveLocation group{(m_temp.path() / "srv" / "registry.db").string(), HiveSharing::Group};
  // This mask would cut a file of 0644 down to 0600, so the modes checked below must be set
  // explicitly. The umask belongs to the whole process and is put back right after the calls. They
  // use EXPECT, because a failing ASSERT would return with the mask still changed.
  const mode_t oldMask = ::umask(077);
  auto registry = CreateRegistry(Machine(), User());
  auto server = CreateRegistry(group, User());
  std::unique_ptr<RegistryKey> key;
  EXPECT_EQ(registry->CreateKey(RegistryRoot::CurrentUser, L"k", kKeyWrite, &key), kErrorSuccess);
  EXPECT_EQ(registry->CreateKey(RegistryRoot::LocalMachine, L"k", kKeyWrite, &key), kErrorSuccess);
  EXPECT_EQ(server->CreateKey(RegistryRoot::LocalMachine, L"k", kKeyWrite, &key), kErrorSuccess);
  ::umask(oldMask);

  EXPECT_EQ(ModeOf(User().file), 0600u);
  EXPECT_EQ(ModeOf(fs::path(User().file).parent_path()), 0700u);
  // The folder above the hive's own was missing too, and gets the same private mode.
  EXPECT_EQ(ModeOf(fs::path(User().file).parent_path().parent_path()), 0700u);
  EXPECT_EQ(ModeOf(Machine().file), 0644u);
  EXPECT_EQ(ModeOf(fs::path(Machine().file).parent_path()), 0755u);
  EXPECT_EQ(ModeOf(group.file), 0660u);
  // The setgid bit makes new files in the folder take the folder's group, so that the members of
  // the group can share them whoever creates them.
  EXPECT_EQ(ModeOf(fs::path(group.file).parent_path()), 02770u);
}

TEST(HiveLocations, FollowTheEnvironment) {
  {
    // The overrides end with this block, so that the fallbacks below can be tested without them.
    const ScopedEnv user("HVX_USER_HIVE_DIR", "/tmp/u");
    const ScopedEnv machine("HVX_MACHINE_HIVE_DIR", "/tmp/m");
    const ScopedEnv server("HVX_SERVER_HIVE_DIR", "/tmp/s");
    EXPECT_EQ(UserHiveLocation().file, "/tmp/u/registry.db");
    EXPECT_EQ(MachineHiveLocation().file, "/tmp/m/registry.db");
    EXPECT_EQ(ServerHiveLocation().file, "/tmp/s/registry.db");
    EXPECT_EQ(ServerHiveLocation().sharing, HiveSharing::Group);
  }
  // Unset for the rest of the test, so a setting in the environment of whoever runs the tests
  // cannot change the expected defaults.
  const ScopedEnv user("HVX_USER_HIVE_DIR", std::nullopt);
  const ScopedEnv machine("HVX_MACHINE_HIVE_DIR", std::nullopt);
  const ScopedEnv server("HVX_SERVER_HIVE_DIR", std::nullopt);
  {
    const ScopedEnv config("XDG_CONFIG_HOME", "/home/someone/.cfg");
    EXPECT_EQ(UserHiveLocation().file, "/home/someone/.cfg/hvx/registry.db");
    EXPECT_EQ(UserHiveLocation().sharing, HiveSharing::User);
  }
  const ScopedEnv config("XDG_CONFIG_HOME", "relative");  // ignored, as XDG says
  // With the relative XDG_CONFIG_HOME ignored, the user hive falls back to .config under HOME.
  const ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(UserHiveLocation().file, "/home/someone/.config/hvx/registry.db");
  EXPECT_EQ(MachineHiveLocation().file, "/etc/hvx/registry.db");
  EXPECT_EQ(ServerHiveLocation().file, "/etc/hvx/server/registry.db");
}

// What another program of the user needs to find the same hives: only the variables that moved them, the
// folders made absolute.
TEST(HiveLocations, TheMovedOnesAreNamedForAnotherProgram) {
  const ScopedEnv user("HVX_USER_HIVE_DIR", std::nullopt);
  const ScopedEnv machine("HVX_MACHINE_HIVE_DIR", std::nullopt);
  const ScopedEnv server("HVX_SERVER_HIVE_DIR", std::nullopt);
  EXPECT_EQ(MovedHiveVariables(), std::vector<std::string>{});
  {
    const ScopedEnv movedMachine("HVX_MACHINE_HIVE_DIR", "/tmp/m y");
    const ScopedEnv movedUser("HVX_USER_HIVE_DIR", "relative/u");
    // The user's variable comes first although it was set last. The relative folder is joined to
    // the current one, since another program may run elsewhere, and the space in the machine
    // folder is passed on without quotes.
    EXPECT_EQ(MovedHiveVariables(),
              (std::vector<std::string>{"HVX_USER_HIVE_DIR=" + (fs::current_path() / "relative/u").string(),
                                        "HVX_MACHINE_HIVE_DIR=/tmp/m y"}));
  }
  const ScopedEnv movedServer("HVX_SERVER_HIVE_DIR", "/srv/hvx");
  EXPECT_EQ(MovedHiveVariables(), std::vector<std::string>{"HVX_SERVER_HIVE_DIR=/srv/hvx"});
}

TEST_F(RegistryTest, AnOpenKeyLeaksNoDescriptorIntoChildPrograms) {
  // The key stays open during the scan, as the descriptors in question exist only while it is.
  auto key = Create(RegistryRoot::CurrentUser, L"k");
  const auto data = Bytes({1});
  ASSERT_EQ(key->SetValue(L"v", kRegBinary, data.data(), 1), kErrorSuccess);
  int hiveDescriptors = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(entry.path(), ec);
    // Matches by the hive's folder, so that files SQLite keeps beside the hive count as well.
    // Entries whose link cannot be read are skipped.
    if (ec || target.string().rfind(fs::path(User().file).parent_path().string(), 0) != 0) {
      continue;
    }
    ++hiveDescriptors;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string line;
    while (std::getline(info, line)) {
      if (line.rfind("flags:", 0) == 0) {
        // The kernel prints the flags in octal, hence base 8; substr(6) cuts off "flags:" and
        // stoul skips the blank that follows.
        const unsigned long flags = std::stoul(line.substr(6), nullptr, 8);
        EXPECT_NE(flags & O_CLOEXEC, 0u) << target;
      }
    }
  }
  // Without this check the test would pass even if the loop had matched no descriptor.
  EXPECT_GT(hiveDescriptors, 0);
}

// Several processes write the same hive at once: plain writes of their own values, and read-modify-writes
// of one shared counter. Nothing may be lost.
TEST_F(RegistryTest, ConcurrentProcessesLoseNoWrite) {
  // Makes the key before the fork, so the children compete for writes only; the race to create a
  // hive has a test of its own.
  Create(RegistryRoot::CurrentUser, L"Software\\Orvane\\HVXZavidazi");
  constexpr int kProcesses = 4;
  constexpr int kRounds = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A child opens its own registry, because an SQLite connection must not be carried across a
      // fork.
      auto registry = CreateRegistry(Machine(), User());
      int failures = 0;
      for (int round = 0; round < kRounds; ++round) {
        std::unique_ptr<RegistryKey> key;
        if (registry->CreateKey(RegistryRoot::CurrentUser, L"Software\\Orvane\\HVXZavidazi", kKeyRead | kKeyWrite,
                                &key) != kErrorSuccess) {
          ++failures;
          continue;
        }
        // Process and round make the name unique, for example "p2-7", so a missing value points to
        // the write that was lost.
        const std::wstring name = L"p" + std::to_wstring(p) + L"-" + std::to_wstring(round);
        const auto data = Bytes({p, round, 0, 0});
        failures += key->SetValue(name, kRegDword, data.data(), 4) != kErrorSuccess;
        // Reading and writing happen within one update. If two processes could both read 7 and
        // both write 8, the final count would come out too low. The comparison adds 1 to the
        // failures if the update did not succeed.
        failures += key->UpdateValue(L"counter", [](const std::optional<RegistryValue>& current) {
          // The first update finds no counter and starts from 0.
          std::uint32_t n = 0;
          if (current) {
            std::memcpy(&n, current->data.data(), 4);
          }
          ++n;
          RegistryValue next{kRegDword, std::vector<std::uint8_t>(4)};
          std::memcpy(next.data.data(), &n, 4);
          return next;
        }) != kErrorSuccess;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // Waits for each child before reading, so that their writes are finished when the results are
    // checked.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::unique_ptr<RegistryKey> key;
  ASSERT_EQ(m_registry->OpenKey(RegistryRoot::CurrentUser, L"Software\\Orvane\\HVXZavidazi", kKeyRead, &key),
            kErrorSuccess);
  for (int p = 0; p < kProcesses; ++p) {
    for (int round = 0; round < kRounds; ++round) {
      RegistryValue value;
      ASSERT_EQ(Query(*key, L"p" + std::to_wstring(p) + L"-" + std::to_wstring(round), &value), kErrorSuccess);
      EXPECT_EQ(value.data, Bytes({p, round, 0, 0}));
    }
  }
  RegistryValue counter;
  ASSERT_EQ(Query(*key, L"counter", &counter), kErrorSuccess);
  std::uint32_t n = 0;
  std::memcpy(&n, counter.data.data(), 4);
  // Four processes with 25 rounds each make 100 updates.
  EXPECT_EQ(n, static_cast<std::uint32_t>(kProcesses * kRounds));
}

TEST_F(RegistryTest, AnOpenKeySeesWhatOtherProcessesCommitUntilItsHiveFileIsReplaced) {
  const std::wstring path = L"Software\\Orvane\\HVXZavidazi";
  const auto one = Bytes({1, 0, 0, 0});
  Create(RegistryRoot::CurrentUser, path)->SetValue(L"Interval", kRegDword, one.data(), 4);
  std::unique_ptr<RegistryKey> reader;
  // Opened before the other process writes and kept open throughout, because the test is about
  // what an already open key sees.
  ASSERT_EQ(m_registry->OpenKey(RegistryRoot::CurrentUser, path, kKeyRead, &reader), kErrorSuccess);
  RegistryValue value;
  ASSERT_EQ(Query(*reader, L"Interval", &value), kErrorSuccess);
  EXPECT_EQ(value.data, one);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::unique_ptr<RegistryKey> key;
    const auto two = Bytes({2, 0, 0, 0});
    // The child cannot report through gtest to its parent, so it sums up its three steps in the
    // exit status.
    const bool ok =
        CreateRegistry(Machine(), User())->CreateKey(RegistryRoot::CurrentUser, path, kKeyRead | kKeyWrite, &key) ==
            kErrorSuccess &&
        key->SetValue(L"Interval", kRegDword, two.data(), 4) == kErrorSuccess &&
        key->SetValue(L"Added", kRegDword, two.data(), 4) == kErrorSuccess;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(Query(*reader, L"Interval", &value), kErrorSuccess);
  EXPECT_EQ(value.data, Bytes({2, 0, 0, 0}));
  std::wstring name;
  EXPECT_EQ(reader->EnumValue(0, &name), kErrorSuccess);
  // "Added" was written after "Interval" but sorts before it, so index 0 shows that the
  // enumeration is fresh too.
  EXPECT_EQ(name, L"Added");

  // A hive file deleted, then made again by a writer: the open key would read a file nobody writes.
  fs::remove(User().file);
  // The file is gone from its path, and the key says so instead of answering from the deleted file
  // it may still hold open.
  EXPECT_EQ(Query(*reader, L"Interval", &value), kErrorKeyDeleted);
  const auto three = Bytes({3, 0, 0, 0});
  // A new file now stands at the same path. The old key must not take it for its own, so it goes
  // on reporting kErrorKeyDeleted until the caller opens the key again.
  Create(RegistryRoot::CurrentUser, path)->SetValue(L"Interval", kRegDword, three.data(), 4);
  EXPECT_EQ(Query(*reader, L"Interval", &value), kErrorKeyDeleted);
  EXPECT_EQ(reader->EnumValue(0, &name), kErrorKeyDeleted);
  ASSERT_EQ(m_registry->OpenKey(RegistryRoot::CurrentUser, path, kKeyRead, &reader), kErrorSuccess);
  ASSERT_EQ(Query(*reader, L"Interval", &value), kErrorSuccess);
  EXPECT_EQ(value.data, three);
}

// The first writers of a new hive race to create and initialize it; every one of them must succeed.
TEST_F(RegistryTest, ProcessesCreatingAFreshHiveAtOnceAllSucceed) {
  constexpr int kHives = 5;
  constexpr int kProcesses = 4;
  // The race is run on five fresh hives, since a single start might happen to go without a
  // collision.
  for (int hive = 0; hive < kHives; ++hive) {
    const HiveLocation location{(m_temp.path() / ("race" + std::to_string(hive)) / "registry.db").string(),
                                HiveSharing::User};
    // Nothing is written to this pipe. A read from it returns only when no process holds its write
    // end any more, which releases the waiting children together.
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      // The child first closes its own copy of the write end, or its read would wait for itself.
      if (pid == 0) {
        ::close(gate[1]);
        char go;
        (void)!::read(gate[0], &go, 1);  // all start when the parent closes the gate
        std::unique_ptr<RegistryKey> key;
        // The error becomes the exit status, which has only 8 bits: 256 would arrive as 0 and look
        // like success, so larger codes are cut to 255.
        const DWORD error =
            CreateRegistry(location, location)->CreateKey(RegistryRoot::CurrentUser, L"k", kKeyWrite, &key);
        ::_exit(static_cast<int>(error > 255 ? 255 : error));
      }
      children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status)) << "hive " << hive;
      EXPECT_EQ(WEXITSTATUS(status), 0) << "hive " << hive;
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Another user: the machine hive is read-only to him, the server hive closed.

constexpr const char* kChildHivesVariable = "HVX_REGISTRY_TEST_OTHER_USER_HIVES";

// Runs the test `testName` as another user, with the hives in `folder`.
void ExpectPassesAsAnotherUser(const std::string& testName, const fs::path& folder) {
  // The name has the form "Suite.Test" and must match the child test exactly; the folder travels
  // in the variable which that test reads.
  TestSupport::ExpectTestPassesAsAnotherUser(testName, {std::string(kChildHivesVariable) + "=" + folder.string()});
}

// Runs only inside the child that OrdinaryUsersReadButNeverWriteTheMachineHive starts as another user.
TEST(RegistryAsAnotherUser, ChildChecks) {
  // The variable is missing in an ordinary run, and the test then skips itself instead of failing
  // without hives.
  const char* folder = std::getenv(kChildHivesVariable);
  if (folder == nullptr) {
    GTEST_SKIP() << "runs inside OrdinaryUsersReadButNeverWriteTheMachineHive";
  }
  const HiveLocation machine{std::string(folder) + "/etc/registry.db", HiveSharing::Machine};
  const HiveLocation server{std::string(folder) + "/srv/registry.db", HiveSharing::Group};
  // The user hive is only a location that CreateRegistry needs; the calls below go to the machine
  // hive and do not create it.
  auto registry = CreateRegistry(machine, {std::string(folder) + "/nobody/registry.db", HiveSharing::User});
  std::unique_ptr<RegistryKey> key;
  ASSERT_EQ(registry->OpenKey(RegistryRoot::LocalMachine, L"Software", kKeyRead, &key), kErrorSuccess);
  RegistryValue value;
  // Only the fact that the value can be read matters here; its bytes are compared in other tests.
  EXPECT_EQ(Query(*key, L"URL", &value), kErrorSuccess);
  EXPECT_EQ(registry->OpenKey(RegistryRoot::LocalMachine, L"Software", kKeyWrite, &key), kErrorAccessDenied);
  EXPECT_EQ(registry->CreateKey(RegistryRoot::LocalMachine, L"Software", kKeyWrite, &key), kErrorAccessDenied);
  // A key that does not exist yet is refused with kErrorAccessDenied as well, so a missing key
  // does not change the answer.
  EXPECT_EQ(registry->CreateKey(RegistryRoot::LocalMachine, L"Other", kKeyWrite, &key), kErrorAccessDenied);
  EXPECT_EQ(registry->DeleteTree(RegistryRoot::LocalMachine, L"Software"), kErrorAccessDenied);

  // The server hive takes the place of the machine hive. Its file and folder give other users no
  // rights, so here even reading is refused.
  auto serverRegistry = CreateRegistry(server, server);
  EXPECT_EQ(serverRegistry->OpenKey(RegistryRoot::LocalMachine, L"Software", kKeyRead, &key), kErrorAccessDenied);
  EXPECT_EQ(serverRegistry->CreateKey(RegistryRoot::LocalMachine, L"Software", kKeyWrite, &key), kErrorAccessDenied);
}

TEST_F(RegistryTest, OrdinaryUsersReadButNeverWriteTheMachineHive) {
  // Only root can start a process as another user, so the test skips itself for everyone else.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to create the hives and to start another user";
  }
  const HiveLocation server{(m_temp.path() / "srv" / "registry.db").string(), HiveSharing::Group};
  auto key = Create(RegistryRoot::LocalMachine, L"Software");
  const auto url = Bytes({'h', 0, 0, 0});
  ASSERT_EQ(key->SetValue(L"URL", kRegSz, url.data(), 4), kErrorSuccess);
  // Closes the key, and with it the use of the hive, before the child starts.
  key.reset();
  std::unique_ptr<RegistryKey> serverKey;
  ASSERT_EQ(CreateRegistry(server, server)->CreateKey(RegistryRoot::LocalMachine, L"Software", kKeyWrite, &serverKey),
            kErrorSuccess);
  serverKey.reset();
  // The other user has to pass through the temporary folder to reach the hives, so it is opened
  // for reading and searching but not for writing.
  fs::permissions(m_temp.path(), fs::perms(0755));

  ExpectPassesAsAnotherUser("RegistryAsAnotherUser.ChildChecks", m_temp.path());
}

// ---------------------------------------------------------------------------------------------------
// A writer killed inside a commit

// Turns the next commit of this process into a crash: the process is killed just before the commit deletes
// its journal, when the database file holds the whole new transaction but the commit is not done.
sqlite3_vfs* g_baseVfs = nullptr;
// Static, because SQLite keeps the registered pointer and uses the object for as long as
// connections are open.
sqlite3_vfs g_killingVfs{};

// With a rollback journal, deleting the journal is the step that commits a transaction. Killing
// the process just before it leaves new pages in the database and the old ones in the journal.
int KillBeforeTheJournalGoes(sqlite3_vfs*, const char* name, int syncFolder) {
  if (std::string_view(name).ends_with("-journal")) {
    ::raise(SIGKILL);
  }
  // Passes on the base object and not the one received, because the function belongs to the base.
  // Deletions of other files go through unchanged.
  return g_baseVfs->xDelete(g_baseVfs, name, syncFolder);
}

// Must be called before the registry opens its connection, and only in a child meant to die, since
// it changes SQLite for the whole process.
void KillThisProcessInItsNextCommit() {
  g_baseVfs = sqlite3_vfs_find(nullptr);
  // The copy keeps the other operations of the default file layer; only the deletion is replaced.
  g_killingVfs = *g_baseVfs;
  g_killingVfs.zName = "hvx-kill-in-commit";
  // SQLite links registered layers through this field, so the copied link must not be kept.
  g_killingVfs.pNext = nullptr;
  g_killingVfs.xDelete = &KillBeforeTheJournalGoes;
  // The 1 makes this layer the default, so connections opened afterwards use it without being
  // told.
  sqlite3_vfs_register(&g_killingVfs, 1);
}

// Writes a character as its low byte and a zero, which is UTF-16LE for plain ASCII text; "h"
// becomes 68 00 in hex. Other characters would come out wrong.
RegistryValue Utf16Value(std::wstring_view text) {
  RegistryValue value{kRegSz, {}};
  for (wchar_t c : text) {
    value.data.push_back(static_cast<std::uint8_t>(c));
    value.data.push_back(0);
  }
  value.data.insert(value.data.end(), {0, 0});
  return value;
}

const RegistryValue kCommittedUrl = Utf16Value(L"https://committed.example/");
// Differs from the committed value in length as well as in text, so a reader that took part of the
// lost transaction would show it in the size too.
const RegistryValue kLostUrl = Utf16Value(L"https://never-committed.example/a/much/longer/value/");

// What every reader must see after the crash: the committed value, in queries and enumerations.
void ExpectTheCommittedState(Registry& registry) {
  std::unique_ptr<RegistryKey> key;
  ASSERT_EQ(registry.OpenKey(RegistryRoot::LocalMachine, L"Software", kKeyRead, &key), kErrorSuccess);
  RegistryValue value;
  ASSERT_EQ(Query(*key, L"URL", &value), kErrorSuccess);
  EXPECT_EQ(value.type, kRegSz);
  EXPECT_EQ(value.data, kCommittedUrl.data);
  std::wstring name;
  EXPECT_EQ(key->EnumValue(0, &name), kErrorSuccess);
  EXPECT_EQ(name, L"URL");
  // The end of the enumeration right after "URL" shows that the crash left no extra value behind.
  EXPECT_EQ(key->EnumValue(1, &name), kErrorNoMoreItems);
}

// Runs only inside the child that AWriterKilledInsideACommitLeavesTheCommittedValue starts as another user.
TEST(RegistryAsAnotherUser, ReadsTheCommittedValueBesideAWritersJournal) {
  const char* folder = std::getenv(kChildHivesVariable);
  if (folder == nullptr) {
    GTEST_SKIP() << "runs inside AWriterKilledInsideACommitLeavesTheCommittedValue";
  }
  const HiveLocation machine{std::string(folder) + "/etc/registry.db", HiveSharing::Machine};
  // Checks the starting point: without the journal the reader would find an ordinary hive and the
  // test would prove nothing.
  ASSERT_TRUE(fs::exists(machine.file + "-journal"));
  auto registry = CreateRegistry(machine, {std::string(folder) + "/nobody/registry.db", HiveSharing::User});
  // This user can neither roll the journal back nor remove it, yet must get the old value and not
  // the new pages in the database file.
  ExpectTheCommittedState(*registry);
  std::unique_ptr<RegistryKey> key;
  EXPECT_EQ(registry->OpenKey(RegistryRoot::LocalMachine, L"Software", kKeyWrite, &key), kErrorAccessDenied);
}

TEST_F(RegistryTest, AWriterKilledInsideACommitLeavesTheCommittedValue) {
  {
    // The block closes the key before the fork, so the child inherits no open connection to the
    // hive.
    auto key = Create(RegistryRoot::LocalMachine, L"Software");
    ASSERT_EQ(key->SetValue(L"URL", kRegSz, kCommittedUrl.data.data(), static_cast<DWORD>(kCommittedUrl.data.size())),
              kErrorSuccess);
  }
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    KillThisProcessInItsNextCommit();
    std::unique_ptr<RegistryKey> key;
    if (CreateRegistry(Machine(), User())->OpenKey(RegistryRoot::LocalMachine, L"Software", kKeyWrite, &key) ==
        kErrorSuccess) {
      // The commit of this write kills the process. The exit below is reached only if that did not
      // happen, and the parent then sees a normal exit and fails the test.
      key->SetValue(L"URL", kRegSz, kLostUrl.data.data(), static_cast<DWORD>(kLostUrl.data.size()));
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Only death by SIGKILL proves that the write got as far as deleting its journal.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer was not killed in its commit";
  ASSERT_TRUE(fs::exists(Machine().file + "-journal"));

  // Other users may not roll the journal back, and must read the committed value all the same.
  if (::geteuid() == 0) {
    // This has to come before the owner's read below, which rolls the transaction back and removes
    // the journal that the other user's test needs.
    fs::permissions(m_temp.path(), fs::perms(0755));
    ExpectPassesAsAnotherUser("RegistryAsAnotherUser.ReadsTheCommittedValueBesideAWritersJournal", m_temp.path());
  }

  // The owner's read restores the hive for everyone.
  ExpectTheCommittedState(*CreateRegistry(Machine(), User()));
  // The journal is gone once its old pages are back in the database, so later readers find an
  // ordinary hive.
  EXPECT_FALSE(fs::exists(Machine().file + "-journal"));
}

}  // namespace
}  // namespace Platform
