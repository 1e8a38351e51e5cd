// Another member at work on the service at random moments of a mirror's first synchronization and of the
// passes after it: new files and folders, edits, renames of files and folders, deletions, and moves of
// files being edited here at that moment. Each seed is one
// reproducible run (the member's choices and pauses come from it); after each the mirror must converge and
// nothing that was not deleted on purpose may be lost (every content is a file here or a version there),
// and every error the mirror reported names its file. The optimised build's run takes hundreds of seeds.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/Text.h"
#include "sync/tests/MirrorEndToEnd.h"
#include "sync/tests/SecondMember.h"

namespace HVXSync {
namespace {

using Testing::Eventually;
using Testing::MirrorEndToEndTest;
using Testing::Tree;
namespace fs = std::filesystem;

const std::string kFs = HVXClientTest::kFilespace;

#ifdef NDEBUG
constexpr int kSeeds = 200;
#else
constexpr int kSeeds = 5;
#endif

class RandomMemberTest : public MirrorEndToEndTest, public ::testing::WithParamInterface<int> {
 protected:
  RandomMemberTest() : m_random(static_cast<std::mt19937::result_type>(GetParam())) {}

  int Pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(m_random); }
  std::string NewContents() {
    // Sizes on both sides of the small-file limit, so both kinds of transfer take part.
    const std::size_t size =
        Pick(4) == 0 ? 30000 + static_cast<std::size_t>(Pick(20000)) : static_cast<std::size_t>(Pick(200));
    std::string contents = "seed " + std::to_string(GetParam()) + " item " + std::to_string(++m_made) + "\n";
    contents.resize(std::max(contents.size(), size), '.');
    return contents;
  }

  // The service's files and folders below the mirror's folder, by path relative to it.
  std::vector<std::string> RemoteFiles() {
    std::vector<std::string> files;
    for (const auto& [path, item] : RemoteTree()) {
      if (!item.isFolder) files.push_back(path);
    }
    return files;
  }
  std::vector<std::string> RemoteFolders() {
    std::vector<std::string> folders = {""};
    for (const auto& [path, item] : RemoteTree()) {
      if (item.isFolder) folders.push_back(path);
    }
    return folders;
  }
  std::string Under(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
  }
  // What is kept: each version of each file on the service, and each file here.
  std::set<std::string> KeptContents() {
    std::set<std::string> kept;
    for (const std::string& path : RemoteFiles()) {
      for (std::string& contents : VersionContents(path)) kept.insert(std::move(contents));
    }
    for (const auto& [path, item] : LocalTree()) {
      if (!item.isFolder) kept.insert(item.contents);
    }
    return kept;
  }

  // One random act of the other member; what it made is to be kept, what it deleted not. A refusal (the
  // mirror changed the service meanwhile) only ends the act.
  void Act(Testing::SecondMember& bob) {
    const std::vector<std::string> files = RemoteFiles();
    const std::vector<std::string> folders = RemoteFolders();
    const std::string folder = folders[static_cast<std::size_t>(Pick(static_cast<int>(folders.size())))];
    try {
      switch (Pick(files.empty() ? 2 : 7)) {
        case 0: {  // a new file
          const std::string contents = NewContents();
          bob.Upload(Remote(Under(folder, "new" + std::to_string(m_made) + ".txt")), contents, Stamp());
          m_mustKeep.insert(contents);
          break;
        }
        case 1: {  // a new folder with a file in it
          const std::string made = Under(folder, "folder" + std::to_string(++m_made));
          bob.MakeFolder(Remote(made));
          const std::string contents = NewContents();
          bob.Upload(Remote(made + "/inside.txt"), contents, Stamp());
          m_mustKeep.insert(contents);
          break;
        }
        case 2: {  // an edit
          const std::string& file = files[static_cast<std::size_t>(Pick(static_cast<int>(files.size())))];
          const std::string contents = NewContents();
          bob.Upload(Remote(file), contents, Stamp());
          m_mustKeep.insert(contents);
          break;
        }
        case 3: {  // a file renamed, perhaps into another folder
          const std::string& file = files[static_cast<std::size_t>(Pick(static_cast<int>(files.size())))];
          bob.Rename(Remote(file), Remote(Under(folder, "renamed" + std::to_string(++m_made) + ".txt")));
          break;
        }
        case 4: {  // a folder renamed
          if (folders.size() < 2) break;
          const std::string& renamed =
              folders[1 + static_cast<std::size_t>(Pick(static_cast<int>(folders.size()) - 1))];
          const std::size_t slash = renamed.rfind('/');
          const std::string parent = slash == std::string::npos ? std::string() : renamed.substr(0, slash);
          bob.Rename(Remote(renamed), Remote(Under(parent, "moved" + std::to_string(++m_made))));
          break;
        }
        case 5: {  // a file edited here while the member moves it into another folder
          const std::string& file = files[static_cast<std::size_t>(Pick(static_cast<int>(files.size())))];
          if (!fs::is_regular_file(Local(file))) break;
          const std::string contents = NewContents();
          WriteFile(Local(file), contents);
          m_mustKeep.insert(contents);
          bob.Rename(Remote(file), Remote(Under(folder, "moved" + std::to_string(++m_made) + ".txt")));
          break;
        }
        default: {  // a file deleted: its contents need not be kept
          const std::string& file = files[static_cast<std::size_t>(Pick(static_cast<int>(files.size())))];
          const std::vector<std::string> gone = VersionContents(file);
          if (bob.Delete(Remote(file))) {
            for (const std::string& contents : gone) m_mustKeep.erase(contents);
          }
          break;
        }
      }
    } catch (const std::exception&) {
      // Refused: the service changed under the member.
    }
  }
  long long Stamp() { return 1714979289345LL + static_cast<long long>(++m_made) * 1000; }

