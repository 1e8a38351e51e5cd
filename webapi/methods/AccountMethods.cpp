/*
 * Turns account, organization, access and application queries into service calls, and their JSON
 * answers into results. Each constructor writes the wire name, kind, time-out and parameters into
 * a MethodInfo; the matching static ParseResult takes the answered request, has ParseResponse
 * unpack the envelope and reads members from what it yields. The two halves share no state, as no
 * ParseResult uses the Impl it is handed. Login is the special case: it turns refusals into its
 * own exceptions, and LoginCalls wraps it as an operation from which the ticket can be fetched.
 */
#include "webapi/methods/AccountMethods.h"

#include <stdexcept>

#include "common/Json.h"
#include "common/Text.h"
#include "webapi/methods/ApiMethod.h"
#include "webapi/transport/ClientExceptions.h"

namespace HVXClient {
namespace {

// Each constructor below calls this before it adds parameters. The default kind suits the form
// posts, so only a call of another kind, such as the query GET of "getapplicationinformation",
// passes one.
void Describe(MethodInfo& info, const char* name, int kind = MethodInfo::kForm) {
  info.SetName(name);
  info.SetKind(kind);
  info.SetTimeoutClass(MethodInfo::kNormalTimeout);
}

// The top-level texts of a refused login, as far as the answer has them.
ExLoginFailed LoginFailure(Client::Request& request) {
  std::string reason;
  std::string userName;
  std::string organization;
  // The order of the reads decides what survives: if reading "username" throws, the reason is kept
  // while both names stay empty. Swallowing the exception here makes sure the caller still gets an
  // ExLoginFailed to throw, not a JSON error that would hide the refusal.
  try {
    lh_table* object = Common::JsonGetObject(request.GetJson().Get());
    Common::JsonGetString(reason, Common::JsonGetMember(object, "reason"));
    Common::JsonGetString(userName, Common::JsonGetMember(object, "username"));
    Common::JsonGetString(organization, Common::JsonGetMember(object, "orgName"));
  } catch (const std::exception&) {
    // The texts read so far are kept.
  }
  return ExLoginFailed(Common::FromUtf8(reason), userName, organization);
}

}  // namespace

// Parameters go on the wire in the order they are added, so keep the order of these lines.
// "forcegmt" is a constant of the call and has no counterpart in Params.
API<wchar_t>::LoginImpl::LoginImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
  Describe(info, "login");
  info.AddParameter("username", params.userName);
  info.AddParameter("orgname", params.organizationName);
  info.AddParameter("password", params.password);
  info.AddParameter("applicationkey", params.applicationKey);
  info.AddParameter("force", params.force);
  info.AddParameter("forcegmt", true);
}

// Two kinds of refusal meet at the last line: an answer whose "success" is false falls out of the
// try block, and the mismatch errorid is caught and dropped. Only a successful answer without a
// pending password change returns from inside.
API<wchar_t>::LoginImpl::Result API<wchar_t>::LoginImpl::ParseResult(const LoginImpl&, Client::Request& request) {
  try {
    lh_table* object = ParseResponse(request, false);
    if (Common::JsonGetBool(Common::JsonGetMember(object, "success"))) {
      std::wstring ticket;
      Common::JsonGetWString(ticket, Common::JsonGetMember(object, "ticket"));
      // Looked at only after "success" is true. The ticket already read is discarded with the
      // throw, so a caller never receives one together with a demand for a new password.
      if (Common::JsonGetBool(Common::JsonGetMember(object, "changepasswordonnextlogin"))) {
        throw ExShouldChangePassword();
      }
      return ticket;
    }
  } catch (const ExAPIFailure& failure) {
    // The bare rethrow passes on the original exception object, including a type derived from
    // ExAPIFailure.
    if (failure.GetErrorId() != ErrorIds::INFORMATION_DOES_NOT_MATCH) throw;
  }
  // Reads the request's JSON afresh, because `object` is out of scope here and was never set if
  // ParseResponse threw.
  throw LoginFailure(request);
}

API<wchar_t>::LogoffImpl::LogoffImpl(Client&, const Params&, MethodInfo& info, MethodData&) {
  Describe(info, "logoff");
}

