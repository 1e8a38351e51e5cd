// The JSON readers of the catalogue's result records.

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include <boost/any.hpp>

#include "common/Json.h"
#include "common/Text.h"
#include "webapi/methods/Api.h"
#include "webapi/transport/JsonFlag.h"

namespace HVXClient {
namespace {

// Reads the members of one JSON object by the records' rules.
class ObjectReader {
 public:
  // Keeps a bare pointer into `object` and releases nothing, so the JSON document must outlive the
  // reader.
  explicit ObjectReader(json_object* object) : m_table(Common::JsonGetObject(object)) {}

  // Required: the key must be there; null reads as the empty text.
  std::wstring Text(const char* key) const {
    std::wstring text;
    Common::JsonGetWString(text, Common::JsonGetMember(m_table, key));
    return text;
  }
  // Nullable: the key must be there; null leaves the default (the empty text).
  std::wstring NullableText(const char* key) const { return Text(key); }
  // Required, read into `text` in place.
  void ReadText(const char* key, std::wstring& text) const {
    // Fills the record's own string directly, where Text builds one and hands it back;
    // ReadDirEntry uses this form because it runs once per entry of a listing.
    Common::JsonGetWString(text, Common::JsonGetMember(m_table, key));
  }
  // Optional: missing or null leaves `text` as it is.
  void OptionalText(const char* key, std::wstring& text) const {
    // Nothing is reset here: the field keeps what the caller's record held before, so a reused
    // record would show an old value.
    if (json_object* value = Find(key)) Common::JsonGetWString(text, value);
  }
  bool Flag(const char* key) const { return JsonGetFlag(Common::JsonGetMember(m_table, key)); }
  void OptionalFlag(const char* key, bool& flag) const {
    if (json_object* value = Find(key)) flag = JsonGetFlag(value);
  }
  // File sizes are read through this one, as they can exceed the range of an int.
  std::int64_t Int64(const char* key) const { return Common::JsonGetInt64(Common::JsonGetMember(m_table, key)); }
  int Int(const char* key) const { return Common::JsonGetInt(Common::JsonGetMember(m_table, key)); }
  Common::DateTime Time(const char* key) const {
    return API<wchar_t>::ReadDateTime(Common::JsonGetMember(m_table, key));
  }
  // JSON null comes back as a null pointer, while an absent key is a failure. ReadMember needs
  // that difference for the expiration time.
  json_object* Member(const char* key) const { return Common::JsonGetMember(m_table, key); }
  // The value, or null when missing or null.
  json_object* Find(const char* key) const { return Common::JsonFindMember(m_table, key); }

