/*
 * Turns a method description and its data into one configured transfer, then reads the outcome
 * back as a status check and parsed JSON. The constructor does all the configuring, and Begin only
 * starts the transfer. Parameters travel either in the URL's query or as form fields, never both,
 * and the client's type and version go with them on either route.
 */
#include "webapi/transport/HttpRequest.h"

#include <stdexcept>

#include "common/Text.h"

namespace HVXClient {
namespace {

// The query string of the parameters and the client's type and version: "?" before the first pair, "&"
// before the others.
std::string QueryString(const MethodInfo::Parameters& parameters, const std::string& clientType,
                        const std::string& clientVersion) {
  std::string query;
  // Values are URL-encoded, names go in as they stand. One parameter a=1 gives
  // "?a=1&clienttype=..."; with none, the client type's pair takes the "?".
  for (const auto& [name, value] : parameters) {
    query += query.empty() ? "?" : "&";
    query += name + "=" + Common::UrlEncode(ApiParameters::FormatParameter(value));
  }
  query += query.empty() ? "?" : "&";
  // The service takes both as they are: they hold no character that needs encoding.
  query += "clienttype=" + clientType + "&clientversion=" + clientVersion;
  return query;
}

}  // namespace

Client::HTTPRequest::HTTPRequest(Client& client, const MethodInfo& info, const MethodData& data)
    : m_transfer(client.GetTransport(), client.GetShare()) {
  const int kind = info.GetKind();
  const std::int64_t bodySize = data.GetBodySize();
  // A form request must report size -1; any other size throws, 0 included, so only the other kinds
  // reach the empty-body handling below.
  if (kind == MethodInfo::kForm && bodySize != -1) {
    throw std::invalid_argument("multipart/form-data is not allowed for stream");
  }
  m_transfer.SetExpectedPayload(data);
  // An empty body turns a query request into a form: its parameters move out of the URL into
  // fields, and a zero-length "upfile" part stands for the body, carrying the content type.
  const bool form = kind == MethodInfo::kForm || bodySize == 0;

  const Settings& settings = client.GetSettings();
  const std::string clientType = Common::ToUtf8(settings.GetClientType());
  const std::string clientVersion = Common::ToUtf8(settings.GetClientVersion());

  m_url = client.GetRootUrl() + info.GetName();
  if (!form) m_url += QueryString(info.GetParameters(), clientType, clientVersion);
  m_transfer.SetUrl(m_url);
  m_transfer.SetMethodName(info.GetName());
  if (!info.GetTicket().empty()) m_transfer.SetCookies({{"ticket", info.GetTicket()}});

  if (form) {
    for (const auto& [name, value] : info.GetParameters()) {
      m_transfer.AddFormField(name, ApiParameters::FormatParameter(value));
    }
    m_transfer.AddFormField("clienttype", clientType);
    m_transfer.AddFormField("clientversion", clientVersion);
  }
  for (const MethodData::FilePart& part : data.GetParts()) m_transfer.AddPart(part);

  if (bodySize != 0) {
    // A source wins over a stream when both are set.
    if (data.GetBodySource()) {
      m_transfer.SetBodySource(data.GetBodySource(), bodySize);
    } else if (data.GetBodyStream()) {
      m_transfer.SetBodyStream(data.GetBodyStream(), bodySize);
    }
  } else {
    m_transfer.AddPart(
        MethodData::FilePart{"upfile", "file", info.GetContentType(), std::make_shared<std::vector<unsigned char>>()});
  }

  if (data.GetResponseWriter()) {
    m_transfer.SetResponseWriter(data.GetResponseWriter(), data.GetResume());
  } else if (data.GetResponseTarget()) {
    m_transfer.SetResponseTarget(data.GetResponseTarget(), data.GetResume());
  }

  if (!form && kind == MethodInfo::kQueryPost) {
    m_transfer.SetCustomMethod("POST");
    const std::string& contentType = info.GetContentType();
    m_transfer.SetHeaders({{"Content-Type", contentType.empty() ? "application/octet-stream" : contentType}});
  }

  // Speed-capped transfers get no total timeout here; the low-speed settings after the switch
  // apply to every class.
  switch (info.GetTimeoutClass()) {
    case MethodInfo::kNormalTimeout: m_transfer.SetTotalTimeout(settings.GetApiTimeout()); break;
    case MethodInfo::kLongTimeout: m_transfer.SetTotalTimeout(settings.GetApiLongTimeout()); break;
    case MethodInfo::kSpeedCaps:
      m_transfer.SetSendCap(settings.GetMaxSendSpeed());
      m_transfer.SetReceiveCap(settings.GetMaxReceiveSpeed());
      break;
    default: break;
  }
  m_transfer.SetLowSpeedTime(settings.GetLowSpeedTime());
  m_transfer.SetLowSpeedLimit(settings.GetLowSpeedLimit());
  m_transfer.TrackContentLength();
}

bool Client::HTTPRequest::Begin(const std::shared_ptr<Common::Completion>& completion) {
  return m_transfer.Begin(Common::CompletionRouter::Create(completion, this));
}

bool Client::HTTPRequest::IsSuccess() const {
  const int status = GetStatusCode();
  // 206 answers a range request, so partial content counts as success; other 2xx codes such as 204
  // do not.
  return status == 200 || status == 206;
}

const Common::JsonRoot& Client::HTTPRequest::GetJson() {
  // Parsed on the first call and kept, so call it only once the body is complete. If Parse throws,
  // nothing is stored and the next call parses again.
  if (!m_json) {
    const std::vector<unsigned char>& body = GetBody();
    m_json = Common::JsonRoot::Parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  }
  return *m_json;
}

}  // namespace HVXClient
