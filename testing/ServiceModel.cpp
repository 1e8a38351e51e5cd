#include "testing/ServiceModel.h"

#include "testing/JsonReader.h"
#include "testing/Seed.h"

#include "platform/CaseFold.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

namespace Testing {

namespace {

const char* const kAccessTexts[] = {"NONE", "ANONYMOUS", "VIEWER", "DEPOSITOR", "EDITOR", "OWNER"};
const char* const kSeedMember = "system";

std::string RandomHex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) throw std::runtime_error("RAND_bytes failed");
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : buffer) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// A 36-character identifier in the usual GUID form.
std::string NewEntryId() {
  std::string hex = RandomHex(16);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

std::string MimeTypeOf(const std::string& name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".txt", "text/plain"}, {".html", "text/html"}, {".pdf", "application/pdf"},
      {".jpg", "image/jpeg"}, {".png", "image/png"},  {".zip", "application/zip"},
  };
  for (const auto& [suffix, type] : kTypes) {
    std::string s(suffix);
    if (name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) return type;
  }
  return "application/octet-stream";
}

ServiceError WrongValue(const std::string& message) { return ServiceError(400, "INVALID_VALUE", message); }

// The service pairs this refusal with status 500, and clients test for exactly that pair.
ServiceError NotPermitted(const std::string& message) { return ServiceError(500, "OPERATION_NOT_PERMITTED", message); }

// The next character of UTF-8 text, from `at` on; a byte that starts no valid sequence stands for itself.
std::uint32_t NextCharacter(const std::string& text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (length <= 1 || at + length > text.size()) {
    ++at;
    return lead;
  }
  std::uint32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return lead;
    }
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  at += length;
  return code;
}

// Names (and paths) as the service compares them: without regard to case. Entries keep the case they
// were given.
struct NameLess {
  bool operator()(const std::string& a, const std::string& b) const {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
      const wchar_t x = Platform::FoldCase(static_cast<wchar_t>(NextCharacter(a, i)));
      const wchar_t y = Platform::FoldCase(static_cast<wchar_t>(NextCharacter(b, j)));
      if (x != y) return x < y;
    }
    return i == a.size() && j < b.size();
  }
};

bool SameName(const std::string& a, const std::string& b) { return !NameLess()(a, b) && !NameLess()(b, a); }

// An immutable file of bytes; shared by copies of an entry, removed with its last holder.
struct Content {
  std::string path;
  std::int64_t size = 0;
  std::string savedAs;  // its file's name in the state folder once a save wrote it there
  ~Content() { ::unlink(path.c_str()); }
};

struct Node {
  bool isFolder = false;
  std::string id;
  Stamp createTime = 0;
  Stamp modifyTime = 0;
  Stamp lastChange = 0;  // folders: the last change of anything at or below it
  std::string createMember;
  std::string modifyMember;
  bool hidden = false;
  std::shared_ptr<Content> content;                       // files
  std::string mimeType;                                   // files
  std::map<std::string, std::unique_ptr<Node>, NameLess> children;  // folders, by name without case

  struct Version {
    std::shared_ptr<Content> content;
    Stamp modifyTime = 0;
    std::string modifyMember;
  };
  std::vector<Version> versions;  // files: the earlier versions, oldest first
  std::string checkoutMember;     // files checked out, and their edit copies
  std::string pairPath;           // the edit copy of a checked-out file, or the file of an edit copy
  bool workingCopy = false;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> metadata;  // by aspect

  std::int64_t Size() const { return content ? content->size : 0; }
};

struct Trashed {
  std::string cookie;
  std::string path;  // where it stood
  std::unique_ptr<Node> node;
  Stamp deletedAt = 0;
  std::string deletedBy;
};

struct FilespaceState {
  std::string id, orgId, shortname, title, description;
  bool isPublic = false;
  std::map<std::string, AccessLevel> access;
  std::unique_ptr<Node> root;
  std::vector<Trashed> trash;
};

struct MemberState {
  MemberSeed seed;
  std::string orgId;
  Stamp createTime = 0;
};

struct Session {
  std::string memberId;
  std::uint64_t order = 0;
  int uses = 0;                                 // requests it authenticated since `since`
  std::chrono::steady_clock::time_point since;  // its login, or the last change of the lifetime
};

// A chunked upload between its first piece and its commit.
struct PendingUpload {
  std::string fileSpaceId;
  std::string path;  // as requested
  std::string memberId;
  std::shared_ptr<Content> content;
  std::int64_t lastPieceOffset = 0;
  bool replace = false;
  std::optional<Stamp> modifyTime;
  std::optional<Stamp> createTime;
  std::string contentType;
};

// The last piece of a committed chunked upload, so that the piece sent again after a lost answer is
// answered as it was the first time.
struct CommittedUpload {
  std::string fileSpaceId;
  std::string path;
  std::string memberId;
  std::int64_t lastPieceOffset = 0;
  std::int64_t size = 0;
};

const char* const kEditCopySuffix = "-EditCopy";

// The first file in the subtree checked out by somebody else, or null.
const Node* LockedForOthers(const Node& node, const std::string& memberId) {
  if (!node.checkoutMember.empty() && node.checkoutMember != memberId) return &node;
  for (const auto& [name, child] : node.children)
    if (const Node* locked = LockedForOthers(*child, memberId)) return locked;
  return nullptr;
}

void RequireUnlocked(const Node& node, const std::string& memberId, const std::string& path) {
  if (const Node* locked = LockedForOthers(node, memberId))
    throw ServiceError(409, "INVALID_OPERATION_FILE_IS_LOCKED",
                       "'" + path + "' holds a file checked out by '" + locked->checkoutMember + "'");
}

struct PathParts {
  std::vector<std::string> parts;  // empty: the root
};

PathParts SplitPath(const std::string& path) {
  PathParts result;
  if (path.empty() || path == "/") return result;
  if (path.front() != '/') throw WrongValue("path '" + path + "' does not start with '/'");
  std::size_t pos = 1;
  while (pos < path.size()) {
    std::size_t slash = path.find('/', pos);
    std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (part.empty() || part == "." || part == "..")
      throw WrongValue("path '" + path + "' has an empty, '.' or '..' component");
    result.parts.push_back(part);
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return result;
}

std::string JoinPath(const std::vector<std::string>& parts, bool folder) {
  std::string path;
  for (const auto& part : parts) path += "/" + part;
  if (folder || parts.empty()) path += "/";
  return path;
}

// The folders from the root down to the parent of the path, and the entry itself when it exists.
struct Walk {
  std::vector<Node*> folders;  // root first; complete only when parentFound
  bool parentFound = false;
  Node* entry = nullptr;
};

Walk WalkPath(Node& root, const PathParts& path) {
  Walk walk;
  walk.folders.push_back(&root);
  if (path.parts.empty()) {
    walk.parentFound = true;
    walk.entry = &root;
    walk.folders.clear();
    return walk;
  }
  Node* current = &root;
  for (std::size_t i = 0; i + 1 < path.parts.size(); ++i) {
    auto it = current->children.find(path.parts[i]);
    if (it == current->children.end() || !it->second->isFolder) return walk;
    current = it->second.get();
    walk.folders.push_back(current);
  }
  walk.parentFound = true;
  auto it = current->children.find(path.parts.back());
  if (it != current->children.end()) walk.entry = it->second.get();
  return walk;
}

std::unique_ptr<Node> CloneTree(const Node& source, const std::string& member, Stamp now) {
  auto copy = std::make_unique<Node>();
  copy->isFolder = source.isFolder;
  copy->id = NewEntryId();
  copy->createTime = now;
  copy->modifyTime = source.isFolder ? now : source.modifyTime;
  copy->lastChange = now;
  copy->createMember = member;
  copy->modifyMember = source.isFolder ? member : source.modifyMember;
  copy->hidden = source.hidden;
  copy->content = source.content;
  copy->mimeType = source.mimeType;
  for (const auto& [name, child] : source.children) copy->children.emplace(name, CloneTree(*child, member, now));
  return copy;
}

}  // namespace

ServiceError::ServiceError(int status_, std::string errorId_, const std::string& message)
    : std::runtime_error(message), status(status_), errorId(std::move(errorId_)) {}

ServiceError& ServiceError::WithData(std::string name, std::string value) {
  data.emplace_back(std::move(name), std::move(value));
  return *this;
}

