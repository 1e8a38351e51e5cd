// The folder tree through "mkdir", "dir", "fastdir", "lastdirchange", "ren", "copy" and "del".

#include "testing/tests/Fixture.h"

#include <map>
#include <sstream>

namespace Testing::Tests {
namespace {

// What both listings say about one entry.
struct Listed {
  std::string kind;  // "file" or "folder"
  std::string entryId;
  std::string modifyTime;
  std::string createTime;
  // Stays 0 for folders in both parsers, so that a folder read from either listing compares equal.
  std::int64_t size = 0;
  // Compares all five members, so comparing two trees also compares ids and times.
  bool operator==(const Listed&) const = default;
};
using Tree = std::map<std::string, Listed>;  // by path relative to the listed folder; folders end in "/"

// Lets a failed comparison of entries or trees print readable values.
std::ostream& operator<<(std::ostream& out, const Listed& entry) {
  return out << entry.kind << " " << entry.entryId << " " << entry.modifyTime << " " << entry.createTime << " "
             << entry.size;
}

// Turns the nested entries of a "dir" answer into one flat map. The prefix is empty or ends in
// "/": with prefix "a/", a folder "b" gets the key "a/b/" and is the prefix for its own entries.
void Flatten(const JsonValue& entries, const std::string& prefix, Tree& tree) {
  for (std::size_t i = 0; i < entries.Size(); ++i) {
    JsonValue entry = entries.At(i);
    bool folder = entry["type"].String() == "folder";
    std::string path = prefix + entry["entryName"].String() + (folder ? "/" : "");
    tree[path] = {entry["type"].String(), entry["entryId"].String(), entry["modifyTime"].String(),
                  entry["createTime"].String(), folder ? 0 : entry["size"].Int()};
    // A folder that was not descended into has no "entries" member, and the recursion ends there.
    if (entry.Has("entries")) Flatten(entry["entries"], path, tree);
  }
}

// Reads a FastDir body strictly: BEGIN, entry lines with CR LF, END; a file's folder listed before it.
Tree ParseFastDir(const std::string& body, const std::string& listedFolder) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // Each line, END included, must be closed by CR LF. After the last one pos equals the body's
  // size and the loop ends; an empty body yields no lines and fails the next check.
  while (pos < body.size()) {
    std::size_t end = body.find("\r\n", pos);
    if (end == std::string::npos) throw std::runtime_error("line without CR LF at " + std::to_string(pos));
    lines.push_back(body.substr(pos, end - pos));
    pos = end + 2;
  }
  // The size is tested first because front() and back() need a non-empty vector. "BEGIN" directly
  // followed by "END" is valid and gives an empty tree.
  if (lines.size() < 2 || lines.front() != "BEGIN" || lines.back() != "END") throw std::runtime_error("no BEGIN/END");
  Tree tree;
  std::set<std::string> folders;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    std::vector<std::string> fields;
    std::stringstream stream(lines[i]);
    std::string field;
    // Fields are kind, id, modify time, create time and size, split at '|'. The count is tested
    // before reading, so the sixth field is left for the next read, which doesn't split and keeps
    // a '|' inside a path.
    for (int n = 0; n < 5 && std::getline(stream, field, '|'); ++n) fields.push_back(field);
    std::getline(stream, field);
    fields.push_back(field);
    // An id has 36 characters, and a time such as "2013-05-01 14:03:09.123" has 23. The path must
    // be absolute.
    if (fields.size() != 6 || fields[1].size() != 36 || fields[2].size() != 23 || fields[3].size() != 23 ||
        fields[5].empty() || fields[5][0] != '/')
      throw std::runtime_error("bad line " + lines[i]);
    std::string path = fields[5];
    if (fields[0] == "folder") {
      if (path.back() != '/') throw std::runtime_error("folder path without '/': " + lines[i]);
      folders.insert(path);
    } else if (fields[0] == "file") {
      // The parent of "/f/n.txt" is its text up to and including the last slash, "/f/". It must
      // have had its own line already, and that goes for the listed folder too.
      if (!folders.count(path.substr(0, path.rfind('/') + 1)))
        throw std::runtime_error("file before its folder: " + lines[i]);
    } else {
      throw std::runtime_error("bad kind " + lines[i]);
    }
    // The listed folder's own line counts as a parent above but gets no key, since "dir" does not
    // list the folder itself.
    if (path == listedFolder) continue;
    if (path.compare(0, listedFolder.size(), listedFolder) != 0)
      throw std::runtime_error("outside the listed folder: " + lines[i]);
    // Cuts the listed folder off the front: "/a/b/y.bin" under "/a/" becomes "b/y.bin", the same
    // key Flatten builds. This needs listedFolder to end in "/".
    tree[path.substr(listedFolder.size())] = {fields[0], fields[1], fields[2], fields[3],
                                              fields[0] == "folder" ? 0 : std::stoll(fields[4])};
  }
  return tree;
}

