/*
 * Runs the scanner over a small tree in a temporary folder and checks which entries reach the
 * list, which are dropped with a warning, and when a scan throws instead of giving a list. The
 * fixture builds the tree and gathers warnings in `m_log`; its `Scan` makes a new scanner for one
 * call, while tests that need a scanner's memory between scans, or its exceptions, build one
 * themselves. `RecordingFilter` sits between the walk and the list to note the order of the walk,
 * refuse paths or cancel midway. Listed paths start with "/" below the root; paths in log events
 * are full ones.
 */
#include "sync/LocalDirScanner.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "common/FileList.h"
#include "common/NtfsId.h"
#include "common/tests/file_test_support.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "sync/Canceler.h"
#include "sync/tests/RecordingLogReceiver.h"
#include "testing/support/ExpectThrows.h"

namespace HVXSync {
namespace {

using Platform::Testing::FileCall;
using Platform::Testing::ScopedFileFaultsForTest;
using TestSupport::ExpectThrows;

// Remembers what it was asked, in order, and refuses the paths it is told to.
class RecordingFilter final : public IListConstructor<LocalFileInfo> {
 public:
  bool Accept(const LocalFileInfo& record, const std::wstring& root) override {
    // Cutting off the root gives the form that listed records have, such as "/A/B", so `asked` and
    // `refused` compare directly with expected paths.
    asked.push_back(record.path.substr(root.size()));
    // Runs once the path is noted but before the answer, so a cancellation made here comes while
    // this record is still undecided.
    if (onAccept) onAccept();
    return refused.count(asked.back()) == 0;
  }

  std::vector<std::wstring> asked;
  std::set<std::wstring> refused;
  std::function<void()> onAccept;
};

// The starting tree has five entries below the root: the folders "/A" and "/A/B" and three files.
// Expected sets in the tests are these five plus or minus what the test itself adds or blocks.
class LocalDirScannerTest : public Common::Testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    std::filesystem::create_directories(Bytes("local/A/B"));
    WriteBytes("local/A/B/c.txt", "ccc");
    WriteBytes("local/A.txt", "capital");
    WriteBytes("local/\xF0\x9F\x98\x80.txt", "smile");
  }

  std::wstring Root() const { return Path("local"); }
  // The expectation on the result holds for a canceled scan too: stopping early still returns
  // true.
  std::vector<LocalFileInfo> Scan(IListConstructor<LocalFileInfo>* filter = nullptr,
                                  std::shared_ptr<const ICanceler> canceler = nullptr) {
    std::vector<LocalFileInfo> list;
    LocalDirScanner scanner(std::move(canceler), filter, Root(), &m_log);
    EXPECT_TRUE(scanner.Scan(list));
    return list;
  }
  // A set forgets order and hides duplicates, so tests that care about either check the list, the
  // filter's `asked` or the number of events as well.
  static std::set<std::wstring> Paths(const std::vector<LocalFileInfo>& list) {
    std::set<std::wstring> paths;
    for (const auto& record : list) paths.insert(record.path);
    return paths;
  }

  Testing::RecordingLogReceiver m_log;
};

TEST_F(LocalDirScannerTest, ListsFilesAndFoldersSortedByIdAndLeavesOutWhatTheServiceCannotHold) {
  std::filesystem::create_directories(Bytes("outside"));
  WriteBytes("outside/secret.txt", "not ours");
  // The target lies beside the scanned root: were the link followed, "secret.txt" would turn up in
  // the list.
  std::filesystem::create_directory_symlink(Bytes("outside"), Bytes("local/folder link"));
  std::filesystem::create_symlink(Bytes("local/A.txt"), Bytes("local/file link"));
  ASSERT_EQ(::mkfifo(Bytes("local/fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = Bytes("local/socket");
  // The path must be strictly shorter than `sun_path`; the zeroed struct then supplies the
  // terminating null. A long temporary folder name would fail here rather than overrun the array.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  // Binding creates the socket's entry in the folder, and the entry outlives the closing of the
  // descriptor.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(sock);
  WriteBytes("local/a.txt", "small");

  const std::vector<LocalFileInfo> list = Scan();
  EXPECT_EQ(Paths(list), (std::set<std::wstring>{L"/A", L"/A/B", L"/A/B/c.txt", L"/A.txt", L"/\U0001F600.txt"}));
  // Ids come from the file system, so the order cannot be written out in advance; it is checked
  // with the comparison itself.
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) { return IdLess(a, b); }));
  for (const LocalFileInfo& record : list) {
    SCOPED_TRACE(record.path);
    EXPECT_EQ(record.localId, Common::NtfsId::FromFile(Root() + record.path));
    EXPECT_FALSE(record.localId.IsNull());
    EXPECT_TRUE(record.synced);
    EXPECT_EQ(record.isDirectory, record.path == L"/A" || record.path == L"/A/B");
  }
  const auto capital = std::find_if(list.begin(), list.end(), [](const auto& r) { return r.path == L"/A.txt"; });
  ASSERT_NE(capital, list.end());
  // "capital" has 7 bytes and "small" has 5, so the size shows that the record describes the kept
  // spelling's file.
  EXPECT_EQ(capital->size, 7);

  // "A.txt" is below "a.txt" in code-point order: "a.txt" is left out, once, with a warning.
  const auto events = m_log.Events();
  // One event in all: the links, the fifo and the socket are left out without a warning.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].m_code, 1);
  EXPECT_EQ(events[0].m_level, CHVXReqLogEvent::Event::Warning);
  EXPECT_EQ(events[0].m_path, Root() + L"/a.txt");
  EXPECT_EQ(events[0].m_path2, Root() + L"/A.txt");
}