API<wchar_t>::LogoffImpl::Result API<wchar_t>::LogoffImpl::ParseResult(const LogoffImpl&, Client::Request& request) {
  // The returned object is ignored; the call is made so that a failed answer leaves as an
  // exception instead of passing for success.
  ParseResponse(request, true);
  return {};
}

API<wchar_t>::GetOrganizationImpl::GetOrganizationImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
  Describe(info, "getorganization");
  info.AddParameter("orgid", params.organizationId);
}

API<wchar_t>::GetOrganizationImpl::Result API<wchar_t>::GetOrganizationImpl::ParseResult(const GetOrganizationImpl&,
                                                                                         Client::Request& request) {
  lh_table* object = ParseResponse(request, true);
  CheckSuccess(request, object);
  Result result;
  ReadOrganizationInfo(Common::JsonGetMember(object, "data"), result);
  return result;
}

API<wchar_t>::GetOrganizationsImpl::GetOrganizationsImpl(Client&, const Params&, MethodInfo& info, MethodData&) {
  Describe(info, "getorganizations");
}

API<wchar_t>::GetOrganizationsImpl::Result API<wchar_t>::GetOrganizationsImpl::ParseResult(const GetOrganizationsImpl&,
                                                                                           Client::Request& request) {
  const Common::JsonArray elements(Common::JsonGetMember(ParseResponse(request, true), "organizations"));
  Result result;
  // Sized before the loop so that each record is filled in place; `index` then runs from 0 to size
  // - 1 in step with the elements, which keeps the service's order.
  result.organizations.resize(elements.size());
  std::size_t index = 0;
  for (json_object* element : elements) ReadOrganization(element, result.organizations[index++]);
  return result;
}

API<wchar_t>::GetMemberImpl::GetMemberImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
  Describe(info, "getmember");
  // Without a member id this goes through the optional helper rather than sending an empty id, and
  // the service answers for the member logged in.
  AddOptionalParameter(info, "memberid", params.memberId);
}

API<wchar_t>::GetMemberImpl::Result API<wchar_t>::GetMemberImpl::ParseResult(const GetMemberImpl&,
                                                                             Client::Request& request) {
  lh_table* object = ParseResponse(request, true);
  CheckSuccess(request, object);
  Result result;
  ReadMember(Common::JsonGetMember(object, "data"), result);
  return result;
}

API<wchar_t>::GetFeaturesImpl::GetFeaturesImpl(Client&, const Params&, MethodInfo& info, MethodData&) {
  Describe(info, "getfeatures");
}

// `result` lives outside the try block, so names collected before a failure are still returned.
// The catch also covers ParseResponse, which means a refused or unreadable answer looks the same
// to the caller as a member without features.
API<wchar_t>::GetFeaturesImpl::Result API<wchar_t>::GetFeaturesImpl::ParseResult(const GetFeaturesImpl&,
                                                                                 Client::Request& request) {
  Result result;
  try {
    const Common::JsonArray elements(Common::JsonGetMember(ParseResponse(request, true), "features"));
    for (json_object* element : elements) {
      // Ends the list instead of skipping the element: "a", "b", 3, "c" gives only "a" and "b".
      if (!json_object_is_type(element, json_type_string)) break;
      std::wstring name;
      Common::JsonGetWString(name, element);
      result.features.push_back(std::move(name));
    }
  } catch (...) {
    // An answer without the list offers no feature; the call itself succeeds.
  }
  return result;
}

API<wchar_t>::GetApplicationInformationImpl::GetApplicationInformationImpl(Client&, const Params& params,
                                                                           MethodInfo& info, MethodData&) {
  Describe(info, "getapplicationinformation", MethodInfo::kQueryGet);
  info.AddParameter("name", params.applicationName);
}

API<wchar_t>::GetApplicationInformationImpl::Result API<wchar_t>::GetApplicationInformationImpl::ParseResult(
    const GetApplicationInformationImpl&, Client::Request& request) {
  lh_table* object = ParseResponse(request, true);
  Result result;
  ReadVersionInformation(Common::JsonGetMember(object, "currentversion"), result.currentVersion);
  // Unlike "currentversion", this member is optional: the lookup gives null when it is absent, and
  // developerVersion then keeps its default value.
  if (json_object* developer = Common::JsonFindMember(object, "developerversion")) {
    ReadVersionInformation(developer, result.developerVersion);
  }
  return result;
}