ServiceError& ServiceError::WithTopLevel(std::string name, std::string value) {
  topLevel.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::string FormatStamp(Stamp stamp) {
  std::time_t seconds = static_cast<std::time_t>(stamp / 1000);
  int millis = static_cast<int>(stamp % 1000);
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return text;
}

std::string FormatParameterStamp(Stamp stamp) {
  std::string text = FormatStamp(stamp);
  text[10] = '-';
  return text;
}

std::optional<Stamp> ParseParameterStamp(const std::string& text) {
  static const char mask[] = "####-##-##-##:##:##.###";
  if (text.size() != sizeof mask - 1) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (mask[i] == '#' ? !digit : text[i] != mask[i]) return std::nullopt;
  }
  auto number = [&](std::size_t pos, std::size_t count) { return std::stoi(text.substr(pos, count)); };
  std::tm tm{};
  tm.tm_year = number(0, 4) - 1900;
  tm.tm_mon = number(5, 2) - 1;
  tm.tm_mday = number(8, 2);
  tm.tm_hour = number(11, 2);
  tm.tm_min = number(14, 2);
  tm.tm_sec = number(17, 2);
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59)
    return std::nullopt;
  std::tm check = tm;
  std::time_t seconds = timegm(&check);
  if (check.tm_mday != tm.tm_mday)  // 31 April and the like
    return std::nullopt;
  return static_cast<Stamp>(seconds) * 1000 + number(20, 3);
}

const char* AccessLevelText(AccessLevel level) { return kAccessTexts[static_cast<int>(level)]; }

std::optional<AccessLevel> AccessLevelFromText(const std::string& text) {
  for (int i = 0; i < 6; ++i)
    if (text == kAccessTexts[i]) return static_cast<AccessLevel>(i);
  return std::nullopt;
}

struct ServiceModel::State {
  std::string scratch;
  std::uint64_t contentCounter = 0;
  std::map<std::string, OrganizationInfo> orgs;  // by id
  std::map<std::string, MemberState> members;    // by member id
  std::map<std::string, FilespaceState> filespaces;
  std::vector<std::string> features{"BatchDeletion"};
  std::map<std::string, PendingUpload> pending;      // chunked uploads by entry id
  std::map<std::string, CommittedUpload> committed;  // finished chunked uploads by entry id
  std::map<std::string, Session> sessions;           // by ticket
  std::map<std::string, std::string> endedTickets;   // ticket -> why it no longer counts
  TicketLifetime ticketLifetime;
  std::uint64_t sessionOrder = 0;
  Stamp lastStamp = 0;

  // Now, strictly later than every stamp handed out before, so a change always advances a stamp.
  Stamp Now() {
    Stamp now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    lastStamp = std::max(now, lastStamp + 1);
    return lastStamp;
  }

  const OrganizationInfo* OrgByShortname(const std::string& shortname) const {
    for (const auto& [id, org] : orgs)
      if (org.shortname == shortname) return &org;
    return nullptr;
  }

  std::string DisplayName(const std::string& memberId) const {
    auto it = members.find(memberId);
    if (it == members.end()) return memberId == kSeedMember ? "System" : memberId;
    std::string name = it->second.seed.firstName;
    if (!it->second.seed.lastName.empty()) name += (name.empty() ? "" : " ") + it->second.seed.lastName;
    return name.empty() ? memberId : name;
  }

  // The bytes as a content file: a hard link to `bytesFile` when it holds them (no copy, so large uploads
  // are stored at once), else a copy.
  // Names a file of its own in the scratch folder, which another model may share (a test's models, a
  // state loaded beside the model that saved it): a name that is taken is never written over.
  std::shared_ptr<Content> StoreContent(std::string_view bytes, const std::string& bytesFile = "") {
    auto content = std::make_shared<Content>();
    content->size = static_cast<std::int64_t>(bytes.size());
    for (;;) {
      const std::string path = scratch + "/content-" + std::to_string(++contentCounter);
      if (!bytesFile.empty()) {
        if (::link(bytesFile.c_str(), path.c_str()) == 0) {
          content->path = path;
          return content;
        }
        if (errno == EEXIST) continue;
        // Elsewhere, or no links there: a copy.
      }
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) throw std::runtime_error("cannot create " + path);
      content->path = path;
      ::close(fd);
      break;
    }
    std::ofstream out(content->path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + content->path);
    return content;
  }

  // A kept state's content file as a content: linked into the scratch folder, so even a large state loads
  // at once and is held once on disk; copied only where no link can be made (another file system).
  std::shared_ptr<Content> AdoptContentFile(const std::string& file) {
    std::error_code error;
    auto content = std::make_shared<Content>();
    content->size = static_cast<std::int64_t>(std::filesystem::file_size(file, error));
    if (error) throw std::invalid_argument("the content file " + file + " is missing");
    for (;;) {
      const std::string path = scratch + "/content-" + std::to_string(++contentCounter);
      if (::link(file.c_str(), path.c_str()) == 0) {
        content->path = path;
        return content;
      }
      if (errno == EEXIST) continue;
      if (!std::filesystem::copy_file(file, path, std::filesystem::copy_options::none, error)) {
        if (error == std::errc::file_exists) continue;
        throw std::runtime_error("cannot copy " + file + " to " + path + ": " + error.message());
      }
      content->path = path;
      return content;
    }
  }

  FilespaceState& FindFilespace(const std::string& id) {
    auto it = filespaces.find(id);
    if (it == filespaces.end())
      throw ServiceError(404, "FILESPACE_DOES_NOT_EXIST", "filespace '" + id + "' does not exist");
    return it->second;
  }

  AccessLevel LevelOf(const std::string& memberId, const FilespaceState& fs) const {
    auto it = fs.access.find(memberId);
    if (it != fs.access.end()) return it->second;
    return fs.isPublic ? AccessLevel::Anonymous : AccessLevel::None;
  }

  // The filespace, when the member may at least read it.
  FilespaceState& Readable(const std::string& memberId, const std::string& id) {
    FilespaceState& fs = FindFilespace(id);
    if (LevelOf(memberId, fs) == AccessLevel::None)
      throw ServiceError(403, "ACCESS_TO_FILESPACE_DENIED",
                         "member '" + memberId + "' has no access to filespace '" + id + "'");
    return fs;
  }

  FilespaceState& WithLevel(const std::string& memberId, const std::string& id, AccessLevel needed) {
    FilespaceState& fs = Readable(memberId, id);
    AccessLevel level = LevelOf(memberId, fs);
    if (level < needed)
      throw ServiceError(403, "USER_HAS_NO_AUTHORITY_TO_RESOURCE",
                         std::string("member '") + memberId + "' is " + AccessLevelText(level) + " in filespace '" +
                             id + "', " + AccessLevelText(needed) + " is needed");
    return fs;
  }

  static void Touch(const std::vector<Node*>& folders, Stamp now) {
    for (Node* folder : folders) folder->lastChange = now;
  }

  void MoveToTrash(FilespaceState& fs, const std::string& path, std::unique_ptr<Node> node, const std::string& memberId,
                   Stamp now) {
    fs.trash.push_back({RandomHex(12), path, std::move(node), now, memberId});
  }

  // The folder that is to receive the entry at `from` as `to`. Refuses the root as a target, a target
  // inside the entry itself, and a missing parent.
  static Node& TargetParent(FilespaceState& fs, FilespaceState& target, const PathParts& from, const PathParts& to,
                            const std::string& path, const std::string& newPath) {
    if (to.parts.empty()) throw NotPermitted("the root folder cannot be replaced");
    // A target of the same length naming the entry itself is a change of the name's case.
    if (&fs == &target && to.parts.size() > from.parts.size() &&
        std::equal(from.parts.begin(), from.parts.end(), to.parts.begin(), SameName))
      throw NotPermitted("'" + path + "' cannot go into itself");
    Walk destination = WalkPath(*target.root, to);
    if (!destination.parentFound)
      throw ServiceError(404, "WRONG_PATH", "the parent folder of '" + newPath + "' does not exist");
    return *destination.folders.back();
  }

  // Throws when node cannot be put at parent/name with these flags; changes nothing.
  static void CheckPlacement(const Node& parent, const std::string& name, const Node& node, bool replace, bool merge) {
    auto it = parent.children.find(name);
    if (it == parent.children.end()) return;
    const Node& existing = *it->second;
    if (merge && existing.isFolder && node.isFolder) {
      for (const auto& [childName, child] : node.children) CheckPlacement(existing, childName, *child, replace, merge);
      return;
    }
    if (replace) return;
    // Whatever the kinds, a clash is FILE_ALREADY_EXIST: the client's copy and move show it to the user as a
    // conflict and repeat the call with replace and merge.
    throw ServiceError(409, "FILE_ALREADY_EXIST",
                       std::string(existing.isFolder ? "a folder" : "a file") + " named '" + name + "' exists")
        .WithData("entryId", existing.id);
  }

  void ApplyPlacement(FilespaceState& fs, Node& parent, const std::string& parentPath, const std::string& name,
                      std::unique_ptr<Node> node, bool replace, bool merge, const std::string& memberId, Stamp now) {
    auto it = parent.children.find(name);
    if (it != parent.children.end()) {
      Node& existing = *it->second;
      if (merge && existing.isFolder && node->isFolder) {
        existing.lastChange = now;
        for (auto& [childName, child] : node->children)
          ApplyPlacement(fs, existing, parentPath + name + "/", childName, std::move(child), replace, merge, memberId,
                         now);
        return;
      }
      std::string path = parentPath + name + (existing.isFolder ? "/" : "");
      MoveToTrash(fs, path, std::move(it->second), memberId, now);
      parent.children.erase(it);
    }
    if (node->isFolder) node->lastChange = now;
    parent.children.emplace(name, std::move(node));
  }

  EntryInfo Describe(const Node& node, const std::string& name, const std::string& path, int depth,
                     bool wantHidden) const {
    EntryInfo info;
    info.isFolder = node.isFolder;
    info.entryId = node.id;
    info.name = name;
    info.path = path;
    info.createTime = node.createTime;
    info.modifyTime = node.modifyTime;
    info.createMember = node.createMember;
    info.createMemberName = DisplayName(node.createMember);
    info.modifyMember = node.modifyMember;
    info.modifyMemberName = DisplayName(node.modifyMember);
    info.size = node.Size();
    info.mimeType = node.mimeType;
    info.hidden = node.hidden;
    info.checkoutMember = node.checkoutMember;
    info.checkoutMemberName = node.checkoutMember.empty() ? "" : DisplayName(node.checkoutMember);
    info.checkedoutPairPath = node.pairPath;
    info.workingCopy = node.workingCopy;
    if (node.isFolder && depth > 0) {
      info.childrenListed = true;
      for (const auto& [childName, child] : node.children) {
        if (child->hidden && !wantHidden) continue;
        info.children.push_back(
            Describe(*child, childName, path + childName + (child->isFolder ? "/" : ""), depth - 1, wantHidden));
      }
      // Listings give names in byte order.
      std::sort(info.children.begin(), info.children.end(),
                [](const EntryInfo& a, const EntryInfo& b) { return a.name < b.name; });
    }
    return info;
  }

  // The folder or file of a listing request; a missing one is refused with status 500 and the error id
  // the listing's callers test for.
  static Node& ListedEntry(FilespaceState& fs, const std::string& path, PathParts& parts,
                           const char* missingErrorId = "FILE_DOES_NOT_EXIST") {
    parts = SplitPath(path);
    Walk walk = WalkPath(*fs.root, parts);
    if (!walk.entry) throw ServiceError(500, missingErrorId, "'" + path + "' does not exist");
    return *walk.entry;
  }

  // A folder that a folder-only method (fastdir, lastdirchange) is asked about.
  static Node& ListedFolder(FilespaceState& fs, const std::string& path, PathParts& parts) {
    Node& node = ListedEntry(fs, path, parts, "FOLDER_DOES_NOT_EXIST");
    if (!node.isFolder) throw ServiceError(500, "FILE_DOES_NOT_EXIST", "'" + path + "' is a file, not a folder");
    return node;
  }
};

