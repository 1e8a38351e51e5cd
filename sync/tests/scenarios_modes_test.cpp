// Scenarios of the permission bits of the files the mirror writes, against the web stand-in over HTTPS, with
// another member's client editing on the service. The service keeps no modes: a file that comes down in
// place of a file here keeps that file's bits (a private file stays private, a script stays runnable),
// whether it comes alone, in a set of small files, over a local edit set aside, or at a first run; a file new
// here gets the bits any program's new file gets under the user's umask; and a download's contents are never
// open to more users than the file will be, not even on the way. Each ends with the convergence check.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "sync/tests/MirrorEndToEnd.h"
#include "sync/tests/SecondMember.h"

namespace HVXSync {
namespace {

using Platform::Testing::FileCall;
using Testing::Eventually;
using Testing::MirrorEndToEndTest;
using Testing::Tree;
namespace fs = std::filesystem;

const std::string kFs = HVXClientTest::kFilespace;
constexpr unsigned kNoFile = 010000;  // no mode has this bit

// The process's umask while it lives (the engine's threads make their files under it).
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
  ~ScopedUmask() { ::umask(m_previous); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  const mode_t m_previous;
};

// A file here with the bits the user gave it.
struct ModedFile {
  std::string name;
  unsigned mode;
};

class ModeScenarioTest : public MirrorEndToEndTest {
 protected:
  // The item's mode bits (set-id and sticky bits included); kNoFile when nothing is there.
  static unsigned ModeOf(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return kNoFile;
    return status.st_mode & 07777;
  }
  static std::string Octal(unsigned mode) {
    char text[16];
    std::snprintf(text, sizeof text, "0%o", mode);
    return text;
  }
  // A time an hour from now, in milliseconds: the member's edits are the later ones.
  static long long Later() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() +
           3600000;
  }
  void WriteWithMode(const ModedFile& file, const std::string& contents) {
    WriteFile(Local(file.name), contents);
    ASSERT_EQ(::chmod(Local(file.name).c_str(), file.mode), 0);
  }
  // The most paths one "getfile" asked for since the recorder was cleared: one for files fetched alone.
  std::size_t MostPathsInOneGetfile() {
    std::size_t most = 0;
    for (const auto& request : service.Requests().OfMethod("getfile")) {
      const std::string count = request.Parameter("upcount");
      most = std::max<std::size_t>(most, count.empty() ? 1 : std::stoul(count));
    }
    return most;
  }
  // Every file in the mirror's work folder, by its contents, with its mode.
  std::map<std::string, unsigned> WorkFiles() {
    std::map<std::string, unsigned> files;
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(Local(kWorkFolder), missing)) {
      if (entry.is_regular_file()) files[ReadFile(entry.path().string())] = ModeOf(entry.path().string());
    }
    return files;
  }
};

// ---- A download in place of a file here

// How the member's file comes to the name of a file here.
enum class ComesDown {
  kAlone,                    // the member's edit of the synchronized file, fetched on its own
  kInASetOfSmallFiles,       // the member's edits of many small files, fetched in one zip archive
  kOverALocalEditSetAside,   // edited here too while the mirror was stopped: ours goes aside for theirs
  kAtTheFirstRunOverOurOwn,  // a file of the name here that differs, older, when the mirror first runs
};

struct DownloadInPlace {
  const char* name;
  ComesDown how;
};

void PrintTo(const DownloadInPlace& c, std::ostream* out) { *out << c.name; }

class DownloadInPlaceTest : public ModeScenarioTest, public ::testing::WithParamInterface<DownloadInPlace> {};