class TreeTest : public StandInTest {
 protected:
  TreeTest() : ticket(Alice()) {}

  // Sends one "path" field per folder, in the order given, so a parent can come before its child
  // in the same call. With one path the answer describes that folder at its top level; with
  // several it holds an "entries" array.
  Response Mkdir(const std::vector<std::string>& paths, const std::string& fs = kProjects) {
    Fields fields{{"filespaceid", fs}};
    for (const auto& path : paths) fields.emplace_back("path", path);
    return client.Call("mkdir", fields, ticket);
  }
  Response Dir(const std::string& path, bool recursive, bool hidden = false) {
    return client.Call("dir",
                       {{"wanthidden", hidden ? "true" : "false"},
                        {"filespaceid", kProjects},
                        {"path", path},
                        {"recursive", recursive ? "true" : "false"},
                        {"wantaspects", "true"}},
                       ticket);
  }
  // Always asks for the whole subtree. The path may lack its trailing slash here, but FastDirTree
  // needs it for parsing.
  Response FastDir(const std::string& path, bool hidden = false) {
    return client.Call("fastdir",
                       {{"wanthidden", hidden ? "true" : "false"},
                        {"filespaceid", kProjects},
                        {"path", path},
                        {"recursive", "true"},
                        {"wantaspects", "false"}},
                       ticket);
  }
  Tree DirTree(const std::string& path) {
    Response response = Dir(path, true);
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning a
    // Tree cannot do.
    EXPECT_EQ(response.status, 200) << response.body;
    Tree tree;
    Flatten(response.Json()["entries"], "", tree);
    return tree;
  }
  // The folder must end in "/", because ParseFastDir cuts it off the front of each path as it
  // stands.
  Tree FastDirTree(const std::string& folder) {
    Response response = FastDir(folder);
    EXPECT_EQ(response.status, 200) << response.body;
    return ParseFastDir(response.body, folder);
  }
  // The time is returned as text of fixed width, largest unit first, so comparing two strings
  // compares the times.
  std::string LastChange(const std::string& path) {
    Response response = client.Call("lastdirchange", {{"filespaceid", kProjects}, {"path", path}}, ticket);
    EXPECT_EQ(response.status, 200) << response.body;
    return response.Json()["lastUpdatedDateTime"].String();
  }
  Response Ren(const std::vector<std::pair<std::string, std::string>>& pairs, bool replace = false,
               bool merge = false) {
    Fields fields{
        {"filespaceid", kProjects}, {"replace", replace ? "true" : "false"}, {"merge", merge ? "true" : "false"}};
    // Each "path" is directly followed by its "newpath", and the pairs keep their order, which the
    // service follows when it applies them.
    for (const auto& [from, to] : pairs) {
      fields.emplace_back("path", from);
      fields.emplace_back("newpath", to);
    }
    return client.Call("ren", fields, ticket);
  }
  Response Copy(const std::string& from, const std::string& to, bool replace = false, bool merge = false) {
    return client.Call("copy",
                       {{"filespaceid", kProjects},
                        {"path", from},
                        {"newpath", to},
                        {"replace", replace ? "true" : "false"},
                        {"merge", merge ? "true" : "false"}},
                       ticket);
  }
  // An empty modifyTime leaves the field out, making the delete unconditional. If given, it needs
  // a hyphen between date and time, unlike the times in listings.
  Response Del(const std::vector<std::string>& paths, bool recursive, const std::string& modifyTime = "") {
    Fields fields{{"recursive", recursive ? "true" : "false"}, {"filespaceid", kProjects}};
    for (const auto& path : paths) fields.emplace_back("path", path);
    if (!modifyTime.empty()) fields.emplace_back("modifyTime", modifyTime);
    return client.Call("del", fields, ticket);
  }
  std::vector<std::string> Paths(const Tree& tree) {
    std::vector<std::string> paths;
    // A map iterates in key order, so the expected lists in the tests are sorted by byte value:
    // upper case before lower case.
    for (const auto& [path, entry] : tree) paths.push_back(path);
    return paths;
  }

  std::string ticket;
};