ServiceModel::ServiceModel(std::string scratchFolder) : state_(std::make_unique<State>()) {
  state_->scratch = std::move(scratchFolder);
}

ServiceModel::~ServiceModel() = default;

std::string ServiceModel::AddOrganization(const OrganizationSeed& seed) {
  std::lock_guard lock(mutex_);
  if (seed.shortname.empty() || state_->OrgByShortname(seed.shortname))
    throw std::invalid_argument("organization short name empty or taken: " + seed.shortname);
  OrganizationInfo org{seed.orgId.empty() ? NewEntryId() : seed.orgId, seed.shortname,
                       seed.title.empty() ? seed.shortname : seed.title, seed.maxSyncFolders, seed.readOnly};
  if (state_->orgs.count(org.orgId)) throw std::invalid_argument("organization id taken: " + org.orgId);
  state_->orgs.emplace(org.orgId, org);
  return org.orgId;
}

void ServiceModel::AddMember(const MemberSeed& seed) {
  std::lock_guard lock(mutex_);
  const OrganizationInfo* org = state_->OrgByShortname(seed.orgShortname);
  if (!org) throw std::invalid_argument("no organization " + seed.orgShortname);
  if (seed.memberId.empty() || seed.memberId == kSeedMember || state_->members.count(seed.memberId))
    throw std::invalid_argument("member id empty or taken: " + seed.memberId);
  if (seed.type != "user" && seed.type != "server" && seed.type != "guest")
    throw std::invalid_argument("member type " + seed.type);
  state_->members.emplace(seed.memberId, MemberState{seed, org->orgId, state_->Now()});
}

std::string ServiceModel::AddFilespace(const FilespaceSeed& seed) {
  std::lock_guard lock(mutex_);
  const OrganizationInfo* org = state_->OrgByShortname(seed.orgShortname);
  if (!org) throw std::invalid_argument("no organization " + seed.orgShortname);
  FilespaceState fs;
  fs.id = seed.fileSpaceId.empty() ? NewEntryId() : seed.fileSpaceId;
  if (state_->filespaces.count(fs.id)) throw std::invalid_argument("filespace id taken: " + fs.id);
  fs.orgId = org->orgId;
  fs.shortname = seed.shortname;
  fs.title = seed.title.empty() ? seed.shortname : seed.title;
  fs.description = seed.description;
  fs.isPublic = seed.isPublic;
  for (const auto& [member, level] : seed.access) {
    if (!state_->members.count(member)) throw std::invalid_argument("no member " + member);
    fs.access[member] = level;
  }
  Stamp now = state_->Now();
  fs.root = std::make_unique<Node>();
  fs.root->isFolder = true;
  fs.root->id = NewEntryId();
  fs.root->createTime = fs.root->modifyTime = fs.root->lastChange = now;
  fs.root->createMember = fs.root->modifyMember = kSeedMember;
  std::string id = fs.id;
  state_->filespaces.emplace(id, std::move(fs));
  return id;
}

void ServiceModel::SetAccess(const std::string& fileSpaceId, const std::string& memberId, AccessLevel level) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->FindFilespace(fileSpaceId);
  if (level == AccessLevel::None)
    fs.access.erase(memberId);
  else
    fs.access[memberId] = level;
}

void ServiceModel::SetFeatures(std::vector<std::string> features) {
  std::lock_guard lock(mutex_);
  state_->features = std::move(features);
}

void ServiceModel::SetSessionLimit(const std::string& memberId, int limit) {
  std::lock_guard lock(mutex_);
  state_->members.at(memberId).seed.sessionLimit = limit;
}

void ServiceModel::SetPasswordChange(const std::string& memberId, PasswordChange change) {
  std::lock_guard lock(mutex_);
  state_->members.at(memberId).seed.passwordChange = change;
}

std::string ServiceModel::SeedFolder(const std::string& fileSpaceId, const std::string& path, bool hidden) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->FindFilespace(fileSpaceId);
  PathParts parts = SplitPath(path);
  Stamp now = state_->Now();
  Node* current = fs.root.get();
  std::vector<Node*> chain{current};
  for (const auto& part : parts.parts) {
    auto& slot = current->children[part];
    if (!slot) {
      slot = std::make_unique<Node>();
      slot->isFolder = true;
      slot->id = NewEntryId();
      slot->createTime = slot->modifyTime = slot->lastChange = now;
      slot->createMember = slot->modifyMember = kSeedMember;
    } else if (!slot->isFolder) {
      throw std::invalid_argument("a file stands at " + part + " of " + path);
    }
    current = slot.get();
    chain.push_back(current);
  }
  current->hidden = hidden;
  State::Touch(chain, now);
  return current->id;
}

