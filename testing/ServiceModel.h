#pragma once
// The state of the web service stand-in: organizations, members, login sessions, filespaces with their
// access lists, and one folder tree per filespace. Every operation works under one lock and reports
// refusals as ServiceError with the HTTP status and error id the service answers with. No HTTP here:
// the method layer (WebMethods) turns wire requests into these calls. Test code.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/ServiceRecords.h"

namespace Testing {

namespace ServiceModelDetail {
struct State;
}

class ServiceModel {
 public:
  // Content files (and, later, versions) live in scratchFolder, which must exist.
  explicit ServiceModel(std::string scratchFolder);
  ~ServiceModel();
  ServiceModel(const ServiceModel&) = delete;
  ServiceModel& operator=(const ServiceModel&) = delete;

  // --- Seeding (the test or the seed file). Throw std::invalid_argument on bad seed data.
  std::string AddOrganization(const OrganizationSeed& seed);
  void AddMember(const MemberSeed& seed);
  std::string AddFilespace(const FilespaceSeed& seed);
  void SetAccess(const std::string& fileSpaceId, const std::string& memberId, AccessLevel level);
  void SetFeatures(std::vector<std::string> features);
  void SetSessionLimit(const std::string& memberId, int limit);
  void SetPasswordChange(const std::string& memberId, PasswordChange change);
  // Folders and files made by the seeding member "system"; missing parent folders are made too.
  std::string SeedFolder(const std::string& fileSpaceId, const std::string& path, bool hidden = false);
  std::string SeedFile(const std::string& fileSpaceId, const std::string& path, const std::string& contents,
                       std::optional<Stamp> modifyTime = std::nullopt, bool hidden = false);

  // --- Sessions.
  LoginResult Login(const std::string& userName, const std::string& orgName, const std::string& password, bool force);
  void Logoff(const std::string& ticket);
  // The member of a live ticket; NOT_AUTHENTICATED (401) for a missing, unknown, evicted or expired one.
  std::string Authenticate(const std::string* ticket);
  // Knobs: the ticket (or every ticket) is refused from now on, as an expired one.
  void ExpireTicket(const std::string& ticket);
  void ExpireAllTickets();
  // Knob: every live ticket and every later one expires after the lifetime, counted from now for the
  // live ones and from its login for a later one. A use is a request that the ticket authenticated.
  void SetTicketLifetime(TicketLifetime lifetime);
  // The live tickets of a member, oldest first.
  std::vector<std::string> LiveTickets(const std::string& memberId) const;

  // --- Account.
  std::vector<OrganizationInfo> Organizations(const std::string& memberId) const;
  OrganizationInfo Organization(const std::string& memberId, const std::string& orgId) const;
  MemberInfo Member(const std::string& memberId, const std::string& wantedMemberId) const;
  std::vector<std::string> Features() const;

  // --- Filespaces.
  std::vector<FilespaceInfo> Filespaces(const std::string& memberId, bool withPublic) const;
  FilespaceInfo Filespace(const std::string& memberId, const std::string& fileSpaceId) const;
  AccessLevel Level(const std::string& memberId, const std::string& fileSpaceId) const;
  void DeleteFilespace(const std::string& memberId, const std::string& fileSpaceId);

  // --- Folder tree. Paths are absolute ("/a/b", a trailing "/" allowed, "" and "/" the root) and, as
  // the service compares them, without regard to case: an entry keeps the case it was made with, and
  // "/Docs/A.TXT" finds "/docs/a.txt". A listing's paths begin with the asked path as it was asked. A
  // folder's listing holds its children (all levels when recursive); a file's listing is the file itself.
  EntryInfo List(const std::string& memberId, const std::string& fileSpaceId, const std::string& path, bool recursive,
                 bool wantHidden) const;
  // The folder's listing (FOLDER_DOES_NOT_EXIST when nothing is there, FILE_DOES_NOT_EXIST for a file).
  EntryInfo ListFolder(const std::string& memberId, const std::string& fileSpaceId, const std::string& path,
                       bool recursive, bool wantHidden) const;
  // The listing of what stands at the path (one level), or none when its folder exists but nothing stands
  // there yet; FOLDER_DOES_NOT_EXIST when the folder itself is missing.
  std::optional<EntryInfo> ListIfPresent(const std::string& memberId, const std::string& fileSpaceId,
                                         const std::string& path) const;
  Stamp LastChange(const std::string& memberId, const std::string& fileSpaceId, const std::string& path) const;
  std::vector<CreatedEntry> MakeFolders(const std::string& memberId, const std::string& fileSpaceId,
                                        const std::vector<std::string>& paths);
  void Rename(const std::string& memberId, const std::string& fileSpaceId,
              const std::optional<std::string>& newFileSpaceId,
              const std::vector<std::pair<std::string, std::string>>& pairs, bool replace, bool merge);
  // A scripted refusal for tests: the next `count` renames (pairs of "ren" calls) for which the predicate of
  // the old and the new path holds fail with OPERATION_NOT_PERMITTED. As with any refusal, the pairs of the
  // same call before it stay carried out and those after it are not tried.
  void RefuseRenames(std::function<bool(const std::string& path, const std::string& newPath)> refused, int count);
  std::vector<DeleteOutcome> Delete(const std::string& memberId, const std::string& fileSpaceId,
                                    const std::vector<std::string>& paths, bool recursive,
                                    std::optional<Stamp> modifyTime);
  void Copy(const std::string& memberId, const std::string& fileSpaceId, const std::string& path,
            const std::optional<std::string>& newFileSpaceId, const std::string& newPath,
            std::optional<Stamp> versionTime, bool replace, bool merge);

