#include "sync/LocalBatchFileRenamer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/SQLite.h"
#include "common/Text.h"
#include "common/tests/file_test_support.h"
#include "platform/FileSystem.h"
#include "sync/ConflictName.h"
#include "sync/tests/StopBeforeMoving.h"

namespace HVXSync::Impl2 {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // name in the folder -> content

class LocalBatchFileRenamerTest : public Common::Testing::TempFolderTest {
 protected:
  std::shared_ptr<SQLite::Connection> OpenDatabase() { return std::make_shared<SQLite::Connection>(Path("db.dat")); }
  void Write(const Files& files) {
    fs::create_directory(Bytes("m"));
    for (const auto& [name, content] : files) WriteBytes("m/" + name, content);
  }
  Files Read() const {
    Files files;
    for (const auto& entry : fs::directory_iterator(Bytes("m"))) {
      files[entry.path().filename().string()] = ReadBytes("m/" + entry.path().filename().string());
    }
    return files;
  }
  std::wstring InFolder(const std::string& name) const { return Path("m/" + name); }
  std::vector<RenameJournal::Entry> Journal() { return RenameJournal(*OpenDatabase()).ReadAll(); }

  // Distinct tokens for the changes a batch belongs to; the renamer only compares them.
  const ChangeData* Change(int index) const { return reinterpret_cast<const ChangeData*>(&m_tokens[index]); }

 private:
  const char m_tokens[8] = {};
};

// The names conflict renaming gives, told from names that only look alike.
TEST(ConflictNameTest, TheNamesConflictRenamingGivesAreKnownAsSuch) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"report.doc (Sync Conflict)", true},
      {L"report.doc (Sync Conflict 1)", true},
      {L"report.doc (Sync Conflict 12)", true},
      {L"a (Sync Conflict) (Sync Conflict 3)", true},
      {L"report.doc", false},
      {L" (Sync Conflict)", false},  // nothing before it
      {L"report.doc (Sync Conflict )", false},
      {L"report.doc (Sync Conflict x)", false},
      {L"report.doc (Sync Conflict)x", false},
      {L"report.doc (sync conflict)", false},
      {L"report.doc (Sync Conflict", false},
  };
  for (const auto& [name, conflict] : cases) {
    EXPECT_EQ(IsConflictName(name), conflict) << Common::ToUtf8(name);
  }
}

TEST_F(LocalBatchFileRenamerTest, ConflictNamesFollowTheWholeNameAndSkipTakenOnes) {
  EXPECT_EQ(ConflictNameCandidate(L"/m/report.doc", 0), L"/m/report.doc (Sync Conflict)");
  EXPECT_EQ(ConflictNameCandidate(L"/m/report.doc", 2), L"/m/report.doc (Sync Conflict 2)");

  Write({{"report.doc", "r"}, {"report.doc (Sync Conflict)", "c0"}, {"report.doc (Sync Conflict 1)", "c1"}});
  std::wstring name;
  ASSERT_TRUE(FindConflictName(InFolder("report.doc"), name, 10));
  EXPECT_EQ(name, InFolder("report.doc (Sync Conflict 2)"));
  // A missing folder holds no candidate.
  ASSERT_TRUE(FindConflictName(InFolder("gone/x"), name, 10));
  EXPECT_EQ(name, InFolder("gone/x (Sync Conflict)"));

  for (int i = 2; i <= 10; ++i) WriteBytes("m/report.doc (Sync Conflict " + std::to_string(i) + ")", "c");
  EXPECT_FALSE(FindConflictName(InFolder("report.doc"), name, 10)) << "all eleven taken";
  EXPECT_TRUE(FindConflictName(InFolder("report.doc"), name, 11));
}