std::string ServiceModel::SeedFile(const std::string& fileSpaceId, const std::string& path, const std::string& contents,
                                   std::optional<Stamp> modifyTime, bool hidden) {
  PathParts parts = SplitPath(path);
  if (parts.parts.empty()) throw std::invalid_argument("a file path is needed");
  std::string name = parts.parts.back();
  parts.parts.pop_back();
  SeedFolder(fileSpaceId, JoinPath(parts.parts, true));
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->FindFilespace(fileSpaceId);
  Walk walk = WalkPath(*fs.root, SplitPath(path));
  if (walk.entry && walk.entry->isFolder) throw std::invalid_argument("a folder stands at " + path);
  Stamp now = state_->Now();
  auto node = std::make_unique<Node>();
  node->id = walk.entry ? walk.entry->id : NewEntryId();
  node->createTime = walk.entry ? walk.entry->createTime : now;
  node->modifyTime = modifyTime.value_or(now);
  node->createMember = node->modifyMember = kSeedMember;
  node->hidden = hidden;
  node->content = state_->StoreContent(contents);
  node->mimeType = MimeTypeOf(name);
  std::string id = node->id;
  walk.folders.back()->children[name] = std::move(node);
  State::Touch(walk.folders, now);
  return id;
}

LoginResult ServiceModel::Login(const std::string& userName, const std::string& orgName, const std::string& password,
                                bool force) {
  std::lock_guard lock(mutex_);
  auto it = state_->members.find(userName);
  const OrganizationInfo* org = state_->OrgByShortname(orgName);
  if (it == state_->members.end() || !org || it->second.orgId != org->orgId || it->second.seed.password != password) {
    ServiceError error(403, "INFORMATION_DOES_NOT_MATCH", "member ID, organization or password is wrong");
    error.WithTopLevel("reason", "The member ID, organization or password is not correct.")
        .WithTopLevel("username", userName)
        .WithTopLevel("orgName", orgName);
    throw error;
  }
  const MemberSeed& member = it->second.seed;
  if (member.passwordChange == PasswordChange::Required)
    throw ServiceError(403, "SHOULD_CHANGE_PASSWORD", "the password of '" + userName + "' must be changed");
  std::vector<std::pair<std::uint64_t, std::string>> live;
  for (const auto& [ticket, session] : state_->sessions)
    if (session.memberId == userName) live.emplace_back(session.order, ticket);
  std::sort(live.begin(), live.end());
  int limit = std::max(1, member.sessionLimit);
  if (static_cast<int>(live.size()) >= limit) {
    if (!force)
      throw ServiceError(403, "MAX_LOGINS_EXCEEDS",
                         "member '" + userName + "' has " + std::to_string(live.size()) + " sessions");
    for (std::size_t i = 0; i + limit <= live.size(); ++i) {
      state_->sessions.erase(live[i].second);
      state_->endedTickets[live[i].second] = "evicted by a forced login";
    }
  }
  std::string ticket = RandomHex(24);
  state_->sessions[ticket] = Session{userName, ++state_->sessionOrder, 0, std::chrono::steady_clock::now()};
  return {ticket, member.passwordChange == PasswordChange::OnNextLogin};
}

void ServiceModel::Logoff(const std::string& ticket) {
  std::lock_guard lock(mutex_);
  if (state_->sessions.erase(ticket)) state_->endedTickets[ticket] = "logged off";
}

std::string ServiceModel::Authenticate(const std::string* ticket) {
  std::lock_guard lock(mutex_);
  if (!ticket || ticket->empty()) throw ServiceError(401, "NOT_AUTHENTICATED", "no ticket cookie");
  auto it = state_->sessions.find(*ticket);
  if (it != state_->sessions.end()) {
    Session& session = it->second;
    const TicketLifetime& lifetime = state_->ticketLifetime;
    bool usedUp = lifetime.uses && session.uses >= *lifetime.uses;
    bool tooOld = lifetime.age && std::chrono::steady_clock::now() - session.since >= *lifetime.age;
    if (!usedUp && !tooOld) {
      ++session.uses;
      return session.memberId;
    }
    state_->sessions.erase(it);
    state_->endedTickets[*ticket] = usedUp ? "expired after its uses" : "expired with age";
  }
  auto ended = state_->endedTickets.find(*ticket);
  throw ServiceError(401, "NOT_AUTHENTICATED",
                     ended == state_->endedTickets.end() ? "unknown ticket" : "ticket " + ended->second);
}

void ServiceModel::ExpireTicket(const std::string& ticket) {
  std::lock_guard lock(mutex_);
  if (state_->sessions.erase(ticket)) state_->endedTickets[ticket] = "expired";
}

void ServiceModel::ExpireAllTickets() {
  std::lock_guard lock(mutex_);
  for (const auto& [ticket, session] : state_->sessions) state_->endedTickets[ticket] = "expired";
  state_->sessions.clear();
}

void ServiceModel::SetTicketLifetime(TicketLifetime lifetime) {
  std::lock_guard lock(mutex_);
  state_->ticketLifetime = lifetime;
  for (auto& [ticket, session] : state_->sessions) {
    session.uses = 0;
    session.since = std::chrono::steady_clock::now();
  }
}

std::vector<std::string> ServiceModel::LiveTickets(const std::string& memberId) const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::uint64_t, std::string>> live;
  for (const auto& [ticket, session] : state_->sessions)
    if (session.memberId == memberId) live.emplace_back(session.order, ticket);
  std::sort(live.begin(), live.end());
  std::vector<std::string> tickets;
  for (auto& [order, ticket] : live) tickets.push_back(ticket);
  return tickets;
}

std::vector<OrganizationInfo> ServiceModel::Organizations(const std::string& memberId) const {
  std::lock_guard lock(mutex_);
  std::set<std::string> ids{state_->members.at(memberId).orgId};
  for (const auto& [id, fs] : state_->filespaces)
    if (state_->LevelOf(memberId, fs) >= AccessLevel::Viewer) ids.insert(fs.orgId);
  std::vector<OrganizationInfo> result;
  // The member's own organization first, then the others by id.
  result.push_back(state_->orgs.at(state_->members.at(memberId).orgId));
  for (const auto& id : ids)
    if (id != result.front().orgId) result.push_back(state_->orgs.at(id));
  return result;
}

OrganizationInfo ServiceModel::Organization(const std::string& memberId, const std::string& orgId) const {
  auto orgs = Organizations(memberId);
  std::lock_guard lock(mutex_);
  if (!state_->orgs.count(orgId))
    throw ServiceError(404, "INVALID_VALUE", "organization '" + orgId + "' does not exist");
  for (const auto& org : orgs)
    if (org.orgId == orgId) return org;
  throw NotPermitted("member '" + memberId + "' is not in organization '" + orgId + "'");
}

MemberInfo ServiceModel::Member(const std::string& memberId, const std::string& wantedMemberId) const {
  std::lock_guard lock(mutex_);
  const std::string& wanted = wantedMemberId.empty() ? memberId : wantedMemberId;
  auto it = state_->members.find(wanted);
  if (it == state_->members.end()) throw ServiceError(404, "INVALID_VALUE", "member '" + wanted + "' does not exist");
  if (it->second.orgId != state_->members.at(memberId).orgId)
    throw NotPermitted("member '" + wanted + "' is in another organization");
  return MemberInfo{it->second.seed, it->second.orgId, state_->orgs.at(it->second.orgId).title, it->second.createTime};
}

std::vector<std::string> ServiceModel::Features() const {
  std::lock_guard lock(mutex_);
  return state_->features;
}

namespace {

FilespaceInfo MakeFilespaceInfo(const FilespaceState& fs, const OrganizationInfo& org, AccessLevel level) {
  return FilespaceInfo{fs.id,        org.orgId, org.title,      org.shortname,
                       fs.shortname, fs.title,  fs.description, "/" + org.shortname + "/" + fs.shortname,
                       fs.isPublic,  level};
}

}  // namespace

std::vector<FilespaceInfo> ServiceModel::Filespaces(const std::string& memberId, bool withPublic) const {
  std::lock_guard lock(mutex_);
  std::vector<FilespaceInfo> result;
  for (const auto& [id, fs] : state_->filespaces) {
    AccessLevel level = state_->LevelOf(memberId, fs);
    if (level >= AccessLevel::Viewer || (withPublic && level == AccessLevel::Anonymous))
      result.push_back(MakeFilespaceInfo(fs, state_->orgs.at(fs.orgId), level));
  }
  return result;
}

