#pragma once
// The member record of the web service. The manager keeps one after its login and the server edition's
// service sends it over its pipe, hence this header-only layer.

#include <cstdint>
#include <string>

#include "common/DateTime.h"

namespace HVXClient::Records {

class MemberInformation {
 public:
  std::wstring orgId;
  std::wstring orgTitle;
  std::wstring orgShortname;
  std::wstring memberId;
  std::wstring shortname;
  int type = 1;         // 1 user, 2 server, 3 guest
  int licensetype = 1;  // 1 not licensed, 2 visualization, 3 collaboration
  std::wstring homeSite;
  std::wstring division;
  std::wstring firstName;
  std::wstring lastName;
  std::wstring emailAddress;
  std::wstring sms;
  std::wstring address;
  std::wstring phoneNumbers;
  std::wstring country;
  std::wstring timeZone;
  std::wstring spareText;  // filled by no answer; travels with the record
  std::wstring comments;
  std::wstring bbpin;
  bool hasExpirationTime = false;
  Common::DateTime expirationtime;
  bool loginEnabled = false;
  bool authorizeAnonymousAccess = false;
  bool siteCreator = false;
  bool fileSpaceCreator = false;
  bool forumCreator = false;
  bool calendarCreator = false;
  bool manageGroups = false;
  bool pageCreator = false;
  bool quickShare = false;
  bool isOrgAdmin = false;
  bool isCommunityAdmin = false;
  Common::DateTime createTime;
  std::wstring createMember;
  Common::DateTime modifyTime;
  std::wstring modifyMember;

  friend bool operator==(const MemberInformation&, const MemberInformation&) = default;
};

// The answer of "getmember": the member record and the offset of the member's time zone.
class MemberResult : public MemberInformation {
 public:
  std::int64_t timezoneOffset = 0;

  friend bool operator==(const MemberResult&, const MemberResult&) = default;
};

}  // namespace HVXClient::Records
