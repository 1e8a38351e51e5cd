/*
 * Ties each pipe message class to its number through its position in a tuple, and gives round-trip
 * tests the values to send and a tuple view to compare afterwards. A test can walk a class tuple,
 * take instances from Make, write and read them, and compare the Fields of both sides. Messages
 * that carry records borrow their values from RecordSample, and also its member view where the
 * record has no equality or holds parts that stay behind. The only shared state is a set of
 * constants, so the helpers can be called in any order. Most views hold references, so the message
 * or record must outlive them. A new field has to be added both to the values and to the view, or
 * the comparison passes over it.
 */
#pragma once
// The message catalogue in registration order, and a sample of every class for the tests that write
// every class and read it back.
//
// Sample<T>::Make gives instances to send (the first one sets every field, later ones cover empty
// containers and other corners); Sample<T>::Fields every field that travels. RecordSample<R>::Full gives
// a record whose every member differs from the default, and RecordSample<R>::Members its members.

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <limits>
#include <list>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/MirrorMessages.h"
#include "ipc/messages/WebApiMessages.h"

namespace IpcTesting {

using namespace PipeTag;
namespace Records = HVXClient::Records;

// The manager messages: the position is the class number.
using ManagerMessages = std::tuple<
    /* 0 */ CHVXResponseError, CHVXReqNoParams<IsLogged>, CHVXResIsLogged, CHVXReqCanSync, CHVXResCanSync,
    /* 5 */ CHVXReqUploadFiles, CHVXResNoResult<UploadFiles>, CHVXReqGetFileStream, CHVXReqGetFileVersionStream,
    /* 9 */ CHVXResGetFileStreamBegin, CHVXResNoResult<GetFileMethod>, CHVXReqFSpacePath<MirrorFile>,
    /* 12 */ CHVXResPath<MirrorFile>, CHVXReqFSpacePath<GetMirrorPath>, CHVXResPath<GetMirrorPath>,
    /* 15 */ CHVXReqGetMirrorDir, CHVXResPath<GetMirrorDir>, CHVXReqGetCreateMirrorPath,
    /* 18 */ CHVXResPath<GetCreateMirrorPath>, CHVXReqFSpacePathPath<GetTempFilePath>, CHVXResPath<GetTempFilePath>,
    /* 21 */ CHVXReqFSpacePath<ShowFileProperties>, CHVXResNoResult<ShowFileProperties>, CHVXReqCopyMove,
    /* 24 */ CHVXResNoResult<CopyMove>, CHVXReqFSpacePath<RefreshFolders>, CHVXResNoResult<RefreshFolders>,
    /* 27 */ CHVXReqRemoveMirror, CHVXResNoResult<RemoveMirror>, CHVXReqAddMirror, CHVXResNoResult<AddMirror>,
    /* 31 */ CHVXReqIsPathInMirror, CHVXResIsPathInMirror, CHVXReqGetResourceACLLevel, CHVXResGetResourceACLLevel,
    /* 35 */ CHVXReqDeleteFileSpace, CHVXResNoResult<DeleteFileSpaceMethod>, CHVXReqCreateFilespace,
    /* 38 */ CHVXResNoResult<SetFileSpaceMethod>, CHVXReqCheckPathExistence, CHVXResBool<CheckPathExistence>,
    /* 41 */ CHVXReqFSpacePathPath<ShowDeletedFiles>, CHVXResNoResult<ShowDeletedFiles>, CHVXReqShowFileVersions,
    /* 44 */ CHVXResNoResult<ShowFileVersions>, CHVXReqFSpacePath<GetProgressInfo>, CHVXResGetProgressInfo,
    /* 47 */ CHVXReqFSpacePath<CancelTransfer>, CHVXResNoResult<CancelTransfer>, CHVXReqNotifyRefresh,
    /* 50 */ CHVXReqNotifyLogin, CHVXReqNotifyLogoff, CHVXReqNotifyAddRemoveMirrorOK, CHVXReqNotifySyncFolderChanged,
    /* 54 */ CHVXReqNotifyAllowSetForegroundWindow, CHVXReqLogEvent, CHVXResLogEvent,
    /* 57 */ CHVXReqNoParams<CheckIsCurrentOrganizationReadOnly>, CHVXResBool<CheckIsCurrentOrganizationReadOnly>>;
// A class's number is this base plus its position in the tuple: CHVXReqAddMirror stands at
// position 29 and so is number 29. Inserting or removing an entry shifts all the later numbers, so
// the order may only change together with the registration.
inline constexpr int kFirstManagerMessage = 0;

// The web API messages from number 59 on, without the two classes of the manager messages that they
// register again.
using WebApiMessages = std::tuple<
    /* 59 */ CHVXReqNoParams<LoginMethod>, CHVXReqNoParams<LogoffMethod>, CHVXResNoResult<LogoffMethod>,
    /* 62 */ CHVXReqNoParams<GetMemberMethod>, CHVXResAPIMethod<GetMemberMethod>, CHVXResBool<GetFileSpacesMethod>,
    /* 65 */ CHVXResAPIMethod<GetFileSpacesMethod>, CHVXReqNoParams<GetOrganizationsMethod>,
    /* 67 */ CHVXResAPIMethod<GetOrganizationsMethod>, CHVXReqNoParams<GetFeaturesMethod>,
    /* 69 */ CHVXResAPIMethod<GetFeaturesMethod>, CHVXReqGetOrganization, CHVXResAPIMethod<GetOrganizationMethod>,
    /* 72 */ CHVXReqDir, CHVXResAPIMethod<DirMethod>, CHVXReqFSpacePath<MkDirMethod>, CHVXResNoResult<MkDirMethod>,
    /* 76 */ CHVXReqFSpaceMultiplePath<DelMethod>, CHVXResNoResult<DelMethod>, CHVXReqFSpacePath<CheckoutMethod>,
    /* 79 */ CHVXResNoResult<CheckoutMethod>, CHVXReqFSpacePath<CheckinMethod>, CHVXResNoResult<CheckinMethod>,
    /* 82 */ CHVXReqFSpacePath<CancelCheckoutMethod>, CHVXResNoResult<CancelCheckoutMethod>,
    /* 84 */ CHVXReqFSpacePathPath<RenMethod>, CHVXResNoResult<RenMethod>, CHVXReqFSpacePath<GetFileVersionsMethod>,
    /* 87 */ CHVXResGetFileVersions, CHVXReqGetFile, CHVXReqGetDeletedEntries, CHVXResGetDeletedEntries,
    /* 91 */ CHVXReqFSpacePathPath<GetFileMetaDataMethod>, CHVXResGetFileMetaData, CHVXReqUndeleteEntry,
    /* 94 */ CHVXResUndeleteEntry, CHVXReqFSpacePath<GetDirLastChangeMethod>, CHVXResAPIMethod<GetDirLastChangeMethod>>;
// Follows directly on the 59 manager entries, numbers 0 to 58. CHVXReqDir stands at position 13 of
// its tuple, which gives 59 + 13 = 72.
inline constexpr int kFirstWebApiMessage = 59;

// The mirror and server-edition classes from number 97 on, without the second registration of the
// folder-operation answer. The first is the folder record, which is not a message.
using MirrorClasses = std::tuple<
    /* 97 */ CHXVRequestMirrorInformation, CHVXReqMirrorOperation, CHVXResMirrorOperation, CHVXReqMirrorAdd,
    /* 101 */ CHVXReqMirrorGetList, CHVXResMirrorGetList, CHVXReqExtractSyncStatistic, CHVXResExtractSyncStatistic,
    /* 105 */ CHVXReqClearLog, CHVXResNoResult<ClearLog>, CHVXReqGetObserverStats, CHVXResGetObserverStats,
    /* 109 */ CHVXReqAbortOperation, CHVXResNoResult<AbortOperation>, CHVXReqCanCreateFilespace,
    /* 112 */ CHVXResBool<CanCreateFilespace>, CHVXReqMirrorGetPathState, CHVXResMirrorGetPathState,
    /* 115 */ CHVXReqNoParams<CHVXReqServiceLog>, CHVXResServiceLogEvents, CHVXReqHvxManagerRunning,
    /* 118 */ CHVXResNoResult<HvxManagerRunning>, CHVXReqNoParams<CheckIsQuillonApplication>,
    /* 120 */ CHVXResBool<CheckIsQuillonApplication>, CHVXReqCreateServerId, CHVXResNoResult<CreateServerId>,
    /* 123 */ CHVXReqNoParams<GetApplicationInformationMethod>, CHVXResAPIMethod<GetApplicationInformationMethod>>;
// The 38 web API entries take the numbers 59 to 96, so this tuple starts at 97. The folder record
// keeps its place at the front here, because dropping it would move the classes after it down by
// one.
inline constexpr int kFirstMirrorClass = 97;
// The sum of the three tuples, 59 + 38 + 28, which makes 124 the highest class number. It has to
// change whenever an entry is added to one of them.
inline constexpr int kClassCount = 125;

// Declared without a body because it is used inside decltype only, where the return type is all
// that counts. Template deduction splits off the first element, so an empty tuple does not match.
// Applied to the 28 mirror entries it leaves 27, and AllMessages comes to 124 classes.
template <class First, class... Rest>
std::tuple<Rest...> WithoutFirst(std::tuple<First, Rest...>);

// Every message class: the numbered classes without the folder record.
using AllMessages = decltype(std::tuple_cat(std::declval<ManagerMessages>(), std::declval<WebApiMessages>(),
                                            WithoutFirst(std::declval<MirrorClasses>())));

// ---- values ----

// Values that differ from the defaults: text outside the BMP, blanks and line feeds inside strings, 64-bit
// extremes.
inline const std::wstring kFilespace = L"fs-\U00010348-\u00e9";
// The line feed sits in the middle of the path, so a reader that works line by line would cut it
// after the folder symbol.
inline const std::wstring kPath = L"/Ordner mit Leerzeichen/\U0001F4C1\nDatei.txt";
// Starts with a character beyond the BMP and ends in a blank, so trimming the text or splitting a
// surrogate pair shows up as a difference.
inline const std::wstring kPath2 = L"\U0001D11E zweiter Pfad ";
// The smallest and the largest value show both a lost sign and a cut to 32 bits.
inline constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
// The last argument is not zero, so a format that keeps whole seconds only would return a
// different time.
inline const Common::DateTime kVersion(Common::Date(2014, 3, 29), Common::Time(19, 13, 30, 500000));
// Stands in the last second of a year: rounding up to the next second would change the day, the
// month and the year as well. It also differs from kVersion in each part, which reveals two
// swapped dates.
inline const Common::DateTime kLater(Common::Date(2024, 12, 31), Common::Time(23, 59, 59, 999999));

// A text for a field, told apart from every other field's.
inline std::wstring T(const wchar_t* field) { return std::wstring(field) + L" \U0001F600\n"; }

// ---- records ----

template <class R>
struct RecordSample;

// The specialisations below are found by record type. The primary template is declared but not
// defined, so asking for a record without a sample stops the compilation instead of testing
// nothing.
template <>
struct RecordSample<Records::MemberResult> {
  // Filled by member name, since in a list of this length a positional value could slip into a
  // neighbouring text field unnoticed. Each text carries its field's name, so a mismatch tells
  // which two fields were mixed up.
  static Records::MemberResult Full() {
    Records::MemberResult m;
    m.orgId = T(L"orgId");
    m.orgTitle = T(L"orgTitle");
    m.orgShortname = T(L"orgShortname");
    m.memberId = T(L"memberId");
    m.shortname = T(L"shortname");
    // The two numbers differ from each other, so that exchanging type and licensetype is noticed.
    m.type = 3;
    m.licensetype = 2;
    m.homeSite = T(L"homeSite");
    m.division = T(L"division");
    m.firstName = T(L"firstName");
    m.lastName = T(L"lastName");
    m.emailAddress = T(L"emailAddress");
    m.sms = T(L"sms");
    m.address = T(L"address");
    m.phoneNumbers = T(L"phoneNumbers");
    m.country = T(L"country");
    m.timeZone = T(L"timeZone");
    m.spareText = T(L"spareText");
    m.comments = T(L"comments");
    m.bbpin = T(L"bbpin");
    m.hasExpirationTime = true;
    m.expirationtime = kLater;
    // The assignments run from right to left and hand the same true to each of the flags.
    m.loginEnabled = m.authorizeAnonymousAccess = m.siteCreator = m.fileSpaceCreator = m.forumCreator =
        m.calendarCreator = m.manageGroups = m.pageCreator = m.quickShare = m.isOrgAdmin = m.isCommunityAdmin = true;
    m.createTime = kVersion;
    m.createMember = T(L"createMember");
    m.modifyTime = kLater;
    m.modifyMember = T(L"modifyMember");
    // A negative 64-bit extreme, far outside real offsets, which checks the full width and the
    // sign of the field.
    m.timezoneOffset = kMin64;
    return m;
  }
  // Returns a tuple of const references into the record, without copying. The record must outlive
  // the tuple: with a temporary as argument, the references dangle after the full expression. Two
  // such tuples compare member by member in the order given here.
  static auto Members(const Records::MemberResult& m) {
    return std::tie(m.orgId, m.orgTitle, m.orgShortname, m.memberId, m.shortname, m.type, m.licensetype, m.homeSite,
                    m.division, m.firstName, m.lastName, m.emailAddress, m.sms, m.address, m.phoneNumbers, m.country,
                    m.timeZone, m.spareText, m.comments, m.bbpin, m.hasExpirationTime, m.expirationtime, m.loginEnabled,
                    m.authorizeAnonymousAccess, m.siteCreator, m.fileSpaceCreator, m.forumCreator, m.calendarCreator,
                    m.manageGroups, m.pageCreator, m.quickShare, m.isOrgAdmin, m.isCommunityAdmin, m.createTime,
                    m.createMember, m.modifyTime, m.modifyMember, m.timezoneOffset);
  }
};

// The braces fill the record by position, so the values below must follow the order in which it
// takes them. Nine of the ten are texts, and an exchange among them would still compile; the field
// name inside each text is what makes it visible.
template <>
struct RecordSample<Records::Filespace> {
  static Records::Filespace Full() {
    return {T(L"orgId"),     T(L"orgDisplayName"), T(L"orgShortname"), kFilespace,      T(L"ftppath"),
            T(L"shortname"), T(L"title"),          T(L"description"),  T(L"authority"), true};
  }
  static auto Members(const Records::Filespace& f) {
    // Lists the members in the same order as the values above, which lets the two be checked
    // against each other line by line.
    return std::tie(f.orgId, f.orgDisplayName, f.orgShortname, f.fileSpaceId, f.ftppath, f.shortname, f.title,
                    f.description, f.authority, f.ACLAnonymousAccess);
  }
};

template <>
struct RecordSample<Records::FilespaceList> {
  // The outer braces are the record, the inner ones its list. A default filespace follows the full
  // one, so the list also has an element whose texts were not set, and the end of the first
  // element has to be found correctly.
  static Records::FilespaceList Full() { return {{RecordSample<Records::Filespace>::Full(), Records::Filespace()}}; }
  static auto Members(const Records::FilespaceList& l) { return std::tie(l.filespaces); }
};

template <>
struct RecordSample<Records::OrganizationList::Organization> {
  static Records::OrganizationList::Organization Full() { return {T(L"orgId"), T(L"title"), T(L"shortname")}; }
  static auto Members(const Records::OrganizationList::Organization& o) {
    return std::tie(o.orgId, o.title, o.shortname);
  }
};

template <>
struct RecordSample<Records::OrganizationList> {
  static Records::OrganizationList Full() {
    // The second organization has an empty title between two texts. If the empty text were
    // skipped, L"s2" would land in the title.
    return {{RecordSample<Records::OrganizationList::Organization>::Full(), {L"o2", L"", L"s2"}}};
  }
  static auto Members(const Records::OrganizationList& l) { return std::tie(l.organizations); }
};

template <>
struct RecordSample<Records::OrganizationInfo> {
  // The negative number checks that maxsyncfolders keeps its sign, even though a count below zero
  // has no use as a limit.
  static Records::OrganizationInfo Full() { return {T(L"orgId"), T(L"title"), T(L"shortname"), -7, true}; }
  static auto Members(const Records::OrganizationInfo& o) {
    return std::tie(o.orgId, o.title, o.shortname, o.maxsyncfolders, o.readonly);
  }
};

template <>
struct RecordSample<Records::FeatureList> {
  // The empty name in the middle must arrive as an element of its own: the list has three entries,
  // and a reader that drops empty texts would return two.
  static Records::FeatureList Full() { return {{L"BatchDeletion", L"", T(L"feature")}}; }
  static auto Members(const Records::FeatureList& l) { return std::tie(l.features); }
};

template <>
struct RecordSample<Records::DirEntry> {
  // A file with every member set.
  static Records::DirEntry Full() {
    // Starts from a default entry and sets the members one by one, so the lists and the nested
    // entries can be built in steps.
    Records::DirEntry e;
    e.type = Records::DirEntry::kFolder;
    e.entryId = T(L"entryId");
    e.entryName = kPath;
    e.createMember = T(L"createMember");
    e.createMemberDisplayName = T(L"createMemberDisplayName");
    e.createTime = kVersion;
    e.modifyMember = T(L"modifyMember");
    e.modifyMemberdisplayname = T(L"modifyMemberdisplayname");
    e.modifyTime = kLater;
    e.childrenNotListed = true;
    e.notifications = true;
    // The largest signed 64-bit size; a reader that uses 32 bits or goes through a floating-point
    // number would change it.
    e.size = kMax64;
    e.mimetype = T(L"mimetype");
    e.versionable = true;
    // Characters beyond the BMP sort before the upper BMP.
    e.aspects = {L"\uFF21", L"\U0001F600", L"a", L""};
    e.checkoutmemberid = T(L"checkoutmemberid");
    e.checkoutmemberdisplayname = T(L"checkoutmemberdisplayname");
    e.checkedoutPairPath = T(L"checkedoutPairPath");
    e.workingcopy = true;
    // Builds a tree of three levels: the entry, its child and a grandchild. This makes writing and
    // reading call themselves for nested entries, with lists of different lengths at each level.
    Records::DirEntry child;
    child.entryName = L"child";
    child.aspects = {L"x"};
    Records::DirEntry grandchild;
    grandchild.entryName = L"grandchild";
    // The braces copy the grandchild into the child, and the next step copies the child into the
    // entry. The tree therefore has to be filled from the inside out: a change to child after it
    // was copied would not reach e.
    child.entries = {grandchild};
    // A default entry follows the child as its sibling, so the reader has to return from the
    // nested levels at the right place to find it.
    e.entries = {child, Records::DirEntry()};
    return e;
  }
  static auto Members(const Records::DirEntry& e) {
    // The nested entries are tied as one list, so comparing them relies on the equality of
    // DirEntry itself, which has to cover the levels below.
    return std::tie(e.type, e.entryId, e.entryName, e.createMember, e.createMemberDisplayName, e.createTime,
                    e.modifyMember, e.modifyMemberdisplayname, e.modifyTime, e.childrenNotListed, e.notifications,
                    e.size, e.mimetype, e.versionable, e.aspects, e.checkoutmemberid, e.checkoutmemberdisplayname,
                    e.checkedoutPairPath, e.workingcopy, e.entries);
  }
};

template <>
struct RecordSample<Records::DirEntryList> {
  // Puts the entry with its nested children in front of a default one, so the position after a
  // whole tree is checked too.
  static Records::DirEntryList Full() { return {{RecordSample<Records::DirEntry>::Full(), Records::DirEntry()}}; }
  static auto Members(const Records::DirEntryList& l) { return std::tie(l.entries); }
};

template <>
struct RecordSample<Records::FileVersionList::VersionInfo> {
  static Records::FileVersionList::VersionInfo Full() {
    // The size comes first in this record, before the texts. The smallest 64-bit value shows
    // whether the sign survives.
    return {kMin64, T(L"link"), kVersion, T(L"modifyMember"), T(L"modifyMemberdisplayname")};
  }
  static auto Members(const Records::FileVersionList::VersionInfo& v) {
    return std::tie(v.size, v.link, v.modifyTime, v.modifyMember, v.modifyMemberdisplayname);
  }
};

template <>
struct RecordSample<Records::FileVersionList> {
  static Records::FileVersionList Full() {
    // The empty braces make a second, default version. The total of -2 does not match the two
    // versions in the list on purpose of comparison: it is a field of its own, and a reader that
    // derived it from the list length would return 2.
    return {{RecordSample<Records::FileVersionList::VersionInfo>::Full(), {}}, -2};
  }
  static auto Members(const Records::FileVersionList& l) { return std::tie(l.versions, l.total); }
};

template <>
struct RecordSample<Records::DeletedEntry> {
  static Records::DeletedEntry Full() {
    // Twelve values by position. Creation and modification have the same shape, a time followed by
    // two texts, so they get different times and labels to reveal an exchange of the two groups.
    return {T(L"entryId"),
            T(L"entryName"),
            T(L"deleteCookie"),
            true,
            kMax64,
            T(L"mimetype"),
            kVersion,
            T(L"createMember"),
            T(L"createMemberDisplayName"),
            kLater,
            T(L"modifyMember"),
            T(L"modifyMemberdisplayname")};
  }
  static auto Members(const Records::DeletedEntry& e) {
    return std::tie(e.entryId, e.entryName, e.deleteCookie, e.isFolder, e.size, e.mimetype, e.createTime,
                    e.createMember, e.createMemberDisplayName, e.modifyTime, e.modifyMember, e.modifyMemberdisplayname);
  }
};

template <>
struct RecordSample<Records::DeletedEntryList> {
  static Records::DeletedEntryList Full() {
    // The default entry after the full one checks a list element with unset fields.
    return {{RecordSample<Records::DeletedEntry>::Full(), Records::DeletedEntry()}};
  }
  static auto Members(const Records::DeletedEntryList& l) { return std::tie(l.entries); }
};

template <>
struct RecordSample<Records::FileMetadata> {
  // Keys in an order where code points and UTF-16 code units disagree.
  static Records::FileMetadata Full() {
    // By code point U+FF21 comes before U+1F600. In UTF-16 the latter starts with the unit D83D,
    // which is below FF21, so the order turns round. A comparison that depends on one of the two
    // orders shows up here. The pair of empty texts is an entry like the others and must not be
    // taken for the end.
    return {{{L"\uFF21", L"upper BMP"}, {L"\U0001F600", L"beyond the BMP"}, {L"", L""}, {L"author", T(L"value")}}};
  }
  static auto Members(const Records::FileMetadata& m) { return std::tie(m.values); }
};

template <>
struct RecordSample<Records::DirLastChange> {
  static Records::DirLastChange Full() { return {kLater}; }
  static auto Members(const Records::DirLastChange& c) { return std::tie(c.lastUpdatedDateTime); }
};

template <>
struct RecordSample<Records::ApplicationInformation> {
  // Both halves have the same four texts, so the second set carries the prefix "dev" to reveal an
  // exchange of the current and the developer version.
  static Records::ApplicationInformation Full() {
    return {{T(L"version"), T(L"buildTime"), T(L"releaseNotesUrl"), T(L"installUrl")},
            {T(L"dev version"), T(L"dev buildTime"), T(L"dev releaseNotesUrl"), T(L"dev installUrl")}};
  }
  static auto Members(const Records::ApplicationInformation& a) {
    // Lists the texts of both nested versions singly, so comparing them needs no equality for the
    // nested type.
    return std::tie(a.currentVersion.version, a.currentVersion.buildTime, a.currentVersion.releaseNotesUrl,
                    a.currentVersion.installUrl, a.developerVersion.version, a.developerVersion.buildTime,
                    a.developerVersion.releaseNotesUrl, a.developerVersion.installUrl);
  }
};

template <>
struct RecordSample<HVXSync::MirrorProgressInfo> {
  // Assigns by name and leaves the stamp as the default construction made it, since only the four
  // other members are compared.
  static HVXSync::MirrorProgressInfo Full() {
    HVXSync::MirrorProgressInfo p;
    // The three numbers do not fit together as a real progress: done is far above a total of 0,
    // and the rate is negative. They have to be carried as they are, without being clamped or
    // calculated from each other.
    p.done = kMax64;
    p.total = 0;
    p.rate = kMin64;
    p.phase = HVXSync::MirrorProgressInfo::kCanceling;
    return p;
  }
  // The stamp does not travel.
  static auto Members(const HVXSync::MirrorProgressInfo& p) { return std::tie(p.done, p.total, p.rate, p.phase); }
};

template <>
struct RecordSample<HVXSync::TransferStatistic> {
  // The counters all differ, so an exchange of two of them is noticed. The -7 checks the sign, and
  // 2147483647 is the largest 32-bit signed value.
  static HVXSync::TransferStatistic Full() { return {1, 2, 3, 4, 5, 6, -7, 2147483647, true}; }
  static auto Members(const HVXSync::TransferStatistic& s) {
    return std::tie(s.filesChangedLocally, s.localFoldersCreated, s.filesChangedRemotely, s.remoteFoldersCreated,
                    s.filesDeleted, s.foldersDeleted, s.errors, s.canceledOperations, s.synchronizing);
  }
};

template <>
struct RecordSample<HVXSync::PeriodicTransferStatistic> {
  // Whole seconds only, since fractions do not travel; a transfer still running has no duration yet.
  static HVXSync::PeriodicTransferStatistic Full() {
    // The count of 3 matches the three durations. The finished ones take 90 s and 25 h, together
    // 90090 s; the 25 hours go past a day, which a time-of-day format would reduce to 1 hour. In
    // Boost, adding not_a_date_time to a duration gives not_a_date_time again, so the running
    // transfer has to be left out of a sum.
    return {3,
            kMax64,
            -1,
            {boost::posix_time::seconds(90), boost::posix_time::time_duration(boost::posix_time::not_a_date_time),
             boost::posix_time::hours(25)}};
  }
  // The transfers' durations travel as the time they took together.
  static auto Members(const HVXSync::PeriodicTransferStatistic& s) {
    // Uses make_tuple because the last element is the result of a call, and tie accepts named
    // objects only. The tuple therefore holds copies and does not depend on the record's lifetime.
    return std::make_tuple(s.transfers, s.bytes, s.errors, s.TransferTime());
  }
};

template <>
struct RecordSample<CHXVRequestMirrorInformation> {
  static CHXVRequestMirrorInformation Full() {
    // Filled by position. The three adjacent texts after the filespace carry their own labels, and
    // the two paths and the two times differ from each other, so an exchange among neighbours is
    // visible. The 3723 seconds are 1 hour, 2 minutes and 3 seconds, so no part of the time is
    // zero.
    return {4,
            kPath,
            kPath2,
            kVersion,
            kLater,
            kFilespace,
            T(L"nameOrg"),
            T(L"nameFilespace"),
            T(L"titleFilespace"),
            true,
            2,
            RecordSample<HVXSync::MirrorProgressInfo>::Full(),
            3723,
            true,
            RecordSample<HVXSync::TransferStatistic>::Full(),
            RecordSample<HVXSync::PeriodicTransferStatistic>::Full(),
            true,
            true};
  }
  static auto Members(const CHXVRequestMirrorInformation& i) {
    // Joins five groups into one flat tuple of 11 + 4 + 3 + 4 + 2 = 24 elements. The progress and
    // the periodic statistic go through their own Members, which leave out or condense what does
    // not travel as it is; tying them whole would compare those parts too. The plain statistic is
    // tied as one element. The result mixes references with the copies from the periodic
    // statistic, so the record still has to outlive it.
    return std::tuple_cat(std::tie(i.m_status, i.m_localPath, i.m_remotePath, i.m_lastSyncTime,
                                   i.m_lastSuccessfulSyncTime, i.m_filespaceId, i.m_nameOrg, i.m_nameFilespace,
                                   i.m_titleFilespace, i.m_isAutomaticSync, i.m_syncMode),
                          RecordSample<HVXSync::MirrorProgressInfo>::Members(i.m_progress),
                          std::tie(i.m_secondsToNextSync, i.m_flag1, i.m_statistic),
                          RecordSample<HVXSync::PeriodicTransferStatistic>::Members(i.m_periodicStatistic),
                          std::tie(i.m_flag2, i.m_flag3));
  }
};

template <>
struct RecordSample<CHVXResGetObserverStats::Stat> {
  static CHVXResGetObserverStats::Stat Full() {
    // 4294967295 is the largest unsigned 32-bit number and would turn into -1 if the id were read
    // as signed. The kind is a real -1, which checks the opposite mistake.
    return {4294967295u, HVXClient::TransferInfo(-1, kPath, kPath2, kMax64), Common::Progress{kMin64, 12}};
  }
  // The stamp does not travel.
  static auto Members(const CHVXResGetObserverStats::Stat& s) {
    // Reaches into the transfer and the progress and ties their members singly, so the stamp can
    // be left out of the comparison.
    return std::tie(s.m_id, s.m_transfer.kind, s.m_transfer.path, s.m_transfer.path2, s.m_transfer.size,
                    s.m_progress.done, s.m_progress.total);
  }
};

template <>
struct RecordSample<LogEventData> {
  static LogEventData Full() {
    // Code -5 and level 3 differ in sign as well as value, so exchanging them shows. The text
    // contains a line feed, which a log format with one line per event would split.
    CHVXReqLogEvent::Event event(-5, 3, kPath, kPath2, L"Text\nmit Zeilenumbruch \U0001F4DD");
    // The constructor call above passes no size, so it is set here, before the event goes into the
    // record.
    event.SetSize(kMin64);
    return {Common::LogIssuerInformation(L"Mirror", T(L"instance")), event, T(L"mirrorPath")};
  }
  // The exception does not travel.
  static auto Members(const LogEventData& d) {
    // A reference and not a copy: the tuple below refers to the event's members, and those of a
    // local copy would be gone after the return.
    const CHVXReqLogEvent::Event& e = d.m_event;
    return std::tie(d.m_issuer, e.m_code, e.m_level, e.m_path, e.m_path2, e.m_text, e.m_size, d.m_mirrorPath);
  }
};

// The records above, for the test that every sample member is set.
using SampleRecords =
    std::tuple<Records::MemberResult, Records::Filespace, Records::FilespaceList,
               Records::OrganizationList::Organization, Records::OrganizationList, Records::OrganizationInfo,
               Records::FeatureList, Records::DirEntry, Records::DirEntryList, Records::FileVersionList::VersionInfo,
               Records::FileVersionList, Records::DeletedEntry, Records::DeletedEntryList, Records::FileMetadata,
               Records::DirLastChange, Records::ApplicationInformation, HVXSync::MirrorProgressInfo,
               HVXSync::TransferStatistic, HVXSync::PeriodicTransferStatistic, CHXVRequestMirrorInformation,
               CHVXResGetObserverStats::Stat, LogEventData>;

// The values of a tuple of references.
template <class... M>
std::tuple<std::remove_cvref_t<M>...> Values(const std::tuple<M...>& references) {
  // The conversion between the tuple types copies each referenced member into a value. Elements
  // that are values already, such as those from make_tuple, keep their type.
  return references;
}

// Every member of each record of a list, for comparing lists of records that have no equality.
template <class Container>
auto MembersOfEach(const Container& records) {
  using R = typename Container::value_type;
  // The element type is worked out from the expression used in the loop, without evaluating it. It
  // depends on RecordSample<R>, so a list of records without a sample does not compile.
  std::vector<decltype(Values(RecordSample<R>::Members(std::declval<const R&>())))> members;
  // Stores copies, so the result stays valid after the list is gone. The order is kept and an
  // empty list gives an empty vector, so a comparison also notices missing, extra or exchanged
  // records.
  for (const R& record : records) members.push_back(Values(RecordSample<R>::Members(record)));
  return members;
}

// ---- messages ----

template <class T>
struct Sample {
  // Classes without fields of their own are exactly the root in size.
  static_assert(sizeof(T) == sizeof(CHVXRequestBase), "a class with fields needs a Sample");
  // One default instance is enough for a class without fields, since there are no values to vary.
  static std::vector<T> Make() { return {T()}; }
  // Empty tuples are equal to each other, so for these classes only the fact that the right class
  // comes back is tested.
  static std::tuple<> Fields(const T&) { return {}; }
};

// Matches by template and leaves the tag open, so one sample serves each class made from it, such
// as those for MkDirMethod and CheckoutMethod.
template <class Tag>
struct Sample<CHVXReqFSpacePath<Tag>> {
  // The outer braces are the vector, the inner ones the constructor arguments of one message. This
  // form needs a constructor that is not explicit.
  static std::vector<CHVXReqFSpacePath<Tag>> Make() { return {{kFilespace, kPath}}; }
  static auto Fields(const CHVXReqFSpacePath<Tag>& m) { return std::tie(m.m_filespaceId, m.m_path); }
};

// Uses two different paths, since an exchange of them, for instance the old and the new name in a
// rename, would otherwise go unnoticed.
template <class Tag>
struct Sample<CHVXReqFSpacePathPath<Tag>> {
  static std::vector<CHVXReqFSpacePathPath<Tag>> Make() { return {{kFilespace, kPath, kPath2}}; }
  static auto Fields(const CHVXReqFSpacePathPath<Tag>& m) { return std::tie(m.m_filespaceId, m.m_path, m.m_path2); }
};

template <class Tag>
struct Sample<CHVXReqFSpaceMultiplePath<Tag>> {
  static std::vector<CHVXReqFSpaceMultiplePath<Tag>> Make() {
    // The first message has an empty path between two others and must come back with three paths.
    // The second has none at all, so its count of zero is checked with the filespace still set.
    return {{kFilespace, {kPath, L"", kPath2}}, {kFilespace, {}}};
  }
  static auto Fields(const CHVXReqFSpaceMultiplePath<Tag>& m) { return std::tie(m.m_filespaceId, m.m_paths); }
};

template <class Tag>
struct Sample<CHVXResPath<Tag>> {
  // Names the class instead of using inner braces, which also works with an explicit constructor.
  static std::vector<CHVXResPath<Tag>> Make() { return {CHVXResPath<Tag>(kPath)}; }
  static auto Fields(const CHVXResPath<Tag>& m) { return std::tie(m.m_path); }
};

template <class Tag>
struct Sample<CHVXResBool<Tag>> {
  // Sends true, because false would look the same as a flag that starts out false and was not
  // read.
  static std::vector<CHVXResBool<Tag>> Make() { return {CHVXResBool<Tag>(true)}; }
  static auto Fields(const CHVXResBool<Tag>& m) { return std::tie(m.m_value); }
};

// Every answer that carries a web API result, under the template's name or one of its own.
template <class T>
requires requires { typename T::Result; }
// Chosen for a class with a nested type Result. The constraint makes it win over the general
// template, while a specialisation for a named class still comes first. A class that gains a
// Result therefore ends up here, past the size check above, and needs a RecordSample for that
// type.
struct Sample<T> {
  using Result = typename T::Result;
  // T is the message class here: the template parameter hides the text function of the same name.
  // The second instance is a default answer, which covers a result with nothing filled in.
  static std::vector<T> Make() { return {T(RecordSample<Result>::Full()), T()}; }
  // Ties the result as one element, so comparing it needs equality on the result type, unlike the
  // record lists that go through MembersOfEach.
  static auto Fields(const T& m) { return std::tie(m.m_result); }
};

template <>
struct Sample<CHVXResponseError> {
  static std::vector<CHVXResponseError> Make() {
    CHVXResponseError error(L"Zugriff verweigert \U0001F512\n");
    // Set after construction, since the constructor call passes the message only. This is a narrow
    // string beside a wide one, so both kinds of text are covered in one class.
    error.m_detail = "SHOULD_CHANGE_PASSWORD";
    return {error};
  }
  static auto Fields(const CHVXResponseError& m) { return std::tie(m.m_message, m.m_detail); }
};

template <>
struct Sample<CHVXResIsLogged> {
  static std::vector<CHVXResIsLogged> Make() {
    // The login error is an object of its own with a text and a negative code. It comes last, so
    // an error in the texts before it would also disturb it.
    return {{true, L"m\U0001F600", L"org-1", L"kurz", L"Titel \u00e9", HVXClient::LoginError(L"bad \U0001F511", -3)}};
  }
  static auto Fields(const CHVXResIsLogged& m) {
    return std::tie(m.m_logged, m.m_memberId, m.m_orgId, m.m_orgShortname, m.m_orgTitle, m.m_loginError);
  }
};

template <>
struct Sample<CHVXReqCanSync> {
  static std::vector<CHVXReqCanSync> Make() { return {CHVXReqCanSync(kPath)}; }
  static auto Fields(const CHVXReqCanSync& m) { return std::tie(m.m_path); }
};

template <>
struct Sample<CHVXResCanSync> {
  // With the first message alone, exchanged flags would go unnoticed. The second alternates false
  // and true, so each flag differs from its neighbour.
  static std::vector<CHVXResCanSync> Make() { return {{true, true, true, true}, {false, true, false, true}}; }
  static auto Fields(const CHVXResCanSync& m) {
    return std::tie(m.m_canSync, m.m_limitReached, m.m_accessDenied, m.m_isLocal);
  }
};

// Shared by both upload samples. Each call returns a fresh object, so a caller can change its copy
// without affecting the other.
inline TUploadData FullUpload() {
  // The list has an empty path in the middle and a last one whose name starts with a dash and
  // contains a blank. All three have to arrive as separate, unchanged texts, which joining and
  // splitting them again would not guarantee.
  return {kMax64,
          kFilespace,
          kPath,
          L"Quorlane \u203a Team",
          true,
          {L"/home/u/\U0001F600.txt", L"", L"/home/u/-leading dash"},
          L"/tmp/staging \U0001F4E6",
          true};
}

inline TCopyMoveData FullCopyMove() {
  // Source and target have different filespaces, folders and locations, so an exchange of the two
  // sides is visible. Of the two entries, the first has a date and the second a default one, and
  // the texts within an entry differ from each other.
  return {kMin64,
          kFilespace,
          L"/Quelle/",
          L"fs-2",
          L"/Ziel \U0001F3AF/",
          L"Team \u203a Quelle",
          L"Team \u203a Ziel",
          {{L"a\U0001F600", kVersion, L"b"}, {L"c", Common::DateTime(), L"c (2)"}},
          TCopyMoveData::Move};
}

template <>
struct Sample<CHVXReqUploadFiles> {
  static std::vector<CHVXReqUploadFiles> Make() {
    // Takes the full data and empties only the list, so the second message checks an empty list
    // while the fields before and after it keep their values.
    TUploadData noFiles = FullUpload();
    noFiles.m_files.clear();
    return {CHVXReqUploadFiles(FullUpload()), CHVXReqUploadFiles(noFiles)};
  }
  static auto Fields(const CHVXReqUploadFiles& m) {
    // Bound by reference, so the tuple refers to the message's own data and stays valid after this
    // function returns.
    const TUploadData& d = m.m_data;
    return std::tie(d.m_ownerWindow, d.m_filespaceId, d.m_folderPath, d.m_location, d.m_move, d.m_files,
                    d.m_stagingFolder, d.m_newFile);
  }
};

template <>
struct Sample<CHVXReqGetFileStream> {
  // The same request with the largest size and with -1, so a size treated as unsigned or as 32
  // bits is noticed.
  static std::vector<CHVXReqGetFileStream> Make() { return {{kFilespace, kPath, kMax64}, {kFilespace, kPath, -1}}; }
  static auto Fields(const CHVXReqGetFileStream& m) { return std::tie(m.m_filespaceId, m.m_path, m.m_size); }
};

template <>
struct Sample<CHVXReqGetFileVersionStream> {
  // Combines a set version with the smallest 64-bit size; the date stands between the path and the
  // number, so a wrong length for it would spoil the size.
  static std::vector<CHVXReqGetFileVersionStream> Make() { return {{kFilespace, kPath, kVersion, kMin64}}; }
  static auto Fields(const CHVXReqGetFileVersionStream& m) {
    return std::tie(m.m_filespaceId, m.m_path, m.m_version, m.m_size);
  }
};

template <>
struct Sample<CHVXResGetFileStreamBegin> {
  // With the escapes resolved, the text is \\.\pipe\HVX 1, the form of a Windows pipe name. The
  // backslashes and the blank must pass unchanged, since a pipe is opened by its exact name.
  static std::vector<CHVXResGetFileStreamBegin> Make() { return {CHVXResGetFileStreamBegin(L"\\\\.\\pipe\\HVX 1")}; }
  static auto Fields(const CHVXResGetFileStreamBegin& m) { return std::tie(m.m_pipeName); }
};

template <>
struct Sample<CHVXReqGetCreateMirrorPath> {
  // The smallest 32-bit int, -2147483648, is written as a subtraction because 2147483648 by itself
  // does not fit into an int.
  static std::vector<CHVXReqGetCreateMirrorPath> Make() { return {{kFilespace, kPath, -2147483647 - 1}}; }
  static auto Fields(const CHVXReqGetCreateMirrorPath& m) { return std::tie(m.m_filespaceId, m.m_path, m.m_mode); }
};

template <>
struct Sample<CHVXReqCopyMove> {
  static std::vector<CHVXReqCopyMove> Make() {
    // As with the upload, only the entry list is emptied; the operation that follows it must still
    // come back as Move.
    TCopyMoveData noEntries = FullCopyMove();
    noEntries.m_entries.clear();
    return {CHVXReqCopyMove(FullCopyMove()), CHVXReqCopyMove(noEntries)};
  }
  static auto Fields(const CHVXReqCopyMove& m) {
    const TCopyMoveData& d = m.m_data;
    return std::tie(d.m_ownerWindow, d.m_sourceFilespaceId, d.m_sourceFolderPath, d.m_targetFilespaceId,
                    d.m_targetFolderPath, d.m_sourceLocation, d.m_targetLocation, d.m_entries, d.m_operation);
  }
};

template <>
struct Sample<CHVXReqRemoveMirror> {
  static std::vector<CHVXReqRemoveMirror> Make() { return {CHVXReqRemoveMirror(kPath)}; }
  static auto Fields(const CHVXReqRemoveMirror& m) { return std::tie(m.m_path); }
};

template <>
struct Sample<CHVXReqAddMirror> {
  static std::vector<CHVXReqAddMirror> Make() { return {{kPath, CHVXReqAddMirror::BothWays}}; }
  static auto Fields(const CHVXReqAddMirror& m) { return std::tie(m.m_path, m.m_mode); }
};

template <>
struct Sample<CHVXReqIsPathInMirror> {
  static std::vector<CHVXReqIsPathInMirror> Make() { return {CHVXReqIsPathInMirror(kPath)}; }
  static auto Fields(const CHVXReqIsPathInMirror& m) { return std::tie(m.m_path); }
};

template <>
struct Sample<CHVXResIsPathInMirror> {
  // The state is negative, so its sign is checked next to the two flags.
  static std::vector<CHVXResIsPathInMirror> Make() { return {{-1, true, true}}; }
  static auto Fields(const CHVXResIsPathInMirror& m) { return std::tie(m.m_state, m.m_isRoot, m.m_automaticSync); }
};

template <>
struct Sample<CHVXReqGetResourceACLLevel> {
  // Combines a text id with the largest 32-bit int, which a narrower field would cut.
  static std::vector<CHVXReqGetResourceACLLevel> Make() { return {{kFilespace, 2147483647}}; }
  static auto Fields(const CHVXReqGetResourceACLLevel& m) { return std::tie(m.m_resourceId, m.m_resourceType); }
};

template <>
struct Sample<CHVXResGetResourceACLLevel> {
  static std::vector<CHVXResGetResourceACLLevel> Make() { return {CHVXResGetResourceACLLevel(5)}; }
  static auto Fields(const CHVXResGetResourceACLLevel& m) { return std::tie(m.m_level); }
};

template <>
struct Sample<CHVXReqDeleteFileSpace> {
  static std::vector<CHVXReqDeleteFileSpace> Make() { return {CHVXReqDeleteFileSpace(kFilespace)}; }
  static auto Fields(const CHVXReqDeleteFileSpace& m) { return std::tie(m.m_filespaceId); }
};

template <>
struct Sample<CHVXReqCreateFilespace> {
  static std::vector<CHVXReqCreateFilespace> Make() { return {CHVXReqCreateFilespace(L"org \U0001F3E2")}; }
  static auto Fields(const CHVXReqCreateFilespace& m) { return std::tie(m.m_orgId); }
};

template <>
struct Sample<CHVXReqCheckPathExistence> {
  // The flag is true, so it differs from one that was left at false.
  static std::vector<CHVXReqCheckPathExistence> Make() { return {{kFilespace, kPath, true}}; }
  static auto Fields(const CHVXReqCheckPathExistence& m) { return std::tie(m.m_filespaceId, m.m_path, m.m_isFile); }
};

template <>
struct Sample<CHVXReqShowFileVersions> {
  // The owner window comes last here, while the upload and copy data have it first. The folder and
  // the file name use different texts to reveal an exchange.
  static std::vector<CHVXReqShowFileVersions> Make() { return {{kFilespace, kPath, kPath2, L"Team \u203a", kMax64}}; }
  static auto Fields(const CHVXReqShowFileVersions& m) {
    return std::tie(m.m_filespaceId, m.m_folderPath, m.m_fileName, m.m_location, m.m_ownerWindow);
  }
};

template <>
struct Sample<CHVXResGetProgressInfo> {
  // The largest and the smallest number stand side by side, so an exchange of done and total, or a
  // lost sign, is visible.
  static std::vector<CHVXResGetProgressInfo> Make() { return {{true, Common::Progress{kMax64, kMin64}}}; }
  // The stamp does not travel.
  static auto Fields(const CHVXResGetProgressInfo& m) {
    // Ties the two numbers and not the progress as a whole, which would bring the stamp into the
    // comparison.
    return std::tie(m.m_found, m.m_progress.done, m.m_progress.total);
  }
};

template <>
struct Sample<CHVXReqNotifyAddRemoveMirrorOK> {
  static std::vector<CHVXReqNotifyAddRemoveMirrorOK> Make() { return {CHVXReqNotifyAddRemoveMirrorOK(kPath)}; }
  static auto Fields(const CHVXReqNotifyAddRemoveMirrorOK& m) { return std::tie(m.m_path); }
};

template <>
struct Sample<CHVXReqNotifySyncFolderChanged> {
  // The two paths differ, so it matters which one comes back first.
  static std::vector<CHVXReqNotifySyncFolderChanged> Make() { return {{kPath, kPath2, true}}; }
  static auto Fields(const CHVXReqNotifySyncFolderChanged& m) { return std::tie(m.m_path, m.m_path2, m.m_flag); }
};

template <>
struct Sample<CHVXReqLogEvent> {
  static std::vector<CHVXReqLogEvent> Make() {
    // Reuses the event of the log record, with its negative code, line feed and 64-bit size. The
    // issuer is given here as two separate texts, not as the record's issuer object.
    const LogEventData data = RecordSample<LogEventData>::Full();
    return {{data.m_event, L"NamespaceExtension", L"explorer \U0001F5C2"}};
  }
  // The exception does not travel.
  static auto Fields(const CHVXReqLogEvent& m) {
    // The event's members are tied singly to leave out the exception; the reference keeps them
    // bound to the message.
    const CHVXReqLogEvent::Event& e = m.m_event;
    return std::tie(e.m_code, e.m_level, e.m_path, e.m_path2, e.m_text, e.m_size, m.m_issuerName, m.m_issuerInstance);
  }
};

template <>
struct Sample<CHVXReqGetOrganization> {
  static std::vector<CHVXReqGetOrganization> Make() { return {CHVXReqGetOrganization(T(L"orgId"))}; }
  static auto Fields(const CHVXReqGetOrganization& m) { return std::tie(m.m_orgId); }
};

template <>
struct Sample<CHVXReqDir> {
  static std::vector<CHVXReqDir> Make() {
    // Three modes: the named constant, 0 and -1. The last message also has empty texts, so two
    // texts of length zero stand directly before a negative number.
    return {{kFilespace, kPath, CHVXReqDir::kFastDir}, {kFilespace, kPath, 0}, {L"", L"", -1}};
  }
  static auto Fields(const CHVXReqDir& m) { return std::tie(m.m_filespaceId, m.m_path, m.m_mode); }
};

template <>
struct Sample<CHVXReqGetFile> {
  static std::vector<CHVXReqGetFile> Make() {
    // The first request has a version and a size, the second a default date and -1. The local path
    // stands between these two fields and must stay the same in both.
    return {{kFilespace, kPath, kVersion, kPath2, kMax64}, {kFilespace, kPath, Common::DateTime(), kPath2, -1}};
  }
  static auto Fields(const CHVXReqGetFile& m) {
    return std::tie(m.m_filespaceId, m.m_path, m.m_version, m.m_localPath, m.m_size);
  }
};

template <>
struct Sample<CHVXReqGetDeletedEntries> {
  static std::vector<CHVXReqGetDeletedEntries> Make() {
    return {{kFilespace, kPath, CHVXReqGetDeletedEntries::kFolders}};
  }
  static auto Fields(const CHVXReqGetDeletedEntries& m) { return std::tie(m.m_filespaceId, m.m_path, m.m_kind); }
};

template <>
struct Sample<CHVXReqUndeleteEntry> {
  // The third text is labelled as a delete cookie to tell it apart from the path before it.
  static std::vector<CHVXReqUndeleteEntry> Make() { return {{kFilespace, kPath, T(L"deleteCookie"), true}}; }
  static auto Fields(const CHVXReqUndeleteEntry& m) {
    // The delete cookie from the sample is compared as m_path2, the name of the member in this
    // class.
    return std::tie(m.m_filespaceId, m.m_path, m.m_path2, m.m_isFolder);
  }
};

template <>
struct Sample<CHVXReqMirrorOperation> {
  static std::vector<CHVXReqMirrorOperation> Make() {
    // The second message passes a bare -1, which checks that the number travels as it is,
    // including its sign.
    return {{kPath, CHVXReqMirrorOperation::kAutomaticSyncOff}, {kPath, -1}};
  }
  static auto Fields(const CHVXReqMirrorOperation& m) { return std::tie(m.m_path, m.m_operation); }
};

template <>
struct Sample<CHVXResMirrorOperation> {
  static std::vector<CHVXResMirrorOperation> Make() {
    // Pairs a full folder record with a default answer, so unset dates and empty texts are covered
    // as well.
    return {CHVXResMirrorOperation(RecordSample<CHXVRequestMirrorInformation>::Full()), CHVXResMirrorOperation()};
  }
  static auto Fields(const CHVXResMirrorOperation& m) {
    // Hands on the flat view of the record, so what does not travel is left out here too. Its
    // references point into m, which has to outlive the result.
    return RecordSample<CHXVRequestMirrorInformation>::Members(m.m_info);
  }
};

template <>
struct Sample<CHVXReqMirrorAdd> {
  static std::vector<CHVXReqMirrorAdd> Make() {
    // The order differs from that of the folder record: here the filespace stands between the
    // local and the remote path. Values copied over from there by position would end up in the
    // wrong fields.
    return {{kPath, kFilespace, kPath2, T(L"nameOrg"), T(L"nameFilespace"), T(L"titleFilespace"), 2, true}};
  }
  static auto Fields(const CHVXReqMirrorAdd& m) {
    return std::tie(m.m_localPath, m.m_filespaceId, m.m_remotePath, m.m_nameOrg, m.m_nameFilespace, m.m_titleFilespace,
                    m.m_syncMode, m.m_isAutomaticSync);
  }
};

template <>
struct Sample<CHVXResMirrorGetList> {
  static std::vector<CHVXResMirrorGetList> Make() {
    // The inner braces form the list passed to the constructor: a full record followed by a
    // default one. The second message has an empty list.
    return {CHVXResMirrorGetList({RecordSample<CHXVRequestMirrorInformation>::Full(), CHXVRequestMirrorInformation()}),
            CHVXResMirrorGetList()};
  }
  // MembersOfEach returns a temporary, which tie cannot bind, so make_tuple moves the vector into
  // the result.
  static auto Fields(const CHVXResMirrorGetList& m) { return std::make_tuple(MembersOfEach(m.m_mirrors)); }
};

template <>
struct Sample<CHVXReqExtractSyncStatistic> {
  static std::vector<CHVXReqExtractSyncStatistic> Make() { return {{kPath, true}}; }
  static auto Fields(const CHVXReqExtractSyncStatistic& m) { return std::tie(m.m_path, m.m_flag); }
};

template <>
struct Sample<CHVXResExtractSyncStatistic> {
  static std::vector<CHVXResExtractSyncStatistic> Make() {
    // The statistic has different numbers in its counters, so one full instance already shows
    // exchanged fields.
    return {CHVXResExtractSyncStatistic(RecordSample<HVXSync::TransferStatistic>::Full())};
  }
  static auto Fields(const CHVXResExtractSyncStatistic& m) { return std::tie(m.m_statistic); }
};

template <>
struct Sample<CHVXResGetObserverStats> {
  static std::vector<CHVXResGetObserverStats> Make() {
    // The empty braces make a default entry after the full one, and the second message covers a
    // list without entries.
    return {CHVXResGetObserverStats({RecordSample<CHVXResGetObserverStats::Stat>::Full(), {}}),
            CHVXResGetObserverStats()};
  }
  static auto Fields(const CHVXResGetObserverStats& m) { return std::make_tuple(MembersOfEach(m.m_stats)); }
};

template <>
struct Sample<CHVXReqAbortOperation> {
  // The largest unsigned 32-bit id, the same value as in the observer entry; read as signed it
  // would become -1.
  static std::vector<CHVXReqAbortOperation> Make() { return {CHVXReqAbortOperation(4294967295u)}; }
  static auto Fields(const CHVXReqAbortOperation& m) { return std::tie(m.m_id); }
};

template <>
struct Sample<CHVXReqMirrorGetPathState> {
  static std::vector<CHVXReqMirrorGetPathState> Make() { return {{kPath, kPath2}}; }
  static auto Fields(const CHVXReqMirrorGetPathState& m) { return std::tie(m.m_path, m.m_path2); }
};

template <>
struct Sample<CHVXResMirrorGetPathState> {
  static std::vector<CHVXResMirrorGetPathState> Make() { return {CHVXResMirrorGetPathState(8)}; }
  static auto Fields(const CHVXResMirrorGetPathState& m) { return std::tie(m.m_state); }
};

template <>
struct Sample<CHVXResServiceLogEvents> {
  static std::vector<CHVXResServiceLogEvents> Make() {
    // Sends a full event followed by a default one, then an empty list. The line feed in the first
    // event's text must not be taken for the boundary between the two.
    return {CHVXResServiceLogEvents({RecordSample<LogEventData>::Full(), LogEventData()}), CHVXResServiceLogEvents()};
  }
  // Compares copies of the event members, which leaves the exception out in the same way as the
  // record's own view.
  static auto Fields(const CHVXResServiceLogEvents& m) { return std::make_tuple(MembersOfEach(m.m_events)); }
};

template <>
struct Sample<CHVXReqHvxManagerRunning> {
  static std::vector<CHVXReqHvxManagerRunning> Make() { return {CHVXReqHvxManagerRunning(true)}; }
  static auto Fields(const CHVXReqHvxManagerRunning& m) { return std::tie(m.m_running); }
};

template <>
struct Sample<CHVXReqCreateServerId> {
  static std::vector<CHVXReqCreateServerId> Make() {
    // Four texts in a row, each with its own label, followed by a flag. The blank inside the third
    // and the line feed at the end of each have to survive, since a trimmed credential would be a
    // different one.
    return {{T(L"memberId"), T(L"organization"), T(L"pass word"), T(L"serverId"), true}};
  }
  static auto Fields(const CHVXReqCreateServerId& m) {
    return std::tie(m.m_memberId, m.m_organization, m.m_password, m.m_serverId, m.m_force);
  }
};

}  // namespace IpcTesting
