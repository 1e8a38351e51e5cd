/*
 * Turns each operation of the sync service into one request over its pipe and unpacks the answer.
 * Every method builds a request, passes it to Send and, where a result matters, checks the
 * answer's class with As before reading it. Failures are treated in two ways: status queries,
 * logging and notifications swallow them and report a neutral value or nothing, while folder,
 * mirror, account and administration calls let them reach the caller. In the second group an
 * answer of the wrong class raises an error for mirror operations, but gives an empty result for
 * the calls that return records.
 */
#include "manager/core/QuillonSvcClientManager.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "common/TransferInfo.h"
#include "ipc/PipeNames.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/WebApiMessages.h"
#include "usertext/ExceptionText.h"

namespace {

// The answer as the class the operation expects, or null for any other.
template <class Answer>
const Answer* As(const std::shared_ptr<CHVXRequestBase>& answer) {
  // The pointer refers into the answer, so the caller must keep its shared pointer alive while
  // reading. A null answer gives null as well.
  return dynamic_cast<const Answer*>(answer.get());
}

// An answer of another class to a request about a folder.
[[noreturn]] void ThrowUnexpectedAnswer() { throw ExErrorResponse(L"The sync service gave an unexpected answer."); }

}  // namespace

// Uses the service's regular pipe and response timeout; the other constructor takes both from its
// caller.
CQuillonSvcClientManager::CQuillonSvcClientManager()
    : CQuillonSvcClientManager(GetQuillonPipeName(), kResponseTimeout) {}

CQuillonSvcClientManager::CQuillonSvcClientManager(std::wstring pipeName, std::chrono::milliseconds responseTimeout)
    : CHVXPipeClientManager(std::move(pipeName), false, responseTimeout) {}