// A private file (0600), a script (0755) and a file for the group (0640): after the member's edit comes down
// each keeps its bits, and so does the user's own file wherever it was set aside. Never 0644.
TEST_P(DownloadInPlaceTest, KeepsTheBitsOfTheFileItReplaces) {
  const ComesDown how = GetParam().how;
  const ScopedUmask umask(022);
  Testing::SecondMember bob(service, settings, kFs);
  std::vector<ModedFile> files;
  const int copies = how == ComesDown::kInASetOfSmallFiles ? 4 : 1;
  for (int copy = 1; copy <= copies; ++copy) {
    const std::string suffix = copies == 1 ? std::string() : "-" + std::to_string(copy);
    files.push_back({"private" + suffix + ".txt", 0600});
    files.push_back({"run" + suffix + ".sh", 0755});
    files.push_back({"group" + suffix + ".txt", 0640});
  }
  const auto ours = [](const ModedFile& file) { return "ours of " + file.name; };
  const auto theirs = [](const ModedFile& file) { return "their edit of " + file.name + ", longer"; };
  const auto aside = [](const ModedFile& file) { return file.name + " (Sync Conflict)"; };
  const bool setsAside = how == ComesDown::kOverALocalEditSetAside || how == ComesDown::kAtTheFirstRunOverOurOwn;

  Tree expected;
  if (how == ComesDown::kAtTheFirstRunOverOurOwn) {
    // The service's files are the later ones: ours go aside and come up under their conflict names.
    for (const ModedFile& file : files) {
      bob.Upload(Remote(file.name), theirs(file), Later());
      WriteWithMode(file, ours(file));
      SetTime(Local(file.name), 1700000000);
    }
    service.Requests().Clear();
    StartMirror();
  } else {
    for (const ModedFile& file : files) {
      WriteWithMode(file, ours(file));
      expected[file.name] = File(ours(file));
    }
    StartMirror();
    ExpectConverged(expected);
    const auto edit = [&] {
      for (const ModedFile& file : files) {
        // Written in place, as an editor saves: the file keeps its bits.
        if (how == ComesDown::kOverALocalEditSetAside) WriteFile(Local(file.name), "our edit of " + file.name);
        bob.Upload(Remote(file.name), theirs(file), Later());
      }
    };
    service.Requests().Clear();
    // Edits made while the mirror is stopped are seen in one look: the small files come down in one set.
    if (how == ComesDown::kOverALocalEditSetAside || how == ComesDown::kInASetOfSmallFiles) {
      WhileStopped(edit);
    } else {
      edit();
    }
  }
  expected.clear();
  for (const ModedFile& file : files) {
    expected[file.name] = File(theirs(file));
    if (how == ComesDown::kOverALocalEditSetAside) expected[aside(file)] = File("our edit of " + file.name);
    if (how == ComesDown::kAtTheFirstRunOverOurOwn) expected[aside(file)] = File(ours(file));
  }
  ASSERT_TRUE(WaitForTrees(expected)) << "local:" << LocalTree() << "\nremote:" << RemoteTree() << Events();
  if (how == ComesDown::kInASetOfSmallFiles) {
    EXPECT_GT(MostPathsInOneGetfile(), 10u) << "the edits were not fetched in a set";
  } else {
    EXPECT_EQ(MostPathsInOneGetfile(), 1u);
  }
  ExpectConverged(expected);
  for (const ModedFile& file : files) {
    EXPECT_EQ(Octal(ModeOf(Local(file.name))), Octal(file.mode)) << file.name;
    if (setsAside) {
      EXPECT_EQ(Octal(ModeOf(Local(aside(file)))), Octal(file.mode)) << aside(file);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DownloadInPlaceTest,
    ::testing::Values(DownloadInPlace{"Alone", ComesDown::kAlone},
                      DownloadInPlace{"InASetOfSmallFiles", ComesDown::kInASetOfSmallFiles},
                      DownloadInPlace{"OverALocalEditSetAside", ComesDown::kOverALocalEditSetAside},
                      DownloadInPlace{"AtTheFirstRunOverOurOwn", ComesDown::kAtTheFirstRunOverOurOwn}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A file new here

struct NewFileCase {
  const char* name;
  mode_t umask;
  unsigned mode;  // what a new file gets under it
  int files;      // more than ten, made while the mirror is stopped, come down in one set
};

void PrintTo(const NewFileCase& c, std::ostream* out) { *out << c.name; }

class NewFileModeTest : public ModeScenarioTest, public ::testing::WithParamInterface<NewFileCase> {};

// The member's new files come down as any program here makes a file: read and write for whom the user's
// umask lets have them.
TEST_P(NewFileModeTest, TakesTheUsersUmask) {
  const NewFileCase& c = GetParam();
  const ScopedUmask umask(c.umask);
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  ExpectConverged({});
  Tree expected;
  const auto make = [&] {
    for (int i = 1; i <= c.files; ++i) {
      const std::string name = "new-" + std::to_string(i) + ".txt";
      bob.Upload(Remote(name), "their new file " + std::to_string(i), Later());
      expected[name] = File("their new file " + std::to_string(i));
    }
  };
  service.Requests().Clear();
  if (c.files > 10) {
    WhileStopped(make);
  } else {
    make();
  }
  ASSERT_TRUE(WaitForTrees(expected)) << "local:" << LocalTree() << "\nremote:" << RemoteTree() << Events();
  EXPECT_EQ(MostPathsInOneGetfile() > 10, c.files > 10) << MostPathsInOneGetfile();
  ExpectConverged(expected);
  for (const auto& [name, item] : expected) EXPECT_EQ(Octal(ModeOf(Local(name))), Octal(c.mode)) << name;
}

INSTANTIATE_TEST_SUITE_P(Modes, NewFileModeTest,
                         ::testing::Values(NewFileCase{"Umask027", 027, 0640, 1}, NewFileCase{"Umask022", 022, 0644, 1},
                                           NewFileCase{"Umask027InASet", 027, 0640, 12},
                                           NewFileCase{"Umask022InASet", 022, 0644, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- On the way

// The downloads of a script's edit and of a new file are held where their file is being written, then
// where it is about to take its name. Being written, each is the owner's alone in the work folder, whatever
// the umask lets others have; about to take its name it has the bits it will have there already, while the
// script at the name still holds the user's version with its own bits.
TEST_F(ModeScenarioTest, ADownloadIsNeverOpenToMoreThanTheFileWillBe) {
  const ScopedUmask umask(027);
  Testing::SecondMember bob(service, settings, kFs);
  const ModedFile script{"run.sh", 0750};
  WriteWithMode(script, "echo ours");
  StartMirror();
  ExpectConverged({{"run.sh", File("echo ours")}});

  Platform::Testing::FaultInjectionFileSystem faults(Platform::CurrentFileSystem());
  const Platform::ScopedFileSystemForTest installed(faults);
  const Testing::MirrorStopsFirst stopsFirst(sync);
  // A test that ends early lets every held call go before the mirror stops: a stop waits for them.
  struct ReleasesFirst {
    Platform::Testing::FaultInjectionFileSystem& faults;
    ~ReleasesFirst() { faults.Clear(); }
  } const releasesFirst{faults};
  const Platform::Testing::PathMatch work =
      Platform::Testing::PathMatch::Under(Common::FromFileNameBytes(Local(kWorkFolder)));
  const std::wstring scriptName = Common::FromFileNameBytes(Local("run.sh"));
  const std::wstring newName = Common::FromFileNameBytes(Local("new.txt"));
  faults.Block(FileCall::Write, work);
  faults.Block(FileCall::Move, scriptName);
  faults.Block(FileCall::Move, newName);
  bob.Upload(Remote("run.sh"), "echo theirs, longer", Later());
  bob.Upload(Remote("new.txt"), "their new file", Later());

  ASSERT_TRUE(faults.WaitUntilBlocked(FileCall::Write, work, 20000)) << Events();
  const std::map<std::string, unsigned> written = WorkFiles();
  EXPECT_FALSE(written.empty());
  for (const auto& [contents, mode] : written) EXPECT_EQ(Octal(mode), "0600") << "being written: " << contents;
  faults.Release(FileCall::Write, work);

  // The executor puts one download in place at a time: each is held in turn, whichever comes first.
  struct Held {
    std::wstring name;
    std::string contents;
    const char* mode;
  };
  std::vector<Held> waiting = {{scriptName, "echo theirs, longer", "0750"}, {newName, "their new file", "0640"}};
  while (!waiting.empty()) {
    std::optional<std::size_t> held;
    ASSERT_TRUE(Eventually([&] {
      for (std::size_t i = 0; i < waiting.size() && !held; ++i) {
        if (faults.WaitUntilBlocked(FileCall::Move, waiting[i].name, 10)) held = i;
      }
      return held.has_value();
    })) << Events();
    const Held& move = waiting[*held];
    const std::map<std::string, unsigned> placing = WorkFiles();
    ASSERT_EQ(placing.count(move.contents), 1u) << move.contents;
    EXPECT_EQ(Octal(placing.at(move.contents)), move.mode) << move.contents;
    // The script at the name is still the user's, with its own bits; the new file is not there yet.
    if (move.name == scriptName) {
      EXPECT_EQ(ReadFile(Local("run.sh")), "echo ours");
      EXPECT_EQ(Octal(ModeOf(Local("run.sh"))), "0750");
    } else {
      EXPECT_EQ(ModeOf(Local("new.txt")), kNoFile);
    }
    faults.Release(FileCall::Move, move.name);
    waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(*held));
  }

  ExpectConverged({{"run.sh", File("echo theirs, longer")}, {"new.txt", File("their new file")}});
  EXPECT_EQ(Octal(ModeOf(Local("run.sh"))), "0750");
  EXPECT_EQ(Octal(ModeOf(Local("new.txt"))), "0640");
}

// The user closes the script to the group (chmod 0700) while its download waits to take the name with the
// bits it had when it was looked at (0750): what comes down is closed to the group as well. Whether the
// user's file is then dropped as the synchronized file or kept beside the download as the user's (its change
// time moved), no file here is open to more than the user left it.
TEST_F(ModeScenarioTest, ADownloadNeverOpensAFileTheUserClosedWhileItWaited) {
  const ScopedUmask umask(022);
  Testing::SecondMember bob(service, settings, kFs);
  const ModedFile script{"run.sh", 0750};
  WriteWithMode(script, "echo ours");
  StartMirror();
  ExpectConverged({{"run.sh", File("echo ours")}});

  Platform::Testing::FaultInjectionFileSystem faults(Platform::CurrentFileSystem());
  const Platform::ScopedFileSystemForTest installed(faults);
  const Testing::MirrorStopsFirst stopsFirst(sync);
  struct ReleasesFirst {
    Platform::Testing::FaultInjectionFileSystem& faults;
    ~ReleasesFirst() { faults.Clear(); }
  } const releasesFirst{faults};
  const std::wstring scriptName = Common::FromFileNameBytes(Local("run.sh"));
  faults.Block(FileCall::Move, scriptName);
  bob.Upload(Remote("run.sh"), "echo theirs, longer", Later());
  ASSERT_TRUE(faults.WaitUntilBlocked(FileCall::Move, scriptName, 20000)) << Events();
  ASSERT_EQ(::chmod(Local("run.sh").c_str(), 0700), 0);
  faults.Release(FileCall::Move, scriptName);

  ASSERT_TRUE(Eventually([&] { return ReadFile(Local("run.sh")) == "echo theirs, longer"; })) << Events();
  Tree expected = {{"run.sh", File("echo theirs, longer")}};
  const std::string kept = "run.sh (Sync Conflict)";
  if (ModeOf(Local(kept)) != kNoFile) expected[kept] = File("echo ours");
  ExpectConverged(expected);
  for (const auto& [name, item] : expected) EXPECT_EQ(Octal(ModeOf(Local(name))), "0700") << name;
}

}  // namespace
}  // namespace HVXSync
