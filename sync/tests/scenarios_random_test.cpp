// Another member at work on the service at random moments of a mirror's first synchronization and of the
// passes after it, and the user at work here: new files and folders, edits here and there, renames and
// moves of files and folders into other folders, deletions, moves of files being edited here at that
// moment, files turned into folders and folders into files there, files turned into folders here, and
// symbolic links below the mirror's folder to a folder and a file outside it (at names the member may then
// use too), folders deleted there while files are added in them here, folders turned into files here, and
// second names (hard links) of files here. Each seed is one reproducible run (the choices and pauses come from it);
// after each the mirror must converge and nothing that was not deleted on purpose may be lost (every content is a file
// here or a version there; what the service holds as deleted does not count as kept), what the links show outside stays
// as it was, every link stays a link below the folder, and every error the mirror reported names its file. The
// optimised build's run takes hundreds of seeds; HVX_RANDOM_SEEDS sets the count.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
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
constexpr int kDefaultSeeds = 200;
#else
constexpr int kDefaultSeeds = 5;
#endif

int SeedCount() {
  const char* asked = std::getenv("HVX_RANDOM_SEEDS");
  return asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : kDefaultSeeds;
}

class RandomMemberTest : public MirrorEndToEndTest, public ::testing::WithParamInterface<int> {
 protected:
  RandomMemberTest() : m_random(static_cast<std::mt19937::result_type>(GetParam())) {
    // What the links below the mirror's folder show: a folder with a folder in it, and a file.
    fs::create_directories(Outside("shown/deeper"));
    WriteFile(Outside("shown/secret.txt"), "outside secret");
    WriteFile(Outside("shown/deeper/notes.txt"), "outside notes");
    WriteFile(Outside("plan.txt"), "outside plan");
    m_outsideBefore = OutsideItems();
  }

