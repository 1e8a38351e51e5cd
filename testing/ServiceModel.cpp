/*
 * Holds the service's state (organizations, members, filespaces with their trees, login sessions)
 * behind mutex_ and answers questions about it on behalf of a member. Setup runs from
 * organizations to members to filespaces to tree entries, since each step looks up the one before,
 * and the Add methods refuse bad data with std::invalid_argument. Login then issues a ticket,
 * Authenticate turns it back into a member id, and the query methods take that id to decide what
 * is visible. Refusals in the login and query methods are thrown as ServiceError or through
 * NotPermitted.
 */
#include "testing/ServiceModel.h"

#include "testing/ServiceModelState.h"

namespace Testing {

ServiceModel::ServiceModel(std::string scratchFolder) : state_(std::make_unique<State>()) {
  state_->scratch = std::move(scratchFolder);
}

// Defaulted here, where ServiceModelState.h has been included, because destroying state_ needs the
// complete State type.
ServiceModel::~ServiceModel() = default;

std::string ServiceModel::AddOrganization(const OrganizationSeed& seed) {
  std::lock_guard lock(mutex_);
  // The short name must be unique because members and filespaces name their organization by it.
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
  // kSeedMember is reserved: seeded files and folders carry it as their creator, so no real member
  // may have that id.
  if (seed.memberId.empty() || seed.memberId == kSeedMember || state_->members.count(seed.memberId))
    throw std::invalid_argument("member id empty or taken: " + seed.memberId);
  if (seed.type != "user" && seed.type != "server" && seed.type != "guest")
    throw std::invalid_argument("member type " + seed.type);
  state_->members.emplace(seed.memberId, MemberState{seed, org->orgId, state_->Now()});
}

// Builds the whole filespace in a local value and stores it last, so a refused seed, for example
// one with an unknown member on the access list, leaves the model as it was.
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
  // Each filespace starts with a root folder, which SeedFolder and SeedFile use as the start of
  // their paths.
  fs.root = std::make_unique<Node>();
  fs.root->isFolder = true;
  fs.root->id = NewEntryId();
  fs.root->createTime = fs.root->modifyTime = fs.root->lastChange = now;
  fs.root->createMember = fs.root->modifyMember = kSeedMember;
  // Copied before fs is moved into the map, since the id is both the key and the return value.
  std::string id = fs.id;
  state_->filespaces.emplace(id, std::move(fs));
  return id;
}

void ServiceModel::SetAccess(const std::string& fileSpaceId, const std::string& memberId, AccessLevel level) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->FindFilespace(fileSpaceId);
  // None is stored as the absence of an entry, so a member set to None is treated like one who was
  // never listed.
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
  // at() throws std::out_of_range for an unknown member. Login treats a limit below 1 as 1, and
  // sessions already open stay open when the limit drops.
  state_->members.at(memberId).seed.sessionLimit = limit;
}

void ServiceModel::SetPasswordChange(const std::string& memberId, PasswordChange change) {
  std::lock_guard lock(mutex_);
  state_->members.at(memberId).seed.passwordChange = change;
}

// Walks down from the root and creates each missing folder on the way, so "/archive/2023" also
// creates "/archive". Folders that exist keep their id and times of creation, and the id of the
// last one is returned; for a path without parts that is the root.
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
      // Nothing has been created when this throws: a file can only be met below folders that
      // already existed, as a new folder has no children.
      throw std::invalid_argument("a file stands at " + part + " of " + path);
    }
    current = slot.get();
    // Collects every folder from the root to the target, because Touch is given the whole chain
    // and not just the last folder.
    chain.push_back(current);
  }
  current->hidden = hidden;
  State::Touch(chain, now);
  return current->id;
}

