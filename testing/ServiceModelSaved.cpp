/*
 * Saves the model to a folder as one JSON document with a separate file for each content, and
 * loads such a folder into an empty model. Saving walks the state under the lock and stores
 * contents while it builds the JSON, then replaces the old document by a rename, and at last
 * removes content files no longer named. Loading builds a fresh State aside and moves it into
 * place at the end, so a failed load leaves the model unchanged. Uploads still in progress are not
 * part of what is saved.
 */
#include "testing/ServiceModel.h"

#include <map>
#include <memory>

#include "testing/JsonReader.h"
#include "testing/Seed.h"
#include "testing/ServiceModelState.h"

namespace Testing {

// --- The kept state.

namespace {

const char* const kStateFile = "state.json";
// Marks the files that belong to a saved state: the cleanup removes no others, and loading refuses
// names without it. Changing it makes existing saved states unreadable.
const char* const kSavedContentPrefix = "content-";

using JsonPtr = std::unique_ptr<json_object, decltype(&json_object_put)>;

// Passes the length, so text with a zero byte inside is kept whole. The caller owns the new object
// until it is added to another.
json_object* JsonText(const std::string& text) {
  return json_object_new_string_len(text.data(), static_cast<int>(text.size()));
}

// The object takes over the value, which must not be released separately afterwards.
void Put(json_object* object, const char* key, json_object* value) { json_object_object_add(object, key, value); }

// Uses the error code form so that the exception can name both paths.
void CopyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) throw std::runtime_error("cannot copy " + from + " to " + to + ": " + error.message());
}

// Writes the model's trees into the state folder: every content once, under a name that stays its own
// for as long as the content lives, so a later save writes only what is new.
class StateWriter {
 public:
  // The stamp becomes part of each new content name, which keeps the names of saves made at
  // different stamps apart.
  StateWriter(std::string folder, Stamp stamp) : folder_(std::move(folder)), stamp_(stamp) {}

  // Returns the name under which the content is saved, storing it first if needed, or null when
  // there is no content. With stamp 500 the first new contents become "content-500-1" and
  // "content-500-2".
  json_object* ContentRef(const std::shared_ptr<Content>& content) {
    if (!content) return nullptr;
    // A content may have been saved to a different folder before; its name is then set, but the
    // file is missing here and has to be written.
    if (content->savedAs.empty() || !std::filesystem::exists(folder_ + "/" + content->savedAs)) {
      content->savedAs = kSavedContentPrefix + std::to_string(stamp_) + "-" + std::to_string(++counter_);
      const std::string target = folder_ + "/" + content->savedAs;
      // A hard link takes no time or space, but fails between file systems, hence the copy. The
      // link shares its bytes with the live file; PutFile writes in place just into pending
      // contents, which are not saved.
      if (::link(content->path.c_str(), target.c_str()) != 0) CopyFile(content->path, target);
    }
    // Reused names are noted as well, or RemoveUnnamed would delete files that the new state still
    // needs.
    written_.insert(content->savedAs);
    return JsonText(content->savedAs);
  }