FilespaceInfo ServiceModel::Filespace(const std::string& memberId, const std::string& fileSpaceId) const {
  std::lock_guard lock(mutex_);
  const FilespaceState& fs = state_->Readable(memberId, fileSpaceId);
  return MakeFilespaceInfo(fs, state_->orgs.at(fs.orgId), state_->LevelOf(memberId, fs));
}

AccessLevel ServiceModel::Level(const std::string& memberId, const std::string& fileSpaceId) const {
  std::lock_guard lock(mutex_);
  return state_->LevelOf(memberId, state_->FindFilespace(fileSpaceId));
}

void ServiceModel::DeleteFilespace(const std::string& memberId, const std::string& fileSpaceId) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->Readable(memberId, fileSpaceId);
  if (state_->LevelOf(memberId, fs) != AccessLevel::Owner)
    throw NotPermitted("only an owner may delete filespace '" + fileSpaceId + "'");
  state_->filespaces.erase(fileSpaceId);
}

EntryInfo ServiceModel::List(const std::string& memberId, const std::string& fileSpaceId, const std::string& path,
                             bool recursive, bool wantHidden) const {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->Readable(memberId, fileSpaceId);
  PathParts parts;
  Node& node = State::ListedEntry(fs, path, parts);
  std::string name = parts.parts.empty() ? std::string() : parts.parts.back();
  return state_->Describe(node, name, JoinPath(parts.parts, node.isFolder), recursive ? 1 << 30 : 1, wantHidden);
}

EntryInfo ServiceModel::ListFolder(const std::string& memberId, const std::string& fileSpaceId, const std::string& path,
                                   bool recursive, bool wantHidden) const {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->Readable(memberId, fileSpaceId);
  PathParts parts;
  Node& node = State::ListedFolder(fs, path, parts);
  std::string name = parts.parts.empty() ? std::string() : parts.parts.back();
  return state_->Describe(node, name, JoinPath(parts.parts, true), recursive ? 1 << 30 : 1, wantHidden);
}

std::optional<EntryInfo> ServiceModel::ListIfPresent(const std::string& memberId, const std::string& fileSpaceId,
                                                     const std::string& path) const {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->Readable(memberId, fileSpaceId);
  PathParts parts = SplitPath(path);
  Walk walk = WalkPath(*fs.root, parts);
  if (walk.entry) {
    std::string name = parts.parts.empty() ? std::string() : parts.parts.back();
    return state_->Describe(*walk.entry, name, JoinPath(parts.parts, walk.entry->isFolder), 1, false);
  }
  // Nothing there yet is the usual case of a file about to be uploaded; a missing folder is not.
  if (!walk.parentFound)
    throw ServiceError(500, "FOLDER_DOES_NOT_EXIST", "the folder of '" + path + "' does not exist");
  if (path.back() == '/') throw ServiceError(500, "FOLDER_DOES_NOT_EXIST", "folder '" + path + "' does not exist");
  return std::nullopt;
}

Stamp ServiceModel::LastChange(const std::string& memberId, const std::string& fileSpaceId,
                               const std::string& path) const {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->Readable(memberId, fileSpaceId);
  PathParts parts;
  return State::ListedFolder(fs, path, parts).lastChange;
}

std::vector<CreatedEntry> ServiceModel::MakeFolders(const std::string& memberId, const std::string& fileSpaceId,
                                                    const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->WithLevel(memberId, fileSpaceId, AccessLevel::Depositor);
  // Checked before anything is made, so a refused call changes nothing; a path may build on an
  // earlier path of the same call.
  std::set<std::string, NameLess> planned;
  std::vector<PathParts> all;
  for (const auto& path : paths) {
    PathParts parts = SplitPath(path);
    Walk walk = WalkPath(*fs.root, parts);
    std::vector<std::string> parentParts(parts.parts.begin(), parts.parts.end() - (parts.parts.empty() ? 0 : 1));
    bool parentPlanned = planned.count(JoinPath(parentParts, true)) > 0;
    if (walk.entry) {
      ServiceError error = walk.entry->isFolder
                               ? ServiceError(409, "FOLDER_ALREADY_EXIST", "folder '" + path + "' exists")
                               : ServiceError(409, "FILE_ALREADY_EXIST", "a file stands at '" + path + "'");
      error.WithData("entryId", walk.entry->id);
      throw error;
    }
    if (!walk.parentFound && !parentPlanned)
      throw ServiceError(404, "WRONG_PATH", "the parent folder of '" + path + "' does not exist");
    if (!planned.insert(JoinPath(parts.parts, true)).second) throw WrongValue("path '" + path + "' given twice");
    all.push_back(parts);
  }
  std::vector<CreatedEntry> created;
  Stamp now = state_->Now();
  for (const auto& parts : all) {
    Walk walk = WalkPath(*fs.root, parts);
    auto node = std::make_unique<Node>();
    node->isFolder = true;
    node->id = NewEntryId();
    node->createTime = node->modifyTime = node->lastChange = now;
    node->createMember = node->modifyMember = memberId;
    created.push_back({JoinPath(parts.parts, true), node->id});
    walk.folders.back()->children.emplace(parts.parts.back(), std::move(node));
    State::Touch(walk.folders, now);
  }
  return created;
}

void ServiceModel::Rename(const std::string& memberId, const std::string& fileSpaceId,
                          const std::optional<std::string>& newFileSpaceId,
                          const std::vector<std::pair<std::string, std::string>>& pairs, bool replace, bool merge) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->WithLevel(memberId, fileSpaceId, AccessLevel::Editor);
  FilespaceState& target = state_->WithLevel(memberId, newFileSpaceId.value_or(fileSpaceId), AccessLevel::Depositor);
  for (const auto& [path, newPath] : pairs) {
    PathParts from = SplitPath(path);
    PathParts to = SplitPath(newPath);
    Walk source = WalkPath(*fs.root, from);
    if (!source.entry) throw ServiceError(404, "WRONG_PATH", "'" + path + "' does not exist");
    if (from.parts.empty()) throw NotPermitted("the root folder cannot be renamed");
    if (&fs == &target && from.parts == to.parts) continue;
    RequireUnlocked(*source.entry, memberId, path);
    Node& newParent = State::TargetParent(fs, target, from, to, path, newPath);
    auto existing = newParent.children.find(to.parts.back());
    // The entry itself under another case of its name: a change of case, which clashes with nothing.
    const bool sameEntry = existing != newParent.children.end() && existing->second.get() == source.entry;
    if (replace && existing != newParent.children.end() && !sameEntry) {
      RequireUnlocked(*existing->second, memberId, newPath);
    }
    if (!sameEntry) State::CheckPlacement(newParent, to.parts.back(), *source.entry, replace, merge);
    Stamp now = state_->Now();
    Node& oldParent = *source.folders.back();
    auto it = oldParent.children.find(from.parts.back());
    std::unique_ptr<Node> node = std::move(it->second);
    oldParent.children.erase(it);
    State::Touch(source.folders, now);
    std::vector<std::string> parentParts(to.parts.begin(), to.parts.end() - 1);
    state_->ApplyPlacement(target, newParent, JoinPath(parentParts, true), to.parts.back(), std::move(node), replace,
                           merge, memberId, now);
    State::Touch(WalkPath(*target.root, to).folders, now);
  }
}