// Creates a file with its parent folders, or replaces the file already at that path. For
// "/docs/plan.txt" the name is plan.txt and the parent is docs.
std::string ServiceModel::SeedFile(const std::string& fileSpaceId, const std::string& path, const std::string& contents,
                                   std::optional<Stamp> modifyTime, bool hidden) {
  PathParts parts = SplitPath(path);
  if (parts.parts.empty()) throw std::invalid_argument("a file path is needed");
  std::string name = parts.parts.back();
  parts.parts.pop_back();
  // SeedFolder takes mutex_ itself, so this call comes before the lock below. It also makes sure
  // that the walk finds the parent folder.
  SeedFolder(fileSpaceId, JoinPath(parts.parts, true));
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->FindFilespace(fileSpaceId);
  Walk walk = WalkPath(*fs.root, SplitPath(path));
  if (walk.entry && walk.entry->isFolder) throw std::invalid_argument("a folder stands at " + path);
  Stamp now = state_->Now();
  auto node = std::make_unique<Node>();
  // A replaced file keeps its id and creation time, so it remains the same entry with new content.
  node->id = walk.entry ? walk.entry->id : NewEntryId();
  node->createTime = walk.entry ? walk.entry->createTime : now;
  node->modifyTime = modifyTime.value_or(now);
  node->createMember = node->modifyMember = kSeedMember;
  node->hidden = hidden;
  node->content = state_->StoreContent(contents);
  node->mimeType = MimeTypeOf(name);
  // Copied out first, as the next statement moves node away. That statement also destroys a
  // replaced file, so walk.entry must not be used after it.
  std::string id = node->id;
  walk.folders.back()->children[name] = std::move(node);
  State::Touch(walk.folders, now);
  return id;
}

// Checks in order: the credentials, a required password change, then the session limit. A pending
// change is therefore reported only to someone who gave the right password, and a refused login
// ends no sessions.
LoginResult ServiceModel::Login(const std::string& userName, const std::string& orgName, const std::string& password,
                                bool force) {
  std::lock_guard lock(mutex_);
  auto it = state_->members.find(userName);
  const OrganizationInfo* org = state_->OrgByShortname(orgName);
  // An unknown member, an unknown organization, a member of another organization and a wrong
  // password all lead to the same error, which doesn't tell which one it was.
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
  // Pairs of order and ticket, so that sorting puts the oldest session first. The tickets are
  // copies and remain usable while sessions are erased below.
  std::vector<std::pair<std::uint64_t, std::string>> live;
  for (const auto& [ticket, session] : state_->sessions)
    if (session.memberId == userName) live.emplace_back(session.order, ticket);
  std::sort(live.begin(), live.end());
  // At least one session is allowed, whatever the member's limit says; otherwise a limit of 0
  // would make even a first login exceed it.
  int limit = std::max(1, member.sessionLimit);
  if (static_cast<int>(live.size()) >= limit) {
    if (!force)
      throw ServiceError(403, "MAX_LOGINS_EXCEEDS",
                         "member '" + userName + "' has " + std::to_string(live.size()) + " sessions");
    // Evicts the oldest sessions until one place is free. With a limit of 2 and 3 live sessions, i
    // = 0 and i = 1 pass the test and i = 2 does not: two are evicted, one stays, and the new one
    // makes two.
    for (std::size_t i = 0; i + limit <= live.size(); ++i) {
      state_->sessions.erase(live[i].second);
      state_->endedTickets[live[i].second] = "evicted by a forced login";
    }
  }
  std::string ticket = RandomHex(24);
  // The rising order number ranks sessions by age for eviction and LiveTickets; uses and the start
  // time feed the lifetime check in Authenticate.
  state_->sessions[ticket] = Session{userName, ++state_->sessionOrder, 0, std::chrono::steady_clock::now()};
  // OnNextLogin lets the member in and only reports the pending change in the result, unlike
  // Required, which was refused above.
  return {ticket, member.passwordChange == PasswordChange::OnNextLogin};
}

void ServiceModel::Logoff(const std::string& ticket) {
  std::lock_guard lock(mutex_);
  // A reason is noted only if the session was live, so logging off an evicted ticket keeps the
  // eviction as its reason.
  if (state_->sessions.erase(ticket)) state_->endedTickets[ticket] = "logged off";
}

