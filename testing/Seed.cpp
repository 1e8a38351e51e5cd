/*
 * Turns seed JSON into a filled ServiceModel. LoadSeed parses the text, and Load walks its lists,
 * has the ...SeedOf functions build one plain value per item and passes each to the model's Add
 * and Seed methods. The path given to each JsonReader, such as members[1], ends up in the error
 * messages. Checks that need the rest of the model, such as whether an organization exists, are
 * left to the model.
 */
#include "testing/Seed.h"

#include "testing/JsonReader.h"

#include <memory>
#include <stdexcept>

namespace Testing {

// In a raw string the \n of the file contents stays a backslash and an n, which the JSON parser
// then turns into a line break. Bob leaves out email and sessionLimit and so gets an empty address
// and MemberSeed's default limit.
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

OrganizationSeed OrganizationSeedOf(const JsonReader& org) {
  OrganizationSeed value;
  // Empty when missing; AddOrganization then makes up an id, and it uses the short name for an
  // empty title.
  value.orgId = org.Text("orgId");
  value.shortname = org.Required("shortname");
  value.title = org.Text("title");
  value.maxSyncFolders = org.Int("maxsyncfolders", value.maxSyncFolders);
  value.readOnly = org.Bool("readonly", false);
  return value;
}

MemberSeed MemberSeedOf(const JsonReader& member) {
  MemberSeed value;
  value.memberId = member.Required("memberId");
  value.orgShortname = member.Required("organization");
  value.password = member.Required("password");
  // Any text passes here; AddMember checks it against the types it knows.
  value.type = member.Text("type", value.type);
  value.firstName = member.Text("firstName");
  value.lastName = member.Text("lastName");
  value.email = member.Text("email");
  value.sessionLimit = member.Int("sessionLimit", value.sessionLimit);
  const std::string change = member.Text("passwordChange", PasswordChangeText(PasswordChange::None));
  // Looks the text up by comparing it with PasswordChangeText of each value, so reading and
  // writing share one spelling. A new enum value has to be added to this list as well as to the
  // switch there.
  for (PasswordChange known : {PasswordChange::None, PasswordChange::OnNextLogin, PasswordChange::Required}) {
    if (change == PasswordChangeText(known)) {
      value.passwordChange = known;
      return value;
    }
  }
  throw std::invalid_argument(member.Where() + ".passwordChange '" + change + "' is not none, onnextlogin or required");
}

// Reads the filespace's own fields and access list only. "folders" and "files" need the id that
// AddFilespace returns, so Load reads them afterwards.
FilespaceSeed FilespaceSeedOf(const JsonReader& fs) {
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
  return value;
}

const char* PasswordChangeText(PasswordChange change) {
  switch (change) {
    case PasswordChange::OnNextLogin: return "onnextlogin";
    case PasswordChange::Required: return "required";
    case PasswordChange::None: break;
  }
  return "none";
}

namespace {

void Load(ServiceModel& model, const std::string& jsonText) {
  auto root = ParseJson(jsonText, "seed");
  JsonReader seed(root.get(), "seed");
  // Counts the items of the current list for the error paths and starts again at 0 for each list.
  int n = 0;
  // Organizations come first, then members, then filespaces: AddMember looks up its organization,
  // and AddFilespace looks up both its organization and the members on its access list.
  for (json_object* item : seed.Array("organizations"))
    model.AddOrganization(OrganizationSeedOf(JsonReader(item, "organizations[" + std::to_string(n++) + "]")));
  n = 0;
  for (json_object* item : seed.Array("members"))
    model.AddMember(MemberSeedOf(JsonReader(item, "members[" + std::to_string(n++) + "]")));
  n = 0;
  for (json_object* item : seed.Array("filespaces")) {
    JsonReader fs(item, "filespaces[" + std::to_string(n++) + "]");
    // The id may have been generated, so the returned one is used for the tree and not the one in
    // the seed.
    std::string id = model.AddFilespace(FilespaceSeedOf(fs));
    for (json_object* folder : fs.Array("folders")) model.SeedFolder(id, TextOf(folder, fs.Where() + ".folders[]"));
    for (const auto& [path, contents] : fs.Members("files"))
      model.SeedFile(id, path, TextOf(contents, fs.Where() + ".files." + path));
  }
  // Separates a missing list from an empty one: without "features" the model keeps the list it
  // has, while [] replaces it with an empty one.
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
    // Gives callers one exception type for bad seed data. Items added before the failing one stay
    // in the model.
    throw std::invalid_argument(std::string("seed: ") + error.what());
  }
}

}  // namespace Testing