  int Pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(m_random); }
  template <typename T>
  const T& PickOf(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(Pick(static_cast<int>(items.size())))];
  }
  std::string NewContents() {
    // Sizes on both sides of the small-file limit, so both kinds of transfer take part.
    const std::size_t size =
        Pick(4) == 0 ? 30000 + static_cast<std::size_t>(Pick(20000)) : static_cast<std::size_t>(Pick(200));
    std::string contents = "seed " + std::to_string(GetParam()) + " item " + std::to_string(++m_made) + "\n";
    contents.resize(std::max(contents.size(), size), '.');
    return contents;
  }
  std::string Outside(const std::string& relative = std::string()) const {
    return Under(m_root + "/outside", relative);
  }
  // Every file and folder outside the mirror's folder that the links show, with the files' contents.
  std::map<std::string, std::string> OutsideItems() const {
    std::map<std::string, std::string> items;
    for (const auto& entry : fs::recursive_directory_iterator(Outside())) {
      const std::string relative = fs::relative(entry.path(), Outside()).string();
      items[relative] = entry.is_directory() ? std::string("(folder)") : ReadFile(entry.path().string());
    }
    return items;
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
  // The files and folders here (links not among them), the folder itself first among the folders.
  std::vector<std::string> LocalFiles() {
    std::vector<std::string> files;
    for (const auto& [path, item] : LocalTree()) {
      if (!item.isFolder) files.push_back(path);
    }
    return files;
  }
  std::vector<std::string> LocalFolders() {
    std::vector<std::string> folders = {""};
    for (const auto& [path, item] : LocalTree()) {
      if (item.isFolder) folders.push_back(path);
    }
    return folders;
  }
  static std::string Under(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
  }
  static bool Below(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
  }
  // Whether a file or folder of the `type` stands at `path` here, reached without a link: the user works in
  // the mirror's folder, and what a link below it shows is outside it (a path of the service may pass
  // through a link here until the mirror moves the link aside).
  bool IsHere(const std::string& path, fs::file_type type) const {
    fs::path reached = Local();
    std::error_code error;
    fs::file_status status = fs::symlink_status(reached, error);
    for (const fs::path& name : fs::path(path)) {
      reached /= name;
      status = fs::symlink_status(reached, error);
      if (error || fs::is_symlink(status)) return false;
    }
    return status.type() == type;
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

  // The local tree as the service is to hold it: a file with several names here is one item there, so a
  // name that is not on the service is left out while another name of the same file is.
  Tree SynchronizedLocalTree(const Tree& remote) const {
    Tree local = LocalTree();
    std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> names;
    for (const auto& [path, item] : local) {
      struct stat status {};
      if (!item.isFolder && ::lstat(Local(path).c_str(), &status) == 0 && status.st_nlink > 1) {
        names[{status.st_dev, status.st_ino}].push_back(path);
      }
    }
    for (const auto& [file, paths] : names) {
      if (std::none_of(paths.begin(), paths.end(), [&](const std::string& path) { return remote.count(path) != 0; })) {
        continue;
      }
      for (const std::string& path : paths) {
        if (remote.count(path) == 0) local.erase(path);
      }
    }
    return local;
  }
  // The symbolic links below the mirror's folder.
  std::size_t LinksHere() const {
    std::size_t links = 0;
    for (auto it = fs::recursive_directory_iterator(Local()); it != fs::end(it); ++it) {
      if (it->is_symlink()) ++links;
    }
    return links;
  }

  // The member deletes a folder with everything in it, the deepest items first; true when the folder went.
  // What the member deleted need not be kept.
  bool DeleteTreeThere(Testing::SecondMember& bob, const std::string& folder) {
    const Tree remote = RemoteTree();
    std::vector<std::string> folders;
    for (const auto& [path, item] : remote) {
      if (!Below(path, folder)) continue;
      if (item.isFolder) {
        folders.push_back(path);
      } else {
        DeleteThere(bob, path);
      }
    }
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) { return a > b; });
    for (const std::string& below : folders) bob.Delete(Remote(below));
    return bob.Delete(Remote(folder));
  }
  // The member deletes the file as it saw it: the versions read are those that go. An upload of the mirror
  // that lands between the look and the deletion makes the service refuse it; deleted unseen, that version
  // would be counted as one to keep while the member's deletion rightly took it with the file.
  bool DeleteThere(Testing::SecondMember& bob, const std::string& file) {
    const auto versions = service.Model().Versions("alice", kFs, Remote(file));
    if (versions.empty()) return false;
    std::vector<std::string> gone;
    for (const auto& version : versions) {
      gone.push_back(ReadFile(service.Model().OpenFile("alice", kFs, Remote(file), version.modifyTime).contentPath));
    }
    if (!bob.Delete(Remote(file), versions.back().modifyTime)) return false;
    for (const std::string& contents : gone) m_mustKeep.erase(contents);
    return true;
  }
  // The member renames or moves a file or a folder; what it moved is looked for at its new path.
  void RenameThere(Testing::SecondMember& bob, const std::string& from, const std::string& to) {
    bob.Rename(Remote(from), Remote(to));
    m_movesThere.emplace_back(from, to);
  }
  // Where the service holds what stands at `path` here: the path itself, and the path the member's moves
  // took it to (the mirror may not have followed them here yet, or only some of them).
  std::vector<std::string> PathsThere(const std::string& path) const {
    std::vector<std::string> paths = {path};
    std::string moved = path;
    for (const auto& [from, to] : m_movesThere) {
      if (moved == from) {
        moved = to;
      } else if (Below(moved, from)) {
        moved = to + moved.substr(from.size());
      } else {
        continue;
      }
      paths.push_back(moved);
    }
    return paths;
  }
  // The user deletes a file or a folder here: what it held need not be kept, nor the older versions of
  // its files on the service, which go with them (wherever the member moved them). Item by item, each file
  // read just before it goes: the mirror may bring files into a folder while it is deleted, and what the
  // user deleted of those need not be kept either. A folder the mirror put something into meanwhile stays.
  void DeleteHere(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(Local(path), error);
    if (fs::is_directory(status)) {
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(Local(path), error)) {
        names.push_back(entry.path().filename().string());
      }
      for (const std::string& name : names) DeleteHere(path + "/" + name);
      fs::remove(Local(path), error);
      return;
    }
    if (fs::is_regular_file(status)) {
      std::ifstream in(Local(path), std::ios::binary);
      m_mustKeep.erase(std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
      for (const std::string& there : PathsThere(path)) {
        try {
          for (const std::string& contents : VersionContents(there)) m_mustKeep.erase(contents);
        } catch (const std::exception&) {
          // Not a file there (or gone there meanwhile).
        }
      }
    }
    fs::remove(Local(path), error);
  }
  void UploadThere(Testing::SecondMember& bob, const std::string& path) {
    const std::string contents = NewContents();
    bob.Upload(Remote(path), contents, Stamp());
    m_mustKeep.insert(contents);
  }
  // The user edits a file here: what it held before must be kept only when it had reached the service
  // (a version there); overwritten before it went up, it was never the mirror's to keep.
  void EditHere(const std::string& path) {
    // Read as a stream: the mirror may have turned the file into a folder since the caller looked.
    std::ifstream in(Local(path), std::ios::binary);
    const std::string before{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    bool onTheService = false;
    for (const std::string& file : RemoteFiles()) {
      for (const std::string& contents : VersionContents(file)) onTheService = onTheService || contents == before;
    }
    // Not written (the mirror made a folder of it since the caller looked): nothing was overwritten.
    if (!WriteHere(path)) return;
    if (!onTheService) m_mustKeep.erase(before);
    // A second of its own: the service tells a file's versions apart by their times, and two edits in one
    // second would read as one.
    m_editSecond = std::max<long long>(m_editSecond + 1, std::time(nullptr) + 1);
    // The mirror may move or replace the file meanwhile: then the time is of no account.
    const struct timespec times[2] = {{m_editSecond, 0}, {m_editSecond, 0}};
    ::utimensat(AT_FDCWD, Local(path).c_str(), times, 0);
  }
  // The user writes a file here; true when it was written. The mirror may have put a folder at its name or
  // taken the folder it goes into since the caller looked: then nothing was written, and what was not
  // written is not the mirror's to keep.
  bool WriteHere(const std::string& path) {
    const std::string contents = NewContents();
    std::ofstream out(Local(path), std::ios::binary | std::ios::trunc);
    out << contents;
    out.close();
    if (!out) return false;
    m_mustKeep.insert(contents);
    return true;
  }

  // One random act of the other member or of the user here; what it made is to be kept, what it deleted
  // not. A refusal (the mirror changed the service meanwhile) or an item gone here only ends the act.
  void Act(Testing::SecondMember& bob) {
    const std::vector<std::string> files = RemoteFiles();
    const std::vector<std::string> folders = RemoteFolders();
    const std::string& folder = PickOf(folders);
    try {
      const int drawn = Pick(files.empty() ? 2 : 16);
      switch (drawn) {
        case 0:  // a new file
          UploadThere(bob, Under(folder, "new" + std::to_string(m_made) + ".txt"));
          break;
        case 1: {  // a new folder with a file in it
          const std::string made = Under(folder, "folder" + std::to_string(++m_made));
          bob.MakeFolder(Remote(made));
          UploadThere(bob, made + "/inside.txt");
          break;
        }
        case 2:  // an edit
          UploadThere(bob, PickOf(files));
          break;
        case 3:  // a file renamed, perhaps into another folder
          RenameThere(bob, PickOf(files), Under(folder, "renamed" + std::to_string(++m_made) + ".txt"));
          break;
        case 4: {  // a folder renamed, or moved into another folder
          if (folders.size() < 2) break;
          const std::string& moved = folders[1 + static_cast<std::size_t>(Pick(static_cast<int>(folders.size()) - 1))];
          const std::size_t slash = moved.rfind('/');
          std::string into = slash == std::string::npos ? std::string() : moved.substr(0, slash);
          if (Pick(2) == 0 && folder != moved && !Below(folder, moved)) into = folder;
          RenameThere(bob, moved, Under(into, "moved" + std::to_string(++m_made)));
          break;
        }
        case 5: {  // a file edited here while the member moves it into another folder
          const std::string& file = PickOf(files);
          if (!IsHere(file, fs::file_type::regular)) break;
          EditHere(file);
          RenameThere(bob, file, Under(folder, "moved" + std::to_string(++m_made) + ".txt"));
          break;
        }
        case 6:  // a file deleted
          DeleteThere(bob, PickOf(files));
          break;
        case 7: {  // a file turned into a folder there
          const std::string& file = PickOf(files);
          if (!DeleteThere(bob, file)) break;
          bob.MakeFolder(Remote(file));
          UploadThere(bob, file + "/inside" + std::to_string(m_made) + ".txt");
          break;
        }
        case 8: {  // a folder turned into a file there
          if (folder.empty() || !DeleteTreeThere(bob, folder)) break;
          UploadThere(bob, folder);
          break;
        }
        case 9: {  // a folder deleted there while files are added in it here
          if (folder.empty() || !IsHere(folder, fs::file_type::directory)) break;
          for (int added = 0; added < 1 + Pick(2); ++added) {
            WriteHere(Under(folder, "added" + std::to_string(++m_made) + ".txt"));
          }
          if (Pick(2) == 0) {
            fs::create_directory(Local(Under(folder, "sub" + std::to_string(++m_made))));
            WriteHere(Under(folder, "sub" + std::to_string(m_made) + "/deep.txt"));
          }
          DeleteTreeThere(bob, folder);
          break;
        }
        case 10: {  // a link here to a folder outside; the member may make a folder of its name
          if (!IsHere(folder, fs::file_type::directory)) break;
          const std::string link = Under(folder, "ext" + std::to_string(++m_made));
          fs::create_directory_symlink(Outside("shown"), Local(link));
          ++m_links;
          if (Pick(2) == 0) {
            bob.MakeFolder(Remote(link));
            UploadThere(bob, link + "/secret.txt");
          }
          break;
        }
        case 11: {  // a link here to a file outside; the member may put a file at its name
          if (!IsHere(folder, fs::file_type::directory)) break;
          const std::string link = Under(folder, "plan" + std::to_string(++m_made) + ".txt");
          fs::create_symlink(Outside("plan.txt"), Local(link));
          ++m_links;
          if (Pick(2) == 0) UploadThere(bob, link);
          break;
        }
        case 12: {  // a second name here of a file here
          const std::vector<std::string> local = LocalFiles();
          const std::vector<std::string> localFolders = LocalFolders();
          if (local.empty()) break;
          std::error_code error;
          fs::create_hard_link(Local(PickOf(local)),
                               Local(Under(PickOf(localFolders), "second" + std::to_string(++m_made) + ".txt")), error);
          break;
        }
        case 13: {  // a file turned into a folder here
          const std::vector<std::string> local = LocalFiles();
          if (local.empty()) break;
          const std::string file = PickOf(local);
          DeleteHere(file);
          if (!fs::create_directory(Local(file))) break;
          WriteHere(file + "/inside" + std::to_string(m_made) + ".txt");
          break;
        }
        case 14: {  // a folder turned into a file here (one without links: the user's links stay)
          const std::vector<std::string> localFolders = LocalFolders();
          const std::string& turned = PickOf(localFolders);
          if (turned.empty()) break;
          for (auto it = fs::recursive_directory_iterator(Local(turned)); it != fs::end(it); ++it) {
            if (it->is_symlink()) return;
          }
          // A folder the mirror put something into meanwhile stays, and no file is written in its place.
          DeleteHere(turned);
          WriteHere(turned);
          break;
        }
        default: {  // an edit here
          const std::string& file = PickOf(files);
          if (!IsHere(file, fs::file_type::regular)) break;
          EditHere(file);
          break;
        }
      }
    } catch (const std::exception&) {
      // Refused: the service changed under the member, or the item here went meanwhile.
    }
  }
  long long Stamp() { return 1714979289345LL + static_cast<long long>(++m_made) * 1000; }

  // Both sides alike and all that must be kept kept.
  bool InStep() {
    const Tree remote = RemoteTree();
    if (SynchronizedLocalTree(remote) != remote) return false;
    const std::set<std::string> kept = KeptContents();
    return std::includes(kept.begin(), kept.end(), m_mustKeep.begin(), m_mustKeep.end());
  }
  // At rest: the remote detector catches up with the mirror's own changes, then two of its cycles ask the
  // service only whether anything changed, and neither side moves.
  void ExpectAtRest() {
    ASSERT_TRUE(Eventually([&] {
      service.Requests().Clear();
      if (!Eventually([&] { return service.Requests().Count("lastdirchange") >= 2; })) return false;
      return service.Requests().Count("fastdir") == 0;
    })) << "the remote detector kept listing";
    const Tree local = LocalTree();
    const Tree remote = RemoteTree();
    service.Requests().Clear();
    ASSERT_TRUE(Eventually([&] { return service.Requests().Count("lastdirchange") >= 2; }));
    for (const auto& request : service.Requests().All()) {
      EXPECT_EQ(request.method, "lastdirchange")
          << "a mirror at rest asked for more: " << request.target << " " << request.Parameter("path");
    }
    EXPECT_EQ(LocalTree(), local);
    EXPECT_EQ(RemoteTree(), remote);
    EXPECT_EQ(SynchronizedLocalTree(remote), remote);
  }

  // One seed's run: both sides at the start, the first synchronization with the acts at random moments,
  // then the checks.
  void Run();

  std::mt19937 m_random;
  int m_made = 0;
  long long m_editSecond = 0;
  int m_links = 0;
  std::set<std::string> m_mustKeep;
  // The member's renames and moves, in their order: (from, to).
  std::vector<std::pair<std::string, std::string>> m_movesThere;
  std::map<std::string, std::string> m_outsideBefore;
};