// Returns the member behind a live ticket and counts one use; a null, empty, unknown or ended
// ticket throws a 401. The lifetime is tested when a ticket is presented, whereas Login counts
// sessions without looking at it, so an overdue session can still take up a place there.
std::string ServiceModel::Authenticate(const std::string* ticket) {
  std::lock_guard lock(mutex_);
  if (!ticket || ticket->empty()) throw ServiceError(401, "NOT_AUTHENTICATED", "no ticket cookie");
  auto it = state_->sessions.find(*ticket);
  if (it != state_->sessions.end()) {
    Session& session = it->second;
    const TicketLifetime& lifetime = state_->ticketLifetime;
    // Tested before the use is counted: with a lifetime of 3 uses, calls see 0, 1 and 2 and pass,
    // and the fourth sees 3 and is refused. A limit that isn't set never applies.
    bool usedUp = lifetime.uses && session.uses >= *lifetime.uses;
    bool tooOld = lifetime.age && std::chrono::steady_clock::now() - session.since >= *lifetime.age;
    if (!usedUp && !tooOld) {
      ++session.uses;
      return session.memberId;
    }
    state_->sessions.erase(it);
    // Noted before falling through to the lookup below, so this refusal and later ones for the
    // same ticket give the same reason. If both limits are reached, the uses are named.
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
  // The reasons have to be written before the clear, which removes the tickets they are listed
  // under.
  for (const auto& [ticket, session] : state_->sessions) state_->endedTickets[ticket] = "expired";
  state_->sessions.clear();
}

void ServiceModel::SetTicketLifetime(TicketLifetime lifetime) {
  std::lock_guard lock(mutex_);
  state_->ticketLifetime = lifetime;
  // Sessions already open start afresh, so their earlier uses and age don't count against the new
  // lifetime.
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
  // Oldest first, the same order in which a forced Login evicts.
  std::sort(live.begin(), live.end());
  std::vector<std::string> tickets;
  for (auto& [order, ticket] : live) tickets.push_back(ticket);
  return tickets;
}

// A member sees their own organization and those of filespaces where their level is Viewer or
// higher. A filespace open to them only as Anonymous doesn't make its organization visible.
std::vector<OrganizationInfo> ServiceModel::Organizations(const std::string& memberId) const {
  std::lock_guard lock(mutex_);
  std::set<std::string> ids{state_->members.at(memberId).orgId};
  for (const auto& [id, fs] : state_->filespaces)
    if (state_->LevelOf(memberId, fs) >= AccessLevel::Viewer) ids.insert(fs.orgId);
  std::vector<OrganizationInfo> result;
  // The member's own organization first, then the others by id.
  result.push_back(state_->orgs.at(state_->members.at(memberId).orgId));
  // The set is sorted by id and holds no duplicates; the member's own organization is skipped
  // because it is already in front.
  for (const auto& id : ids)
    if (id != result.front().orgId) result.push_back(state_->orgs.at(id));
  return result;
}

OrganizationInfo ServiceModel::Organization(const std::string& memberId, const std::string& orgId) const {
  // Organizations takes mutex_ itself, so it is called before the lock here; the answer comes from
  // that copied list.
  auto orgs = Organizations(memberId);
  std::lock_guard lock(mutex_);
  // Tells an organization that doesn't exist (404) from one the member may not see (NotPermitted).
  if (!state_->orgs.count(orgId))
    throw ServiceError(404, "INVALID_VALUE", "organization '" + orgId + "' does not exist");
  for (const auto& org : orgs)
    if (org.orgId == orgId) return org;
  throw NotPermitted("member '" + memberId + "' is not in organization '" + orgId + "'");
}

MemberInfo ServiceModel::Member(const std::string& memberId, const std::string& wantedMemberId) const {
  std::lock_guard lock(mutex_);
  // An empty wanted id means the asking member.
  const std::string& wanted = wantedMemberId.empty() ? memberId : wantedMemberId;
  auto it = state_->members.find(wanted);
  if (it == state_->members.end()) throw ServiceError(404, "INVALID_VALUE", "member '" + wanted + "' does not exist");
  // Members can look up others of their own organization only.
  if (it->second.orgId != state_->members.at(memberId).orgId)
    throw NotPermitted("member '" + wanted + "' is in another organization");
  return MemberInfo{it->second.seed, it->second.orgId, state_->orgs.at(it->second.orgId).title, it->second.createTime};
}

std::vector<std::string> ServiceModel::Features() const {
  std::lock_guard lock(mutex_);
  return state_->features;
}

namespace {

// Joins the filespace with its organization and the asking member's level. The path is made of
// both short names, such as "/acme/projects".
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
    // With withPublic set, filespaces the member reaches only as Anonymous are listed too; the
    // level in each entry tells the two kinds apart.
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
  // Being able to read the filespace is not enough; any level other than Owner is refused.
  if (state_->LevelOf(memberId, fs) != AccessLevel::Owner)
    throw NotPermitted("only an owner may delete filespace '" + fileSpaceId + "'");
  // Destroys the filespace with its tree, so fs is dangling from here on.
  state_->filespaces.erase(fileSpaceId);
}

}  // namespace Testing