  // Turns a node and everything below it into JSON by recursion, storing contents on the way.
  // NodeOf reads the same keys back, so the two must change together. The caller owns the result.
  json_object* NodeJson(const Node& node) {
    json_object* out = json_object_new_object();
    Put(out, "folder", json_object_new_boolean(node.isFolder));
    Put(out, "id", JsonText(node.id));
    Put(out, "createTime", json_object_new_int64(node.createTime));
    Put(out, "modifyTime", json_object_new_int64(node.modifyTime));
    Put(out, "lastChange", json_object_new_int64(node.lastChange));
    Put(out, "createMember", JsonText(node.createMember));
    Put(out, "modifyMember", JsonText(node.modifyMember));
    Put(out, "hidden", json_object_new_boolean(node.hidden));
    // The key is left out when there is no content, which ContentOf reads back as null.
    if (json_object* content = ContentRef(node.content)) Put(out, "content", content);
    Put(out, "mimeType", JsonText(node.mimeType));
    json_object* children = json_object_new_object();
    for (const auto& [name, child] : node.children)
      json_object_object_add_ex(children, name.c_str(), NodeJson(*child), 0);
    Put(out, "children", children);
    json_object* versions = json_object_new_array();
    // The array keeps the order of the versions, which readers of the list take as oldest first.
    for (const Node::Version& version : node.versions) {
      json_object* item = json_object_new_object();
      if (json_object* content = ContentRef(version.content)) Put(item, "content", content);
      Put(item, "modifyTime", json_object_new_int64(version.modifyTime));
      Put(item, "modifyMember", JsonText(version.modifyMember));
      json_object_array_add(versions, item);
    }
    Put(out, "versions", versions);
    Put(out, "checkoutMember", JsonText(node.checkoutMember));
    Put(out, "pairPath", JsonText(node.pairPath));
    Put(out, "workingCopy", json_object_new_boolean(node.workingCopy));
    json_object* metadata = json_object_new_object();
    // Each aspect becomes an array of two-element arrays, since a JSON object would lose repeated
    // names.
    for (const auto& [aspect, values] : node.metadata) {
      json_object* pairs = json_object_new_array();
      for (const auto& [name, value] : values) {
        json_object* pair = json_object_new_array();
        json_object_array_add(pair, JsonText(name));
        json_object_array_add(pair, JsonText(value));
        json_object_array_add(pairs, pair);
      }
      json_object_object_add_ex(metadata, aspect.c_str(), pairs, 0);
    }
    Put(out, "metadata", metadata);
    return out;
  }

  // Removes the content files of earlier saves that this one no longer names.
  void RemoveUnnamed() const {
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      // Files without the prefix, such as the state document itself, are left alone.
      if (name.rfind(kSavedContentPrefix, 0) == 0 && !written_.count(name)) {
        // A file that cannot be removed is no reason to fail a finished save; the next one tries
        // again.
        std::error_code ignored;
        std::filesystem::remove(entry.path(), ignored);
      }
    }
  }

 private:
  const std::string folder_;
  const Stamp stamp_;
  std::uint64_t counter_ = 0;
  // The content names this save refers to, both new and reused.
  std::set<std::string> written_;
};

// Rebuilds nodes from the saved JSON, the counterpart of StateWriter. One reader serves a whole
// load, so that nodes naming the same content file share one content again.
class StateReader {
 public:
  // The load function is passed in because the contents have to belong to the State being built,
  // which this class does not know.
  StateReader(std::string folder, std::function<std::shared_ptr<Content>(const std::string&)> load)
      : folder_(std::move(folder)), load_(std::move(load)) {}

  std::shared_ptr<Content> ContentOf(const JsonReader& item) {
    const std::string name = item.Text("content");
    if (name.empty()) return nullptr;
    // The name must be a plain file name in the state folder; "content-1/../x" has the prefix but
    // is refused for its slash.
    if (name.rfind(kSavedContentPrefix, 0) != 0 || name.find('/') != std::string::npos)
      throw std::invalid_argument(item.Where() + ".content '" + name + "' is not a content file of the state");
    // A new name gets an empty slot here, filled just below; a known one returns the content
    // loaded before. That restores the sharing between a checked-out file and its edit copy.
    auto& content = contents_[name];
    if (!content) {
      content = load_(folder_ + "/" + name);
      // With the name kept, the next save into the same folder reuses the file instead of storing
      // it again.
      content->savedAs = name;
    }
    return content;
  }

