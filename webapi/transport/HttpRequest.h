#pragma once
// The HTTP request of one attempt of a web API call: the call's method description and data turned into
// one request on the client's transport, and the answer read back through Client::Request.
//
// The wire form, by the description's kind and the data's body size (-1 = no body):
//   kind 0, no body          GET, parameters in the query string
//   kind 0, a body           PUT of the raw body, parameters in the query string
//   kind 1, no body          POST without body, parameters in the query string
//   kind 1, a body           POST of the raw body, parameters in the query string, with "Content-Type"
//   kind 0 or 1, body size 0 multipart form post: the parameters as fields and one empty "upfile" part
//   kind 2, body size -1     multipart form post: the parameters as fields, then the data's parts
//   kind 2, any other size   refused before anything is sent
// In the query string a parameter goes as its name, "=" and its wire text percent-encoded (every byte
// but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two upper-case hex digits); "clienttype" and
// "clientversion" follow, not encoded. In a form the same pairs are fields with their raw UTF-8 texts. A
// non-empty ticket is sent as the cookie "ticket"; an empty one sends no cookie.
//
// Threads: built on the caller's thread, which reads the description and the data only there (the
// bodies, writers and targets they point to are then shared with the transfer). Everything else as
// Curl::RequestCurl says: Abort and GetProgress from any thread, the answer's readers after the
// completion, by its receiver.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Json.h"
#include "webapi/transport/Client.h"
#include "webapi/transport/RequestCurl.h"

namespace HVXClient {

class Client::HTTPRequest final : public Client::Request {
 public:
  // Throws std::invalid_argument "multipart/form-data is not allowed for stream" for kind 2 with a body
  // size other than -1, std::logic_error "Unknown parameter type" for a parameter without a value,
  // std::runtime_error "Cannot append data without resume" for a writer that holds data without resume,
  // and Common::ExAbort when the transport shuts down. Nothing is sent then.
  HTTPRequest(Client& client, const MethodInfo& info, const MethodData& data);

  // Begins the transfer; the caller's completion is told that this request completed.
  bool Begin(const std::shared_ptr<Common::Completion>& completion) override;
  void End() override { m_transfer.End(); }
  void Abort() noexcept override { m_transfer.Abort(); }
  std::uint32_t GetId() const override { return m_transfer.GetId(); }
  Common::Progress GetProgress() const override { return m_transfer.GetProgress(); }
  std::wstring GetDescription() const override { return m_transfer.GetDescription(); }

  int GetStatusCode() const override { return m_transfer.GetStatusCode(); }
  bool IsSuccess() const override;
  const std::vector<unsigned char>& GetBody() const override { return m_transfer.GetBody(); }
  const Common::JsonRoot& GetJson() override;

  // The URL as it is sent.
  const std::string& GetUrl() const { return m_url; }

 private:
  // The transfer is destroyed first: it may still use the answer's buffers until it has ended.
  std::optional<Common::JsonRoot> m_json;
  std::string m_url;
  Curl::RequestCurl m_transfer;
};

}  // namespace HVXClient
