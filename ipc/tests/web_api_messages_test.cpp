// The byte forms of the web API messages and of the result records they carry, in the peers' field order.

#include "ipc/messages/WebApiMessages.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ipc/tests/WireText.h"

namespace {

using namespace IpcTesting;
using namespace PipeTag;
namespace Records = HVXClient::Records;

// No number occurs twice within a date, and the two dates differ in each field, so a swapped field
// or a date in the wrong place changes the expected text.
const Common::DateTime kCreated(Common::Date(2020, 1, 2), Common::Time(3, 4, 5, 6));
const Common::DateTime kModified(Common::Date(2021, 7, 8), Common::Time(9, 10, 11, 12));
// The first date-time of a message brings the preambles of the date-time, the date and the time.
const std::string kCreatedFirst = " 0 0 0 0 2020 1 2 0 0 3 4 5 6";
// A preamble is two zeros, written the first time its type occurs in a message. The first
// date-time therefore takes 13 numbers (four zeros, the date, two zeros, the time) and a later one
// only its seven values. Reordering the dates of a record moves the long form to whichever is
// written first.
const std::string kCreatedAgain = " 2020 1 2 3 4 5 6";
const std::string kModifiedAgain = " 2021 7 8 9 10 11 12";
// An unset date-time goes out as seven zeros; the first form adds the six of the preambles.
const std::string kNullFirst = " 0 0 0 0 0 0 0 0 0 0 0 0 0";
const std::string kNullAgain = " 0 0 0 0 0 0 0";

// A derived request: its template base part (untracked, no object number), then the root part.
std::string DerivedText(int number, const std::string& fields) {
  // The leading 22 is the length of the text after it. Nothing is put between the last 1 and the
  // fields, so they must bring their own leading space, as " 2" does.
  return "22 serialization::archive 5 " + std::to_string(number) + " 1 0\n0 0 0 1 0\n1" + fields;
}

// A member record whose texts are their field names and whose flags follow no pattern.
Records::MemberResult NamedMember() {
  Records::MemberResult m;
  m.orgId = L"orgId";
  m.orgTitle = L"orgTitle";
  m.orgShortname = L"orgShortname";
  m.memberId = L"memberId";
  m.shortname = L"shortname";
  m.type = 2;
  m.licensetype = 3;
  m.homeSite = L"homeSite";
  m.division = L"division";
  m.firstName = L"firstName";
  m.lastName = L"lastName";
  m.emailAddress = L"emailAddress";
  m.sms = L"sms";
  m.address = L"address";
  m.phoneNumbers = L"phoneNumbers";
  m.country = L"country";
  m.timeZone = L"timeZone";
  m.comments = L"comments";
  m.bbpin = L"bbpin";
  m.hasExpirationTime = true;
  m.expirationtime = kCreated;
  m.loginEnabled = true;
  m.authorizeAnonymousAccess = false;
  m.siteCreator = true;
  m.fileSpaceCreator = true;
  m.forumCreator = false;
  m.calendarCreator = false;
  m.manageGroups = false;
  m.pageCreator = true;
  m.quickShare = false;
  m.isOrgAdmin = true;
  m.isCommunityAdmin = false;
  // The three times alternate between the two dates, so exchanging createTime with either of the
  // others shows in the text.
  m.createTime = kModified;
  m.createMember = L"createMember";
  m.modifyTime = kCreated;
  m.modifyMember = L"modifyMember";
  m.timezoneOffset = -3600;
  return m;
}

// The eleven flags after the first date stand in the order NamedMember sets them, from
// loginEnabled to isCommunityAdmin; hasExpirationTime is the 1 before that date. The empty text
// between timeZone and comments is the field NamedMember leaves unset. The expiration time is
// written first of the three times, so it alone carries the date preambles.
const std::string kNamedMemberTokens = " 0 0 0 0" + W(L"orgId") + W(L"orgTitle") + W(L"orgShortname") + W(L"memberId") +
                                       W(L"shortname") + " 2 3" + W(L"homeSite") + W(L"division") + W(L"firstName") +
                                       W(L"lastName") + W(L"emailAddress") + W(L"sms") + W(L"address") +
                                       W(L"phoneNumbers") + W(L"country") + W(L"timeZone") + W(L"") + W(L"comments") +
                                       W(L"bbpin") + " 1" + kCreatedFirst + " 1 0 1 1 0 0 0 1 0 1 0" + kModifiedAgain +
                                       W(L"createMember") + kCreatedAgain + W(L"modifyMember") + " -3600";

Records::DirEntry Folder(std::wstring name, std::vector<Records::DirEntry> children) {
  Records::DirEntry folder;
  folder.type = Records::DirEntry::kFolder;
  // Built before name is moved from, after which its content can't be relied on; File keeps the
  // same order.
  folder.entryId = L"id-" + name;
  folder.entryName = std::move(name);
  folder.notifications = true;
  folder.entries = std::move(children);
  return folder;
}

Records::DirEntry File(std::wstring name, std::int64_t size) {
  Records::DirEntry file;
  // The type stays at its default, which goes out as the 0 that opens FileTokens; a folder's is 1.
  file.entryId = L"id-" + name;
  file.entryName = std::move(name);
  file.createMember = L"cm";
  file.createMemberDisplayName = L"CM";
  file.createTime = kCreated;
  file.modifyMember = L"mm";
  file.modifyMemberdisplayname = L"MM";
  file.modifyTime = kModified;
  file.size = size;
  file.mimetype = L"text/plain";
  file.versionable = true;
  // U+FF21 before U+1F600 by code point, after it by UTF-16 code unit.
  file.aspects = {L"\uFF21", L"\U0001F600"};
  file.checkoutmemberid = L"co";
  file.checkoutmemberdisplayname = L"CO";
  file.checkedoutPairPath = L"/pair";
  file.workingcopy = true;
  return file;
}

// The tokens of File(name, size) after the first date-time and the first aspect set of the message.
std::string FileTokens(const std::wstring& name, const std::string& size) {
  // Usable only behind an entry that has already written a date-time and an aspect set, as the
  // folder in Rows() does with its empty ones. In " 1 2 0" the 1 is versionable, 2 the number of
  // aspects and 0 their element version; in the closing " 1 0 0" the 1 is workingcopy, followed by
  // an empty list of children.
  return " 0" + W(L"id-" + name) + W(name) + W(L"cm") + W(L"CM") + kCreatedAgain + W(L"mm") + W(L"MM") +
         kModifiedAgain + " 0 0 " + size + W(L"text/plain") + " 1 2 0" + W(L"\U0001F600") + W(L"\uFF21") + W(L"co") +
         W(L"CO") + W(L"/pair") + " 1 0 0";
}

std::vector<WireRow> Rows() {
  // The braces fill the records in the order of their declaration, which is not always the wire
  // order: the organization is given as id, title, short and written as id, short, title, and the
  // filespace's closing L"x", true goes out as 1, then x.
  Records::FilespaceList filespaces{{{L"o", L"od", L"os", L"f", L"ftp", L"s", L"t", L"d", L"x", true}}};
  Records::OrganizationList organizations{{{L"id", L"title", L"short"}}};
  // The total of 7 differs from the one version in the list, so the two numbers can't be mistaken
  // for each other. The text " 0 0 7 0 0 1 0 0 0 -1" reads: record preamble, total 7, list
  // preamble, count 1, element version 0, element preamble, then the version's own -1.
  Records::FileVersionList versions{{{-1, L"link", kModified, L"mm", L"MM"}}, 7};
  Records::DeletedEntryList deleted{
      {{L"i", L"n", L"cookie", true, 5, L"mime", kCreated, L"cm", L"CM", kModified, L"mm", L"MM"}}};
  // Given in code point order, the reverse of the expected one, with values that show each stays
  // with its key.
  const Records::FileMetadata metadata{{{L"\uFF21", L"upper"}, {L"\U0001F600", L"beyond"}}};

  // A list is written as its preamble, count and element version: " 0 0 2 0" before the two paths
  // of Delete. Elements that are records add a preamble of their own before the first one, so the
  // Organizations list reads " 0 0 1 0 0 0". A new row must follow the same rule: the zeros of a
  // type appear once in a message, at its first use.
  return {
      {"LoginRequest", Make<CHVXReqNoParams<LoginMethod>>(), MessageText(59, "")},
      // The member record is a record of its own inside the answer; spareText travels, empty here.
      {"Member", Make<CHVXResAPIMethod<GetMemberMethod>>(NamedMember()), MessageText(63, kNamedMemberTokens)},
      {"FilespacesRequest", Make<CHVXResBool<GetFileSpacesMethod>>(true), MessageText(64, " 1")},
      // Result record, vector, element record; the anonymous-access flag before the authority.
      {"Filespaces", Make<CHVXResAPIMethod<GetFileSpacesMethod>>(filespaces),
       MessageText(65, " 0 0 0 0 1 0 0 0" + W(L"o") + W(L"od") + W(L"os") + W(L"f") + W(L"ftp") + W(L"s") + W(L"t") +
                           W(L"d") + " 1" + W(L"x"))},
      // The short name before the title.
      {"Organizations", Make<CHVXResAPIMethod<GetOrganizationsMethod>>(organizations),
       MessageText(67, " 0 0 0 0 1 0 0 0" + W(L"id") + W(L"short") + W(L"title"))},
      {"Features", Make<CHVXResAPIMethod<GetFeaturesMethod>>(Records::FeatureList{{L"BatchDeletion", L""}}),
       MessageText(69, " 0 0 0 0 2 0" + W(L"BatchDeletion") + W(L""))},
      {"OrganizationRequest", Make<CHVXReqGetOrganization>(L"org"), MessageText(70, W(L"org"))},
      {"Organization",
       Make<CHVXResAPIMethod<GetOrganizationMethod>>(Records::OrganizationInfo{L"id", L"title", L"short", 10, true}),
       MessageText(71, " 0 0" + W(L"id") + W(L"title") + W(L"short") + " 10 1")},
      {"FastListingRequest", Make<CHVXReqDir>(L"f", L"/p", CHVXReqDir::kFastDir),
       DerivedText(72, W(L"f") + W(L"/p") + " 2")},
      {"ListingRequest", Make<CHVXReqDir>(L"f", L"/p", 0), DerivedText(72, W(L"f") + W(L"/p") + " 0")},
      // One preamble for the entry and one for the list, before the outer list; the children's lists
      // carry their count and element version only. Aspects in UTF-16 order.
      {"ListingWithAFolderOfTwoFiles",
       Make<CHVXResAPIMethod<DirMethod>>(Records::DirEntryList{{Folder(L"F", {File(L"a", 5), File(L"b", -1)})}}),
       MessageText(73, " 0 0 0 0 1 0 0 0 1" + W(L"id-F") + W(L"F") + W(L"") + W(L"") + kNullFirst + W(L"") + W(L"") +
                           kNullAgain + " 0 1 0" + W(L"") + " 0 0 0 0 0" + W(L"") + W(L"") + W(L"") + " 0 2 0" +
                           FileTokens(L"a", "5") + FileTokens(L"b", "-1"))},
      {"MakeFolder", Make<CHVXReqFSpacePath<MkDirMethod>>(L"f", L"/new"), MessageText(74, W(L"f") + W(L"/new"))},
      {"Delete", Make<CHVXReqFSpaceMultiplePath<DelMethod>>(L"f", std::vector<std::wstring>{L"/a", L"/b"}),
       MessageText(76, W(L"f") + " 0 0 2 0" + W(L"/a") + W(L"/b"))},
      {"Rename", Make<CHVXReqFSpacePathPath<RenMethod>>(L"f", L"/a", L"/b"),
       MessageText(84, W(L"f") + W(L"/a") + W(L"/b"))},
      // The total before the list.
      {"Versions", Make<CHVXResGetFileVersions>(versions),
       MessageText(87,
                   " 0 0 7 0 0 1 0 0 0 -1" + W(L"link") + " 0 0 0 0 2021 7 8 0 0 9 10 11 12" + W(L"mm") + W(L"MM"))},
      {"NoVersions", Make<CHVXResGetFileVersions>(Records::FileVersionList{{}, 0}), MessageText(87, " 0 0 0 0 0 0 0")},
      {"Download", Make<CHVXReqGetFile>(L"f", L"/a", kCreated, L"/tmp/a", -1),
       MessageText(88, W(L"f") + W(L"/a") + kCreatedFirst + W(L"/tmp/a") + " -1")},
      {"DeletedFoldersRequest", Make<CHVXReqGetDeletedEntries>(L"f", L"/p", CHVXReqGetDeletedEntries::kFolders),
       DerivedText(89, W(L"f") + W(L"/p") + " 2")},
      {"DeletedEntries", Make<CHVXResGetDeletedEntries>(deleted),
       MessageText(90, " 0 0 0 0 1 0 0 0" + W(L"i") + W(L"n") + W(L"cookie") + " 1 5" + W(L"mime") + kCreatedFirst +
                           W(L"cm") + W(L"CM") + kModifiedAgain + W(L"mm") + W(L"MM"))},
      {"MetadataRequest", Make<CHVXReqFSpacePathPath<GetFileMetaDataMethod>>(L"f", L"/a", L"aspect"),
       MessageText(91, W(L"f") + W(L"/a") + W(L"aspect"))},
      // Pair records, keys in UTF-16 order.
      {"Metadata", Make<CHVXResGetFileMetaData>(metadata),
       MessageText(92, " 0 0 0 0 2 0 0 0" + W(L"\U0001F600") + W(L"beyond") + W(L"\uFF21") + W(L"upper"))},
      {"UndeleteFolder", Make<CHVXReqUndeleteEntry>(L"f", L"/p", L"cookie", true),
       DerivedText(93, W(L"f") + W(L"/p") + W(L"cookie") + " 1")},
      {"Undeleted", Make<CHVXResUndeleteEntry>(Records::DirEntryList()), MessageText(94, " 0 0 0 0 0 0")},
      {"LastChange", Make<CHVXResAPIMethod<GetDirLastChangeMethod>>(Records::DirLastChange{kModified}),
       MessageText(96, " 0 0 0 0 0 0 2021 7 8 0 0 9 10 11 12")},
  };
}

class WebApiMessageBytes : public testing::TestWithParam<WireRow> {};

TEST_P(WebApiMessageBytes, FieldsGoInTheirWireOrder) { ExpectWireText(GetParam()); }

// Each row becomes a test of its own, so one changed message does not hide the result of the
// others.
INSTANTIATE_TEST_SUITE_P(Classes, WebApiMessageBytes, testing::ValuesIn(Rows()), RowName);

TEST(WebApiMessages, ListingRequestsOfTwoModesDifferInTheLastTokenOnly) {
  const std::string fast = Text(CHVXReqDir(L"f", L"/p", CHVXReqDir::kFastDir));
  const std::string plain = Text(CHVXReqDir(L"f", L"/p", 0));
  // Equal lengths make it valid to compare the texts without their last character. This works
  // because both modes are a single digit.
  ASSERT_EQ(fast.size(), plain.size());
  EXPECT_EQ(fast.substr(0, fast.size() - 1), plain.substr(0, plain.size() - 1));
  EXPECT_EQ(fast.back(), '2');
  EXPECT_EQ(plain.back(), '0');
}

TEST(WebApiMessages, ReceivedAspectsAndMetadataKeepTheirOrder) {
  Records::DirEntry file;
  file.aspects = {L"b", L"\uFF21", L"\U0001F600", L"a"};
  const auto listing =
      ReadAs<CHVXResAPIMethod<DirMethod>>(Frame(CHVXResAPIMethod<DirMethod>(Records::DirEntryList{{file}})));
  ASSERT_NE(listing, nullptr);
  // Copied to a vector in iteration order, so the comparison checks the sequence and not just
  // which aspects are there.
  const std::vector<std::wstring> aspects(listing->m_result.entries.front().aspects.begin(),
                                          listing->m_result.entries.front().aspects.end());
  EXPECT_EQ(aspects, (std::vector<std::wstring>{L"a", L"b", L"\U0001F600", L"\uFF21"}));
}

// A peer that sends a set out of order, or twice the same element, still gives a sorted set of each once.
TEST(WebApiMessages, ReceivedSetIsSortedWhateverTheOrderOnTheWire) {
  const std::string text = MessageText(
      92, " 0 0 0 0 3 0 0 0" + W(L"\uFF21") + W(L"1") + W(L"\U0001F600") + W(L"2") + W(L"\uFF21") + W(L"3"));
  const auto metadata = ReadAs<CHVXResGetFileMetaData>(FrameOf(text));
  ASSERT_NE(metadata, nullptr);
  // Three pairs are sent, but the third repeats the key of the first and is dropped: two remain,
  // and U+FF21 keeps "1", not "3".
  ASSERT_EQ(metadata->m_result.values.size(), 2u);
  // In UTF-16 U+1F600 begins with the unit 0xD83D, which is below 0xFF21, so it comes first.
  EXPECT_EQ(metadata->m_result.values.begin()->first, L"\U0001F600");
  EXPECT_EQ(metadata->m_result.values.at(L"\uFF21"), L"1");
}

TEST(WebApiMessages, ListingRequestsOrderByFilespacePathAndMode) {
  struct Case {
    CHVXReqDir less;
    CHVXReqDir greater;
  };
  // In the first two rows the mode runs the other way (9 against 0), so they pass only if
  // filespace, then path, decides before it. The mode counts only when both are equal, as in the
  // third row. In the last row "/p" precedes "/p/" despite its higher mode, because a prefix sorts
  // first.
  const Case cases[] = {
      {{L"a", L"/z", 9}, {L"b", L"/a", 0}},
      {{L"f", L"/a", 9}, {L"f", L"/b", 0}},
      {{L"f", L"/p", 0}, {L"f", L"/p", 2}},
      // Code unit by code unit: a character beyond the BMP before the upper BMP, and case matters.
      {{L"f", L"/\U0001F600", 0}, {L"f", L"/\uFF21", 0}},
      {{L"f", L"/B", 0}, {L"f", L"/a", 0}},
      {{L"f", L"/p", 2}, {L"f", L"/p/", 0}},
  };
  // Both directions are checked, since an operator that always gave true would pass the first
  // alone.
  for (const Case& c : cases) {
    EXPECT_TRUE(c.less < c.greater) << Common::ToUtf8(c.less.m_path);
    EXPECT_FALSE(c.greater < c.less) << Common::ToUtf8(c.less.m_path);
  }
  // Equal requests must not be less than each other, or ordered containers would not recognise
  // them as the same key.
  const CHVXReqDir same(L"f", L"/p", 2);
  EXPECT_FALSE(same < CHVXReqDir(same));
}

}  // namespace