  // Reads a node and, by recursion, its children. Apart from the id, missing keys fall back to
  // defaults. The where text grows with each level, so an error names the exact node.
  std::unique_ptr<Node> NodeOf(json_object* object, const std::string& where) {
    JsonReader item(object, where);
    auto node = std::make_unique<Node>();
    node->isFolder = item.Bool("folder", false);
    node->id = item.Required("id");
    node->createTime = item.Count("createTime", 0);
    node->modifyTime = item.Count("modifyTime", 0);
    node->lastChange = item.Count("lastChange", 0);
    node->createMember = item.Text("createMember");
    node->modifyMember = item.Text("modifyMember");
    node->hidden = item.Bool("hidden", false);
    node->content = ContentOf(item);
    node->mimeType = item.Text("mimeType");
    for (const auto& [name, child] : item.Members("children"))
      node->children.emplace(name, NodeOf(child, where + "/" + name));
    int n = 0;
    for (json_object* version : item.Array("versions")) {
      JsonReader entry(version, where + ".versions[" + std::to_string(n++) + "]");
      node->versions.push_back({ContentOf(entry), entry.Count("modifyTime", 0), entry.Text("modifyMember")});
    }
    node->checkoutMember = item.Text("checkoutMember");
    node->pairPath = item.Text("pairPath");
    node->workingCopy = item.Bool("workingCopy", false);
    for (const auto& [aspect, pairs] : item.Members("metadata")) {
      // Creates the aspect even if its list is empty, so it is not lost by saving and loading.
      auto& values = node->metadata[aspect];
      for (std::size_t i = 0; i < json_object_array_length(pairs); ++i) {
        json_object* pair = json_object_array_get_idx(pairs, i);
        const std::string at = where + ".metadata." + aspect;
        // Checked before the two elements are read, so that a malformed pair gives an error with
        // its place.
        if (!json_object_is_type(pair, json_type_array) || json_object_array_length(pair) != 2)
          throw std::invalid_argument(at + " holds something else than name/value pairs");
        values.emplace_back(TextOf(json_object_array_get_idx(pair, 0), at),
                            TextOf(json_object_array_get_idx(pair, 1), at));
      }
    }
    return node;
  }

 private:
  const std::string folder_;
  const std::function<std::shared_ptr<Content>(const std::string&)> load_;
  // Contents loaded so far, by file name.
  std::map<std::string, std::shared_ptr<Content>> contents_;
};

}  // namespace