TEST_F(TreeTest, MkdirTreeListedByDirAndFastDirDescribesTheSameEntries) {
  // "/a/b" and "/a/b/c" need parents that this same call makes just before them.
  Response made = Mkdir({"/a", "/a/b", "/a/b/c", "/d"});
  ASSERT_EQ(made.status, 200) << made.body;
  JsonValue entries = made.Json()["entries"];
  ASSERT_EQ(entries.Size(), 4u);
  // Entries answer the paths in the order sent, and each path comes back with a trailing slash
  // although it was sent without one.
  EXPECT_EQ(entries.At(0)["path"].String(), "/a/");
  EXPECT_EQ(entries.At(2)["path"].String(), "/a/b/c/");
  EXPECT_EQ(entries.At(1)["entryId"].String().size(), 36u);
  service.Model().SeedFile(kProjects, "/a/x.txt", "hello");
  service.Model().SeedFile(kProjects, "/a/b/y.bin", std::string(1000, 'y'));

  Tree byDir = DirTree("/");
  Tree byFastDir = FastDirTree("/");
  EXPECT_EQ(Paths(byDir), (std::vector<std::string>{"a/", "a/b/", "a/b/c/", "a/b/y.bin", "a/x.txt", "d/"}));
  // Ids, both times and sizes must agree between the two listings, not just the names.
  EXPECT_EQ(byDir, byFastDir);
  // Indexing a map adds a blank entry for a path it lacks, so the comparisons of whole trees have
  // to come before this.
  EXPECT_EQ(byDir["a/x.txt"].size, 5);
  EXPECT_EQ(byDir["a/b/"].entryId, entries.At(1)["entryId"].String());

  // The same below a folder, asked for with and without the trailing slash.
  Tree subDir = DirTree("/a");
  EXPECT_EQ(subDir, FastDirTree("/a/"));
  EXPECT_EQ(Paths(subDir), (std::vector<std::string>{"b/", "b/c/", "b/y.bin", "x.txt"}));
}

TEST_F(TreeTest, FastDirBodyHasExactLineForms) {
  // The time is in milliseconds since the epoch and is listed in UTC: 1367416989 is 50589 seconds
  // after midnight of 2013-05-01, which is 14:03:09, and 123 is the fraction.
  service.Model().SeedFile(kProjects, "/f/n.txt", "12345", 1367416989123);  // 2013-05-01 14:03:09.123
  Response response = FastDir("/f");
  ASSERT_EQ(response.status, 200) << response.body;
  // The id and create time are not known in advance, so they are read from a parsed listing and
  // then looked for in the raw line.
  Tree tree = FastDirTree("/f/");
  std::string id = tree["n.txt"].entryId;
  std::string created = tree["n.txt"].createTime;
  EXPECT_NE(response.body.find("file|" + id + "|2013-05-01 14:03:09.123|" + created + "|5|/f/n.txt\r\n"),
            std::string::npos)
      << response.body;
  EXPECT_EQ(response.body.substr(0, 7), "BEGIN\r\n");
  // "END" with its CR LF is five bytes; nothing may follow it.
  EXPECT_EQ(response.body.substr(response.body.size() - 5), "END\r\n");
}

TEST_F(TreeTest, DirWithoutRecursionListsOnlyChildrenAndMarksFoldersUnlisted) {
  ASSERT_EQ(Mkdir({"/a", "/a/b"}).status, 200);
  service.Model().SeedFile(kProjects, "/a/x.txt", "x");
  Response response = Dir("/a", false);
  ASSERT_EQ(response.status, 200);
  JsonValue entries = response.Json()["entries"];
  // Two entries, not three: "/a" itself is not among its children.
  ASSERT_EQ(entries.Size(), 2u);
  JsonValue folder = entries.At(0);
  EXPECT_EQ(folder["entryName"].String(), "b");
  EXPECT_FALSE(folder.Has("children"));
  // An unlisted folder has no "entries" at all, which tells it apart from a listed folder that is
  // empty.
  EXPECT_FALSE(folder.Has("entries"));
  EXPECT_FALSE(folder["notifications"].Bool());
  JsonValue file = entries.At(1);
  EXPECT_EQ(file["type"].String(), "file");
  EXPECT_EQ(file["entryName"].String(), "x.txt");
  EXPECT_EQ(file["mimetype"].String(), "text/plain");
  EXPECT_TRUE(file["versionable"].IsBool());
  EXPECT_EQ(file["aspect"].Size(), 0u);
  // Seeded entries belong to "system"; the folder made through a call further down carries the
  // caller's name instead.
  EXPECT_EQ(file["createMember"].String(), "system");
  // JSON names are case-sensitive, so this spelling has to stay as it is, although the one read at
  // the end of the test has capitals.
  EXPECT_EQ(file["modifyMemberdisplayname"].String(), "System");

  // A file's path lists the file itself.
  Response single = Dir("/a/x.txt", false);
  ASSERT_EQ(single.status, 200) << single.body;
  ASSERT_EQ(single.Json()["entries"].Size(), 1u);
  EXPECT_EQ(single.Json()["entries"].At(0)["entryName"].String(), "x.txt");

  JsonValue made = Mkdir({"/a/c"}).Json();
  EXPECT_EQ(made["path"].String(), "/a/c/");
  EXPECT_EQ(made["entryId"].String().size(), 36u);
  // After "/a/c" is made the children are b, c and x.txt, so index 1 is the new folder.
  EXPECT_EQ(Dir("/a", false).Json()["entries"].At(1)["createMemberDisplayName"].String(), "Alice Smith");
}

