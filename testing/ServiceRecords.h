#pragma once
// What the web service stand-in's model (ServiceModel.h) takes and gives: times, access levels, the
// service's refusals, the seeds of organizations, members and filespaces, and the records of entries,
// versions and uploads. Test code.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Testing {

// Milliseconds since 1970-01-01 00:00:00 UTC. The service's times have millisecond precision.
using Stamp = std::int64_t;

// "YYYY-MM-DD HH:MM:SS.mmm", UTC: the form of every time in answers and FastDir lines.
std::string FormatStamp(Stamp stamp);
// The parameter form "YYYY-MM-DD-HH:MM:SS.mmm" (a hyphen between date and time). Empty when malformed.
std::optional<Stamp> ParseParameterStamp(const std::string& text);
std::string FormatParameterStamp(Stamp stamp);

enum class AccessLevel { None = 0, Anonymous = 1, Viewer = 2, Depositor = 3, Editor = 4, Owner = 5 };
const char* AccessLevelText(AccessLevel level);
std::optional<AccessLevel> AccessLevelFromText(const std::string& text);

// A refusal of the service: the HTTP status, the envelope's "errorid" and "message", the members of
// its "data" object, and members that stand at the top level of the answer (the login's "reason").
class ServiceError : public std::runtime_error {
 public:
  ServiceError(int status, std::string errorId, const std::string& message);
  ServiceError& WithData(std::string name, std::string value);
  ServiceError& WithTopLevel(std::string name, std::string value);

  int status;
  std::string errorId;
  std::vector<std::pair<std::string, std::string>> data;
  std::vector<std::pair<std::string, std::string>> topLevel;
};

enum class PasswordChange {
  None,         // a plain login
  OnNextLogin,  // the login succeeds with "changepasswordonnextlogin" true
  Required,     // the login is refused with SHOULD_CHANGE_PASSWORD
};

struct OrganizationSeed {
  std::string orgId;  // empty: one is made up
  std::string shortname;
  std::string title;
  int maxSyncFolders = 10;
  bool readOnly = false;
};

struct MemberSeed {
  std::string memberId;      // the login's "username"
  std::string orgShortname;  // the login's "orgname"
  std::string password;
  std::string type = "user";  // "user", "server" or "guest"
  std::string firstName;
  std::string lastName;
  std::string email;
  int sessionLimit = 1;  // concurrent tickets before MAX_LOGINS_EXCEEDS
  PasswordChange passwordChange = PasswordChange::None;
  bool fileSpaceCreator = true;
};

struct FilespaceSeed {
  std::string fileSpaceId;  // empty: one is made up
  std::string orgShortname;
  std::string shortname;
  std::string title;
  std::string description;
  bool isPublic = false;                                    // anonymous visitors may read it
  std::vector<std::pair<std::string, AccessLevel>> access;  // member id and level
};

struct OrganizationInfo {
  std::string orgId, shortname, title;
  int maxSyncFolders = 0;
  bool readOnly = false;
};

struct MemberInfo {
  MemberSeed seed;
  std::string orgId;
  std::string orgTitle;
  Stamp createTime = 0;
};

struct FilespaceInfo {
  std::string fileSpaceId, orgId, orgTitle, orgShortname, shortname, title, description, ftppath;
  bool isPublic = false;
  AccessLevel access = AccessLevel::None;  // the asking member's level
};

// One entry of a listing: a folder with the children that were asked for, or a file.
struct EntryInfo {
  bool isFolder = false;
  std::string entryId;
  std::string name;  // the last path component; empty for the root
  std::string path;  // absolute; folders end with "/"
  Stamp createTime = 0;
  Stamp modifyTime = 0;
  std::string createMember, createMemberName, modifyMember, modifyMemberName;
  std::int64_t size = 0;
  std::string mimeType;
  bool hidden = false;
  std::string checkoutMember, checkoutMemberName;  // files checked out, and their edit copies
  std::string checkedoutPairPath;                  // the edit copy of a checked-out file, or the file of an edit copy
  bool workingCopy = false;                        // an edit copy
  bool childrenListed = false;                     // folders: children holds the folder's children
  std::vector<EntryInfo> children;                 // by name, bytewise
};

struct CreatedEntry {
  std::string path;
  std::string entryId;
};

struct DeleteOutcome {
  std::string path;
  bool success = false;
  std::string errorId;  // why it was not deleted
};

// A file's bytes as stored, kept from removal while this object lives.
struct StoredFile {
  std::shared_ptr<const void> holder;
  std::string contentPath;
  std::int64_t size = 0;
  std::string mimeType;
  std::string name;
};

struct VersionInfo {
  std::int64_t size = 0;
  Stamp modifyTime = 0;
  std::string modifyMember, modifyMemberName;
};

struct DeletedInfo {
  EntryInfo entry;  // as it was; name relative to the folder asked about
  std::string deleteCookie;
  Stamp deletedAt = 0;
};

// One file of a "putfile" call.
struct Upload {
  std::string fileSpaceId;
  std::string path;
  bool replace = false;
  std::optional<Stamp> modifyTime;
  std::optional<Stamp> createTime;
  std::string entryId;                        // later pieces of a chunked upload
  std::optional<std::int64_t> startPosition;  // chunked uploads only
  bool commit = false;
  std::string contentType;
  std::string_view bytes;  // valid during the call
  // A file in the scratch folder that holds exactly `bytes` and is not changed again (the request body of
  // a raw upload): the model may keep a link to it rather than copy the bytes. Empty: copy.
  std::string bytesFile;
  // The file a piece was received into at its startPosition, as PieceTarget named it; empty: elsewhere.
  std::string receivedInto;
};

// How long a ticket lives: it is refused (NOT_AUTHENTICATED) once it was used `uses` times, or `age`
// after it began; unset: no limit.
struct TicketLifetime {
  std::optional<int> uses = std::nullopt;
  std::optional<std::chrono::milliseconds> age = std::nullopt;
};

struct LoginResult {
  std::string ticket;
  bool changePasswordOnNextLogin = false;
};

}  // namespace Testing