std::vector<DeleteOutcome> ServiceModel::Delete(const std::string& memberId, const std::string& fileSpaceId,
                                                const std::vector<std::string>& paths, bool recursive,
                                                std::optional<Stamp> modifyTime) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->WithLevel(memberId, fileSpaceId, AccessLevel::Editor);
  std::vector<DeleteOutcome> outcomes;
  for (const auto& path : paths) {
    try {
      PathParts parts = SplitPath(path);
      if (parts.parts.empty()) throw NotPermitted("the root folder cannot be deleted");
      Walk walk = WalkPath(*fs.root, parts);
      if (!walk.parentFound)
        throw ServiceError(404, "WRONG_PATH", "the parent folder of '" + path + "' does not exist");
      if (!walk.entry) throw ServiceError(404, "FILE_DOES_NOT_EXIST", "'" + path + "' does not exist");
      if (walk.entry->isFolder && !walk.entry->children.empty() && !recursive)
        throw NotPermitted("folder '" + path + "' is not empty");
      RequireUnlocked(*walk.entry, memberId, path);
      if (modifyTime && *modifyTime != walk.entry->modifyTime)
        throw ServiceError(409, "INVALID_DELETE_MODIFY_DATE",
                           "'" + path + "' was modified at " + FormatStamp(walk.entry->modifyTime));
      Stamp now = state_->Now();
      Node& parent = *walk.folders.back();
      auto it = parent.children.find(parts.parts.back());
      std::string trashedPath = JoinPath(parts.parts, it->second->isFolder);
      state_->MoveToTrash(fs, trashedPath, std::move(it->second), memberId, now);
      parent.children.erase(it);
      State::Touch(walk.folders, now);
      outcomes.push_back({path, true, {}});
    } catch (const ServiceError& error) {
      // One path is the call's own failure; in a list each path reports for itself.
      if (paths.size() == 1) throw;
      outcomes.push_back({path, false, error.errorId});
    }
  }
  return outcomes;
}

void ServiceModel::Copy(const std::string& memberId, const std::string& fileSpaceId, const std::string& path,
                        const std::optional<std::string>& newFileSpaceId, const std::string& newPath,
                        std::optional<Stamp> versionTime, bool replace, bool merge) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->Readable(memberId, fileSpaceId);
  FilespaceState& target = state_->WithLevel(memberId, newFileSpaceId.value_or(fileSpaceId), AccessLevel::Depositor);
  PathParts from = SplitPath(path);
  PathParts to = SplitPath(newPath);
  Walk source = WalkPath(*fs.root, from);
  if (!source.parentFound) throw ServiceError(404, "WRONG_PATH", "the parent folder of '" + path + "' does not exist");
  if (!source.entry) throw ServiceError(404, "FILE_DOES_NOT_EXIST", "'" + path + "' does not exist");
  if (versionTime && (source.entry->isFolder || *versionTime != source.entry->modifyTime))
    throw ServiceError(404, "FILE_DOES_NOT_EXIST", "'" + path + "' has no version " + FormatStamp(*versionTime));
  Node& newParent = State::TargetParent(fs, target, from, to, path, newPath);
  State::CheckPlacement(newParent, to.parts.back(), *source.entry, replace, merge);
  Stamp now = state_->Now();
  std::vector<std::string> parentParts(to.parts.begin(), to.parts.end() - 1);
  state_->ApplyPlacement(target, newParent, JoinPath(parentParts, true), to.parts.back(),
                         CloneTree(*source.entry, memberId, now), replace, merge, memberId, now);
  State::Touch(WalkPath(*target.root, to).folders, now);
}