  std::mt19937 m_random;
  int m_made = 0;
  std::set<std::string> m_mustKeep;
};

TEST_P(RandomMemberTest, AnotherMembersWorkAtRandomMomentsLosesNothingAndConverges) {
  Testing::SecondMember bob(service, settings, kFs);
  // What each side holds at the start: some files on each side, in folders too.
  for (int i = 0; i < 6 + Pick(6); ++i) {
    const std::string contents = NewContents();
    const std::string name = (i % 3 == 0 ? "here/" : "") + std::string("local") + std::to_string(i) + ".txt";
    fs::create_directories(fs::path(Local(name)).parent_path());
    WriteFile(Local(name), contents);
    m_mustKeep.insert(contents);
  }
  for (int i = 0; i < 6 + Pick(6); ++i) {
    const std::string contents = NewContents();
    const std::string name = (i % 3 == 0 ? "there/" : "") + std::string("remote") + std::to_string(i) + ".txt";
    service.Model().SeedFile(kFs, Remote(name), contents);
    m_mustKeep.insert(contents);
  }

  // The first synchronization and the passes after it, with the member at work at random moments.
  CreateSet();
  const auto mirror = AddMirror(Local());
  const int acts = 8 + Pick(8);
  for (int act = 0; act < acts; ++act) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Pick(400)));  // a random moment
    Act(bob);
  }

  // Both sides alike, all that must be kept kept.
  const bool converged = Eventually(
      [&] {
        const Tree local = LocalTree();
        if (local != RemoteTree()) return false;
        const std::set<std::string> kept = KeptContents();
        return std::includes(kept.begin(), kept.end(), m_mustKeep.begin(), m_mustKeep.end());
      },
      std::chrono::seconds(60), std::chrono::milliseconds(50));
  std::string missing;
  const std::set<std::string> kept = KeptContents();
  for (const std::string& contents : m_mustKeep) {
    if (kept.count(contents) == 0) missing += "\n  lost: " + contents.substr(0, contents.find('\n'));
  }
  ASSERT_TRUE(converged) << "seed " << GetParam() << missing << "\nlocal:" << LocalTree() << "\nremote:" << RemoteTree()
                         << "\nevents:" << Events();
  ExpectConverged(LocalTree());
  EXPECT_NE(mirror->GetStatus().state, IMirror::kFailedToOpen) << Events();

  // Every error names its file.
  for (const auto& notice : handler.Notices()) {
    if (notice.kind != "event" || notice.event.m_level != CHVXReqLogEvent::Event::Error) continue;
    EXPECT_FALSE(notice.event.m_path.empty())
        << "an error that names no file: code " << notice.event.m_code << " " << Common::ToUtf8(notice.event.m_text);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomMemberTest, ::testing::Range(1, kSeeds + 1));

}  // namespace
}  // namespace HVXSync