// The two texts are written only when the result is true. False means not logged in, but also that
// the service could not be asked or answered with another class, so it does not prove a logged-off
// service.
bool CQuillonSvcClientManager::GetLoginState(std::wstring& memberId, std::wstring& organizationShortname) {
  try {
    const auto answer = Send(CHVXReqNoParams<PipeTag::IsLogged>(), false);
    const auto* state = As<CHVXResIsLogged>(answer);
    if (state == nullptr || !state->m_logged) {
      return false;
    }
    memberId = state->m_memberId;
    organizationShortname = state->m_orgShortname;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Discards the names and inherits the meaning of false from GetLoginState, including an
// unreachable service.
bool CQuillonSvcClientManager::IsLogged() {
  std::wstring memberId;
  std::wstring organization;
  return GetLoginState(memberId, organization);
}

// The service answers a login with the same class as a state query. `error` is written whenever
// that class arrives, even after a successful login. If the exchange fails it keeps its old value,
// so the caller should set it beforehand to tell a refusal from a service that gave no usable
// answer.
bool CQuillonSvcClientManager::Login(HVXClient::LoginError& error) {
  try {
    const auto answer = Send(CHVXReqNoParams<PipeTag::LoginMethod>(), false);
    const auto* state = As<CHVXResIsLogged>(answer);
    if (state == nullptr) {
      return false;
    }
    error = state->m_loginError;
    return state->m_logged;
  } catch (const std::exception&) {
    return false;
  }
}

// Unlike Login, a failed exchange reaches the caller, who would otherwise take the service for
// logged off.
void CQuillonSvcClientManager::Logoff() { Send(CHVXReqNoParams<PipeTag::LogoffMethod>(), false); }

// Returns a copy of the mirror's information, so it stays valid after the answer is released.
// Callers that need neither result nor failure use PerformMirrorOperation.
CHXVRequestMirrorInformation CQuillonSvcClientManager::MirrorOperation(const std::wstring& path, int code) {
  const auto answer = Send(CHVXReqMirrorOperation(path, code), false);
  const auto* result = As<CHVXResMirrorOperation>(answer);
  if (result == nullptr) {
    ThrowUnexpectedAnswer();
  }
  return result->m_info;
}

// Answered with the same class as MirrorOperation and, like it, never returns a blank record for
// an unexpected answer: the caller gets an error instead.
CHXVRequestMirrorInformation CQuillonSvcClientManager::MirrorAdd(
    const std::wstring& localPath, const std::wstring& filespaceId, const std::wstring& remotePath,
    const std::wstring& organizationName, const std::wstring& filespaceName, const std::wstring& filespaceTitle,
    int syncMode, bool isAutomaticSync) {
  const auto answer = Send(CHVXReqMirrorAdd(localPath, filespaceId, remotePath, organizationName, filespaceName,
                                            filespaceTitle, syncMode, isAutomaticSync),
                           false);
  const auto* result = As<CHVXResMirrorOperation>(answer);
  if (result == nullptr) {
    ThrowUnexpectedAnswer();
  }
  return result->m_info;
}

// An empty list can mean that there are no mirrors or that the exchange failed; callers cannot
// tell the two apart.
std::vector<CHXVRequestMirrorInformation> CQuillonSvcClientManager::MirrorGetList() {
  try {
    const auto answer = Send(CHVXReqMirrorGetList(), false);
    if (const auto* list = As<CHVXResMirrorGetList>(answer)) {
      return list->m_mirrors;
    }
  } catch (const std::exception&) {
  }
  return {};
}

// Null means that no statistic was obtained, which differs from a statistic whose counts are zero.
// The caller gets its own copy, independent of the answer.
std::shared_ptr<HVXSync::TransferStatistic> CQuillonSvcClientManager::ExtractSyncStatistic(const std::wstring& path,
                                                                                           bool reset) {
  try {
    const auto answer = Send(CHVXReqExtractSyncStatistic(path, reset), false);
    if (const auto* result = As<CHVXResExtractSyncStatistic>(answer)) {
      return std::make_shared<HVXSync::TransferStatistic>(result->m_statistic);
    }
  } catch (const std::exception&) {
  }
  return nullptr;
}

// A failed exchange or an unexpected answer gives 0, the same as a service that reports state 0.
int CQuillonSvcClientManager::GetMirrorPathState(const std::wstring& mirrorPath, const std::wstring& path) {
  try {
    const auto answer = Send(CHVXReqMirrorGetPathState(mirrorPath, path), false);
    if (const auto* result = As<CHVXResMirrorGetPathState>(answer)) {
      return result->m_state;
    }
  } catch (const std::exception&) {
  }
  return 0;
}

// Works on a copy because the event is const and its text may be replaced: an event that carries
// an exception is sent with that exception's user text. Any failure, also while making the text,
// drops the event, so logging never disturbs the operation being logged.
void CQuillonSvcClientManager::LogEvent(const CHVXReqLogEvent::Event& event, const std::wstring& issuerName,
                                        const std::wstring& issuerInformation) {
  try {
    CHVXReqLogEvent::Event sent = event;
    if (const auto& exception = event.GetException()) {
      sent.m_text = ExceptionToUserText(*exception);
    }
    Send(CHVXReqLogEvent(std::move(sent), issuerName, issuerInformation), false);
  } catch (const std::exception&) {
  }
}

// Failures reach the caller here, unlike in LogEvent.
void CQuillonSvcClientManager::ClearLog() { Send(CHVXReqClearLog(), false); }

// Replaces the caller's list on success and leaves it untouched on failure, so old events can
// remain in it.
void CQuillonSvcClientManager::GetServiceLogEvents(std::list<LogEventData>& events) {
  try {
    const auto answer = Send(CHVXReqNoParams<PipeTag::CHVXReqServiceLog>(), false);
    if (const auto* result = As<CHVXResServiceLogEvents>(answer)) {
      events = result->m_events;
    }
  } catch (const std::exception&) {
  }
}

// Appends instead of replacing: a list of 2 entries and an answer with 3 gives 5. A caller that
// wants only current values passes an empty list; after a failure nothing is added.
void CQuillonSvcClientManager::GetObserverStats(std::vector<Common::Observer::Stat>& stats) {
  try {
    const auto answer = Send(CHVXReqGetObserverStats(), false);
    if (const auto* result = As<CHVXResGetObserverStats>(answer)) {
      for (const CHVXResGetObserverStats::Stat& stat : result->m_stats) {
        stats.push_back(Common::Observer::Stat{stat.m_id, stat.m_transfer, stat.m_progress});
      }
    }
  } catch (const std::exception&) {
  }
}

// Gives no sign whether the operation was aborted or the request even arrived.
void CQuillonSvcClientManager::AbortOperation(std::uint32_t id) {
  try {
    Send(CHVXReqAbortOperation(id), false);
  } catch (const std::exception&) {
  }
}

// The request is a plain flag under the method's tag, and the answer is another class with the
// same tag. An unexpected answer clears the caller's list, while a failed Send throws before the
// list is touched.
void CQuillonSvcClientManager::GetFileSpaces(std::vector<HVXClient::Records::Filespace>& filespaces, bool flag) {
  const auto answer = Send(CHVXResBool<PipeTag::GetFileSpacesMethod>(flag), false);
  const auto* result = As<CHVXResAPIMethod<PipeTag::GetFileSpacesMethod>>(answer);
  filespaces = result != nullptr ? result->m_result.filespaces : std::vector<HVXClient::Records::Filespace>{};
}

// Treats `entries` as GetFileSpaces treats its list: replaced by the answer, emptied on an
// unexpected class, unchanged when Send throws.
void CQuillonSvcClientManager::Dir(std::vector<HVXClient::Records::DirEntry>& entries, const std::wstring& filespaceId,
                                   const std::wstring& path) {
  const auto answer = Send(CHVXReqDir(filespaceId, path, 1), false);
  const auto* result = As<CHVXResAPIMethod<PipeTag::DirMethod>>(answer);
  entries = result != nullptr ? result->m_result.entries : std::vector<HVXClient::Records::DirEntry>{};
}

// The answer's content is not looked at; the only sign of failure is an exception from Send.
void CQuillonSvcClientManager::MkDir(const std::wstring& filespaceId, const std::wstring& path) {
  Send(CHVXReqFSpacePath<PipeTag::MkDirMethod>(filespaceId, path), false);
}

void CQuillonSvcClientManager::Ren(const std::wstring& filespaceId, const std::wstring& oldPath,
                                   const std::wstring& newPath) {
  Send(CHVXReqFSpacePathPath<PipeTag::RenMethod>(filespaceId, oldPath, newPath), false);
}

// An answer of another class gives a default-constructed record, not an error, so callers must be
// ready for empty fields. The three queries below follow the same rule.
HVXClient::Records::MemberResult CQuillonSvcClientManager::GetMember() {
  const auto answer = Send(CHVXReqNoParams<PipeTag::GetMemberMethod>(), false);
  const auto* result = As<CHVXResAPIMethod<PipeTag::GetMemberMethod>>(answer);
  return result != nullptr ? result->m_result : HVXClient::Records::MemberResult{};
}

HVXClient::Records::OrganizationInfo CQuillonSvcClientManager::GetOrganization(const std::wstring& organizationId) {
  const auto answer = Send(CHVXReqGetOrganization(organizationId), false);
  const auto* result = As<CHVXResAPIMethod<PipeTag::GetOrganizationMethod>>(answer);
  return result != nullptr ? result->m_result : HVXClient::Records::OrganizationInfo{};
}

std::vector<std::wstring> CQuillonSvcClientManager::GetFeatures() {
  const auto answer = Send(CHVXReqNoParams<PipeTag::GetFeaturesMethod>(), false);
  const auto* result = As<CHVXResAPIMethod<PipeTag::GetFeaturesMethod>>(answer);
  return result != nullptr ? result->m_result.features : std::vector<std::wstring>{};
}

HVXClient::Records::ApplicationInformation CQuillonSvcClientManager::GetApplicationInformation() {
  const auto answer = Send(CHVXReqNoParams<PipeTag::GetApplicationInformationMethod>(), false);
  const auto* result = As<CHVXResAPIMethod<PipeTag::GetApplicationInformationMethod>>(answer);
  return result != nullptr ? result->m_result : HVXClient::Records::ApplicationInformation{};
}

void CQuillonSvcClientManager::CreateServerId(const std::wstring& memberId, const std::wstring& organization,
                                              const std::wstring& password, const std::wstring& serverId, bool force) {
  // Must be declared before `wipe`: locals are destroyed in reverse order, so the password is
  // overwritten while the request still exists, also when Send throws.
  CHVXReqCreateServerId request(memberId, organization, password, serverId, force);
  // The administrator's password goes no further than the pipe: the request's copy is wiped however the
  // exchange ends.
  struct Wipe {
    // A reference, not a copy, so that the fill reaches the request's own characters.
    std::wstring& text;
    ~Wipe() { std::fill(text.begin(), text.end(), L'\0'); }
  } wipe{request.m_password};
  Send(request, false);
}

// A failure is dropped, since a keep-alive has no result and its sender repeats it anyway.
void CQuillonSvcClientManager::HvxManagerRunning() {
  try {
    Send(CHVXReqHvxManagerRunning(true), false);
  } catch (const std::exception&) {
  }
}

// For callers that only want the operation started: both the mirror information and a failure are
// dropped.
void CQuillonSvcClientManager::PerformMirrorOperation(const std::wstring& path, int code) {
  try {
    MirrorOperation(path, code);
  } catch (const std::exception&) {
  }
}
