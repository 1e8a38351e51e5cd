/*
 * Checks how the readers of API<wchar_t> turn the service's JSON into records, and how they treat
 * missing, null, mistyped or out-of-range members. RecordCases pairs a JSON text with the record
 * expected from it and wraps the comparison in a function, so one parameterized test can cover
 * records of different types. Many of the later tests make their variants by replacing text in the
 * shared fixtures, so the spelling of a fixture matters to tests far from it. No client or service
 * takes part: a test parses a text, calls a reader, and looks at the record or the exception.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Json.h"
#include "testing/support/ExpectThrows.h"
#include "webapi/methods/Api.h"

namespace HVXClient {
namespace {

using TestSupport::ExpectThrows;

using Api = API<wchar_t>;
using Common::Date;
using Common::DateTime;
using Common::Time;

// A parsed fixture; its values live as long as the object.
class Json {
 public:
  explicit Json(const std::string& text) : m_root(Common::JsonRoot::Parse(text)) {}
  // The pointer is borrowed from the root. A temporary Json in a call's argument is still enough,
  // because it lives until the end of the full expression, that is, until the reader has returned.
  json_object* Get() const { return m_root.Get(); }
  // Lets a test hand a reader an inner value, such as the null "data" of an answer, instead of the
  // whole document.
  json_object* operator[](const char* key) const { return Common::JsonFindMember(Common::JsonGetObject(Get()), key); }

 private:
  Common::JsonRoot m_root;
};

// The last argument counts microseconds, so a fraction of ".123" in the JSON is written here as
// 123000.
DateTime At(int y, int mo, int d, int h, int mi, int s, int micro = 0) {
  return DateTime(Date(y, mo, d), Time(h, mi, s, micro));
}

// The values are chosen to catch lossy reading: the size is 2^53 + 1, which a double cannot hold,
// the aspects are unsorted with "b" twice, and the name has JSON escapes that the parser must
// decode. Tests search this text for exact pieces such as "e1", "file" or the aspect array, so
// those must keep their spelling and stay the first match.
const char* const kFileEntry = R"({"type":"file","entryId":"e1","entryName":"docs/r\u00e9sum\u00e9.txt",
  "createTime":"2013-05-01 14:03:09.123","createMember":"alice","createMemberDisplayName":"Alice Smith",
  "modifyTime":"2014-03-29 19:13:30","modifyMember":"bob","modifyMemberdisplayname":"Bob",
  "size":9007199254740993,"mimetype":"text/plain","versionable":true,"aspect":["b","a","b"],
  "checkoutmemberid":"bob","checkoutmemberdisplayname":"Bob B.","checkedoutPairPath":"/docs/x-EditCopy",
  "workingcopy":true})";

// Members not set here keep their defaults, and the comparison takes in the whole record, so a
// reader that sets something extra is noticed too.
Api::DirEntry ExpectedFileEntry() {
  Api::DirEntry e;
  e.type = Api::DirEntry::kFile;
  e.entryId = L"e1";
  e.entryName = L"docs/r\u00e9sum\u00e9.txt";
  e.createTime = At(2013, 5, 1, 14, 3, 9, 123000);
  e.createMember = L"alice";
  e.createMemberDisplayName = L"Alice Smith";
  e.modifyTime = At(2014, 3, 29, 19, 13, 30);
  e.modifyMember = L"bob";
  e.modifyMemberdisplayname = L"Bob";
  e.size = 9007199254740993LL;
  e.mimetype = L"text/plain";
  e.versionable = true;
  // Three elements in the JSON become two, since the repeated "b" collapses in the set.
  e.aspects = {L"a", L"b"};
  e.checkoutmemberid = L"bob";
  e.checkoutmemberdisplayname = L"Bob B.";
  e.checkedoutPairPath = L"/docs/x-EditCopy";
  e.workingcopy = true;
  return e;
}

// The extra text goes in just before the closing brace, so it must be empty or start with a comma.
// With an empty one the folder has no "children" member at all.
std::string FolderEntry(const std::string& extra) {
  return R"({"type":"folder","entryId":"f1","entryName":"docs","createTime":"2013-05-01 14:03:09",
    "createMember":"alice","createMemberDisplayName":"Alice","modifyTime":"2013-05-02 00:00:00",
    "modifyMember":"alice","modifyMemberdisplayname":"Alice","notifications":true)" +
         extra + "}";
}

// Matches FolderEntry except for what the extra text adds: the caller sets childrenNotListed or
// the entries to suit.
Api::DirEntry ExpectedFolderEntry() {
  Api::DirEntry e;
  e.type = Api::DirEntry::kFolder;
  e.entryId = L"f1";
  e.entryName = L"docs";
  e.createTime = At(2013, 5, 1, 14, 3, 9);
  e.createMember = L"alice";
  e.createMemberDisplayName = L"Alice";
  e.modifyTime = At(2013, 5, 2, 0, 0, 0);
  e.modifyMember = L"alice";
  e.modifyMemberdisplayname = L"Alice";
  e.notifications = true;
  return e;
}

// MemberWith cuts a value at the next comma or closing brace, so no value it replaces may contain
// either character. The values differ between neighbouring members, and the flags alternate, so
// that a reader mixing up two of them fails.
const char* const kMember = R"({"orgId":"o1","orgTitle":"Acme","orgShortname":"acme","memberId":"m1",
  "shortname":"alice","type":"guest","licensetype":"visualization_license","homeSite":"home",
  "division":null,"firstName":"Alice","lastName":"Smith","emailAddress":"a@example.test","sms":null,
  "address":"Street 1","phoneNumbers":"123","country":"DE","timeZone":"Europe/Berlin","comments":"c",
  "bbpin":"pin","loginEnabled":true,"authorizeAnonymousAccess":false,"siteCreator":true,
  "fileSpaceCreator":false,"forumCreator":true,"calendarCreator":false,"manageGroups":true,
  "pageCreator":false,"quickShare":true,"isOrgAdmin":false,"isCommunityAdmin":true,
  "expirationtime":"2030-12-31 23:59:59","createTime":"2010-01-01 00:00:00","createMember":"root",
  "modifyTime":"2011-01-01 00:00:00","modifyMember":"admin","timezoneOffset":-3600000})";

// The nulls of "division" and "sms" are expected as empty strings, and flags that are false in the
// JSON are left at their defaults.
Records::MemberResult ExpectedMember() {
  Records::MemberResult m;
  m.orgId = L"o1";
  m.orgTitle = L"Acme";
  m.orgShortname = L"acme";
  m.memberId = L"m1";
  m.shortname = L"alice";
  // The reader maps words to numbers: "guest" becomes 3 here, and "visualization_license" becomes
  // licence kind 2 on the next line.
  m.type = 3;
  m.licensetype = 2;
  m.homeSite = L"home";
  m.firstName = L"Alice";
  m.lastName = L"Smith";
  m.emailAddress = L"a@example.test";
  m.address = L"Street 1";
  m.phoneNumbers = L"123";
  m.country = L"DE";
  m.timeZone = L"Europe/Berlin";
  m.comments = L"c";
  m.bbpin = L"pin";
  m.hasExpirationTime = true;
  m.expirationtime = At(2030, 12, 31, 23, 59, 59);
  m.loginEnabled = true;
  m.siteCreator = true;
  m.forumCreator = true;
  m.manageGroups = true;
  m.quickShare = true;
  m.isCommunityAdmin = true;
  m.createTime = At(2010, 1, 1, 0, 0, 0);
  m.createMember = L"root";
  m.modifyTime = At(2011, 1, 1, 0, 0, 0);
  m.modifyMember = L"admin";
  m.timezoneOffset = -3600000;
  return m;
}

// Reads the fixture with the reader and compares the whole record with the expected one.
template <class Record>
std::function<void(json_object*)> Reads(std::function<void(json_object*, Record&)> reader, Record expected) {
  // Both are captured by value, because the check runs long after the locals of RecordCases that
  // they came from are gone.
  return [reader, expected](json_object* json) {
    Record got;
    reader(json, got);
    // Compared inside EXPECT_TRUE, so a failure does not print the fields; the case name in the
    // test's name tells which record it was.
    EXPECT_TRUE(got == expected);
  };
}

// The name becomes part of the test's name, so it must be unique among the cases and made of
// letters, digits or underscores. The check hides the record type, which lets all cases share one
// vector.
struct RecordCase {
  const char* name;
  std::string json;
  std::function<void(json_object*)> check;
};

class RecordFixtures : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordFixtures, ReadFieldEqualToTheExpectedRecord) {
  // A named object, so that the parsed tree outlives the check that walks it.
  const Json json(GetParam().json);
  GetParam().check(json.Get());
}

std::vector<RecordCase> RecordCases() {
  std::vector<RecordCase> cases;
  cases.push_back({"File", kFileEntry, Reads<Api::DirEntry>(&Api::ReadDirEntry, ExpectedFileEntry())});

  // The JSON has no "children" member, which the reader must report as a folder whose content was
  // not listed.
  Api::DirEntry folder = ExpectedFolderEntry();
  folder.childrenNotListed = true;
  cases.push_back({"FolderWithoutChildren", FolderEntry(""), Reads<Api::DirEntry>(&Api::ReadDirEntry, folder)});

  // The entries are read by the same rules as a top-level entry, nested in their folder. The
  // second differs from the first only in its id, so a swapped or repeated element shows.
  Api::DirEntry parent = ExpectedFolderEntry();
  parent.entries = {ExpectedFileEntry(), ExpectedFileEntry()};
  parent.entries[1].entryId = L"e2";
  std::string second = kFileEntry;
  // The four characters replaced are "e1" with its quotes; the first match is the value of
  // entryId.
  second.replace(second.find("\"e1\""), 4, "\"e2\"");
  cases.push_back({"FolderWithEntries",
                   FolderEntry(std::string(R"(,"children":2,"entries":[)") + kFileEntry + "," + second + "]"),
                   Reads<Api::DirEntry>(&Api::ReadDirEntry, parent)});

  // The list form names the owner "orgDisplayName" and the rights "authority", and gives the
  // anonymous flag as the number 1, which reads as true.
  Api::Filespace listed;
  listed.orgId = L"o1";
  listed.orgDisplayName = L"Acme Inc.";
  listed.orgShortname = L"acme";
  listed.fileSpaceId = L"11111111-1111-1111-1111-111111111111";
  listed.ftppath = L"/acme/projects";
  listed.shortname = L"projects";
  listed.title = L"Projects";
  listed.description = L"all projects";
  listed.authority = L"OWNER";
  listed.ACLAnonymousAccess = true;
  cases.push_back(
      {"FilespaceListForm",
       R"({"orgId":"o1","orgDisplayName":"Acme Inc.","ACLAnonymousAccess":1,"authority":"OWNER",
                       "orgShortname":"acme","fileSpaceId":"11111111-1111-1111-1111-111111111111",
                       "ftppath":"/acme/projects","shortname":"projects","title":"Projects",
                       "description":"all projects"})",
       Reads<Api::Filespace>(
           [](json_object* j, Api::Filespace& f) { Api::ReadFilespace(j, Api::FilespaceForm::kList, f); }, listed)});

  // The single form fills the same fields from "orgTitle" and "access". Its anonymous flag is true
  // in the JSON but is expected to stay false, so this form must not take it over.
  Api::Filespace single = listed;
  single.ACLAnonymousAccess = false;
  single.description.clear();
  cases.push_back(
      {"FilespaceSingleFormWithNullDescription",
       R"({"orgId":"o1","orgTitle":"Acme Inc.","access":"OWNER","ACLAnonymousAccess":true,
                       "orgShortname":"acme","fileSpaceId":"11111111-1111-1111-1111-111111111111",
                       "ftppath":"/acme/projects","shortname":"projects","title":"Projects",
                       "description":null})",
       Reads<Api::Filespace>(
           [](json_object* j, Api::Filespace& f) { Api::ReadFilespace(j, Api::FilespaceForm::kSingle, f); }, single)});

  cases.push_back({"Organization", R"({"orgId":"o1","title":"Acme","shortname":"acme"})",
                   Reads<Api::Organization>(&Api::ReadOrganization, {L"o1", L"Acme", L"acme"})});

  // The flag arrives as the text "false", which must not count as true merely for being a
  // non-empty string.
  cases.push_back({"OrganizationInfo",
                   R"({"orgId":"o1","title":"Acme","shortname":"acme","maxsyncfolders":10,"readonly":"false"})",
                   Reads<Records::OrganizationInfo>(&Api::ReadOrganizationInfo, {L"o1", L"Acme", L"acme", 10, false})});

  cases.push_back({"Member", kMember, Reads<Records::MemberResult>(&Api::ReadMember, ExpectedMember())});

  // The link is kept as it came, with %2F undecoded, and the fraction ".5" means 500000
  // microseconds, not 5.
  cases.push_back({"VersionInfo",
                   R"({"size":5,"link":"getfile?path=%2Fa","modifyTime":"2020-02-29 12:00:00.5",
                       "modifyMember":"m","modifyMemberdisplayname":"M"})",
                   Reads<Api::VersionInfo>(&Api::ReadVersionInfo,
                                           {5, L"getfile?path=%2Fa", At(2020, 2, 29, 12, 0, 0, 500000), L"m", L"M"})});

  // The JSON carries no type, so the caller tells the reader through a bool whether the entry is a
  // folder. The same text serves both cases below.
  Api::DeletedEntry deletedFile;
  deletedFile.entryId = L"d1";
  deletedFile.entryName = L"old.txt";
  deletedFile.deleteCookie = L"cookie-1";
  deletedFile.size = 77;
  deletedFile.mimetype = L"text/plain";
  deletedFile.createTime = At(2019, 1, 2, 3, 4, 5);
  deletedFile.createMember = L"a";
  deletedFile.createMemberDisplayName = L"A";
  deletedFile.modifyTime = At(2019, 1, 2, 3, 4, 6);
  deletedFile.modifyMember = L"b";
  deletedFile.modifyMemberdisplayname = L"B";
  const char* deletedJson = R"({"entryId":"d1","entryName":"old.txt","deleteCookie":"cookie-1","size":77,
      "mimetype":"text/plain","createTime":"2019-01-02 03:04:05","createMember":"a","createMemberDisplayName":"A",
      "modifyTime":"2019-01-02 03:04:06","modifyMember":"b","modifyMemberdisplayname":"B"})";
  cases.push_back({"DeletedFile", deletedJson,
                   Reads<Api::DeletedEntry>(
                       [](json_object* j, Api::DeletedEntry& e) { Api::ReadDeletedEntry(j, false, e); }, deletedFile)});
  // A deleted folder ignores size and mime type.
  Api::DeletedEntry deletedFolder = deletedFile;
  deletedFolder.isFolder = true;
  deletedFolder.size = 0;
  deletedFolder.mimetype.clear();
  cases.push_back(
      {"DeletedFolder", deletedJson,
       Reads<Api::DeletedEntry>([](json_object* j, Api::DeletedEntry& e) { Api::ReadDeletedEntry(j, true, e); },
                                deletedFolder)});

  cases.push_back(
      {"VersionInformation",
       R"({"version":"2.1.0.7","buildTime":"2024-01-01","releaseNotesUrl":"https://x/notes",
                       "installUrl":"https://x/setup"})",
       Reads<Api::VersionInformation>(&Api::ReadVersionInformation,
                                      {L"2.1.0.7", L"2024-01-01", L"https://x/notes", L"https://x/setup"})});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Records, RecordFixtures, ::testing::ValuesIn(RecordCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Listing entries

TEST(DirEntryReader, ChildrenMemberDecidesWhetherAFolderWasListed) {
  // Only an absent or null "children" means not listed. The values false, 0 and an empty array all
  // say that the folder was listed and had nothing in it.
  struct Case {
    std::string extra;
    bool notListed;
  } cases[] = {{"", true},
               {R"(,"children":null)", true},
               {R"(,"children":false)", false},
               {R"(,"children":0)", false},
               {R"(,"children":[])", false}};
  for (const Case& c : cases) {
    Api::DirEntry entry;
    Api::ReadDirEntry(Json(FolderEntry(c.extra)).Get(), entry);
    EXPECT_EQ(entry.childrenNotListed, c.notListed) << c.extra;
  }
  // A file has no "children" member either, yet it must not be marked as an unlisted folder.
  Api::DirEntry file;
  Api::ReadDirEntry(Json(kFileEntry).Get(), file);
  EXPECT_FALSE(file.childrenNotListed);
}

TEST(DirEntryReader, FolderNeedsNoFileMembersButAFileNeedsItsAspects) {
  Api::DirEntry folder;
  EXPECT_NO_THROW(Api::ReadDirEntry(Json(FolderEntry("")).Get(), folder));
  std::string noAspect = kFileEntry;
  // Renaming the key keeps the JSON valid while the member goes missing; 8 is the length of
  // "aspect" with its quotes.
  noAspect.replace(noAspect.find(R"("aspect")"), 8, R"("aspectX")");
  Api::DirEntry file;
  ExpectThrows<Common::ExJsonPairNotFound>(
      [&] { Api::ReadDirEntry(Json(noAspect).Get(), file); },
      [&](const Common::ExJsonPairNotFound& e) { EXPECT_EQ(e.GetKey(), "aspect"); });
}

// The set sorts as peers do: by UTF-16 code unit, so a character beyond the BMP comes before U+FF01.
TEST(DirEntryReader, AspectsAreASetInUtf16Order) {
  std::string json = kFileEntry;
  // The emoji is the surrogate pair D83D DE00. By code unit D83D is less than FF01, so it sorts
  // first; by code point 1F600 would come after FF01, which is what a plain comparison gives where
  // wchar_t has 32 bits. The pair is given twice to show that it collapses as well.
  json.replace(json.find(R"(["b","a","b"])"), 13, R"(["\uff01","\ud83d\ude00","a","\ud83d\ude00"])");
  Api::DirEntry entry;
  Api::ReadDirEntry(Json(json).Get(), entry);
  const std::vector<std::wstring> order(entry.aspects.begin(), entry.aspects.end());
  EXPECT_EQ(order, (std::vector<std::wstring>{L"a", L"\U0001F600", L"\uFF01"}));
}

TEST(DirEntryReader, UnknownTypeIsRefused) {
  std::string json = kFileEntry;
  json.replace(json.find(R"("file")"), 6, R"("link")");
  Api::DirEntry entry;
  ExpectThrows<std::runtime_error>(
      [&] { Api::ReadDirEntry(Json(json).Get(), entry); },
      [&](const std::runtime_error& e) { EXPECT_STREQ(e.what(), "Unknown dir entry type: link"); });
}

TEST(DirEntryReader, NamesBeyondTheBmpSurviveAndInvalidBytesBecomeReplacementCharacters) {
  std::string json = kFileEntry;
  const std::string name = R"("docs/r\u00e9sum\u00e9.txt")";
  json.replace(json.find(name), name.size(), "\"\\ud83d\\ude00 \xff.txt\"");
  Api::DirEntry entry;
  Api::ReadDirEntry(Json(json).Get(), entry);
  EXPECT_EQ(entry.entryName, L"\U0001F600 \uFFFD.txt");
}

TEST(DirEntryReader, FlagsGivenAsTextFalseAreFalse) {
  Api::DirEntry folder;
  std::string json = FolderEntry("");
  json.replace(json.find(R"("notifications":true)"), 20, R"("notifications":"false")");
  Api::ReadDirEntry(Json(json).Get(), folder);
  EXPECT_FALSE(folder.notifications);
}

TEST(DirEntryReader, ReadDirEntriesStopsAtTheFirstBadElement) {
  std::vector<Api::DirEntry> entries;
  Api::ReadDirEntries(Json(std::string("[") + kFileEntry + "," + FolderEntry("") + "]").Get(), entries);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].type, Api::DirEntry::kFolder);
  // The second element has a type but none of the members a file needs, so the whole call throws
  // although the first element is good.
  EXPECT_THROW(Api::ReadDirEntries(Json(std::string("[") + kFileEntry + R"(,{"type":"file"}])").Get(), entries),
               Common::ExJsonPairNotFound);
  // Something that is no array gives an empty list without an exception, and whatever earlier
  // calls left in the vector is gone.
  Api::ReadDirEntries(Json("{}").Get(), entries);
  EXPECT_TRUE(entries.empty());
}

TEST(DirEntry, WithFileNameOnlyKeepsTheLastComponent) {
  Api::DirEntry entry = ExpectedFolderEntry();
  // The child's own name contains a slash, so the comparison below would fail if the shortening
  // also reached the children.
  entry.entries = {ExpectedFileEntry()};
  const struct {
    std::wstring name, expected;
  } cases[] = {{L"a/b/c.txt", L"c.txt"},
               {L"a\\b.txt", L"a\\b.txt"},  // a backslash is a character of the name, never a separator
               {L"a/b\\c.txt", L"b\\c.txt"},
               {L"plain", L"plain"},
               {L"dir/", L""}};
  for (const auto& c : cases) {
    entry.entryName = c.name;
    const Api::DirEntry copy = entry.WithFileNameOnly();
    EXPECT_EQ(copy.entryName, c.expected);
    // Putting the full name back must give the original entry again, which checks all compared
    // fields at once.
    Api::DirEntry back = copy;
    back.entryName = entry.entryName;
    EXPECT_TRUE(back == entry);  // nothing else changed, children included
  }
}

// --- Dates

TEST(DateTimeReader, AcceptedForms) {
  // Date and time may be joined by a space, a T or a hyphen, and the fraction may be absent or
  // have up to six digits. It is read as a decimal fraction: ".5" is 500000 microseconds and
  // ".123" is 123000.
  const struct {
    const char* json;
    DateTime expected;
  } cases[] = {
      {R"("2013-05-01 14:03:09")", At(2013, 5, 1, 14, 3, 9)},
      {R"("2013-05-01T14:03:09.5")", At(2013, 5, 1, 14, 3, 9, 500000)},
      {R"("2013-05-01-14:03:09.123")", At(2013, 5, 1, 14, 3, 9, 123000)},
      {R"("2013-05-01 14:03:09.123456")", At(2013, 5, 1, 14, 3, 9, 123456)},
      {R"("2024-02-29 23:59:59")", At(2024, 2, 29, 23, 59, 59)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Api::ReadDateTime(Json(c.json).Get()), c.expected) << c.json;
  }
}

TEST(DateTimeReader, RefusedForms) {
  // Besides empty, null and plain words, this covers a month and day without leading zeros, a date
  // without a time, 29 February in a year that is not a leap year, and hour 25.
  for (const char* json : {R"("")", "null", R"("2013-5-1 14:03:09")", R"("2013-05-01")", R"("2023-02-29 00:00:00")",
                           R"("2013-05-01 25:00:00")", R"("yesterday")"}) {
    EXPECT_THROW(Api::ReadDateTime(Json(json).Get()), Common::ExDateTime) << json;
  }
}

// --- Member record

std::string MemberWith(const std::string& key, const char* replacement) {
  // Replaces one whole member, key included, so the replacement can rename the key as well as
  // change the value: for "sms", the text "sms":null can become "smsX":1.
  std::string json = kMember;
  // The opening quote and the colon make the match exact, so "type" does not hit "licensetype". A
  // key that is not in the fixture ends in std::out_of_range from replace.
  const std::size_t at = json.find("\"" + key + "\":");
  const std::size_t end = json.find_first_of(",}", json.find(':', at));
  json.replace(at, end - at, replacement);
  return json;
}

TEST(MemberReader, NullableMembersMustBeThereButMayBeNull) {
  Records::MemberResult member;
  Api::ReadMember(Json(MemberWith("sms", R"("sms":null)")).Get(), member);
  EXPECT_EQ(member.sms, L"");
  ExpectThrows<Common::ExJsonPairNotFound>(
      [&] { Api::ReadMember(Json(MemberWith("sms", R"("smsX":1)")).Get(), member); },
      [&](const Common::ExJsonPairNotFound& e) { EXPECT_EQ(e.GetKey(), "sms"); });
}

TEST(MemberReader, LicenceKindAndExpiration) {
  // A missing or null licence kind falls back to 3, "not_licensed" is 1, and the last row keeps
  // the fixture's own kind, 2. An unknown word is refused instead of falling back.
  const struct {
    std::string json;
    int licensetype;
    bool hasExpiration;
  } cases[] = {
      {MemberWith("licensetype", R"("licensetypeX":1)"), 3, true},
      {MemberWith("licensetype", R"("licensetype":null)"), 3, true},
      {MemberWith("licensetype", R"("licensetype":"not_licensed")"), 1, true},
      {MemberWith("expirationtime", R"("expirationtime":null)"), 2, false},
  };
  for (const auto& c : cases) {
    Records::MemberResult member;
    Api::ReadMember(Json(c.json).Get(), member);
    EXPECT_EQ(member.licensetype, c.licensetype);
    EXPECT_EQ(member.hasExpirationTime, c.hasExpiration);
    if (!c.hasExpiration) {
      EXPECT_TRUE(member.expirationtime.IsNull());
    }
  }
  // Unlike the licence kind, the expiration must be present: null means that there is none, but a
  // missing key throws.
  Records::MemberResult member;
  EXPECT_THROW(Api::ReadMember(Json(MemberWith("expirationtime", R"("expirationtimeX":1)")).Get(), member),
               Common::ExJsonPairNotFound);
  EXPECT_THROW(Api::ReadMember(Json(MemberWith("licensetype", R"("licensetype":"gold")")).Get(), member),
               std::runtime_error);
}

// A record given something that is no object (a missing or null "data") reads nothing of the answer around
// it: its first member is missing.
TEST(RecordReaders, ANonObjectHasNoMembers) {
  // The outer object holds every member the record needs, so a reader that fell back to it would
  // succeed and go unnoticed without the check for the exception.
  const Json answer(R"({"orgId":"outer","title":"t","shortname":"s","maxsyncfolders":1,"readonly":true,"data":null})");
  Records::OrganizationInfo info;
  ExpectThrows<Common::ExJsonPairNotFound>(
      [&] { Api::ReadOrganizationInfo(answer["data"], info); },
      [&](const Common::ExJsonPairNotFound& e) { EXPECT_EQ(e.GetKey(), "orgId"); });
  EXPECT_THROW(Api::ReadOrganizationInfo(Json(R"("text")").Get(), info), Common::ExJsonPairNotFound);
}

TEST(RecordReaders, ThirtyTwoBitNumbersOutOfRangeAreRefused) {
  Records::OrganizationInfo info;
  EXPECT_THROW(
      Api::ReadOrganizationInfo(
          Json(R"({"orgId":"o","title":"t","shortname":"s","maxsyncfolders":2147483648,"readonly":0})").Get(), info),
      Common::ExBadInteger);
}

// The two versions of 1 January stand at positions 1 and 3 with another between them, so their
// order after sorting shows whether the sort is stable. The links serve as labels for the result.
TEST(VersionSort, EarliestFirstAndEqualTimesKeepTheirOrder) {
  std::vector<Api::VersionInfo> versions(4);
  versions[0] = {1, L"late", At(2020, 1, 3, 0, 0, 0), L"", L""};
  versions[1] = {2, L"early-first", At(2020, 1, 1, 0, 0, 0), L"", L""};
  versions[2] = {3, L"middle", At(2020, 1, 2, 0, 0, 0), L"", L""};
  versions[3] = {4, L"early-second", At(2020, 1, 1, 0, 0, 0), L"", L""};
  Api::SortVersions(versions);
  std::vector<std::wstring> links;
  for (const auto& v : versions) links.push_back(v.link);
  EXPECT_EQ(links, (std::vector<std::wstring>{L"early-first", L"early-second", L"middle", L"late"}));
}

}  // namespace
}  // namespace HVXClient
