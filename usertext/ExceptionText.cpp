#include "usertext/ExceptionText.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <typeinfo>

#include "common/DisplayText.h"
#include "common/Exception.h"
#include "common/File.h"
#include "common/FileList.h"
#include "common/FileUtils.h"
#include "common/Json.h"
#include "common/LogText.h"
#include "common/Text.h"
#include "common/VisibleText.h"
#include "ipc/AppStrings.h"
#include "ipc/Edition.h"
#include "ipc/NamedPipe.h"
#include "ipc/PipeClient.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/ServiceAddress.h"
#include "platform/SystemError.h"
#include "sync/simplesync/ExSimpleSync.h"
#include "usertext/system/FailureTextIds.h"
#include "usertext/system/TextRule.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/CurlError.h"
#include "webapi/transport/JobExceptions.h"
#include "webapi/transport/ProxyDiscovery.h"

using namespace UserText;

namespace {

// The texts of the libcurl codes of a failed transfer; every "%s" is the service address. No other code
// has a text.
struct CurlCodeText {
  int code;
  unsigned id;
};
constexpr CurlCodeText kCurlCodeTexts[] = {
    {1, 2012},  {2, 2013},  {3, 2063},  {5, 2015},  {6, 2016},  {7, 2017},  {9, 2018},  {22, 2021},
    {27, 2025}, {28, 2026}, {33, 2027}, {34, 2028}, {35, 2029}, {36, 2030}, {47, 2032}, {51, 2033},
    {52, 2034}, {53, 2035}, {54, 2036}, {55, 2037}, {56, 2038}, {58, 2039}, {59, 2040}, {60, 2041},
    {61, 2042}, {65, 2044}, {66, 2045}, {70, 2047}, {75, 2048}, {77, 2049}, {78, 2050},
};

std::wstring Text(unsigned id) { return LoadAppString(id); }

std::wstring Number(long long value) { return Common::ToWString(value); }

// The text of `id` with the service address in its "%s"; the address is only read for a text that has one.
std::wstring TextWithServiceUrl(unsigned id) {
  if (Text(id).find(L"%s") == std::wstring::npos) {
    return Text(id);
  }
  return FormatAppString(id, {GetServiceUrl()});
}

bool IsDesktopEdition() { return !IsQuillonEdition(); }

// A line feed and the specific text of the inner failure, when there is one and it has a text. Only the
// inner failure's own rule goes deeper.
std::wstring InnerText(const std::exception& e) {
  const auto* own = dynamic_cast<const Common::Exception*>(&e);
  if (own == nullptr || own->GetNested() == nullptr) {
    return {};
  }
  const std::wstring inner = ExceptionToSpecificText(*own->GetNested());
  return inner.empty() ? std::wstring() : L"\n" + inner;
}

// " (NAME)" with the web API method whose request failed, when there is one.
std::wstring MethodAppendix(const HVXClient::ExCurl& e) {
  return e.GetMethodName().empty() ? std::wstring() : L" (" + Common::FromUtf8(e.GetMethodName()) + L")";
}

// A proxy that refused the login it was given, or the want of one: the proxy and the login are named.
std::wstring ProxyLoginText(const HVXClient::ExCurl& e) {
  const std::wstring proxy = Common::FromUtf8(e.GetProxy());
  const std::wstring text =
      e.GetProxyUserName().empty()
          ? FormatAppString(kStrProxyWantsLogin, {proxy, GetServiceUrl()})
          : FormatAppString(kStrProxyRefusedLogin, {proxy, Common::FromUtf8(e.GetProxyUserName()), GetServiceUrl()});
  return text + MethodAppendix(e);
}

// A transfer the TLS layer refused for a reason of its own; empty for any other.
std::wstring TlsFaultText(const HVXClient::ExCurl& e) {
  switch (e.GetTlsFault()) {
    case HVXClient::ExCurl::kTlsVersionRefused: return TextWithServiceUrl(kStrTlsVersionRefused) + MethodAppendix(e);
    case HVXClient::ExCurl::kHostNameMismatch: return TextWithServiceUrl(kStrHostNameMismatch) + MethodAppendix(e);
    default: return {};
  }
}

// Rule 1.
std::wstring CurlText(const HVXClient::ExCurl& e) {
  switch (e.GetReason()) {
    case HVXClient::ExCurl::kUrl: return FormatAppString(kStrInvalidUrl, {GetServiceUrl()});
    case HVXClient::ExCurl::kProxyLogin: return ProxyLoginText(e);
    case HVXClient::ExCurl::kInternal:
      return Text(kStrInternalError) + L"\n[Curl error, detail = " + Number(e.GetInternal()) + L", error = " +
             Number(e.GetError()) + L", server = " + GetServiceUrl() + L"]" + InnerText(e);
    default: break;
  }
  if (e.GetReason() != HVXClient::ExCurl::kTransfer && e.GetNested() != nullptr) {
    return ExceptionToUserText(*e.GetNested());
  }
  if (e.GetReason() == HVXClient::ExCurl::kTransfer) {
    if (std::wstring text = TlsFaultText(e); !text.empty()) {
      return text;
    }
    const auto* found = std::find_if(std::begin(kCurlCodeTexts), std::end(kCurlCodeTexts),
                                     [&](const CurlCodeText& row) { return row.code == e.GetError(); });
    if (found != std::end(kCurlCodeTexts)) {
      std::wstring text = TextWithServiceUrl(found->id);
      if (IsDesktopEdition() && (e.GetError() == 6 || e.GetError() == 7)) {
        text += L"\n" + Text(kStrCheckConnection);
      }
      return text + MethodAppendix(e);
    }
  }
  std::wstring text;
  switch (e.GetReason()) {
    case HVXClient::ExCurl::kOption: text = Text(kStrCannotSetupRequest); break;
    case HVXClient::ExCurl::kWriter: text = Text(kStrCannotStoreDownload); break;
    case HVXClient::ExCurl::kReader: text = Text(kStrCannotReadUpload); break;
    default:
      text = Text(kStrCannotPerform) + MethodAppendix(e) + L" (CURL code = " + Number(e.GetError()) + L", reason = " +
             Number(e.GetReason()) + L", server = " + GetServiceUrl() + L")";
  }
  return text + InnerText(e);
}

// A proxy script whose answer names no way to go: the script and its answer (the network's text, shown as
// such and cut to a readable length) are named.
std::wstring ProxyScriptAnswerText(const HVXClient::ExProxyScriptAnswer& e) {
  constexpr unsigned kLongestAnswer = 200;
  return FormatAppString(kStrProxyScriptUnusable,
                         {Common::VisibleText(Common::FromUtf8(e.GetScriptUrl())),
                          Common::VisibleText(ShortenMiddle(Common::FromUtf8(e.GetAnswer()), kLongestAnswer))});
}

// Rule 2.
std::wstring ClientText(const HVXClient::ExClient& e) {
  std::wstring text;
  switch (e.GetReason()) {
    case 0: text = Text(kStrInvalidResponse); break;
    case 1: text = Text(kStrInvalidResponse) + L" (element type mismatch)"; break;
    case 2: text = Text(kStrInvalidResponse) + L" (object expected)"; break;
    case 3: text = Text(kStrInvalidResponse) + L" (array expected)"; break;
    case 4: text = Text(kStrInternalError) + L"\n[method requires authentication]"; break;
    default: break;
  }
  return text + InnerText(e);
}

// Rule 3.
std::wstring ApiFailureText(const HVXClient::ExAPIFailure& e) {
  if (!e.GetErrorId().empty()) {
    return APIFailureToText(e) + InnerText(e);
  }
  if (e.GetReason() == HVXClient::ExAPIFailure::kNotConfirmed) {
    return Text(kStrNotConfirmed);
  }
  if (e.GetStatusCode() != 200 && e.GetStatusCode() != 0) {
    std::wstring text = FormatAppString(kStrCannotConnectHttp, {GetServiceUrl(), Number(e.GetStatusCode())});
    if (IsDesktopEdition()) {
      text += L"\n" + Text(kStrCheckConnection);
    }
    return text;
  }
  return Text(kStrCannotPerform) + L" (ExAPIFailure with empty ErrorID and status code = " + Number(e.GetStatusCode()) +
         L")";
}

// Rule 4: the service's own exception and its stack trace.
std::wstring ApiInternalErrorText(const HVXClient::ExAPIInternalError& e) {
  std::wstring text =
      FormatAppString(kStrServiceException, {Common::FromUtf8(e.GetClassName()), Common::FromUtf8(e.GetMessage())});
  for (const std::string& line : e.GetTrace()) {
    text += L"\n" + Common::FromUtf8(line);
  }
  return text;
}

// Rule 5: whatever the service said, the user is told the credentials do not match.
std::wstring LoginFailedText(const HVXClient::ExLoginFailed&) { return Text(kStrLoginFailed); }

// A ticket the service no longer accepts, which a new login did not replace in time for the call.
std::wstring TicketExpiredText(const HVXClient::ExTicketExpired&) { return TextWithServiceUrl(kStrTicketExpired); }

// Rule 6.
std::wstring DirectoryScannerText(const HVXClient::ExDirectoryScanner& e) {
  switch (e.GetReason()) {
    case HVXClient::ExDirectoryScanner::kScanFailed: return InnerText(e);
    case HVXClient::ExDirectoryScanner::kFileTime:
      return FormatAppString(kStrCannotGetTime, {e.GetPath()}) + L"\n" + SystemErrorToText(e);
    default: return L"\n" + SystemErrorToText(e);
  }
}

// Rule 7.
std::wstring UploadText(const HVXClient::ExUpload& e) {
  if (e.GetReason() == HVXClient::ExUpload::kScan) {
    if (const auto* scanner = dynamic_cast<const HVXClient::ExDirectoryScanner*>(e.GetNested())) {
      return DirectoryScannerText(*scanner);
    }
  }
  std::wstring text;
  switch (e.GetReason()) {
    case HVXClient::ExUpload::kOther: text = Text(kStrUploadFailed); break;
    case HVXClient::ExUpload::kFile: text = FormatAppString(kStrCannotUploadFile, {e.GetPath()}); break;
    case HVXClient::ExUpload::kRemoteFolder: text = FormatAppString(kStrCannotCreateFolder, {e.GetPath()}); break;
    case HVXClient::ExUpload::kDeleteLocal: text = FormatAppString(kStrCannotDeleteFile, {e.GetPath()}); break;
    default: break;
  }
  if (e.GetNested() != nullptr) {
    // The innermost failure says what really went wrong; a file's failure is told by the system's words.
    const Common::Exception* innermost = e.GetNested();
    while (innermost->GetNested() != nullptr) {
      innermost = innermost->GetNested();
    }
    const auto* file = dynamic_cast<const Common::ExFile*>(innermost);
    text += L"\n" + (file != nullptr ? SystemErrorToText(*file) : ExceptionToUserText(*innermost));
  }
  return text;
}

// Rule 8.
std::wstring BatchCopyMoveText(const HVXClient::ExBatchCopyMove& e) {
  const std::wstring path = Common::FromUtf8(e.GetPath());
  std::wstring text;
  switch (e.GetReason()) {
    case HVXClient::ExBatchCopyMove::kListing: text = FormatAppString(kStrCannotEnumerate, {path}); break;
    case HVXClient::ExBatchCopyMove::kEntryNotFound: text = FormatAppString(kStrEntryNotFound, {path}); break;
    case HVXClient::ExBatchCopyMove::kEntryFailed: text = FormatAppString(kStrCannotCopy, {path}); break;
    case HVXClient::ExBatchCopyMove::kMoveFailed: text = FormatAppString(kStrCannotMove, {path}); break;
    case HVXClient::ExBatchCopyMove::kVersions: text = FormatAppString(kStrCannotGetVersions, {path}); break;
    default: break;
  }
  return text + InnerText(e);
}

// Rule 11.
std::wstring SimpleSyncText(const ExSimpleSync& e) {
  std::wstring text;
  if (e.GetReason() == ExSimpleSync::kBadKey) {
    text = Text(kStrInternalError) + L"\n[bad filespaceid/path]";
  } else {
    text = FormatAppString(kStrCannotMirrorFile, {e.GetPath()});
    if (e.GetReason() == ExSimpleSync::kNotFound) {
      text += L"\n" + Text(kStrFileNotFound);
    }
  }
  return text + InnerText(e);
}

// The failures of the web client and the cache of opened files, in the order they are tried; the system's
// (SystemFailureText.h) after them.
constexpr Rule kClientRules[] = {
    RuleFor<HVXClient::ExCurl, CurlText>,
    RuleFor<HVXClient::ExProxyScriptAnswer, ProxyScriptAnswerText>,
    RuleFor<HVXClient::ExClient, ClientText>,
    RuleFor<HVXClient::ExAPIFailure, ApiFailureText>,
    RuleFor<HVXClient::ExAPIInternalError, ApiInternalErrorText>,
    RuleFor<HVXClient::ExLoginFailed, LoginFailedText>,
    RuleFor<HVXClient::ExTicketExpired, TicketExpiredText>,
    RuleFor<HVXClient::ExDirectoryScanner, DirectoryScannerText>,
    RuleFor<HVXClient::ExUpload, UploadText>,
    RuleFor<HVXClient::ExBatchCopyMove, BatchCopyMoveText>,
    RuleFor<ExSimpleSync, SimpleSyncText>,
};

// The text of the first rule of `rules` that knows the class of `e`.
template <std::size_t N>
std::wstring FirstRuleText(const Rule (&rules)[N], const std::exception& e) {
  for (Rule rule : rules) {
    if (std::optional<std::wstring> text = rule(e)) {
      return *text;
    }
  }
  return {};
}

}  // namespace

std::wstring ExceptionToUserText(const std::exception& e) {
  std::wstring text = ExceptionToSpecificText(e);
  if (text.empty()) {
    text = UnknownFailureText(e, InnerText(e));
  }
  return text;
}

std::wstring ExceptionToSpecificText(const std::exception& e) {
  std::wstring text = FirstRuleText(kClientRules, e);
  return text.empty() ? SystemFailureToSpecificText(e) : text;
}

std::wstring LogErrorToText(const Common::ExLogError& e) {
  switch (e.GetCode()) {
    case Common::ExLogError::ClearReadOnly: return Text(kStrReadOnlyLog);
    case Common::ExLogError::DeleteFailed: return Text(kStrLogLocked);
    default: return ExceptionToUserText(e);
  }
}

std::wstring APIFailureToText(const HVXClient::ExAPIFailure& e) {
  return FormatAppString(kStrServiceError,
                         {Common::FromUtf8(e.GetMessage().empty() ? e.GetErrorId() : e.GetMessage())});
}
