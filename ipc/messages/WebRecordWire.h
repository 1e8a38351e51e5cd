#pragma once
// How the web service's result records travel in pipe messages. Each record is a record of the archive (its
// class preamble the first time, then its fields); lists are vectors, the aspect set and the metadata map
// sorted containers in UTF-16 order. The order of the fields on the wire is the one the peers agreed on,
// which is not always the order in which the records declare them: several records below name their fields in
// another order than their declaration, on purpose.

#include "ipc/PipeArchive.h"
#include "ipc/messages/DateTimeWire.h"
#include "ipc/records/ApplicationInformation.h"
#include "ipc/records/DeletedEntry.h"
#include "ipc/records/DirEntry.h"
#include "ipc/records/FileVersion.h"
#include "ipc/records/Filespace.h"
#include "ipc/records/Member.h"
#include "ipc/records/Organization.h"
#include "ipc/records/SmallResults.h"

namespace PipeArchive {

template <>
struct RecordIO<HVXClient::Records::MemberInformation>
    : ListedFields<RecordIO<HVXClient::Records::MemberInformation>, HVXClient::Records::MemberInformation> {
  static void Fields(auto& ar, auto& m) {
    ar& m.orgId& m.orgTitle& m.orgShortname& m.memberId& m.shortname;
    ar& m.type& m.licensetype;
    ar& m.homeSite& m.division& m.firstName& m.lastName& m.emailAddress& m.sms& m.address& m.phoneNumbers;
    ar& m.country& m.timeZone& m.spareText& m.comments& m.bbpin;
    ar& m.hasExpirationTime& m.expirationtime;
    ar& m.loginEnabled& m.authorizeAnonymousAccess& m.siteCreator& m.fileSpaceCreator& m.forumCreator;
    ar& m.calendarCreator& m.manageGroups& m.pageCreator& m.quickShare& m.isOrgAdmin& m.isCommunityAdmin;
    ar& m.createTime& m.createMember& m.modifyTime& m.modifyMember;
  }
};

// The member record travels as a record of its own inside the answer.
template <>
struct RecordIO<HVXClient::Records::MemberResult>
    : ListedFields<RecordIO<HVXClient::Records::MemberResult>, HVXClient::Records::MemberResult> {
  static void Fields(auto& ar, auto& m) { ar& BaseObject<HVXClient::Records::MemberInformation>(m) & m.timezoneOffset; }
};

// The anonymous-access flag goes before the authority.
template <>
struct RecordIO<HVXClient::Records::Filespace>
    : ListedFields<RecordIO<HVXClient::Records::Filespace>, HVXClient::Records::Filespace> {
  static void Fields(auto& ar, auto& f) {
    ar& f.orgId& f.orgDisplayName& f.orgShortname& f.fileSpaceId& f.ftppath& f.shortname& f.title& f.description;
    ar& f.ACLAnonymousAccess& f.authority;
  }
};

template <>
struct RecordIO<HVXClient::Records::FilespaceList>
    : ListedFields<RecordIO<HVXClient::Records::FilespaceList>, HVXClient::Records::FilespaceList> {
  static void Fields(auto& ar, auto& list) { ar& list.filespaces; }
};

// The short name goes before the title.
template <>
struct RecordIO<HVXClient::Records::OrganizationList::Organization>
    : ListedFields<RecordIO<HVXClient::Records::OrganizationList::Organization>,
                   HVXClient::Records::OrganizationList::Organization> {
  static void Fields(auto& ar, auto& o) { ar& o.orgId& o.shortname& o.title; }
};

template <>
struct RecordIO<HVXClient::Records::OrganizationList>
    : ListedFields<RecordIO<HVXClient::Records::OrganizationList>, HVXClient::Records::OrganizationList> {
  static void Fields(auto& ar, auto& list) { ar& list.organizations; }
};

template <>
struct RecordIO<HVXClient::Records::OrganizationInfo>
    : ListedFields<RecordIO<HVXClient::Records::OrganizationInfo>, HVXClient::Records::OrganizationInfo> {
  static void Fields(auto& ar, auto& o) { ar& o.orgId& o.title& o.shortname& o.maxsyncfolders& o.readonly; }
};

template <>
struct RecordIO<HVXClient::Records::FeatureList>
    : ListedFields<RecordIO<HVXClient::Records::FeatureList>, HVXClient::Records::FeatureList> {
  static void Fields(auto& ar, auto& list) { ar& list.features; }
};

// Children are a list of the same record: after the first entry of a message, neither the entry nor the list
// brings a preamble again, however deep the listing goes.
template <>
struct RecordIO<HVXClient::Records::DirEntry>
    : ListedFields<RecordIO<HVXClient::Records::DirEntry>, HVXClient::Records::DirEntry> {
  static void Fields(auto& ar, auto& e) {
    ar& e.type& e.entryId& e.entryName& e.createMember& e.createMemberDisplayName& e.createTime;
    ar& e.modifyMember& e.modifyMemberdisplayname& e.modifyTime;
    ar& e.childrenNotListed& e.notifications& e.size& e.mimetype& e.versionable& e.aspects;
    ar& e.checkoutmemberid& e.checkoutmemberdisplayname& e.checkedoutPairPath& e.workingcopy;
    ar& e.entries;
  }
};

template <>
struct RecordIO<HVXClient::Records::DirEntryList>
    : ListedFields<RecordIO<HVXClient::Records::DirEntryList>, HVXClient::Records::DirEntryList> {
  static void Fields(auto& ar, auto& list) { ar& list.entries; }
};

template <>
struct RecordIO<HVXClient::Records::FileVersionList::VersionInfo>
    : ListedFields<RecordIO<HVXClient::Records::FileVersionList::VersionInfo>,
                   HVXClient::Records::FileVersionList::VersionInfo> {
  static void Fields(auto& ar, auto& v) { ar& v.size& v.link& v.modifyTime& v.modifyMember& v.modifyMemberdisplayname; }
};

// The total goes before the list.
template <>
struct RecordIO<HVXClient::Records::FileVersionList>
    : ListedFields<RecordIO<HVXClient::Records::FileVersionList>, HVXClient::Records::FileVersionList> {
  static void Fields(auto& ar, auto& list) { ar& list.total& list.versions; }
};

template <>
struct RecordIO<HVXClient::Records::DeletedEntry>
    : ListedFields<RecordIO<HVXClient::Records::DeletedEntry>, HVXClient::Records::DeletedEntry> {
  static void Fields(auto& ar, auto& e) {
    ar& e.entryId& e.entryName& e.deleteCookie& e.isFolder& e.size& e.mimetype;
    ar& e.createTime& e.createMember& e.createMemberDisplayName;
    ar& e.modifyTime& e.modifyMember& e.modifyMemberdisplayname;
  }
};

template <>
struct RecordIO<HVXClient::Records::DeletedEntryList>
    : ListedFields<RecordIO<HVXClient::Records::DeletedEntryList>, HVXClient::Records::DeletedEntryList> {
  static void Fields(auto& ar, auto& list) { ar& list.entries; }
};

// Name to value, each element a pair record.
template <>
struct RecordIO<HVXClient::Records::FileMetadata>
    : ListedFields<RecordIO<HVXClient::Records::FileMetadata>, HVXClient::Records::FileMetadata> {
  static void Fields(auto& ar, auto& metadata) { ar& metadata.values; }
};

template <>
struct RecordIO<HVXClient::Records::DirLastChange>
    : ListedFields<RecordIO<HVXClient::Records::DirLastChange>, HVXClient::Records::DirLastChange> {
  static void Fields(auto& ar, auto& change) { ar& change.lastUpdatedDateTime; }
};

template <>
struct RecordIO<HVXClient::Records::ApplicationInformation::VersionInformation>
    : ListedFields<RecordIO<HVXClient::Records::ApplicationInformation::VersionInformation>,
                   HVXClient::Records::ApplicationInformation::VersionInformation> {
  static void Fields(auto& ar, auto& v) { ar& v.version& v.buildTime& v.releaseNotesUrl& v.installUrl; }
};

template <>
struct RecordIO<HVXClient::Records::ApplicationInformation>
    : ListedFields<RecordIO<HVXClient::Records::ApplicationInformation>, HVXClient::Records::ApplicationInformation> {
  static void Fields(auto& ar, auto& info) { ar& info.currentVersion& info.developerVersion; }
};

}  // namespace PipeArchive