// A name that would pass 255 bytes with the suffix loses whole characters from the end of its stem; its
// extension stays. The bytes are what the file system is given.
TEST_F(LocalBatchFileRenamerTest, ConflictNamesOfLongNamesFitIntoTheFileSystemsLimit) {
  const std::string e = "\xC3\xA9";         // U+00E9, two bytes
  const std::string euro = "\xE2\x82\xAC";  // U+20AC, three bytes
  const auto repeat = [](const std::string& unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
  };
  struct Case {
    std::string name;
    int index;
    std::string expected;
  };
  const Case cases[] = {
      // Fits as it is: 239 + 16 = 255 bytes.
      {std::string(235, 'a') + ".txt", 0, std::string(235, 'a') + ".txt (Sync Conflict)"},
      // One byte over: one character of the stem goes.
      {std::string(236, 'a') + ".txt", 0, std::string(235, 'a') + ".txt (Sync Conflict)"},
      {std::string(250, 'a') + ".txt", 3, std::string(233, 'a') + ".txt (Sync Conflict 3)"},
      // Two-byte characters: the stem comes down to 117 of them, 234 + 4 + 16 = 254 bytes (118 make 256).
      {repeat(e, 127) + ".txt", 0, repeat(e, 117) + ".txt (Sync Conflict)"},
      // Three-byte characters are never split: 78 of them, 234 + 3 + 16 = 253 bytes (79 make 256).
      {repeat(euro, 84) + ".md", 0, repeat(euro, 78) + ".md (Sync Conflict)"},
      // No extension (a leading dot is no extension's).
      {"." + std::string(250, 'b'), 0, "." + std::string(238, 'b') + " (Sync Conflict)"},
  };
  for (const Case& c : cases) {
    const std::wstring candidate = ConflictNameCandidate(Path("m/" + c.name), c.index);
    const std::string bytes = Common::ToFileNameBytes(candidate);
    const std::string folder = Common::ToFileNameBytes(Path("m/"));
    ASSERT_EQ(bytes.substr(0, folder.size()), folder) << c.name;
    EXPECT_EQ(bytes.substr(folder.size()), c.expected) << c.name;
    EXPECT_LE(bytes.size() - folder.size(), 255u) << c.name;
    EXPECT_TRUE(IsConflictName(Common::FromFileNameBytes(c.expected))) << c.name;
  }

  // Such a name can be taken: the file moves aside, and a second one of the same stem takes the next name.
  const std::string longName = repeat(e, 120) + ".txt";
  Write({{longName, "mine"}});
  const std::wstring moved = MoveToConflictName(InFolder(longName));
  ASSERT_FALSE(moved.empty());
  EXPECT_EQ(Common::ToFileNameBytes(moved), Common::ToFileNameBytes(InFolder(repeat(e, 117) + ".txt (Sync Conflict)")));
  WriteBytes("m/" + longName, "mine again");
  EXPECT_EQ(Common::ToFileNameBytes(MoveToConflictName(InFolder(longName))),
            Common::ToFileNameBytes(InFolder(repeat(e, 116) + ".txt (Sync Conflict 1)")));
}

// How the executor moves a file aside: the first free candidate of eleven, never replacing one.
TEST_F(LocalBatchFileRenamerTest, MovingAsideTakesTheFirstFreeConflictNameOrNothing) {
  Write({{"a.txt", "mine"}, {"a.txt (Sync Conflict)", "c0"}, {"b.txt", "B"}, {"b.txt (Sync Conflict)", "c"}});
  for (int i = 1; i <= 10; ++i) WriteBytes("m/b.txt (Sync Conflict " + std::to_string(i) + ")", "c");
  EXPECT_EQ(MoveToConflictName(InFolder("a.txt")), InFolder("a.txt (Sync Conflict 1)"));
  EXPECT_EQ(MoveToConflictName(InFolder("b.txt")), L"") << "all eleven taken";
  const Files files = Read();
  EXPECT_EQ(files.count("a.txt"), 0u);
  EXPECT_EQ(files.at("a.txt (Sync Conflict)"), "c0");
  EXPECT_EQ(files.at("a.txt (Sync Conflict 1)"), "mine");
  EXPECT_EQ(files.at("b.txt"), "B");
  EXPECT_EQ(files.at("b.txt (Sync Conflict 10)"), "c");
}