namespace {

// The parent folder of a file path, or WRONG_PATH; refusals for what stands at the path already.
Walk FileTarget(Node& root, const PathParts& parts, const std::string& path, bool replace,
                const std::string& memberId) {
  if (parts.parts.empty()) throw ServiceError(400, "INVALID_VALUE", "a file path is needed, not '" + path + "'");
  Walk walk = WalkPath(root, parts);
  if (!walk.parentFound) throw ServiceError(404, "WRONG_PATH", "the parent folder of '" + path + "' does not exist");
  if (walk.entry) {
    if (walk.entry->isFolder)
      throw ServiceError(409, "FOLDER_ALREADY_EXIST", "a folder stands at '" + path + "'")
          .WithData("entryId", walk.entry->id);
    if (!replace)
      throw ServiceError(409, "FILE_ALREADY_EXIST", "a file stands at '" + path + "'")
          .WithData("entryId", walk.entry->id);
    RequireUnlocked(*walk.entry, memberId, path);
  }
  return walk;
}

Node* FindFile(FilespaceState& fs, const std::string& path) {
  Walk walk = WalkPath(*fs.root, SplitPath(path));
  if (!walk.entry || walk.entry->isFolder) throw ServiceError(404, "FILE_DOES_NOT_EXIST", "no file '" + path + "'");
  return walk.entry;
}

std::string ParentPath(const std::string& path) {
  std::string trimmed = path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
  return trimmed.substr(0, trimmed.rfind('/') + 1);
}

// Writes a piece into the content file at `path` from `offset` on, and ends the file after it. A piece that
// came as a file of its own (the request body) is moved over inside the kernel, never read into this
// process.
void WritePiece(const std::string& path, std::int64_t offset, std::string_view bytes, const std::string& bytesFile) {
  const int out = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (out < 0) throw std::runtime_error("cannot write " + path);
  std::size_t done = 0;
  if (!bytesFile.empty()) {
    const int in = ::open(bytesFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
      off_t from = 0;
      off_t to = static_cast<off_t>(offset);
      while (done < bytes.size()) {
        const ssize_t n = ::copy_file_range(in, &from, out, &to, bytes.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // not between these files: the rest is written below
        done += static_cast<std::size_t>(n);
      }
      ::close(in);
    }
  }
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::pwrite(out, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::ftruncate(out, static_cast<off_t>(offset + bytes.size())) == 0;
  ::close(out);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

}  // namespace

CreatedEntry ServiceModel::PutFile(const std::string& memberId, const Upload& upload) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->WithLevel(memberId, upload.fileSpaceId, AccessLevel::Depositor);
  PathParts parts = SplitPath(upload.path);
  std::string mimeType = upload.contentType.empty() || upload.contentType == "application/octet-stream"
                             ? MimeTypeOf(parts.parts.empty() ? std::string() : parts.parts.back())
                             : upload.contentType;
  auto place = [&](const std::shared_ptr<Content>& content, const std::string& newId, bool replace,
                   std::optional<Stamp> modifyTime, std::optional<Stamp> createTime) {
    Walk walk = FileTarget(*fs.root, parts, upload.path, replace, memberId);
    Stamp now = state_->Now();
    Node* node = walk.entry;
    if (node) {
      node->versions.push_back({node->content, node->modifyTime, node->modifyMember});
    } else {
      auto made = std::make_unique<Node>();
      made->id = newId.empty() ? NewEntryId() : newId;
      made->createTime = createTime.value_or(now);
      made->createMember = memberId;
      node = made.get();
      walk.folders.back()->children.emplace(parts.parts.back(), std::move(made));
    }
    node->content = content;
    node->mimeType = mimeType;
    node->modifyTime = modifyTime.value_or(now);
    node->modifyMember = memberId;
    State::Touch(walk.folders, now);
    return CreatedEntry{upload.path, node->id};
  };

  if (!upload.startPosition) {
    if (!upload.entryId.empty()) throw ServiceError(400, "INVALID_VALUE", "'entryId' without 'startPosition'");
    FileTarget(*fs.root, parts, upload.path, upload.replace, memberId);
    return place(state_->StoreContent(upload.bytes, upload.bytesFile), "", upload.replace, upload.modifyTime,
                 upload.createTime);
  }

  std::int64_t offset = *upload.startPosition;
  if (offset == 0 && upload.entryId.empty()) {
    // The first piece: an uncommitted entry that nothing lists until its commit.
    FileTarget(*fs.root, parts, upload.path, upload.replace, memberId);
    std::string id = NewEntryId();
    PendingUpload pending{upload.fileSpaceId,
                          upload.path,
                          memberId,
                          state_->StoreContent(upload.bytes, upload.bytesFile),
                          0,
                          upload.replace,
                          upload.modifyTime,
                          upload.createTime,
                          upload.contentType};
    if (upload.commit) return place(pending.content, id, upload.replace, upload.modifyTime, upload.createTime);
    state_->pending.emplace(id, std::move(pending));
    return {upload.path, id};
  }
  if (upload.entryId.empty())
    throw ServiceError(400, "INVALID_VALUE", "a piece at offset " + std::to_string(offset) + " needs its 'entryId'");
  auto it = state_->pending.find(upload.entryId);
  if (it == state_->pending.end()) {
    auto committed = state_->committed.find(upload.entryId);
    if (committed != state_->committed.end() && upload.commit && committed->second.fileSpaceId == upload.fileSpaceId &&
        committed->second.path == upload.path && committed->second.memberId == memberId &&
        committed->second.lastPieceOffset == offset &&
        committed->second.size == offset + static_cast<std::int64_t>(upload.bytes.size()))
      return {upload.path, upload.entryId};  // the commit again: its answer was lost, the file is stored
    throw ServiceError(404, "FILE_DOES_NOT_EXIST", "no upload in progress for entry '" + upload.entryId + "'");
  }
  PendingUpload& pending = it->second;
  if (pending.fileSpaceId != upload.fileSpaceId || pending.path != upload.path || pending.memberId != memberId)
    throw ServiceError(400, "INVALID_VALUE", "entry '" + upload.entryId + "' is the upload of '" + pending.path + "'");
  std::int64_t received = pending.content->size;
  // The next piece follows what was received; the last piece may come again after a lost answer.
  if (offset != received && offset != pending.lastPieceOffset)
    throw ServiceError(400, "INVALID_VALUE",
                       "a piece at offset " + std::to_string(offset) + " does not follow the " +
                           std::to_string(received) + " bytes received");
  if (upload.receivedInto == pending.content->path) {
    // In its place already: the file only ends after it.
    if (::truncate(pending.content->path.c_str(), static_cast<off_t>(offset + upload.bytes.size())) != 0)
      throw std::runtime_error("cannot write " + pending.content->path);
  } else {
    WritePiece(pending.content->path, offset, upload.bytes, upload.bytesFile);
  }
  pending.content->size = offset + static_cast<std::int64_t>(upload.bytes.size());
  pending.lastPieceOffset = offset;
  if (!upload.commit) return {upload.path, upload.entryId};
  PendingUpload done = std::move(pending);
  state_->pending.erase(it);
  CreatedEntry placed = place(done.content, upload.entryId, done.replace, done.modifyTime, done.createTime);
  state_->committed[upload.entryId] = {done.fileSpaceId, done.path, memberId, offset, done.content->size};
  return placed;
}

std::optional<std::string> ServiceModel::PieceTarget(const std::string& entryId, std::int64_t startPosition) const {
  std::lock_guard lock(mutex_);
  auto it = state_->pending.find(entryId);
  if (it == state_->pending.end() || startPosition <= 0 || it->second.content->size != startPosition)
    return std::nullopt;
  return it->second.content->path;
}

StoredFile ServiceModel::OpenFile(const std::string& memberId, const std::string& fileSpaceId, const std::string& path,
                                  std::optional<Stamp> versionTime) const {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->Readable(memberId, fileSpaceId);
  const Node* node = FindFile(fs, path);
  std::shared_ptr<Content> content = node->content;
  if (versionTime && *versionTime != node->modifyTime) {
    content.reset();
    for (const auto& version : node->versions)
      if (version.modifyTime == *versionTime) content = version.content;
    if (!content)
      throw ServiceError(404, "FILE_DOES_NOT_EXIST", "'" + path + "' has no version " + FormatStamp(*versionTime));
  }
  std::string name = path.substr(path.rfind('/') + 1);
  return StoredFile{content, content->path, content->size, node->mimeType, name};
}

std::vector<VersionInfo> ServiceModel::Versions(const std::string& memberId, const std::string& fileSpaceId,
                                                const std::string& path) const {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->Readable(memberId, fileSpaceId);
  const Node* node = FindFile(fs, path);
  std::vector<VersionInfo> versions;
  for (const auto& version : node->versions)
    versions.push_back(
        {version.content->size, version.modifyTime, version.modifyMember, state_->DisplayName(version.modifyMember)});
  versions.push_back({node->Size(), node->modifyTime, node->modifyMember, state_->DisplayName(node->modifyMember)});
  return versions;
}

std::vector<std::pair<std::string, std::string>> ServiceModel::Metadata(const std::string& memberId,
                                                                        const std::string& fileSpaceId,
                                                                        const std::string& path,
                                                                        const std::string& aspect) const {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->Readable(memberId, fileSpaceId);
  const Node* node = FindFile(fs, path);
  auto it = node->metadata.find(aspect);
  return it == node->metadata.end() ? std::vector<std::pair<std::string, std::string>>() : it->second;
}

void ServiceModel::SetMetadata(const std::string& fileSpaceId, const std::string& path, const std::string& aspect,
                               std::vector<std::pair<std::string, std::string>> values) {
  std::lock_guard lock(mutex_);
  FindFile(state_->FindFilespace(fileSpaceId), path)->metadata[aspect] = std::move(values);
}

std::vector<DeletedInfo> ServiceModel::Deleted(const std::string& memberId, const std::string& fileSpaceId,
                                               const std::string& path, bool folders, bool recursive) const {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->Readable(memberId, fileSpaceId);
  std::string folder = JoinPath(SplitPath(path).parts, true);
  std::vector<DeletedInfo> result;
  for (const auto& item : fs.trash) {
    if (item.node->isFolder != folders) continue;
    std::string parent = ParentPath(item.path);
    bool inside =
        recursive ? item.path.compare(0, folder.size(), folder) == 0 && item.path != folder : parent == folder;
    if (!inside) continue;
    std::string name = item.path.substr(folder.size());
    if (!name.empty() && name.back() == '/') name.pop_back();
    result.push_back({state_->Describe(*item.node, name, item.path, 0, true), item.cookie, item.deletedAt});
  }
  return result;
}

EntryInfo ServiceModel::Undelete(const std::string& memberId, const std::string& fileSpaceId, const std::string& path,
                                 const std::string& deleteCookie, bool folder) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->WithLevel(memberId, fileSpaceId, AccessLevel::Editor);
  auto it =
      std::find_if(fs.trash.begin(), fs.trash.end(), [&](const Trashed& item) { return item.cookie == deleteCookie; });
  if (it == fs.trash.end())
    throw ServiceError(404, "FILE_DOES_NOT_EXIST", "no deleted entry with cookie '" + deleteCookie + "'");
  if (it->node->isFolder != folder)
    throw ServiceError(400, "INVALID_VALUE",
                       "the deleted entry '" + it->path + "' is a " + (it->node->isFolder ? "folder" : "file"));
  PathParts parts = SplitPath(path);
  if (JoinPath(parts.parts, folder) != it->path)
    throw ServiceError(400, "INVALID_VALUE", "the cookie belongs to '" + it->path + "', not '" + path + "'");
  Walk walk = WalkPath(*fs.root, parts);
  if (!walk.parentFound) throw ServiceError(404, "WRONG_PATH", "the parent folder of '" + path + "' does not exist");
  if (walk.entry)
    throw ServiceError(409, walk.entry->isFolder ? "FOLDER_ALREADY_EXIST" : "FILE_ALREADY_EXIST",
                       "something stands at '" + path + "'")
        .WithData("entryId", walk.entry->id);
  Stamp now = state_->Now();
  std::unique_ptr<Node> node = std::move(it->node);
  fs.trash.erase(it);
  if (node->isFolder) node->lastChange = now;
  Node& restored = *node;
  walk.folders.back()->children.emplace(parts.parts.back(), std::move(node));
  State::Touch(walk.folders, now);
  return state_->Describe(restored, parts.parts.back(), JoinPath(parts.parts, folder), 1, true);
}

void ServiceModel::CheckOut(const std::string& memberId, const std::string& fileSpaceId, const std::string& path) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->WithLevel(memberId, fileSpaceId, AccessLevel::Editor);
  Node* node = FindFile(fs, path);
  RequireUnlocked(*node, memberId, path);
  if (!node->checkoutMember.empty() || node->workingCopy)
    throw NotPermitted("'" + path + "' is checked out already or an edit copy");
  PathParts parts = SplitPath(path);
  std::string copyName = parts.parts.back() + kEditCopySuffix;
  Walk walk = WalkPath(*fs.root, parts);
  Node& parent = *walk.folders.back();
  if (parent.children.count(copyName))
    throw ServiceError(409, "FILE_ALREADY_EXIST", "'" + copyName + "' exists")
        .WithData("entryId", parent.children[copyName]->id);
  Stamp now = state_->Now();
  auto copy = std::make_unique<Node>();
  copy->id = NewEntryId();
  copy->createTime = copy->modifyTime = now;
  copy->createMember = copy->modifyMember = memberId;
  copy->content = node->content;
  copy->mimeType = node->mimeType;
  copy->checkoutMember = memberId;
  copy->workingCopy = true;
  copy->pairPath = JoinPath(parts.parts, false);
  node->checkoutMember = memberId;
  node->pairPath = copy->pairPath + kEditCopySuffix;
  parent.children.emplace(copyName, std::move(copy));
  State::Touch(walk.folders, now);
}