TEST_F(TreeTest, HiddenEntriesOnlyWhenAskedFor) {
  service.Model().SeedFolder(kProjects, "/h", true);
  // The nullopt leaves the modify time unset, and the last argument makes the file hidden. Seeding
  // also makes the folder "/v", which is not hidden itself.
  service.Model().SeedFile(kProjects, "/v/.lock", "x", std::nullopt, true);
  service.Model().SeedFile(kProjects, "/v/shown.txt", "x");
  EXPECT_EQ(Paths(DirTree("/")), (std::vector<std::string>{"v/", "v/shown.txt"}));
  EXPECT_EQ(Paths(FastDirTree("/")), (std::vector<std::string>{"v/", "v/shown.txt"}));
  // DirTree never asks for hidden entries, so this listing is requested and flattened by hand.
  Response all = Dir("/", true, true);
  Tree tree;
  Flatten(all.Json()["entries"], "", tree);
  EXPECT_EQ(Paths(tree), (std::vector<std::string>{"h/", "v/", "v/.lock", "v/shown.txt"}));
  EXPECT_EQ(ParseFastDir(FastDir("/", true).body, "/").size(), 4u);
}

TEST_F(TreeTest, ListingsOfMissingPathsAndFiles) {
  service.Model().SeedFile(kProjects, "/f.txt", "x");
  // One missing path gives different errors: "dir" speaks of a file, "fastdir" of a folder.
  // "fastdir" on an existing file says the file does not exist. Malformed paths, without a leading
  // slash or with an empty part, get 400 instead of 500.
  struct Case {
    const char* method;
    const char* path;
    long status;
    const char* errorId;
  } cases[] = {
      {"dir", "/missing", 500, "FILE_DOES_NOT_EXIST"},
      {"fastdir", "/missing", 500, "FOLDER_DOES_NOT_EXIST"},
      {"fastdir", "/f.txt", 500, "FILE_DOES_NOT_EXIST"},
      {"dir", "relative", 400, "INVALID_VALUE"},
      {"dir", "/a//b", 400, "INVALID_VALUE"},
      {"fastdir", "/F.TXT", 500, "FILE_DOES_NOT_EXIST"},  // the file, in another case
  };
  for (const auto& c : cases) {
    Response response = std::string(c.method) == "dir" ? Dir(c.path, false) : FastDir(c.path);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.path << ": " << response.body;
    EXPECT_EQ(response.ErrorId(), c.errorId) << c.method << " " << c.path;
  }
  Response other = client.Call(
      "dir", {{"wanthidden", "false"}, {"filespaceid", "no-such"}, {"path", "/"}, {"wantaspects", "true"}}, ticket);
  // An unknown filespace is a 404, where a missing path inside a known one is a 500.
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.ErrorId(), "FILESPACE_DOES_NOT_EXIST");
}

TEST_F(TreeTest, MkdirRefusals) {
  service.Model().SeedFile(kProjects, "/file", "x");
  JsonValue existing = Mkdir({"/a"}).Json();

  Response folderExists = Mkdir({"/a"});
  EXPECT_EQ(folderExists.status, 409);
  EXPECT_EQ(folderExists.ErrorId(), "FOLDER_ALREADY_EXIST");
  // The refusal carries the id of the entry in the way, so the caller can find it without another
  // listing.
  EXPECT_EQ(folderExists.Json()["data"]["entryId"].String(), existing["entryId"].String());

  Response fileExists = Mkdir({"/file"});
  EXPECT_EQ(fileExists.ErrorId(), "FILE_ALREADY_EXIST");
  EXPECT_EQ(fileExists.Json()["data"]["entryId"].String(), DirTree("/")["file"].entryId);

  EXPECT_EQ(Mkdir({"/no/such/parent"}).ErrorId(), "WRONG_PATH");
  // A file in the parent's place is the same error as no parent.
  EXPECT_EQ(Mkdir({"/file/sub"}).ErrorId(), "WRONG_PATH");
  // A refused call makes none of its folders.
  EXPECT_EQ(Mkdir({"/new", "/a"}).ErrorId(), "FOLDER_ALREADY_EXIST");
  // "/new" comes first and could have been made by the time "/a" clashes, so its absence shows
  // that the call is all or nothing.
  EXPECT_EQ(DirTree("/").count("new/"), 0u);
}

