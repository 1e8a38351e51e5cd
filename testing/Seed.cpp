#include "testing/Seed.h"

#include <json-c/json.h>

#include <memory>
#include <stdexcept>

namespace Testing {

const char* const kExampleSeed = R"({
  "organizations": [{"shortname": "acme", "title": "Acme Corporation"}],
  "members": [
    {"memberId": "alice", "organization": "acme", "password": "alice-pw", "firstName": "Alice",
     "lastName": "Smith", "email": "alice@example.test", "sessionLimit": 2},
    {"memberId": "bob", "organization": "acme", "password": "bob-pw", "firstName": "Bob", "lastName": "Jones"}
  ],
  "filespaces": [
    {"fileSpaceId": "11111111-1111-1111-1111-111111111111", "organization": "acme", "shortname": "projects",
     "title": "Projects", "description": "Shared projects", "access": {"alice": "OWNER", "bob": "VIEWER"},
     "folders": ["/docs", "/archive/2023"],
     "files": {"/docs/readme.txt": "Hello from the stand-in.\n", "/docs/plan.txt": "1. sync\n2. ship\n"}},
    {"fileSpaceId": "22222222-2222-2222-2222-222222222222", "organization": "acme", "shortname": "public",
     "title": "Public", "public": true}
  ]
})";

namespace {

// Typed reading of one JSON object, with the path of the member in every message.
class Reader {
 public:
  Reader(json_object* object, std::string where) : object_(object), where_(std::move(where)) {
    if (!json_object_is_type(object_, json_type_object)) throw std::invalid_argument(where_ + " is not an object");
  }
  json_object* Find(const char* key, json_type type) const {
    json_object* member = nullptr;
    if (!json_object_object_get_ex(object_, key, &member) || !member) return nullptr;
    if (!json_object_is_type(member, type)) throw std::invalid_argument(where_ + "." + key + " has the wrong type");
    return member;
  }
  std::string Text(const char* key, const std::string& fallback = "") const {
    json_object* member = Find(key, json_type_string);
    return member ? json_object_get_string(member) : fallback;
  }
  std::string Required(const char* key) const {
    if (!Find(key, json_type_string)) throw std::invalid_argument(where_ + "." + key + " is missing");
    return Text(key);
  }
  bool Bool(const char* key, bool fallback) const {
    json_object* member = Find(key, json_type_boolean);
    return member ? json_object_get_boolean(member) : fallback;
  }
  int Int(const char* key, int fallback) const {
    json_object* member = Find(key, json_type_int);
    return member ? json_object_get_int(member) : fallback;
  }
  std::vector<json_object*> Array(const char* key) const {
    std::vector<json_object*> items;
    if (json_object* array = Find(key, json_type_array))
      for (std::size_t i = 0; i < json_object_array_length(array); ++i)
        items.push_back(json_object_array_get_idx(array, i));
    return items;
  }
  std::vector<std::pair<std::string, json_object*>> Members(const char* key) const {
    std::vector<std::pair<std::string, json_object*>> members;
    if (json_object* object = Find(key, json_type_object)) {
      json_object_object_foreach(object, name, value) members.emplace_back(name, value);
    }
    return members;
  }
  const std::string& Where() const { return where_; }

 private:
  json_object* object_;
  std::string where_;
};

std::string TextOf(json_object* value, const std::string& where) {
  if (!json_object_is_type(value, json_type_string)) throw std::invalid_argument(where + " is not a text");
  return json_object_get_string(value);
}

}  // namespace

namespace {

void Load(ServiceModel& model, const std::string& jsonText) {
  json_tokener_error error = json_tokener_success;
  std::unique_ptr<json_object, decltype(&json_object_put)> root(json_tokener_parse_verbose(jsonText.c_str(), &error),
                                                                &json_object_put);
  if (!root) throw std::invalid_argument(std::string("seed is not JSON: ") + json_tokener_error_desc(error));
  Reader seed(root.get(), "seed");
  int n = 0;
  for (json_object* item : seed.Array("organizations")) {
    Reader org(item, "organizations[" + std::to_string(n++) + "]");
    OrganizationSeed value;
    value.orgId = org.Text("orgId");
    value.shortname = org.Required("shortname");
    value.title = org.Text("title");
    value.maxSyncFolders = org.Int("maxsyncfolders", value.maxSyncFolders);
    value.readOnly = org.Bool("readonly", false);
    model.AddOrganization(value);
  }
  n = 0;
  for (json_object* item : seed.Array("members")) {
    Reader member(item, "members[" + std::to_string(n++) + "]");
    MemberSeed value;
    value.memberId = member.Required("memberId");
    value.orgShortname = member.Required("organization");
    value.password = member.Required("password");
    value.type = member.Text("type", value.type);
    value.firstName = member.Text("firstName");
    value.lastName = member.Text("lastName");
    value.email = member.Text("email");
    value.sessionLimit = member.Int("sessionLimit", value.sessionLimit);
    std::string change = member.Text("passwordChange", "none");
    if (change == "onnextlogin")
      value.passwordChange = PasswordChange::OnNextLogin;
    else if (change == "required")
      value.passwordChange = PasswordChange::Required;
    else if (change != "none")
      throw std::invalid_argument(member.Where() + ".passwordChange '" + change +
                                  "' is not none, onnextlogin or required");
    model.AddMember(value);
  }
  n = 0;
  for (json_object* item : seed.Array("filespaces")) {
    Reader fs(item, "filespaces[" + std::to_string(n++) + "]");
    FilespaceSeed value;
    value.fileSpaceId = fs.Text("fileSpaceId");
    value.orgShortname = fs.Required("organization");
    value.shortname = fs.Required("shortname");
    value.title = fs.Text("title");
    value.description = fs.Text("description");
    value.isPublic = fs.Bool("public", false);
    for (const auto& [member, level] : fs.Members("access")) {
      auto parsed = AccessLevelFromText(TextOf(level, fs.Where() + ".access." + member));
      if (!parsed) throw std::invalid_argument(fs.Where() + ".access." + member + " is not an access level");
      value.access.emplace_back(member, *parsed);
    }
    std::string id = model.AddFilespace(value);
    for (json_object* folder : fs.Array("folders")) model.SeedFolder(id, TextOf(folder, fs.Where() + ".folders[]"));
    for (const auto& [path, contents] : fs.Members("files"))
      model.SeedFile(id, path, TextOf(contents, fs.Where() + ".files." + path));
  }
  if (seed.Find("features", json_type_array)) {
    std::vector<std::string> features;
    for (json_object* feature : seed.Array("features")) features.push_back(TextOf(feature, "seed.features[]"));
    model.SetFeatures(features);
  }
}

}  // namespace

void LoadSeed(ServiceModel& model, const std::string& jsonText) {
  try {
    Load(model, jsonText);
  } catch (const ServiceError& error) {
    throw std::invalid_argument(std::string("seed: ") + error.what());
  }
}

}  // namespace Testing
