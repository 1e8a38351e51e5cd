// The stand-in's state kept in a folder and served again by another model: what a client sees is the same,
// file contents included, and the folder holds exactly what the last save named.

#include "testing/JsonReader.h"
#include "testing/Seed.h"
#include "testing/WebStandIn.h"
#include "testing/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

namespace Testing::Tests {
namespace {

namespace fs = std::filesystem;

const std::string kProjects = "11111111-1111-1111-1111-111111111111";

// Everything a listing says about an entry and all below it, one line per entry.
void Describe(const EntryInfo& entry, std::ostringstream& out) {
  // Ids, times and members are part of the line, so a model that rebuilt the same tree with new
  // ids or stamps would not compare equal.
  out << entry.path << "|" << entry.entryId << "|" << entry.isFolder << "|" << entry.createTime << "|"
      << entry.modifyTime << "|" << entry.createMember << "|" << entry.modifyMember << "|" << entry.modifyMemberName
      << "|" << entry.size << "|" << entry.mimeType << "|" << entry.hidden << "|" << entry.checkoutMember << "|"
      << entry.checkedoutPairPath << "|" << entry.workingCopy << "\n";
  // Children follow their parent in the order the listing gives them, so a changed order also
  // counts as a difference.
  for (const EntryInfo& child : entry.children) Describe(child, out);
}

// The whole tree becomes one text, so a single comparison covers it and a failure shows the lines
// that differ.
std::string Tree(const ServiceModel& model) {
  std::ostringstream out;
  Describe(model.List("alice", kProjects, "/", true, true), out);
  return out.str();
}

// This covers the data about the versions but not their bytes, which the tests compare separately
// through OpenFile.
std::string Versions(const ServiceModel& model, const std::string& path) {
  std::ostringstream out;
  for (const VersionInfo& version : model.Versions("alice", kProjects, path))
    out << version.size << "|" << version.modifyTime << "|" << version.modifyMember << "\n";
  return out.str();
}

std::string Deleted(const ServiceModel& model) {
  std::ostringstream out;
  for (const DeletedInfo& deleted : model.Deleted("alice", kProjects, "/", true, true)) {
    // The cookie has to survive a save as well, since Undelete uses it to find the deleted entry.
    out << deleted.deleteCookie << "|" << deleted.deletedAt << "\n";
    Describe(deleted.entry, out);
  }
  return out.str();
}

// A file that cannot be opened reads as an empty string, so this is useful only where the expected
// text is not empty.
std::string Bytes(const StoredFile& file) {
  std::ifstream in(file.contentPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Upload(ServiceModel& model, const std::string& path, const std::string& bytes) {
  // The namespace is needed because this function's own name hides the struct Upload.
  Testing::Upload upload;
  upload.fileSpaceId = kProjects;
  upload.path = path;
  // With replace set, the same helper makes new files and adds versions: the upload to
  // /docs/plan.txt in KeptState keeps the seed's text as the older version.
  upload.replace = true;
  upload.bytes = bytes;
  model.PutFile("alice", upload);
}

// The content files in the folder, and those its state.json names.
std::set<std::string> ContentFiles(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind("content-", 0) == 0) names.insert(entry.path().filename().string());
  return names;
}

// The walk knows nothing of the state's layout: it takes the value of every member called
// "content", at any depth. Values that are neither object nor array, null included, end the
// descent, and the set counts a content named twice once.
void CollectNamed(json_object* value, std::set<std::string>& names) {
  if (json_object_is_type(value, json_type_object)) {
    json_object_object_foreach(value, key, member) {
      if (std::string(key) == "content") names.insert(json_object_get_string(member));
      CollectNamed(member, names);
    }
  } else if (json_object_is_type(value, json_type_array)) {
    for (std::size_t i = 0; i < json_object_array_length(value); ++i)
      CollectNamed(json_object_array_get_idx(value, i), names);
  }
}

std::set<std::string> NamedContents(const fs::path& folder) {
  std::ifstream in(folder / "state.json", std::ios::binary);
  auto root = ParseJson(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "state");
  std::set<std::string> names;
  // The names are copied into strings, so they stay valid after root releases the JSON tree.
  CollectNamed(root.get(), names);
  return names;
}

// The constructor fills `first` and saves it to `folder`; the tests load that folder into other
// models and compare them with `first`, which they leave as it was saved. Each test gets a fixture
// of its own, so it may change or damage the folder without affecting the others.
class KeptState : public ::testing::Test {
 protected:
  KeptState() {
    LoadSeed(first, kExampleSeed);
    // A file with versions, names of any bytes but "/", a deleted folder with a file in it, metadata and
    // a check-out with its edit copy.
    Upload(first, "/docs/plan.txt", "1. sync\n2. ship\n3. rest\n");
    // The name holds a colon, a backslash, a line break and a byte that is not valid UTF-8. The
    // content starts with a zero byte, so its length of 3 is given; without it the string would be
    // empty.
    Upload(first, "/docs/a:b\\c\n-\xff.bin", std::string("\0\x01\x02", 3));
    Upload(first, "/archive/2023/old.txt", "old");
    first.Delete("alice", kProjects, {"/archive/2023"}, true, std::nullopt);
    first.SetMetadata(kProjects, "/docs/readme.txt", "photo", {{"camera", "pinhole"}});
    first.CheckOut("alice", kProjects, "/docs/readme.txt");
    Upload(first, "/docs/readme.txt-EditCopy", "edited");
    first.SetPasswordChange("bob", PasswordChange::OnNextLogin);
    // An organization whose settings are not the defaults, with a member to ask about it.
    first.AddOrganization({"org-tiny", "tiny", "Tiny", 3, true});
    MemberSeed carol;
    carol.memberId = "carol";
    carol.orgShortname = "tiny";
    carol.password = "carol-pw";
    first.AddMember(carol);
    // Saved under a common umask, which lets everybody read what is written.
    const mode_t umask = ::umask(022);
    // Under umask 022 a file created with mode 0666 ends up as 0644, readable by everybody. The
    // permission test can therefore pass only if SaveState narrows the mode itself. The umask
    // belongs to the whole process, so it is put back afterwards.
    first.SaveState(folder.path().string());
    ::umask(umask);
  }

  WebStandIn service;  // for its scratch folder
  TestSupport::TempFolder folder;
  // It must be declared after service, whose scratch folder its initializer asks for. Members are
  // destroyed in reverse order, so the folder also outlives the model.
  ServiceModel first{service.ScratchFolder()};
};

TEST_F(KeptState, AnotherModelServesWhatWasKept) {
  ServiceModel second(service.ScratchFolder());
  second.LoadState(folder.path().string());

  EXPECT_EQ(Tree(second), Tree(first));
  EXPECT_EQ(Versions(second, "/docs/plan.txt"), Versions(first, "/docs/plan.txt"));
  EXPECT_EQ(Deleted(second), Deleted(first));
  EXPECT_EQ(second.Metadata("alice", kProjects, "/docs/readme.txt", "photo"),
            (std::vector<std::pair<std::string, std::string>>{{"camera", "pinhole"}}));
  EXPECT_EQ(second.ReadFile(kProjects, "/docs/a:b\\c\n-\xff.bin"), std::string("\0\x01\x02", 3));
  // The versions come oldest first. The front one's stamp opens the seed's text, while no stamp
  // opens the newest text.
  const Stamp older = first.Versions("alice", kProjects, "/docs/plan.txt").front().modifyTime;
  EXPECT_EQ(Bytes(second.OpenFile("alice", kProjects, "/docs/plan.txt", older)), "1. sync\n2. ship\n");
  EXPECT_EQ(Bytes(second.OpenFile("alice", kProjects, "/docs/plan.txt", std::nullopt)), "1. sync\n2. ship\n3. rest\n");
  EXPECT_TRUE(second.Login("bob", "acme", "bob-pw", false).changePasswordOnNextLogin);
  // Alice is the counterpart: a load that set the flag for every member would pass the check on
  // bob.
  EXPECT_FALSE(second.Login("alice", "acme", "alice-pw", false).changePasswordOnNextLogin);
  EXPECT_EQ(second.Level("bob", kProjects), AccessLevel::Viewer);
  const OrganizationInfo tiny = second.Organization("carol", "org-tiny");
  EXPECT_EQ(std::tie(tiny.shortname, tiny.title, tiny.maxSyncFolders, tiny.readOnly),
            std::make_tuple(std::string("tiny"), std::string("Tiny"), 3, true));
  EXPECT_EQ(second.Features(), first.Features());
  EXPECT_EQ(second.Filespaces("alice", true).size(), first.Filespaces("alice", true).size());
  // The deleted folder comes back with its file.
  const DeletedInfo deleted = second.Deleted("alice", kProjects, "/archive", true, false).at(0);
  // From here on `second` is changed, so the comparisons with `first` have to come before this.
  second.Undelete("alice", kProjects, "/archive/2023", deleted.deleteCookie, true);
  EXPECT_EQ(second.ReadFile(kProjects, "/archive/2023/old.txt"), "old");

  // A change after the load is stamped after everything kept, so clients see it.
  const Stamp lastKept = first.LastChange("alice", kProjects, "/");
  second.MakeFolders("alice", kProjects, {"/new"});
  EXPECT_GT(second.LastChange("alice", kProjects, "/"), lastKept);
}

// The members' passwords are in the state: only its owner may read it.
TEST_F(KeptState, OnlyTheOwnerMayReadTheKeptState) {
  // The mask leaves out the owner's bits, so any right left after the & belongs to the group or to
  // others.
  const fs::perms others = fs::perms::group_all | fs::perms::others_all;
  EXPECT_EQ(fs::status(folder.path() / "state.json").permissions() & others, fs::perms::none);
  for (const std::string& name : ContentFiles(folder.path()))
    EXPECT_EQ(fs::status(folder.path() / name).permissions() & others, fs::perms::none) << name;
}

TEST_F(KeptState, ASaveKeepsTheContentFilesItNamesAndOnlyThose) {
  // Equal sets mean both that no unnamed content file lies in the folder and that no named one is
  // missing.
  EXPECT_EQ(ContentFiles(folder.path()), NamedContents(folder.path()));
  const std::set<std::string> before = ContentFiles(folder.path());

  ServiceModel second(service.ScratchFolder());
  second.LoadState(folder.path().string());
  // The edit copy goes, and with it the content that only it named.
  second.CancelCheckOut("alice", kProjects, "/docs/readme.txt");
  Upload(second, "/docs/new.txt", "new");
  // The save goes to the folder the state was loaded from, so contents already there can stay, and
  // the one that is no longer named has to go.
  second.SaveState(folder.path().string());

  const std::set<std::string> after = ContentFiles(folder.path());
  EXPECT_EQ(after, NamedContents(folder.path()));
  EXPECT_EQ(after.size(), before.size()) << "one content dropped, one added";
  std::size_t kept = 0;
  for (const std::string& name : after) kept += before.count(name);
  // If there were 6 files before, 5 of them remain and one new name joins them, which makes 6
  // again. Had the new content taken the dropped one's name, 6 would be counted here.
  EXPECT_EQ(kept, before.size() - 1) << "contents kept before are not written again";

  ServiceModel third(service.ScratchFolder());
  third.LoadState(folder.path().string());
  EXPECT_EQ(Tree(third), Tree(second));
  EXPECT_EQ(third.ReadFile(kProjects, "/docs/new.txt"), "new");
}

// The order of the blocks matters: the first needs the folder intact, the second removes a content
// file, and the third overwrites state.json. The last uses a folder of its own.
TEST_F(KeptState, AStateThatCannotBeServedIsRefusedWithTheReason) {
  {
    SCOPED_TRACE("a model that holds something already");
    ServiceModel seeded(service.ScratchFolder());
    LoadSeed(seeded, kExampleSeed);
    // The folder is still good at this point, so the refusal can only come from what the model
    // already holds.
    EXPECT_THROW(seeded.LoadState(folder.path().string()), std::runtime_error);
  }
  {
    SCOPED_TRACE("a content file missing");
    const std::string missing = *ContentFiles(folder.path()).begin();
    fs::remove(folder.path() / missing);
    ServiceModel second(service.ScratchFolder());
    try {
      second.LoadState(folder.path().string());
      // This is reached only if LoadState did not throw. It records the failure without throwing,
      // so the handler below is not involved.
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
    }
  }
  {
    SCOPED_TRACE("a content name outside the folder");
    // The name begins with "content-" like a real one, but its ../ steps lead out of the folder,
    // so checking the prefix alone would let it through. The message has to quote the whole name.
    std::ofstream(folder.path() / "state.json") << R"({"organizations": [{"orgId": "o-1", "shortname": "o"}],
              "filespaces": [{"fileSpaceId": "f", "organization": "o", "shortname": "f",
              "root": {"folder": true, "id": "r", "children": {"x": {"id": "x", "content": "content-../../x"}}}}]})";
    ServiceModel second(service.ScratchFolder());
    try {
      second.LoadState(folder.path().string());
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("'content-../../x' is not a content file"), std::string::npos)
          << error.what();
    }
  }
  {
    SCOPED_TRACE("no state at all");
    TestSupport::TempFolder empty;
    ServiceModel second(service.ScratchFolder());
    EXPECT_THROW(second.LoadState(empty.path().string()), std::runtime_error);
  }
}

}  // namespace
}  // namespace Testing::Tests