TEST_F(TreeTest, LastDirChangeAdvancesForChangesBelowAndNotElsewhere) {
  ASSERT_EQ(Mkdir({"/watched", "/watched/sub", "/elsewhere"}).status, 200);
  std::string root = LastChange("/");
  std::string watched = LastChange("/watched");
  // Asked for with a trailing slash here and without one below; both mean the same folder.
  std::string elsewhere = LastChange("/elsewhere/");
  // The full width matters, because the comparisons below are comparisons of text.
  ASSERT_EQ(watched.size(), 23u);

  ASSERT_EQ(Mkdir({"/watched/sub/deep"}).status, 200);
  std::string watchedAfter = LastChange("/watched");
  // Strictly greater: the time has to move on even when both changes fall within the same
  // millisecond. The change is two levels below "/watched", so it has to reach every folder above
  // it.
  EXPECT_GT(watchedAfter, watched);
  EXPECT_GT(LastChange("/"), root);
  EXPECT_EQ(LastChange("/elsewhere"), elsewhere);

  ASSERT_EQ(Mkdir({"/elsewhere/x"}).status, 200);
  EXPECT_EQ(LastChange("/watched"), watchedAfter);
  EXPECT_GT(LastChange("/elsewhere"), elsewhere);

  // A rename out of a folder changes both ends; a delete below changes the folder.
  std::string sub = LastChange("/watched/sub");
  // Read afresh, since making "/elsewhere/x" has already advanced the first value.
  elsewhere = LastChange("/elsewhere");
  ASSERT_EQ(Ren({{"/watched/sub/deep", "/elsewhere/deep"}}).status, 200);
  EXPECT_GT(LastChange("/watched/sub"), sub);
  EXPECT_GT(LastChange("/elsewhere"), elsewhere);
  watchedAfter = LastChange("/watched");
  ASSERT_EQ(Del({"/watched/sub"}, true).status, 200);
  EXPECT_GT(LastChange("/watched"), watchedAfter);

  Response missing = client.Call("lastdirchange", {{"filespaceid", kProjects}, {"path", "/gone"}}, ticket);
  EXPECT_EQ(missing.Refusal(), "500 FOLDER_DOES_NOT_EXIST");
}

TEST_F(TreeTest, RenMovesAndRenamesKeepingEntryIds) {
  ASSERT_EQ(Mkdir({"/a", "/a/b", "/target"}).status, 200);
  service.Model().SeedFile(kProjects, "/a/b/f.txt", "content");
  Tree before = DirTree("/");

  // The pairs take effect in order: "/a/b" leaves before "/a" is renamed. The other way round, the
  // path "/a/b" would no longer exist when its turn came.
  Response response = Ren({{"/a/b", "/target/moved"}, {"/a", "/renamed"}});
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_TRUE(response.Json()["success"].Bool());
  Tree after = DirTree("/");
  EXPECT_EQ(Paths(after), (std::vector<std::string>{"renamed/", "target/", "target/moved/", "target/moved/f.txt"}));
  EXPECT_EQ(after["target/moved/"].entryId, before["a/b/"].entryId);
  // The whole entry is compared, so a move must leave a file's times alone as well as its id.
  EXPECT_EQ(after["target/moved/f.txt"], before["a/b/f.txt"]);
  EXPECT_EQ(after["renamed/"].entryId, before["a/"].entryId);
  EXPECT_EQ(service.Model().ReadFile(kProjects, "/target/moved/f.txt"), "content");
  // Repeated fields are recorded one by one in sending order, and the last two were added by Call,
  // not by Ren.
  EXPECT_EQ(service.Requests().OfMethod("ren").back().Parameters(), (NameValues{{"filespaceid", kProjects},
                                                                                {"replace", "false"},
                                                                                {"merge", "false"},
                                                                                {"path", "/a/b"},
                                                                                {"newpath", "/target/moved"},
                                                                                {"path", "/a"},
                                                                                {"newpath", "/renamed"},
                                                                                {"clienttype", "hvxe"},
                                                                                {"clientversion", "1.0"}}));
}

TEST_F(TreeTest, RenOntoAnExistingEntryNeedsReplaceOrMerge) {
  service.Model().SeedFile(kProjects, "/src/one.txt", "new one");
  service.Model().SeedFile(kProjects, "/src/two.txt", "two");
  service.Model().SeedFile(kProjects, "/dst/one.txt", "old one");
  service.Model().SeedFile(kProjects, "/dst/keep.txt", "keep");
  Tree before = DirTree("/");

  // A clash is FILE_ALREADY_EXIST whatever the kinds: the client's conflict handling looks for it.
  Response refused = Ren({{"/src", "/dst"}});
  EXPECT_EQ(refused.Refusal(), "409 FILE_ALREADY_EXIST");
  EXPECT_EQ(refused.Json()["data"]["entryId"].String(), before["dst/"].entryId);
  // Merging meets a file of the same name: refused without replace, and nothing moved.
  EXPECT_EQ(Ren({{"/src", "/dst"}}, false, true).ErrorId(), "FILE_ALREADY_EXIST");
  EXPECT_EQ(DirTree("/"), before);

  ASSERT_EQ(Ren({{"/src", "/dst"}}, true, true).status, 200);
  Tree merged = DirTree("/");
  EXPECT_EQ(Paths(merged), (std::vector<std::string>{"dst/", "dst/keep.txt", "dst/one.txt", "dst/two.txt"}));
  // The merged folder remains the target's entry, but a replaced file takes the id of the source
  // file that moved in.
  EXPECT_EQ(merged["dst/"].entryId, before["dst/"].entryId);
  EXPECT_EQ(merged["dst/one.txt"].entryId, before["src/one.txt"].entryId);
  EXPECT_EQ(service.Model().ReadFile(kProjects, "/dst/one.txt"), "new one");

  service.Model().SeedFile(kProjects, "/x.txt", "x");
  ASSERT_EQ(Ren({{"/x.txt", "/dst"}}, true).status, 200);  // replace puts a file where a folder stood
  // "dst" without a slash is a file, and the folder's former contents are gone with it.
  EXPECT_EQ(Paths(DirTree("/")), std::vector<std::string>{"dst"});
}