void RandomMemberTest::Run() {
  Testing::SecondMember bob(service, settings, kFs);
  // What each side holds at the start: some files on each side, in folders too.
  for (int i = 0; i < 6 + Pick(6); ++i) {
    const std::string name = (i % 3 == 0 ? "here/" : "") + std::string("local") + std::to_string(i) + ".txt";
    fs::create_directories(fs::path(Local(name)).parent_path());
    WriteHere(name);
  }
  for (int i = 0; i < 6 + Pick(6); ++i) {
    const std::string contents = NewContents();
    const std::string name = (i % 3 == 0 ? "there/" : "") + std::string("remote") + std::to_string(i) + ".txt";
    service.Model().SeedFile(kFs, Remote(name), contents);
    m_mustKeep.insert(contents);
  }

  // The first synchronization and the passes after it, with the member and the user at work at random
  // moments.
  CreateSet();
  const auto mirror = AddMirror(Local());
  const int acts = 8 + Pick(8);
  for (int act = 0; act < acts; ++act) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Pick(400)));  // a random moment
    Act(bob);
  }

  const bool converged = Eventually([&] { return InStep(); }, std::chrono::seconds(60), std::chrono::milliseconds(50));
  std::string missing;
  const std::set<std::string> kept = KeptContents();
  for (const std::string& contents : m_mustKeep) {
    if (kept.count(contents) == 0) missing += "\n  lost: " + contents.substr(0, contents.find('\n'));
  }
  ASSERT_TRUE(converged) << "seed " << GetParam() << missing << "\nlocal:" << LocalTree() << "\nremote:" << RemoteTree()
                         << "\nevents:" << Events();
  ExpectAtRest();
  EXPECT_NE(mirror->GetStatus().state, IMirror::kFailedToOpen) << Events();

  // Nothing written, moved or deleted through a link, and every link still here (perhaps set aside).
  EXPECT_EQ(OutsideItems(), m_outsideBefore) << "seed " << GetParam();
  EXPECT_EQ(LinksHere(), static_cast<std::size_t>(m_links)) << "seed " << GetParam();

  // Every error names its file.
  for (const auto& notice : handler.Notices()) {
    if (notice.kind != "event" || notice.event.m_level != CHVXReqLogEvent::Event::Error) continue;
    EXPECT_FALSE(notice.event.m_path.empty())
        << "an error that names no file: code " << notice.event.m_code << " " << Common::ToUtf8(notice.event.m_text);
  }
}

TEST_P(RandomMemberTest, AnotherMembersWorkAtRandomMomentsLosesNothingAndConverges) { Run(); }

INSTANTIATE_TEST_SUITE_P(Seeds, RandomMemberTest, ::testing::Range(1, SeedCount() + 1));

}  // namespace
}  // namespace HVXSync