  // --- Files.
  // Stores one uploaded file or piece; answers the entry id and the path as requested. A chunked
  // piece 0 makes an uncommitted entry that only its commit makes visible.
  CreatedEntry PutFile(const std::string& memberId, const Upload& upload);
  // Where the raw piece of the chunked upload `entryId` at `startPosition` may be received: the upload's
  // own growing file when the piece continues it exactly, so that storing it copies nothing (PutFile then
  // takes it with receivedInto set). The piece is checked only when it arrives whole; the bytes of one that
  // is refused or broken off lie past the upload's end, where the next piece writes over them.
  std::optional<std::string> PieceTarget(const std::string& entryId, std::int64_t startPosition) const;
  // The current bytes, or those of the version with that modification time.
  StoredFile OpenFile(const std::string& memberId, const std::string& fileSpaceId, const std::string& path,
                      std::optional<Stamp> versionTime) const;
  // Every version, the current one included, oldest first.
  std::vector<VersionInfo> Versions(const std::string& memberId, const std::string& fileSpaceId,
                                    const std::string& path) const;
  std::vector<std::pair<std::string, std::string>> Metadata(const std::string& memberId, const std::string& fileSpaceId,
                                                            const std::string& path, const std::string& aspect) const;
  void SetMetadata(const std::string& fileSpaceId, const std::string& path, const std::string& aspect,
                   std::vector<std::pair<std::string, std::string>> values);

  // --- Deleted entries: set aside by "del" (and by replacing "ren"), restored by their cookie.
  std::vector<DeletedInfo> Deleted(const std::string& memberId, const std::string& fileSpaceId, const std::string& path,
                                   bool folders, bool recursive) const;
  EntryInfo Undelete(const std::string& memberId, const std::string& fileSpaceId, const std::string& path,
                     const std::string& deleteCookie, bool folder);

  // --- Check-out. Check-out makes the edit copy (the path with "-EditCopy" appended) next to the file;
  // check-in makes the edit copy's bytes the file's new version; cancelling drops the edit copy.
  void CheckOut(const std::string& memberId, const std::string& fileSpaceId, const std::string& path);
  void CheckIn(const std::string& memberId, const std::string& fileSpaceId, const std::string& path);
  void CancelCheckOut(const std::string& memberId, const std::string& fileSpaceId, const std::string& path);

  // A file's current bytes (seeded or uploaded); for tests.
  std::string ReadFile(const std::string& fileSpaceId, const std::string& path) const;
  // The bytes of every version of a file, oldest first, the current one last, whatever their times (two
  // versions may have one modification time); for tests.
  std::vector<std::string> ReadVersions(const std::string& fileSpaceId, const std::string& path) const;

  // --- The state kept from one run of the stand-alone server to the next: organizations, members,
  // filespaces with their trees (entry ids, times, versions, deleted entries, check-outs, metadata) and
  // features; not sessions or uploads in progress. SaveState writes "state.json" and the file contents
  // ("content-N") into `folder` (which must exist), replacing what an earlier save left there; LoadState
  // fills an empty model from such a folder, and later stamps stay after every saved one. Both throw
  // std::runtime_error naming the file at fault.
  void SaveState(const std::string& folder) const;
  void LoadState(const std::string& folder);

 private:
  using State = ServiceModelDetail::State;
  mutable std::mutex mutex_;
  std::unique_ptr<State> state_;                                                // guarded by mutex_
  std::function<bool(const std::string&, const std::string&)> refusedRenames_;  // guarded by mutex_
  int renamesLeftToRefuse_ = 0;                                                 // guarded by mutex_
};

}  // namespace Testing