// Writes the whole state while holding the lock, so the document and its contents show one moment.
// Throws if the document cannot be written or replaced.
void ServiceModel::SaveState(const std::string& folder) const {
  std::lock_guard lock(mutex_);
  StateWriter writer(folder, state_->lastStamp);
  // Owns everything attached to it and frees it on return or on an exception.
  JsonPtr root(json_object_new_object(), &json_object_put);
  Put(root.get(), "lastStamp", json_object_new_int64(state_->lastStamp));
  json_object* orgs = json_object_new_array();
  for (const auto& [id, org] : state_->orgs) {
    json_object* item = json_object_new_object();
    Put(item, "orgId", JsonText(org.orgId));
    Put(item, "shortname", JsonText(org.shortname));
    Put(item, "title", JsonText(org.title));
    Put(item, "maxsyncfolders", json_object_new_int(org.maxSyncFolders));
    Put(item, "readonly", json_object_new_boolean(org.readOnly));
    json_object_array_add(orgs, item);
  }
  Put(root.get(), "organizations", orgs);
  json_object* members = json_object_new_array();
  for (const auto& [id, member] : state_->members) {
    const MemberSeed& seed = member.seed;
    json_object* item = json_object_new_object();
    Put(item, "memberId", JsonText(seed.memberId));
    Put(item, "organization", JsonText(seed.orgShortname));
    Put(item, "password", JsonText(seed.password));
    Put(item, "type", JsonText(seed.type));
    Put(item, "firstName", JsonText(seed.firstName));
    Put(item, "lastName", JsonText(seed.lastName));
    Put(item, "email", JsonText(seed.email));
    Put(item, "sessionLimit", json_object_new_int(seed.sessionLimit));
    Put(item, "passwordChange", json_object_new_string(PasswordChangeText(seed.passwordChange)));
    Put(item, "fileSpaceCreator", json_object_new_boolean(seed.fileSpaceCreator));
    Put(item, "createTime", json_object_new_int64(member.createTime));
    json_object_array_add(members, item);
  }
  Put(root.get(), "members", members);
  json_object* filespaces = json_object_new_array();
  for (const auto& [id, fs] : state_->filespaces) {
    json_object* item = json_object_new_object();
    Put(item, "fileSpaceId", JsonText(fs.id));
    // Saved by shortname, because loading finds the organization that way; at() throws if the
    // filespace's organization is unknown.
    Put(item, "organization", JsonText(state_->orgs.at(fs.orgId).shortname));
    Put(item, "shortname", JsonText(fs.shortname));
    Put(item, "title", JsonText(fs.title));
    Put(item, "description", JsonText(fs.description));
    Put(item, "public", json_object_new_boolean(fs.isPublic));
    json_object* access = json_object_new_object();
    for (const auto& [member, level] : fs.access)
      json_object_object_add_ex(access, member.c_str(), json_object_new_string(AccessLevelText(level)), 0);
    Put(item, "access", access);
    // Contents are stored in the folder at this point, before the new document exists, so the
    // document never names a file yet to be written.
    Put(item, "root", writer.NodeJson(*fs.root));
    json_object* trash = json_object_new_array();
    // Trashed nodes are saved with their whole subtree and their cookie, so Undelete still works
    // after a load.
    for (const Trashed& trashed : fs.trash) {
      json_object* entry = json_object_new_object();
      Put(entry, "cookie", JsonText(trashed.cookie));
      Put(entry, "path", JsonText(trashed.path));
      Put(entry, "node", writer.NodeJson(*trashed.node));
      Put(entry, "deletedAt", json_object_new_int64(trashed.deletedAt));
      Put(entry, "deletedBy", JsonText(trashed.deletedBy));
      json_object_array_add(trash, entry);
    }
    Put(item, "trash", trash);
    json_object_array_add(filespaces, item);
  }
  Put(root.get(), "filespaces", filespaces);
  json_object* features = json_object_new_array();
  for (const std::string& feature : state_->features) json_object_array_add(features, JsonText(feature));
  Put(root.get(), "features", features);

  // The new state replaces the old one whole: written beside it, then renamed over it.
  const std::string file = folder + "/" + kStateFile;
  // Lies in the same folder and so on the same file system, which the rename needs to replace the
  // old file in one step.
  const std::string next = file + ".next";
  // It holds the members' passwords: the owner's to read only, whatever the umask.
  ::unlink(next.c_str());
  // O_EXCL makes sure the file is created here with this mode; an existing one would have kept its
  // own permissions.
  const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + next);
  ::close(fd);
  {
    // Opens the file just created; truncating it leaves its permissions as they are.
    std::ofstream out(next, std::ios::binary | std::ios::trunc);
    out << json_object_to_json_string_ext(root.get(), JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE) << "\n";
    out.close();
    // Tested after the close, so an error in writing the last buffered bytes is noticed before the
    // old state is replaced.
    if (!out) throw std::runtime_error("cannot write " + next);
  }
  if (std::rename(next.c_str(), file.c_str()) != 0) throw std::runtime_error("cannot replace " + file);
  // Must follow the rename: until then the old document is in force and still names the older
  // content files.
  writer.RemoveUnnamed();
}