// The service compares names without case and keeps the case an entry was made with.
TEST_F(TreeTest, NamesCompareWithoutCaseAndKeepTheCaseTheyWereMadeWith) {
  service.Model().SeedFile(kProjects, "/Docs/a.txt", "first");
  Tree before = DirTree("/");
  EXPECT_EQ(service.Model().ReadFile(kProjects, "/DOCS/A.TXT"), "first");
  EXPECT_EQ(Mkdir({"/docs"}).ErrorId(), "FOLDER_ALREADY_EXIST");
  EXPECT_EQ(Mkdir({"/docs/A.txt"}).ErrorId(), "FILE_ALREADY_EXIST");
  EXPECT_EQ(Mkdir({"/New", "/new/x"}).status, 200);  // a path of the same call, in another case
  // Deletes both "/New" and its child "x", so the trees below hold just the Docs folder.
  ASSERT_EQ(Del({"/NEW"}, true).status, 200);

  // An upload to another case replaces the file; the name keeps its case.
  Upload upload;
  upload.fileSpaceId = kProjects;
  upload.path = "/docs/A.TXT";
  upload.bytes = "second";
  // The path matches "/Docs/a.txt" despite its case, so it clashes as long as replace is off.
  EXPECT_THROW(service.Model().PutFile("alice", upload), ServiceError);
  upload.replace = true;
  service.Model().PutFile("alice", upload);
  Tree replaced = DirTree("/");
  EXPECT_EQ(Paths(replaced), (std::vector<std::string>{"Docs/", "Docs/a.txt"}));
  // An upload over a file keeps the file's entry id, whereas a rename over a file brings the id of
  // the moved one.
  EXPECT_EQ(replaced["Docs/a.txt"].entryId, before["Docs/a.txt"].entryId);
  EXPECT_EQ(service.Model().ReadFile(kProjects, "/Docs/a.txt"), "second");
  // The seeded content and the accepted upload make two versions; the refused upload added none.
  EXPECT_EQ(service.Model().Versions("alice", kProjects, "/docs/a.txt").size(), 2u);

  // A rename to another case of its own name changes the case, keeping the entry; to another entry's
  // name in another case it clashes.
  ASSERT_EQ(Ren({{"/docs/a.txt", "/Docs/A.txt"}, {"/docs", "/DOCS"}}).status, 200);
  Tree renamed = DirTree("/");
  EXPECT_EQ(Paths(renamed), (std::vector<std::string>{"DOCS/", "DOCS/A.txt"}));
  EXPECT_EQ(renamed["DOCS/A.txt"].entryId, before["Docs/a.txt"].entryId);
  EXPECT_EQ(renamed["DOCS/"].entryId, before["Docs/"].entryId);
  service.Model().SeedFile(kProjects, "/docs/b.txt", "b");
  // Here the name belongs to another entry, "A.txt", so this is a real clash.
  EXPECT_EQ(Ren({{"/DOCS/b.txt", "/docs/a.TXT"}}).ErrorId(), "FILE_ALREADY_EXIST");
  // "/docs/inside" lies within "/DOCS" once case is ignored, so this would move a folder into
  // itself.
  EXPECT_EQ(Ren({{"/DOCS", "/docs/inside"}}).Refusal(), "500 OPERATION_NOT_PERMITTED");

  // Listings give names in byte order, and paths that begin with the folder as it was asked for.
  service.Model().SeedFile(kProjects, "/docs/Z.txt", "z");
  Response listed = Dir("/docs", false);
  ASSERT_EQ(listed.status, 200) << listed.body;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < listed.Json()["entries"].Size(); ++i) {
    names.push_back(listed.Json()["entries"].At(i)["entryName"].String());
  }
  // By byte value "Z" comes before "b", although names are compared without case when they are
  // looked up.
  EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "Z.txt", "b.txt"}));
  EXPECT_EQ(Paths(FastDirTree("/docs/")), (std::vector<std::string>{"A.txt", "Z.txt", "b.txt"}));
  // The folder is stored as "DOCS" but the path repeats "/docs/" as asked. ParseFastDir relies on
  // this when it cuts off the prefix.
  EXPECT_NE(FastDir("/docs/").body.find("|/docs/A.txt\r\n"), std::string::npos);
}