// Upper case sorts first in code-point order ('E' is 0x45, 'e' is 0x65), so the order is
// "READ.ME", "Read.me", "read.me", and "Docs" comes before "docs". A folder that loses takes its
// contents with it.
TEST_F(LocalDirScannerTest, OfCaseVariantsTheLowestSpellingStaysWithItsContents) {
  for (const char* name : {"Read.me", "read.me", "READ.ME"}) WriteBytes(std::string("local/") + name, name);
  std::filesystem::create_directories(Bytes("local/docs"));
  std::filesystem::create_directories(Bytes("local/Docs"));
  WriteBytes("local/docs/lower.txt", "l");
  WriteBytes("local/Docs/upper.txt", "u");

  const std::set<std::wstring> paths = Paths(Scan());
  EXPECT_TRUE(paths.count(L"/READ.ME"));
  EXPECT_FALSE(paths.count(L"/Read.me"));
  EXPECT_FALSE(paths.count(L"/read.me"));
  EXPECT_TRUE(paths.count(L"/Docs"));
  EXPECT_TRUE(paths.count(L"/Docs/upper.txt"));
  EXPECT_FALSE(paths.count(L"/docs"));
  EXPECT_FALSE(paths.count(L"/docs/lower.txt"));
  std::set<std::wstring> warned;
  for (const auto& event : m_log.Events()) warned.insert(event.m_path.substr(Root().size()));
  // "/docs/lower.txt" is absent here: the warning for its folder covers it.
  EXPECT_EQ(warned, (std::set<std::wstring>{L"/Read.me", L"/read.me", L"/docs"}));
  // The set above would hide a repeated warning; the count does not.
  EXPECT_EQ(m_log.Events().size(), 3u);
}

// The previous records tell which spelling of a case pair is the synchronized one: it stays, by id or by
// its exact path, whichever spelling sorts first.
TEST_F(LocalDirScannerTest, OfCaseVariantsTheSpellingThePreviousRecordsKnowStays) {
  WriteBytes("local/a.txt", "synchronized");
  WriteBytes("local/NOTES", "newcomer");
  WriteBytes("local/notes", "synchronized");
  LocalFileInfo byId;
  byId.path = L"/a.txt";
  byId.localId = Common::NtfsId::FromFile(Root() + L"/a.txt");
  LocalFileInfo byPath;  // saved by writing a new file: another id
  byPath.path = L"/notes";

  LocalDirScanner scanner(nullptr, nullptr, Root(), &m_log);
  // Has to come before the scan it is meant for. The paths in these records are below the root,
  // like those in a scan's result.
  scanner.KnowPrevious({byId, byPath});
  std::vector<LocalFileInfo> list;
  scanner.Scan(list);
  std::set<std::wstring> paths = Paths(list);
  EXPECT_TRUE(paths.count(L"/a.txt"));
  EXPECT_FALSE(paths.count(L"/A.txt"));
  EXPECT_TRUE(paths.count(L"/notes"));
  EXPECT_FALSE(paths.count(L"/NOTES"));
  std::map<std::wstring, std::wstring> warned;
  for (const auto& event : m_log.Events()) warned[event.m_path.substr(Root().size())] = event.m_path2;
  // The left-out name maps to the spelling kept in its stead, here the reverse of what sorting
  // alone would give.
  EXPECT_EQ(warned,
            (std::map<std::wstring, std::wstring>{{L"/A.txt", Root() + L"/a.txt"}, {L"/NOTES", Root() + L"/notes"}}));

  // The previous records serve one scan: the next one, without them, keeps the lowest spelling, and
  // warns of no name twice.
  list.clear();
  scanner.Scan(list);
  paths = Paths(list);
  EXPECT_TRUE(paths.count(L"/A.txt"));
  EXPECT_TRUE(paths.count(L"/NOTES"));
  // The first scan warned of "/A.txt" and "/NOTES". The second keeps those and warns of "/a.txt"
  // and "/notes", names not yet warned of: 2 + 2 = 4.
  EXPECT_EQ(m_log.Events().size(), 4u);
}