// Fills an empty model from a folder written by SaveState. Bad data found by the readers ends in a
// runtime_error that names the file.
void ServiceModel::LoadState(const std::string& folder) {
  const std::string file = folder + "/" + kStateFile;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::lock_guard lock(mutex_);
  // Loading replaces the state whole instead of merging, so a model that holds anything in these
  // maps is refused.
  if (!state_->orgs.empty() || !state_->members.empty() || !state_->filespaces.empty())
    throw std::runtime_error("the state of " + file + " can only be loaded into an empty model");
  try {
    auto parsed = ParseJson(text, file);
    JsonReader root(parsed.get(), "state");
    State loaded;
    // Carried over because the fresh State takes the place of the old one entirely.
    loaded.scratch = state_->scratch;
    // The function refers to the local State, so the reader must not be used after that is moved
    // away.
    StateReader reader(folder, [&loaded](const std::string& path) { return loaded.AdoptContentFile(path); });
    // Later saves build their content names from this stamp, so it has to carry on from the saved
    // value.
    loaded.lastStamp = root.Count("lastStamp", 0);
    int n = 0;
    // Organizations come first, since members and filespaces below look theirs up by shortname.
    for (json_object* object : root.Array("organizations")) {
      JsonReader item(object, "organizations[" + std::to_string(n++) + "]");
      const OrganizationSeed seed = OrganizationSeedOf(item);
      // A seed may leave the id out; a kept state names it, since its members and filespaces refer to it.
      OrganizationInfo org{item.Required("orgId"), seed.shortname, seed.title, seed.maxSyncFolders, seed.readOnly};
      loaded.orgs.emplace(org.orgId, org);
    }
    n = 0;
    for (json_object* object : root.Array("members")) {
      JsonReader item(object, "members[" + std::to_string(n++) + "]");
      MemberState member;
      member.seed = MemberSeedOf(item);
      // A state without this key loads the member as a creator of filespaces.
      member.seed.fileSpaceCreator = item.Bool("fileSpaceCreator", true);
      member.createTime = item.Count("createTime", 0);
      const OrganizationInfo* org = loaded.OrgByShortname(member.seed.orgShortname);
      if (!org) throw std::invalid_argument(item.Where() + ": no organization " + member.seed.orgShortname);
      // The document names the organization by shortname; in memory the member refers to it by id.
      member.orgId = org->orgId;
      loaded.members.emplace(member.seed.memberId, std::move(member));
    }
    n = 0;
    for (json_object* object : root.Array("filespaces")) {
      JsonReader item(object, "filespaces[" + std::to_string(n++) + "]");
      const FilespaceSeed seed = FilespaceSeedOf(item);
      const OrganizationInfo* org = loaded.OrgByShortname(seed.orgShortname);
      if (!org) throw std::invalid_argument(item.Where() + ": no organization " + seed.orgShortname);
      FilespaceState fs;
      fs.id = item.Required("fileSpaceId");
      fs.orgId = org->orgId;
      fs.shortname = seed.shortname;
      fs.title = seed.title;
      fs.description = seed.description;
      fs.isPublic = seed.isPublic;
      fs.access.insert(seed.access.begin(), seed.access.end());
      json_object* rootNode = item.Find("root", json_type_object);
      if (!rootNode) throw std::invalid_argument(item.Where() + ".root is missing");
      // The id and colon start the place shown in errors: for a filespace "fs1", a bad node
      // appears as "fs1:/a/b".
      fs.root = reader.NodeOf(rootNode, fs.id + ":");
      int t = 0;
      for (json_object* trashed : item.Array("trash")) {
        JsonReader entry(trashed, item.Where() + ".trash[" + std::to_string(t++) + "]");
        json_object* node = entry.Find("node", json_type_object);
        if (!node) throw std::invalid_argument(entry.Where() + ".node is missing");
        fs.trash.push_back({entry.Required("cookie"), entry.Required("path"), reader.NodeOf(node, entry.Where()),
                            entry.Count("deletedAt", 0), entry.Text("deletedBy")});
      }
      loaded.filespaces.emplace(fs.id, std::move(fs));
    }
    // The saved list replaces whatever features a fresh State starts with, instead of adding to
    // them.
    loaded.features.clear();
    for (json_object* feature : root.Array("features")) loaded.features.push_back(TextOf(feature, "features[]"));
    *state_ = std::move(loaded);
  } catch (const std::invalid_argument& error) {
    // The readers know just the place inside the document, so the file's name is added here.
    throw std::runtime_error(file + ": " + error.what());
  }
}

}  // namespace Testing