namespace {

// The checked-out file at path (without the edit-copy suffix) and its parent, checked out by this member.
std::pair<Node*, Walk> CheckedOutFile(FilespaceState& fs, const std::string& memberId, const std::string& path) {
  Node* node = FindFile(fs, path);
  RequireUnlocked(*node, memberId, path);
  if (node->checkoutMember.empty() || node->workingCopy) throw NotPermitted("'" + path + "' is not checked out");
  return {node, WalkPath(*fs.root, SplitPath(path))};
}

}  // namespace

void ServiceModel::CheckIn(const std::string& memberId, const std::string& fileSpaceId, const std::string& path) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->WithLevel(memberId, fileSpaceId, AccessLevel::Editor);
  auto [node, walk] = CheckedOutFile(fs, memberId, path);
  Node& parent = *walk.folders.back();
  std::string copyName = node->pairPath.substr(node->pairPath.rfind('/') + 1);
  auto copy = parent.children.find(copyName);
  Stamp now = state_->Now();
  if (copy != parent.children.end()) {
    node->versions.push_back({node->content, node->modifyTime, node->modifyMember});
    node->content = copy->second->content;
    node->modifyTime = now;
    node->modifyMember = memberId;
    parent.children.erase(copy);
  }
  node->checkoutMember.clear();
  node->pairPath.clear();
  State::Touch(walk.folders, now);
}

void ServiceModel::CancelCheckOut(const std::string& memberId, const std::string& fileSpaceId,
                                  const std::string& path) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->WithLevel(memberId, fileSpaceId, AccessLevel::Editor);
  auto [node, walk] = CheckedOutFile(fs, memberId, path);
  Node& parent = *walk.folders.back();
  parent.children.erase(node->pairPath.substr(node->pairPath.rfind('/') + 1));
  node->checkoutMember.clear();
  node->pairPath.clear();
  State::Touch(walk.folders, state_->Now());
}

std::string ServiceModel::ReadFile(const std::string& fileSpaceId, const std::string& path) const {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->FindFilespace(fileSpaceId);
  Walk walk = WalkPath(*fs.root, SplitPath(path));
  if (!walk.entry || walk.entry->isFolder || !walk.entry->content) throw std::invalid_argument("no file " + path);
  // In one read: a test compares large files often, under the model's lock.
  std::ifstream in(walk.entry->content->path, std::ios::binary | std::ios::ate);
  std::string contents(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(contents.data(), static_cast<std::streamsize>(contents.size()));
  contents.resize(static_cast<std::size_t>(in.gcount()));
  return contents;
}

// --- The kept state.

namespace {

const char* const kStateFile = "state.json";
const char* const kSavedContentPrefix = "content-";

using JsonPtr = std::unique_ptr<json_object, decltype(&json_object_put)>;

json_object* JsonText(const std::string& text) {
  return json_object_new_string_len(text.data(), static_cast<int>(text.size()));
}

void Put(json_object* object, const char* key, json_object* value) { json_object_object_add(object, key, value); }

void CopyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) throw std::runtime_error("cannot copy " + from + " to " + to + ": " + error.message());
}

// Writes the model's trees into the state folder: every content once, under a name that stays its own
// for as long as the content lives, so a later save writes only what is new.
class StateWriter {
 public:
  StateWriter(std::string folder, Stamp stamp) : folder_(std::move(folder)), stamp_(stamp) {}

  json_object* ContentRef(const std::shared_ptr<Content>& content) {
    if (!content) return nullptr;
    if (content->savedAs.empty() || !std::filesystem::exists(folder_ + "/" + content->savedAs)) {
      content->savedAs = kSavedContentPrefix + std::to_string(stamp_) + "-" + std::to_string(++counter_);
      const std::string target = folder_ + "/" + content->savedAs;
      if (::link(content->path.c_str(), target.c_str()) != 0) CopyFile(content->path, target);
    }
    written_.insert(content->savedAs);
    return JsonText(content->savedAs);
  }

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
    if (json_object* content = ContentRef(node.content)) Put(out, "content", content);
    Put(out, "mimeType", JsonText(node.mimeType));
    json_object* children = json_object_new_object();
    for (const auto& [name, child] : node.children)
      json_object_object_add_ex(children, name.c_str(), NodeJson(*child), 0);
    Put(out, "children", children);
    json_object* versions = json_object_new_array();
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
      if (name.rfind(kSavedContentPrefix, 0) == 0 && !written_.count(name)) {
        std::error_code ignored;
        std::filesystem::remove(entry.path(), ignored);
      }
    }
  }

 private:
  const std::string folder_;
  const Stamp stamp_;
  std::uint64_t counter_ = 0;
  std::set<std::string> written_;
};

class StateReader {
 public:
  StateReader(std::string folder, std::function<std::shared_ptr<Content>(const std::string&)> load)
      : folder_(std::move(folder)), load_(std::move(load)) {}

  std::shared_ptr<Content> ContentOf(const JsonReader& item) {
    const std::string name = item.Text("content");
    if (name.empty()) return nullptr;
    if (name.rfind(kSavedContentPrefix, 0) != 0 || name.find('/') != std::string::npos)
      throw std::invalid_argument(item.Where() + ".content '" + name + "' is not a content file of the state");
    auto& content = contents_[name];
    if (!content) {
      content = load_(folder_ + "/" + name);
      content->savedAs = name;
    }
    return content;
  }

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
      auto& values = node->metadata[aspect];
      for (std::size_t i = 0; i < json_object_array_length(pairs); ++i) {
        json_object* pair = json_object_array_get_idx(pairs, i);
        const std::string at = where + ".metadata." + aspect;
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
  std::map<std::string, std::shared_ptr<Content>> contents_;
};

}  // namespace

void ServiceModel::SaveState(const std::string& folder) const {
  std::lock_guard lock(mutex_);
  StateWriter writer(folder, state_->lastStamp);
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
    Put(item, "organization", JsonText(state_->orgs.at(fs.orgId).shortname));
    Put(item, "shortname", JsonText(fs.shortname));
    Put(item, "title", JsonText(fs.title));
    Put(item, "description", JsonText(fs.description));
    Put(item, "public", json_object_new_boolean(fs.isPublic));
    json_object* access = json_object_new_object();
    for (const auto& [member, level] : fs.access)
      json_object_object_add_ex(access, member.c_str(), json_object_new_string(AccessLevelText(level)), 0);
    Put(item, "access", access);
    Put(item, "root", writer.NodeJson(*fs.root));
    json_object* trash = json_object_new_array();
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
  const std::string next = file + ".next";
  // It holds the members' passwords: the owner's to read only, whatever the umask.
  ::unlink(next.c_str());
  const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + next);
  ::close(fd);
  {
    std::ofstream out(next, std::ios::binary | std::ios::trunc);
    out << json_object_to_json_string_ext(root.get(), JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE) << "\n";
    out.close();
    if (!out) throw std::runtime_error("cannot write " + next);
  }
  if (std::rename(next.c_str(), file.c_str()) != 0) throw std::runtime_error("cannot replace " + file);
  writer.RemoveUnnamed();
}

void ServiceModel::LoadState(const std::string& folder) {
  const std::string file = folder + "/" + kStateFile;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::lock_guard lock(mutex_);
  if (!state_->orgs.empty() || !state_->members.empty() || !state_->filespaces.empty())
    throw std::runtime_error("the state of " + file + " can only be loaded into an empty model");
  try {
    auto parsed = ParseJson(text, file);
    JsonReader root(parsed.get(), "state");
    State loaded;
    loaded.scratch = state_->scratch;
    StateReader reader(folder, [&loaded](const std::string& path) { return loaded.AdoptContentFile(path); });
    loaded.lastStamp = root.Count("lastStamp", 0);
    int n = 0;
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
      member.seed.fileSpaceCreator = item.Bool("fileSpaceCreator", true);
      member.createTime = item.Count("createTime", 0);
      const OrganizationInfo* org = loaded.OrgByShortname(member.seed.orgShortname);
      if (!org) throw std::invalid_argument(item.Where() + ": no organization " + member.seed.orgShortname);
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
    loaded.features.clear();
    for (json_object* feature : root.Array("features")) loaded.features.push_back(TextOf(feature, "features[]"));
    *state_ = std::move(loaded);
  } catch (const std::invalid_argument& error) {
    throw std::runtime_error(file + ": " + error.what());
  }
}

}  // namespace Testing