TEST_F(LocalDirScannerTest, NamesTheServiceCannotHoldAreLeftOutWithWhatTheyHoldAndOneWarningEach) {
  // A lone 0xE9 is no complete UTF-8 sequence. The two names differ in just that byte, so they get
  // separate warnings only if the byte survives in the reported path.
  WriteBytes("local/x\xe9.txt", "latin-1 e acute");
  WriteBytes("local/x\xe8.txt", "latin-1 e grave");
  WriteBytes("local/line\nbreak.txt", "n");
  WriteBytes("local/\x1b[0m", "escape");
  WriteBytes("local/del\x7f", "delete");
  // Valid UTF-8 for U+0085, a control character beyond the ASCII range: a check for values below
  // 0x20 and 0x7F alone would let it through.
  WriteBytes("local/next\xc2\x85line", "C1 next line");
  std::filesystem::create_directories(Bytes("local/tab\tfolder/deeper"));
  WriteBytes("local/tab\tfolder/deeper/inside.txt", "i");
  // Not control characters: kept.
  WriteBytes("local/\xef\xbf\xbd.txt", "U+FFFD itself");
  WriteBytes("local/back\\slash: -dash", "b");

  LocalDirScanner scanner(nullptr, nullptr, Root(), &m_log);
  std::vector<LocalFileInfo> list;
  scanner.Scan(list);
  EXPECT_EQ(Paths(list), (std::set<std::wstring>{L"/A", L"/A/B", L"/A/B/c.txt", L"/A.txt", L"/\U0001F600.txt",
                                                 L"/\uFFFD.txt", L"/back\\slash: -dash"}));
  std::set<std::wstring> warned;
  for (const auto& event : m_log.Events()) {
    EXPECT_EQ(event.m_level, CHVXReqLogEvent::Event::Warning);
    EXPECT_TRUE(event.m_path2.empty());
    warned.insert(event.m_path.substr(Root().size()));
    // A byte that does not decode appears in the wide path as 0xDC00 plus its value, so 0xE9
    // becomes 0xDCE9. Names without such a unit must have been refused for a control character.
    const bool notUtf8 =
        event.m_path.find(L'\xDCE9') != std::wstring::npos || event.m_path.find(L'\xDCE8') != std::wstring::npos;
    EXPECT_NE(event.m_text.find(notUtf8 ? L"not valid UTF-8" : L"control character"), std::wstring::npos)
        << Common::ToUtf8(event.m_text);
  }
  std::set<std::wstring> expected;
  for (const char* name :
       {"/x\xe9.txt", "/x\xe8.txt", "/line\nbreak.txt", "/\x1b[0m", "/del\x7f", "/next\xc2\x85line", "/tab\tfolder"}) {
    // Converted the same way as names read from disk, so undecodable bytes match the logged paths.
    expected.insert(Common::FromFileNameBytes(name));
  }
  EXPECT_EQ(warned, expected);
  EXPECT_EQ(m_log.Events().size(), expected.size());
  list.clear();
  scanner.Scan(list);
  // The same scanner meets the same seven names again and adds no event.
  EXPECT_EQ(m_log.Events().size(), expected.size());
}

TEST_F(LocalDirScannerTest, AFoldersContentsComeBeforeTheFolderAndRefusedFoldersStillGiveTheirContents) {
  RecordingFilter filter;
  filter.refused = {L"/A/B"};
  const std::set<std::wstring> paths = Paths(Scan(&filter));
  EXPECT_EQ(paths, (std::set<std::wstring>{L"/A", L"/A/B/c.txt", L"/A.txt", L"/\U0001F600.txt"}));
  auto position = [&](const std::wstring& path) {
    // A path that was not asked about gets the position `asked.size()`, behind the others.
    return std::find(filter.asked.begin(), filter.asked.end(), path) - filter.asked.begin();
  };
  EXPECT_LT(position(L"/A/B/c.txt"), position(L"/A/B"));
  EXPECT_LT(position(L"/A/B"), position(L"/A"));
  // Five questions for five entries: the refused "/A/B" was asked about too, and none was asked
  // twice.
  EXPECT_EQ(filter.asked.size(), 5u);
}

