#pragma once
// What stands behind ServiceModel, for the files that implement its sections: the tree of entries with
// their contents, the members' sessions, the uploads in progress, and the helpers over them. Test code.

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
#include <map>
#include <set>

#include "platform/CaseFold.h"
#include "testing/ServiceRecords.h"

namespace Testing {
namespace ServiceModelDetail {

inline const char* const kSeedMember = "system";

inline std::string RandomHex(std::size_t bytes) {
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
inline std::string NewEntryId() {
  std::string hex = RandomHex(16);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

inline std::string MimeTypeOf(const std::string& name) {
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

inline ServiceError WrongValue(const std::string& message) { return ServiceError(400, "INVALID_VALUE", message); }

// The service pairs this refusal with status 500, and clients test for exactly that pair.
inline ServiceError NotPermitted(const std::string& message) {
  return ServiceError(500, "OPERATION_NOT_PERMITTED", message);
}

// The next character of UTF-8 text, from `at` on; a byte that starts no valid sequence stands for itself.
inline std::uint32_t NextCharacter(const std::string& text, std::size_t& at) {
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

inline bool SameName(const std::string& a, const std::string& b) { return !NameLess()(a, b) && !NameLess()(b, a); }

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
  std::shared_ptr<Content> content;                                 // files
  std::string mimeType;                                             // files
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

inline const char* const kEditCopySuffix = "-EditCopy";

// The first file in the subtree checked out by somebody else, or null.
inline const Node* LockedForOthers(const Node& node, const std::string& memberId) {
  if (!node.checkoutMember.empty() && node.checkoutMember != memberId) return &node;
  for (const auto& [name, child] : node.children)
    if (const Node* locked = LockedForOthers(*child, memberId)) return locked;
  return nullptr;
}

inline void RequireUnlocked(const Node& node, const std::string& memberId, const std::string& path) {
  if (const Node* locked = LockedForOthers(node, memberId))
    throw ServiceError(409, "INVALID_OPERATION_FILE_IS_LOCKED",
                       "'" + path + "' holds a file checked out by '" + locked->checkoutMember + "'");
}

struct PathParts {
  std::vector<std::string> parts;  // empty: the root
};

inline PathParts SplitPath(const std::string& path) {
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

inline std::string JoinPath(const std::vector<std::string>& parts, bool folder) {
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

inline Walk WalkPath(Node& root, const PathParts& path) {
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

inline std::unique_ptr<Node> CloneTree(const Node& source, const std::string& member, Stamp now) {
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

}  // namespace ServiceModelDetail

using namespace ServiceModelDetail;

struct ServiceModelDetail::State {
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

}  // namespace Testing