TEST_F(TreeTest, RenRefusals) {
  ASSERT_EQ(Mkdir({"/a", "/a/b"}).status, 200);
  // A missing source is WRONG_PATH here, the same as a missing target folder; "copy" reports a
  // missing source as FILE_DOES_NOT_EXIST.
  EXPECT_EQ(Ren({{"/missing", "/x"}}).ErrorId(), "WRONG_PATH");
  EXPECT_EQ(Ren({{"/a", "/no/parent"}}).ErrorId(), "WRONG_PATH");
  EXPECT_EQ(Ren({{"/a", "/a/b/inside"}}).Refusal(), "500 OPERATION_NOT_PERMITTED");
  // Built by hand, because Ren cannot send a "path" without its "newpath".
  Response unpaired = client.Call(
      "ren", {{"filespaceid", kProjects}, {"replace", "false"}, {"merge", "false"}, {"path", "/a"}}, ticket);
  EXPECT_EQ(unpaired.status, 400);
  EXPECT_EQ(unpaired.ErrorId(), "INVALID_VALUE");
}

TEST_F(TreeTest, RenIntoAnotherFilespace) {
  service.Model().SeedFile(kProjects, "/move.txt", "moving");
  // The optional "newfilespaceid" has its place right after "filespaceid". Without that field, as
  // in Ren, both paths belong to the same filespace.
  Response response = client.Call("ren",
                                  {{"filespaceid", kProjects},
                                   {"newfilespaceid", kOther},
                                   {"replace", "false"},
                                   {"merge", "false"},
                                   {"path", "/move.txt"},
                                   {"newpath", "/moved.txt"}},
                                  ticket);
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(service.Model().ReadFile(kOther, "/moved.txt"), "moving");
  EXPECT_EQ(DirTree("/").count("move.txt"), 0u);
}

TEST_F(TreeTest, CopyMakesNewEntriesAndLeavesTheSource) {
  service.Model().SeedFile(kProjects, "/src/sub/f.txt", "data", 1367416989123);
  Tree before = DirTree("/");
  ASSERT_EQ(Copy("/src", "/copy").status, 200);
  Tree after = DirTree("/");
  EXPECT_EQ(Paths(after),
            (std::vector<std::string>{"copy/", "copy/sub/", "copy/sub/f.txt", "src/", "src/sub/", "src/sub/f.txt"}));
  EXPECT_EQ(after["src/sub/f.txt"], before["src/sub/f.txt"]);
  // A copy is an entry of its own with a new id, yet it keeps the source's modify time, as the
  // next check shows.
  EXPECT_NE(after["copy/sub/f.txt"].entryId, before["src/sub/f.txt"].entryId);
  EXPECT_EQ(after["copy/sub/f.txt"].modifyTime, "2013-05-01 14:03:09.123");
  EXPECT_EQ(service.Model().ReadFile(kProjects, "/copy/sub/f.txt"), "data");

  Response clash = Copy("/src", "/copy");
  EXPECT_EQ(clash.Refusal(), "409 FILE_ALREADY_EXIST");
  EXPECT_EQ(clash.Json()["data"]["entryId"].String(), after["copy/"].entryId);
  // A file copied onto a folder's path clashes; it is not placed inside the folder.
  EXPECT_EQ(Copy("/src/sub/f.txt", "/copy/sub").Refusal(), "409 FILE_ALREADY_EXIST");
  // Copying a folder below itself is refused just as moving it there is.
  EXPECT_EQ(Copy("/src", "/src/sub/again").Refusal(), "500 OPERATION_NOT_PERMITTED");
  EXPECT_EQ(Copy("/nothing", "/x").ErrorId(), "FILE_DOES_NOT_EXIST");
  EXPECT_EQ(Copy("/src", "/no/parent").ErrorId(), "WRONG_PATH");

  service.Model().SeedFile(kProjects, "/other.txt", "other");
  ASSERT_EQ(Copy("/other.txt", "/copy/sub/f.txt", true).status, 200);
  EXPECT_EQ(service.Model().ReadFile(kProjects, "/copy/sub/f.txt"), "other");

  // "versiontime" picks a version by its modify time, written with a hyphen between date and time.
  // This one is the seeded time of the source, so a version is found.
  Response version = client.Call("copy",
                                 {{"filespaceid", kProjects},
                                  {"path", "/src/sub/f.txt"},
                                  {"newpath", "/v.txt"},
                                  {"replace", "false"},
                                  {"merge", "false"},
                                  {"versiontime", "2013-05-01-14:03:09.123"}},
                                 ticket);
  EXPECT_EQ(version.status, 200) << version.body;
  // The same request with a time that no version has; it fails even though the file itself exists.
  Response noVersion = client.Call("copy",
                                   {{"filespaceid", kProjects},
                                    {"path", "/src/sub/f.txt"},
                                    {"newpath", "/w.txt"},
                                    {"replace", "false"},
                                    {"merge", "false"},
                                    {"versiontime", "2001-01-01-00:00:00.000"}},
                                   ticket);
  EXPECT_EQ(noVersion.ErrorId(), "FILE_DOES_NOT_EXIST");
}