TEST_F(LocalDirScannerTest, ACanceledWalkStopsAfterTheRecordAtHand) {
  auto canceler = std::make_shared<SimpleCanceler>();
  RecordingFilter filter;
  filter.onAccept = [&] { canceler->Cancel(); };
  // The first question cancels, yet the filter accepts that record, so it is still listed and
  // nothing after it is asked about.
  EXPECT_EQ(Scan(&filter, canceler).size(), 1u);
  EXPECT_EQ(filter.asked.size(), 1u);
}

// CI runs as root, where no mode bit keeps a folder from being read: the file layer's fault seam does.
TEST_F(LocalDirScannerTest, AFolderThatCannotBeReadFailsTheScanInsteadOfLookingEmpty) {
  struct Case {
    const char* what;
    DWORD error;
    int systemErrno;
  };
  // Two cases share error 1, so only the errno tells an I/O error from too many open files; the
  // exception has to carry both values.
  for (const Case& test :
       {Case{"access denied", 5, EACCES}, Case{"I/O error", 1, EIO}, Case{"too many open files", 1, EMFILE}}) {
    SCOPED_TRACE(test.what);
    ScopedFileFaultsForTest faults;
    faults.Fail(FileCall::Find, Path("local/A/B"), test.error, test.systemErrno);
    std::vector<LocalFileInfo> list;
    LocalDirScanner scanner(nullptr, nullptr, Root(), &m_log);
    ExpectThrows<Common::ExFileList>([&] { scanner.Scan(list); },
                                     [&](const Common::ExFileList& e) {
                                       // The fault lies two levels down, and the exception names
                                       // that folder, not the root.
                                       EXPECT_EQ(e.GetPath(), Path("local/A/B"));
                                       EXPECT_EQ(e.GetError(), test.error);
                                       EXPECT_EQ(e.GetErrno(), test.systemErrno);
                                     });
    // Entries outside the unreadable folder could be read, but a failed scan hands out no partial
    // list.
    EXPECT_TRUE(list.empty());
  }
}

TEST_F(LocalDirScannerTest, AFolderThatVanishedDuringTheWalkIsEmptyButAMissingRootFails) {
  {
    ScopedFileFaultsForTest faults;
    // With ENOENT the same failing call is no error: "/A/B" itself stays listed and only "c.txt"
    // is missing. The block ends the fault before the second half of the test.
    faults.Fail(FileCall::Find, Path("local/A/B"), 3, ENOENT);
    EXPECT_EQ(Paths(Scan()), (std::set<std::wstring>{L"/A", L"/A/B", L"/A.txt", L"/\U0001F600.txt"}));
  }
  std::vector<LocalFileInfo> list;
  LocalDirScanner missing(nullptr, nullptr, Path("nowhere"), &m_log);
  ExpectThrows<Common::ExFileList>([&] { missing.Scan(list); },
                                   [](const Common::ExFileList& e) { EXPECT_TRUE(e.IsNotFound()); });
}

// A file system mounted inside the tree (a tmpfs): its file ids could equal ids of the local folder's own.
// Mounting needs CAP_SYS_ADMIN; without it there is nothing to show.
TEST_F(LocalDirScannerTest, EntriesOnAnotherFileSystemAreLeftOut) {
  std::filesystem::create_directories(Bytes("local/mounted"));
  if (::mount("hvx-test", Bytes("local/mounted").c_str(), "tmpfs", 0, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  // The destructor also runs when the test ends early, and before the fixture goes. MNT_DETACH
  // takes the mount out of the tree even if something still uses it.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{Bytes("local/mounted")};
  WriteBytes("local/mounted/inside.txt", "elsewhere");
  std::filesystem::create_directories(Bytes("local/mounted/deeper"));

  // The mount point "/mounted" is left out as well, not just what lies in it.
  EXPECT_EQ(Paths(Scan()), (std::set<std::wstring>{L"/A", L"/A/B", L"/A/B/c.txt", L"/A.txt", L"/\U0001F600.txt"}));
}

}  // namespace
}  // namespace HVXSync
