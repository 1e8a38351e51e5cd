#pragma once
// The methods that log the member in and out and read what the service knows about the member, the
// organization, the member's rights and the application. Each definition fills the call's description
// (wire name, kind 2 form post unless said otherwise, normal time-out, parameters in wire order) and
// reads its answer through the envelope.
//
// Authentication modes to run them with: "login" and "getapplicationinformation" 0, every other 2.

#include <optional>
#include <string>
#include <vector>

#include "webapi/methods/Api.h"
#include "webapi/transport/Client.h"
#include "webapi/transport/LoginOnce.h"

namespace HVXClient {

struct API<wchar_t>::LoginImpl {
  struct Params {
    std::wstring userName;
    std::wstring organizationName;
    std::wstring password;
    std::wstring applicationKey;
    bool force = false;  // the member confirmed a login beyond the session limit
  };
  using Result = std::wstring;  // the ticket

  LoginImpl(Client&, const Params& params, MethodInfo& info, MethodData&);
  // The ticket. Refused credentials (errorid INFORMATION_DOES_NOT_MATCH, or "success" false):
  // ExLoginFailed with the answer's "reason", "username" and "orgName" (as far as they are there); a
  // password to change: ExShouldChangePassword; any other errorid: the envelope's ExAPIFailure.
  static Result ParseResult(const LoginImpl&, Client::Request& request);
};

struct API<wchar_t>::LogoffImpl {
  struct Params {};
  using Result = Records::NoResult;
  LogoffImpl(Client&, const Params&, MethodInfo& info, MethodData&);
  static Result ParseResult(const LogoffImpl&, Client::Request& request);
};

struct API<wchar_t>::GetOrganizationImpl {
  struct Params {
    std::wstring organizationId;
  };
  using Result = Records::OrganizationInfo;
  GetOrganizationImpl(Client&, const Params& params, MethodInfo& info, MethodData&);
  static Result ParseResult(const GetOrganizationImpl&, Client::Request& request);
};

struct API<wchar_t>::GetOrganizationsImpl {
  struct Params {};
  using Result = Records::OrganizationList;
  GetOrganizationsImpl(Client&, const Params&, MethodInfo& info, MethodData&);
  static Result ParseResult(const GetOrganizationsImpl&, Client::Request& request);
};

struct API<wchar_t>::GetMemberImpl {
  struct Params {
    std::optional<std::wstring> memberId;  // absent: the member logged in
  };
  using Result = Records::MemberResult;
  GetMemberImpl(Client&, const Params& params, MethodInfo& info, MethodData&);
  static Result ParseResult(const GetMemberImpl&, Client::Request& request);
};

struct API<wchar_t>::GetFeaturesImpl {
  struct Params {};
  using Result = Records::FeatureList;
  GetFeaturesImpl(Client&, const Params&, MethodInfo& info, MethodData&);
  // Never fails: whatever goes wrong ends the list where it went wrong (an empty list offers nothing).
  static Result ParseResult(const GetFeaturesImpl&, Client::Request& request);
};

struct API<wchar_t>::GetApplicationInformationImpl {
  struct Params {
    std::wstring applicationName;
  };
  using Result = Records::ApplicationInformation;
  // A query GET.
  GetApplicationInformationImpl(Client&, const Params& params, MethodInfo& info, MethodData&);
  static Result ParseResult(const GetApplicationInformationImpl&, Client::Request& request);
};

struct API<wchar_t>::ValidateAccessImpl {
  struct Params {
    std::wstring filespaceId;
    std::wstring path;
    std::wstring accessLevel;  // a text of ACLEntryLevels
  };
  using Result = std::vector<DirEntry>;
  ValidateAccessImpl(Client&, const Params& params, MethodInfo& info, MethodData&);
  static Result ParseResult(const ValidateAccessImpl&, Client::Request& request);
};

struct API<wchar_t>::GetResourceACLLevelImpl {
  enum ResourceType : int { kForum = 0, kFilespace = 1, kPage = 2, kCalendar = 3, kSite = 4 };
  struct Params {
    std::wstring resourceId;
    std::optional<std::wstring> resourceTypeText;  // sent as it is when present
    int resourceType = kFilespace;                 // used when the text is absent
  };
  using Result = int;  // an ACLEntryLevels value
  // std::invalid_argument "resourceType" for a type outside 0-4 without a text.
  GetResourceACLLevelImpl(Client&, const Params& params, MethodInfo& info, MethodData&);
  // ExClient reason 0 for a level that is not exactly one of ACLEntryLevels.
  static Result ParseResult(const GetResourceACLLevelImpl&, Client::Request& request);
};

struct API<wchar_t>::DeleteFileSpaceImpl {
  struct Params {
    std::wstring filespaceId;
  };
  using Result = Records::NoResult;
  DeleteFileSpaceImpl(Client&, const Params& params, MethodInfo& info, MethodData&);
  static Result ParseResult(const DeleteFileSpaceImpl&, Client::Request& request);
};

// The login calls of a client's LoginOnce: "login" without ticket and without retry policy.
class LoginCalls final : public ILoginCalls {
 public:
  std::shared_ptr<Common::Operation> Create(Client& client, const LoginCredentials& credentials) override;
  std::wstring GetTicket(const Common::Operation& call) override;
};

// Gives `client` its login with `credentials` and starts it; RunSync the waiter to wait for its outcome.
std::shared_ptr<LoginOnce::Sync> StartLogin(Client& client, const LoginCredentials& credentials);

}  // namespace HVXClient