 private:
  lh_table* m_table;  // null for a value that is no object: every required member is then missing
};

}  // namespace

Common::DateTime API<wchar_t>::ReadDateTime(json_object* value) {
  return Common::DateTime(Common::JsonStringView(value));
}

// Expects a freshly constructed entry: optional members are left untouched when absent and aspects
// are added to the set, so leftovers of an earlier entry would mix in. Both callers pass new ones.
// Calls itself through ReadDirEntries for nested entries, so the recursion is as deep as the
// folders in the answer.
void API<wchar_t>::ReadDirEntry(json_object* element, DirEntry& entry) {
  const ObjectReader json(element);
  // The kind is read first because it decides which other members are required. The comparison is
  // exact, so "File" would count as unknown.
  const std::string_view type = Common::JsonStringView(json.Member("type"));
  if (type == "file") {
    entry.type = DirEntry::kFile;
  } else if (type == "folder") {
    entry.type = DirEntry::kFolder;
  } else {
    // An unknown kind is not skipped: ReadDirEntries catches nothing, so one such entry ends the
    // reading of its whole list.
    throw std::runtime_error("Unknown dir entry type: " + Common::ToUtf8(Common::FromUtf8(std::string(type))));
  }
  json.ReadText("entryId", entry.entryId);
  json.ReadText("entryName", entry.entryName);
  entry.createTime = json.Time("createTime");
  json.ReadText("createMember", entry.createMember);
  json.ReadText("createMemberDisplayName", entry.createMemberDisplayName);
  entry.modifyTime = json.Time("modifyTime");
  json.ReadText("modifyMember", entry.modifyMember);
  // The lower-case "displayname" differs from createMemberDisplayName above. ReadVersionInfo and
  // ReadDeletedEntry use the same spelling; the member is required, so tidying the key would make
  // the lookup fail.
  json.ReadText("modifyMemberdisplayname", entry.modifyMemberdisplayname);
  // Each kind has required members of its own. Asking a folder for "size", or a file for
  // "notifications", would fail on an absent key, so the other kind's fields keep their defaults.
  if (entry.type == DirEntry::kFolder) {
    entry.notifications = json.Flag("notifications");
    entry.childrenNotListed = json.Find("children") == nullptr;
  } else {
    entry.size = json.Int64("size");
    json.ReadText("mimetype", entry.mimetype);
    entry.versionable = json.Flag("versionable");
    for (json_object* aspect : Common::JsonArray(json.Member("aspect"))) {
      std::wstring text;
      Common::JsonGetWString(text, aspect);
      entry.aspects.insert(std::move(text));
    }
  }
  json.OptionalText("checkoutmemberid", entry.checkoutmemberid);
  json.OptionalText("checkoutmemberdisplayname", entry.checkoutmemberdisplayname);
  json.OptionalText("checkedoutPairPath", entry.checkedoutPairPath);
  json.OptionalFlag("workingcopy", entry.workingcopy);
  // Nested entries go into this entry's own list, never into the one that holds it, so the
  // reference `entry` stays valid during the recursion.
  if (json_object* children = json.Find("entries")) ReadDirEntries(children, entry.entries);
}

namespace {

// Makes room for a listing from its first entry, once read: that entry's text tells about how many follow,
// and a quarter more leaves room for longer ones. A list that grew instead would move its entries several
// times and take fresh memory for each move. However short the first entry, the room stays within a few
// times the text.
void ReserveForListing(std::vector<Records::DirEntry>& entries, std::size_t elementBytes, std::size_t bytesAfter) {
  // The keys a folder's entry must have take more than this alone.
  constexpr std::size_t kShortestEntryBytes = 160;
  // The lower bound keeps a very short first entry from inflating the estimate, and the divisor
  // from being zero. With a first entry of 100 bytes and 16000 bytes after it, the division is by
  // 160 and gives 100, not 160.
  const std::size_t following = bytesAfter / std::max(elementBytes, kShortestEntryBytes);
  // The 1 is the entry already read. For 100 following entries this reserves 1 + 100 + 25 = 126
  // places. It is only an estimate: a longer list still grows as usual.
  entries.reserve(1 + following + following / 4);
}

}  // namespace

// Reads each entry while the text is being parsed, and checks the answer's error id and status
// only afterwards. `entries` must arrive empty, because elements are appended and the room is
// reserved when the size is exactly 1. If one of the later checks throws, the entries read so far
// stay in the list.
void API<wchar_t>::ReadListingAnswer(Client::Request& request, std::vector<DirEntry>& entries) {
  const std::vector<unsigned char>& body = request.GetBody();
  // A view of the body's own bytes, not a copy; the body must stay unchanged until parsing is
  // over.
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  bool listed = false;
  Common::JsonRoot envelope;
  try {
    envelope = Common::JsonRoot::ParseStreamingArray(
        text, "entries",
        [&entries](json_object* element, std::size_t elementBytes, std::size_t bytesAfter) {
          // The entry is created in the list first and filled there, so a finished entry need not
          // be moved in. If reading it throws, a half-filled one is left at the end.
          entries.emplace_back();
          ReadDirEntry(element, entries.back());
          if (entries.size() == 1) ReserveForListing(entries, elementBytes, bytesAfter);
        },
        &listed);
  } catch (const boost::bad_any_cast&) {
    // No object of that form: the whole answer, read as the others are, tells what it is.
    entries.clear();
    // Parses the same body a second time, now as a whole, and ReadDirEntries then replaces the
    // list.
    ReadDirEntries(Common::JsonGetMember(ParseResponse(request, true), "entries"), entries);
    return;
  }
  lh_table* object = Common::JsonGetObject(envelope.Get());
  // These checks come before the test of `listed`: an error answer without "entries" should be
  // reported as the service's failure, not as an absent member. Their order decides which failure
  // is reported when an answer has both.
  CheckErrorId(request, object);
  CheckStatus(request);
  if (!listed) {
    // A member of that name that is no array lists nothing; none at all is missing.
    entries.clear();
    // The value is dropped; the call is made for its failure when the key is absent.
    Common::JsonGetMember(object, "entries");
  }
}

void API<wchar_t>::ReadDirEntries(json_object* array, std::vector<DirEntry>& entries) {
  const Common::JsonArray elements(array);
  // Drops the old contents and creates all places at once, so the list does not grow while
  // elements are read into it. An empty array gives an empty list.
  entries.assign(elements.size(), DirEntry());
  std::size_t index = 0;
  for (json_object* element : elements) ReadDirEntry(element, entries[index++]);
}

// The two forms name the same facts differently: the list form has "orgDisplayName" and
// "authority" where the other has "orgTitle" and "access". Only the list form sets
// ACLAnonymousAccess; otherwise that field keeps the caller's value.
void API<wchar_t>::ReadFilespace(json_object* element, FilespaceForm form, Filespace& filespace) {
  const ObjectReader json(element);
  filespace.orgId = json.Text("orgId");
  if (form == FilespaceForm::kList) {
    filespace.orgDisplayName = json.Text("orgDisplayName");
    filespace.ACLAnonymousAccess = json.Flag("ACLAnonymousAccess");
    filespace.authority = json.Text("authority");
  } else {
    filespace.orgDisplayName = json.Text("orgTitle");
    filespace.authority = json.Text("access");
  }
  filespace.orgShortname = json.Text("orgShortname");
  filespace.fileSpaceId = json.Text("fileSpaceId");
  filespace.ftppath = json.Text("ftppath");
  filespace.shortname = json.Text("shortname");
  filespace.title = json.Text("title");
  filespace.description = json.NullableText("description");
}

void API<wchar_t>::ReadOrganization(json_object* element, Organization& organization) {
  const ObjectReader json(element);
  organization.orgId = json.Text("orgId");
  organization.title = json.Text("title");
  organization.shortname = json.Text("shortname");
}

// Takes the three texts ReadOrganization reads plus two more members, both required, so an object
// with only those three fails here.
void API<wchar_t>::ReadOrganizationInfo(json_object* data, Records::OrganizationInfo& organization) {
  const ObjectReader json(data);
  organization.orgId = json.Text("orgId");
  organization.title = json.Text("title");
  organization.shortname = json.Text("shortname");
  organization.maxsyncfolders = json.Int("maxsyncfolders");
  organization.readonly = json.Flag("readonly");
}

void API<wchar_t>::ReadMember(json_object* data, Records::MemberResult& member) {
  const ObjectReader json(data);
  member.orgId = json.Text("orgId");
  member.orgTitle = json.Text("orgTitle");
  member.orgShortname = json.Text("orgShortname");
  member.memberId = json.Text("memberId");
  member.shortname = json.Text("shortname");
  member.homeSite = json.Text("homeSite");
  member.firstName = json.Text("firstName");
  member.lastName = json.Text("lastName");
  member.timeZone = json.Text("timeZone");
  member.type = MemberTypeFromText(json.Text("type"));
  // Absent and null are treated alike and give the fixed value 3; LicenseTypeFromText sees only a
  // value that is really there.
  if (json_object* license = json.Find("licensetype")) {
    std::wstring text;
    Common::JsonGetWString(text, license);
    member.licensetype = LicenseTypeFromText(text);
  } else {
    member.licensetype = 3;
  }
  member.division = json.NullableText("division");
  member.emailAddress = json.NullableText("emailAddress");
  member.sms = json.NullableText("sms");
  member.address = json.NullableText("address");
  member.phoneNumbers = json.NullableText("phoneNumbers");
  member.country = json.NullableText("country");
  // Unlike its neighbours, which accept null but insist on the key, this member may be absent
  // altogether.
  json.OptionalText("comments", member.comments);
  member.bbpin = json.NullableText("bbpin");
  member.loginEnabled = json.Flag("loginEnabled");
  member.authorizeAnonymousAccess = json.Flag("authorizeAnonymousAccess");
  member.siteCreator = json.Flag("siteCreator");
  member.fileSpaceCreator = json.Flag("fileSpaceCreator");
  member.forumCreator = json.Flag("forumCreator");
  member.calendarCreator = json.Flag("calendarCreator");
  member.manageGroups = json.Flag("manageGroups");
  member.pageCreator = json.Flag("pageCreator");
  member.quickShare = json.Flag("quickShare");
  member.isOrgAdmin = json.Flag("isOrgAdmin");
  member.isCommunityAdmin = json.Flag("isCommunityAdmin");
  // Uses Member rather than Find, so null means no expiration while an absent key is still a
  // failure. Time would hand the null on to the date reader.
  json_object* expiration = json.Member("expirationtime");
  member.hasExpirationTime = expiration != nullptr;
  // The default date overwrites any earlier one, so the field never disagrees with
  // hasExpirationTime.
  member.expirationtime = member.hasExpirationTime ? ReadDateTime(expiration) : Common::DateTime();
  member.createTime = json.Time("createTime");
  member.createMember = json.Text("createMember");
  member.modifyTime = json.Time("modifyTime");
  member.modifyMember = json.Text("modifyMember");
  member.timezoneOffset = json.Int64("timezoneOffset");
}

void API<wchar_t>::ReadVersionInfo(json_object* element, VersionInfo& version) {
  const ObjectReader json(element);
  version.size = json.Int64("size");
  version.link = json.Text("link");
  version.modifyTime = json.Time("modifyTime");
  version.modifyMember = json.Text("modifyMember");
  version.modifyMemberdisplayname = json.Text("modifyMemberdisplayname");
}

// Sorts by modification time, oldest first. Versions with equal times keep the order they came in:
// times 3, 1, 3 become 1, then the first 3, then the second.
void API<wchar_t>::SortVersions(std::vector<VersionInfo>& versions) {
  std::stable_sort(versions.begin(), versions.end(),
                   [](const VersionInfo& a, const VersionInfo& b) { return a.modifyTime < b.modifyTime; });
}

// The caller states the kind; the element is not asked for it. For a folder, size and mimetype are
// neither required nor changed.
void API<wchar_t>::ReadDeletedEntry(json_object* element, bool isFolder, DeletedEntry& entry) {
  const ObjectReader json(element);
  entry.isFolder = isFolder;
  entry.entryId = json.Text("entryId");
  entry.entryName = json.Text("entryName");
  entry.deleteCookie = json.Text("deleteCookie");
  if (!isFolder) {
    entry.size = json.Int64("size");
    entry.mimetype = json.Text("mimetype");
  }
  entry.createTime = json.Time("createTime");
  entry.createMember = json.Text("createMember");
  entry.createMemberDisplayName = json.Text("createMemberDisplayName");
  entry.modifyTime = json.Time("modifyTime");
  entry.modifyMember = json.Text("modifyMember");
  entry.modifyMemberdisplayname = json.Text("modifyMemberdisplayname");
}

void API<wchar_t>::ReadVersionInformation(json_object* element, VersionInformation& version) {
  const ObjectReader json(element);
  version.version = json.Text("version");
  // Kept as plain text, not passed through ReadDateTime, so its format does not matter here.
  version.buildTime = json.Text("buildTime");
  version.releaseNotesUrl = json.Text("releaseNotesUrl");
  version.installUrl = json.Text("installUrl");
}

}  // namespace HVXClient