API<wchar_t>::ValidateAccessImpl::ValidateAccessImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
  Describe(info, "validateaccess");
  info.AddParameter("filespaceid", params.filespaceId);
  info.AddParameter("path", params.path);
  info.AddParameter("accesslevel", params.accessLevel);
}

API<wchar_t>::ValidateAccessImpl::Result API<wchar_t>::ValidateAccessImpl::ParseResult(const ValidateAccessImpl&,
                                                                                       Client::Request& request) {
  Result entries;
  // An answer without "entries" is accepted and gives an empty list, not an error.
  if (json_object* array = Common::JsonFindMember(ParseResponse(request, true), "entries")) {
    ReadDirEntries(array, entries);
  }
  return entries;
}

API<wchar_t>::GetResourceACLLevelImpl::GetResourceACLLevelImpl(Client&, const Params& params, MethodInfo& info,
                                                               MethodData&) {
  // Indexed by ResourceType, so the texts must stay in the order of the enum: kPage is 2 and picks
  // "page". A new type needs its text at the matching place and a new upper bound in the range
  // check below.
  static constexpr const char* kTypeTexts[] = {"forum", "filespace", "page", "calendar", "site"};
  Describe(info, "getresourceacllevel");
  info.AddParameter("resourceid", params.resourceId);
  if (params.resourceTypeText) {
    info.AddParameter("resourcetype", *params.resourceTypeText);
  } else {
    // resourceType is a plain int and can hold any number, so it is checked before it indexes the
    // table; 5 or -1 throws. A given text skips this check and leaves resourceType unused.
    if (params.resourceType < kForum || params.resourceType > kSite) throw std::invalid_argument("resourceType");
    info.AddParameter("resourcetype", kTypeTexts[params.resourceType]);
  }
}

API<wchar_t>::GetResourceACLLevelImpl::Result API<wchar_t>::GetResourceACLLevelImpl::ParseResult(
    const GetResourceACLLevelImpl&, Client::Request& request) {
  std::string level;
  Common::JsonGetString(level, Common::JsonGetMember(ParseResponse(request, true), "ACLEntryLevel"));
  // The comparison is exact, including case. A level that matches no entry ends in the exception
  // below, so an unknown right is never mapped to some default level.
  for (const auto& [text, value] : ACLEntryLevels) {
    if (level == text) return value;
  }
  throw ExClient(ExClient::kUnusableAnswer);
}

API<wchar_t>::DeleteFileSpaceImpl::DeleteFileSpaceImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
  Describe(info, "deletefilespace");
  info.AddParameter("filespaceid", params.filespaceId);
}

API<wchar_t>::DeleteFileSpaceImpl::Result API<wchar_t>::DeleteFileSpaceImpl::ParseResult(const DeleteFileSpaceImpl&,
                                                                                         Client::Request& request) {
  ParseResponse(request, true);
  return {};
}

using LoginCall = APIMethod<API<wchar_t>::LoginImpl, Client::kNoAuthentication>;

// Params is filled by position, and its first four fields are all std::wstring: swapping two of
// them would still compile and send, say, the password as the organization.
std::shared_ptr<Common::Operation> LoginCalls::Create(Client& client, const LoginCredentials& credentials) {
  return std::make_shared<LoginCall>(
      &client, LoginCall::Params{credentials.userName, credentials.organization, credentials.password,
                                 credentials.applicationKey, credentials.force});
}

std::wstring LoginCalls::GetTicket(const Common::Operation& call) {
  // The reference cast throws std::bad_cast for an operation that is not a LoginCall, so pass only
  // what Create returned.
  return dynamic_cast<const LoginCall&>(call).GetResult();
}

std::shared_ptr<LoginOnce::Sync> StartLogin(Client& client, const LoginCredentials& credentials) {
  return client.Login(credentials, std::make_shared<LoginCalls>());
}

}  // namespace HVXClient
