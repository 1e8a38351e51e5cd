#pragma once
// Method definitions for the runner's tests, shaped like the catalogue's: one probe whose reader can be
// told to fail, and small definitions of methods the web stand-in serves. Test code.

#include <boost/any.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Json.h"
#include "common/Text.h"
#include "webapi/transport/AnswerEnvelope.h"
#include "webapi/transport/Client.h"
#include "webapi/transport/MethodInfo.h"

namespace HVXClientTest {

using HVXClient::Client;
using HVXClient::MethodData;
using HVXClient::MethodInfo;

// Reads "value" of the answer's object (through the envelope, which raises the service's failures).
// `readerFault`: "bad_any_cast" or "std" make the reader throw that instead.
struct ProbeImpl {
  struct Params {
    std::string method = "probe";
    std::vector<std::pair<std::string, HVXClient::ParameterValue>> parameters;
    std::string readerFault;
    bool throwInConstructor = false;
  };
  struct Result {
    std::string value;
    const Client::Request* request = nullptr;
  };

  ProbeImpl(Client&, const Params& params, MethodInfo& info, MethodData&) : readerFault(params.readerFault) {
    info.SetName(params.method);
    for (const auto& [name, value] : params.parameters) info.AddParameter(name, value);
    if (params.throwInConstructor) throw std::invalid_argument("bad parameters");
  }

  static Result ParseResult(const ProbeImpl& impl, Client::Request& request) {
    if (impl.readerFault == "bad_any_cast") throw boost::bad_any_cast();
    if (impl.readerFault == "std") throw std::out_of_range("entry 7 of the listing");
    lh_table* object = HVXClient::ApiEnvelope::ParseResponse(request, true);
    Result result;
    Common::JsonGetString(result.value, Common::JsonGetMember(object, "value"));
    result.request = &request;
    return result;
  }

  std::string readerFault;
};

// "login" as the catalogue sends it (a form without ticket); the result is the ticket.
struct LoginProbeImpl {
  struct Params {
    std::wstring memberId;
    std::wstring organization;
    std::wstring password;
  };
  struct Result {
    std::string ticket;
  };
  LoginProbeImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
    info.SetName("login");
    info.AddParameter("username", params.memberId);
    info.AddParameter("orgname", params.organization);
    info.AddParameter("password", params.password);
    info.AddParameter("applicationkey", L"hvxe");
    info.AddParameter("force", false);
    info.AddParameter("forcegmt", true);
  }
  static Result ParseResult(const LoginProbeImpl&, Client::Request& request) {
    Result result;
    Common::JsonGetString(result.ticket,
                          Common::JsonGetMember(HVXClient::ApiEnvelope::ParseResponse(request, true), "ticket"));
    return result;
  }
};

// "getfeatures": the feature names.
struct FeaturesProbeImpl {
  struct Params {};
  struct Result {
    std::vector<std::string> features;
  };
  FeaturesProbeImpl(Client&, const Params&, MethodInfo& info, MethodData&) { info.SetName("getfeatures"); }
  static Result ParseResult(const FeaturesProbeImpl&, Client::Request& request) {
    json_object* list = Common::JsonGetMember(HVXClient::ApiEnvelope::ParseResponse(request, true), "features");
    Result result;
    for (std::size_t i = 0; i < json_object_array_length(list); ++i) {
      std::string name;
      Common::JsonGetString(name, json_object_array_get_idx(list, i));
      result.features.push_back(name);
    }
    return result;
  }
};

// "getfile" of one path into memory: the file's bytes.
struct FileProbeImpl {
  struct Params {
    std::string filespaceId;
    std::wstring path;
  };
  struct Result {
    std::string bytes;
  };
  FileProbeImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
    info.SetName("getfile");
    info.SetKind(MethodInfo::kQueryGet);
    info.AddParameter("filespaceid", params.filespaceId);
    info.AddParameter("path", params.path);
  }
  static Result ParseResult(const FileProbeImpl&, Client::Request& request) {
    if (!request.IsSuccess()) HVXClient::ApiEnvelope::ParseResponse(request, true);
    return Result{std::string(request.GetBody().begin(), request.GetBody().end())};
  }
};

}  // namespace HVXClientTest