TEST_F(TreeTest, DelRemovesOnePathOrReportsEachOfMany) {
  service.Model().SeedFile(kProjects, "/full/f.txt", "x");
  ASSERT_EQ(Mkdir({"/empty", "/also"}).status, 200);

  Response one = Del({"/empty"}, false);
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_TRUE(one.Json()["success"].Bool());
  EXPECT_EQ(one.Json()["path"].String(), "/empty");

  // The folder holds a file, so it can't go without "recursive"; the empty folder above could.
  Response notEmpty = Del({"/full"}, false);
  EXPECT_EQ(notEmpty.Refusal(), "500 OPERATION_NOT_PERMITTED");
  EXPECT_EQ(Del({"/gone"}, false).ErrorId(), "FILE_DOES_NOT_EXIST");
  // A missing entry in an existing folder and a missing parent folder are different errors.
  EXPECT_EQ(Del({"/no/parent"}, false).ErrorId(), "WRONG_PATH");

  Response many = Del({"/full", "/gone", "/also"}, true);
  // The call succeeds as a whole although "/gone" fails; each path has its own "success", in the
  // order sent, and the failure does not keep "/also" from being deleted.
  ASSERT_EQ(many.status, 200) << many.body;
  JsonValue entries = many.Json()["entries"];
  ASSERT_EQ(entries.Size(), 3u);
  EXPECT_EQ(entries.At(0)["path"].String(), "/full");
  EXPECT_TRUE(entries.At(0)["success"].Bool());
  EXPECT_EQ(entries.At(1)["path"].String(), "/gone");
  EXPECT_FALSE(entries.At(1)["success"].Bool());
  EXPECT_TRUE(entries.At(2)["success"].Bool());
  EXPECT_TRUE(DirTree("/").empty());
}

TEST_F(TreeTest, DelWithModifyTimeDeletesOnlyTheUnchangedEntry) {
  service.Model().SeedFile(kProjects, "/f.txt", "x", 1367416989123);
  // One millisecond short of the file's modify time, which is enough to count as changed.
  Response stale = Del({"/f.txt"}, false, "2013-05-01-14:03:09.122");
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.ErrorId(), "INVALID_DELETE_MODIFY_DATE");
  EXPECT_EQ(DirTree("/").count("f.txt"), 1u);
  // This is the right time in the form listings use, so it is refused for its form, as a value and
  // not as a stale date.
  EXPECT_EQ(Del({"/f.txt"}, false, "2013-05-01 14:03:09.123").ErrorId(), "INVALID_VALUE");  // blank, not hyphen
  EXPECT_EQ(Del({"/f.txt"}, false, "2013-05-01-14:03:09.123").status, 200);
  EXPECT_TRUE(DirTree("/").empty());
}

TEST_F(TreeTest, WritesNeedTheirAccessLevel) {
  std::string bob = LogIn(client, "bob", "acme", "bob-pw");  // a viewer of the filespace
  // The helpers send Alice's ticket, so calls for other users go through the client directly with
  // their own.
  Response mkdir = client.Call("mkdir", {{"filespaceid", kProjects}, {"path", "/b"}}, bob);
  EXPECT_EQ(mkdir.status, 403);
  EXPECT_EQ(mkdir.ErrorId(), "USER_HAS_NO_AUTHORITY_TO_RESOURCE");
  Response dir = client.Call(
      "dir", {{"wanthidden", "false"}, {"filespaceid", kProjects}, {"path", "/"}, {"wantaspects", "true"}}, bob);
  // The same user may read what he may not change.
  EXPECT_EQ(dir.status, 200);
  std::string carol = LogIn(client, "carol", "acme", "carol-pw");  // no access at all
  Response denied = client.Call(
      "dir", {{"wanthidden", "false"}, {"filespaceid", kProjects}, {"path", "/"}, {"wantaspects", "true"}}, carol);
  EXPECT_EQ(denied.status, 403);
  // No access at all has its own error, distinct from the one for a level that is too low,
  // although both are 403.
  EXPECT_EQ(denied.ErrorId(), "ACCESS_TO_FILESPACE_DENIED");
}

}  // namespace
}  // namespace Testing::Tests