TEST_F(LocalBatchFileRenamerTest, BatchesEndWithEveryNameRightAndNothingParked) {
  const struct {
    const char* what;
    Files before;
    std::vector<std::pair<std::string, std::string>> renames;  // in batch order
    Files after;
    std::vector<bool> renamed;  // per rename
  } cases[] = {
      {"a swap", {{"a", "A"}, {"b", "B"}}, {{"a", "b"}, {"b", "a"}}, {{"a", "B"}, {"b", "A"}}, {true, true}},
      {"a chain, first link blocked",
       {{"a", "A"}, {"b", "B"}},
       {{"a", "b"}, {"b", "c"}},
       {{"b", "A"}, {"c", "B"}},
       {true, true}},
      {"a chain in running order",
       {{"a", "A"}, {"b", "B"}},
       {{"b", "c"}, {"a", "b"}},
       {{"b", "A"}, {"c", "B"}},
       {true, true}},
      {"a cycle of three",
       {{"a", "A"}, {"b", "B"}, {"c", "C"}},
       {{"a", "b"}, {"b", "c"}, {"c", "a"}},
       {{"a", "C"}, {"b", "A"}, {"c", "B"}},
       {true, true, true}},
      {"a target held by an item outside the batch",
       {{"a", "A"}, {"b", "B"}, {"d", "D"}},
       {{"a", "d"}, {"b", "e"}},
       {{"a", "A"}, {"d", "D"}, {"e", "B"}},
       {false, true}},
      {"a target of another letter case", {{"a", "A"}, {"X", "x"}}, {{"a", "x"}}, {{"a", "A"}, {"X", "x"}}, {false}},
      {"a swap of names differing in case",
       {{"a", "A"}, {"B", "B"}},
       {{"a", "b"}, {"B", "A"}},
       {{"A", "B"}, {"b", "A"}},
       {true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Bytes("m"));
    fs::remove(Bytes("db.dat"));
    Write(c.before);
    LocalBatchFileRenamer renamer(OpenDatabase());
    for (std::size_t i = 0; i < c.renames.size(); ++i) {
      renamer.Add(InFolder(c.renames[i].first), InFolder(c.renames[i].second), Change(static_cast<int>(i)));
    }
    EXPECT_EQ(renamer.Count(), static_cast<int>(c.renames.size()));
    renamer.Execute();
    EXPECT_EQ(Read(), c.after);
    for (std::size_t i = 0; i < c.renamed.size(); ++i) {
      EXPECT_EQ(renamer.IsRenamed(Change(static_cast<int>(i))), c.renamed[i]) << "rename " << i;
    }
    EXPECT_TRUE(Journal().empty());
  }
}

// b cannot park a (every conflict name of b is taken), so a never leaves; b is parked on its way to a and
// must not stay under a conflict name, nor count as renamed.
TEST_F(LocalBatchFileRenamerTest, AFileParkedWhereItsTargetStaysTakenGoesBack) {
  Files before = {{"a", "A"}, {"b", "B"}, {"b (Sync Conflict)", "c"}};
  for (int i = 1; i <= 10; ++i) before["b (Sync Conflict " + std::to_string(i) + ")"] = "c";
  Write(before);
  LocalBatchFileRenamer renamer(OpenDatabase());
  renamer.Add(InFolder("a"), InFolder("b"), Change(0));
  renamer.Add(InFolder("b"), InFolder("a"), Change(1));
  renamer.Execute();
  EXPECT_FALSE(renamer.IsRenamed(Change(0)));
  EXPECT_FALSE(renamer.IsRenamed(Change(1)));
  EXPECT_EQ(Read(), before);
  EXPECT_TRUE(Journal().empty());
}

TEST_F(LocalBatchFileRenamerTest, AChangeWithoutARenameIsNotRenamed) {
  Write({{"a", "A"}});
  LocalBatchFileRenamer renamer(OpenDatabase());
  renamer.Add(InFolder("a"), InFolder("b"), Change(0));
  renamer.Add(InFolder("missing"), InFolder("c"), Change(1));
  renamer.Execute();
  EXPECT_TRUE(renamer.IsRenamed(Change(0)));
  EXPECT_FALSE(renamer.IsRenamed(Change(1))) << "a missing source";
  EXPECT_FALSE(renamer.IsRenamed(Change(2))) << "a change the batch does not hold";
  EXPECT_FALSE(renamer.IsRenamed(nullptr));
}

// Without a journal row nothing may be parked: a parked file nobody knows of would stay under its conflict
// name for good.
TEST_F(LocalBatchFileRenamerTest, AJournalThatRefusesTheRowParksNothing) {
  Write({{"a", "A"}, {"b", "B"}});
  auto database = OpenDatabase();
  database->Exec(L"CREATE TABLE rename_entries (fromPath TEXT NOT NULL CHECK (0), toPath TEXT NOT NULL);");
  LocalBatchFileRenamer renamer(database);
  renamer.Add(InFolder("a"), InFolder("b"), Change(0));
  renamer.Add(InFolder("b"), InFolder("a"), Change(1));
  renamer.Execute();
  EXPECT_EQ(Read(), (Files{{"a", "A"}, {"b", "B"}}));
  EXPECT_FALSE(renamer.IsRenamed(Change(0)));
  EXPECT_FALSE(renamer.IsRenamed(Change(1)));
}

TEST_F(LocalBatchFileRenamerTest, TheJournalKeepsItsTableAndAnyPath) {
  auto database = OpenDatabase();
  RenameJournal journal(*database);
  const RenameJournal::Entry odd{L"/m/it's 100% \"odd\"'); DROP TABLE x; --", L"/m/\\n\n:\U0001F600"};
  journal.Insert(odd);
  journal.Insert({L"/m/p", L"/m/q"});
  EXPECT_EQ(journal.ReadAll(), (std::vector<RenameJournal::Entry>{odd, {L"/m/p", L"/m/q"}}));

  std::wstring create;
  database->Exec(
      L"SELECT sql FROM sqlite_master WHERE name='rename_entries'",
      [](void* out, SQLite::RowDataSet& row) {
        *static_cast<std::wstring*>(out) = row.GetText16(0);
        return 0;
      },
      &create);
  EXPECT_EQ(create, L"CREATE TABLE rename_entries ( \t\tfromPath TEXT NOT NULL, \t\ttoPath TEXT NOT NULL \t)");

  journal.Remove(odd);
  EXPECT_EQ(journal.ReadAll(), (std::vector<RenameJournal::Entry>{{L"/m/p", L"/m/q"}}));
}

TEST_F(LocalBatchFileRenamerTest, ReplayMovesParkedFilesWhereTheirTargetIsFree) {
  Write({{"p1", "1"}, {"p2", "2"}, {"taken", "T"}});
  {
    const auto database = OpenDatabase();
    RenameJournal journal(*database);
    journal.Insert({InFolder("p1"), InFolder("t1")});
    journal.Insert({InFolder("p2"), InFolder("taken")});
    journal.Insert({InFolder("never parked"), InFolder("t3")});
  }
  LocalBatchFileRenamer(OpenDatabase()).ReplayJournal();
  EXPECT_EQ(Read(), (Files{{"t1", "1"}, {"p2", "2"}, {"taken", "T"}}));
  EXPECT_EQ(Journal(), (std::vector<RenameJournal::Entry>{{InFolder("p2"), InFolder("taken")}}));

  // The row of a file that was never parked went with the replay: a file that later gets its name stays.
  WriteBytes("m/never parked", "new");
  fs::remove(Bytes("m/taken"));
  LocalBatchFileRenamer(OpenDatabase()).ReplayJournal();
  EXPECT_EQ(Read(), (Files{{"t1", "1"}, {"taken", "2"}, {"never parked", "new"}}));
  EXPECT_TRUE(Journal().empty());

  // A database without the table, and none at all, are no failure.
  LocalBatchFileRenamer(nullptr).ReplayJournal();
}

TEST_F(LocalBatchFileRenamerTest, ASwapKilledWhileAFileIsParkedEndsRightAtTheNextOpen) {
  Write({{"a", "A"}, {"b", "B"}});
  const std::wstring parked = InFolder("b (Sync Conflict)");
  int signal[2];
  ASSERT_EQ(::pipe(signal), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(signal[0]);
    Testing::StopBeforeMoving stop(parked, signal[1]);
    Platform::ScopedFileSystemForTest installed(stop);
    LocalBatchFileRenamer renamer(OpenDatabase());
    renamer.Add(InFolder("a"), InFolder("b"), Change(0));
    renamer.Add(InFolder("b"), InFolder("a"), Change(1));
    renamer.Execute();
    ::_exit(2);  // never reached: the stop holds the final move
  }
  ::close(signal[1]);
  pollfd wait{signal[0], POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, 60000), 1) << "the child never reached the final move";
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ::close(signal[0]);

  EXPECT_EQ(Read(), (Files{{"a", "B"}, {"b (Sync Conflict)", "A"}}));
  EXPECT_EQ(Journal(), (std::vector<RenameJournal::Entry>{{parked, InFolder("b")}}));

  // What the mirror does when it opens its database.
  LocalBatchFileRenamer(OpenDatabase()).ReplayJournal();
  EXPECT_EQ(Read(), (Files{{"a", "B"}, {"b", "A"}}));
  EXPECT_TRUE(Journal().empty());
}

}  // namespace
}  // namespace HVXSync::Impl2
