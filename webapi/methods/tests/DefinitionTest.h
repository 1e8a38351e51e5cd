#pragma once
// The fixture of the method definitions' tests: a client of the web stand-in, the description a
// definition fills as one line of text, and its answer reader run on a scripted answer. Test code.

#include <memory>
#include <string>

#include "webapi/methods/tests/ScriptedRequests.h"
#include "webapi/transport/Client.h"
#include "webapi/transport/MethodInfo.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXClientTest {

class DefinitionTest : public EngineTest {
 protected:
  DefinitionTest() { client = std::make_unique<HVXClient::Client>(service.RootUrl(), settings); }

  // The description a definition fills on `on` (else the fixture's client): "name kind timeout: a=x b=y".
  template <class Impl>
  std::string Form(const typename Impl::Params& params, HVXClient::Client* on = nullptr) {
    HVXClient::MethodInfo info;
    HVXClient::MethodData data;
    Impl impl(on ? *on : *client, params, info, data);
    std::string text =
        info.GetName() + " " + std::to_string(info.GetKind()) + " " + std::to_string(info.GetTimeoutClass()) + ":";
    for (const auto& [name, value] : info.GetParameters()) {
      text += " " + name + "=" + HVXClient::ApiParameters::FormatParameter(value);
    }
    return text;
  }

  // Reads a scripted answer with the definition's reader.
  template <class Impl>
  typename Impl::Result Read(const typename Impl::Params& params, int status, const std::string& body) {
    HVXClient::MethodInfo info;
    HVXClient::MethodData data;
    Impl impl(*client, params, info, data);
    ScriptedRequest request(Attempt::Answer(status, body), delivery);
    return Impl::ParseResult(impl, request);
  }

  std::unique_ptr<HVXClient::Client> client;
  DeliveryThread delivery;
};

}  // namespace HVXClientTest
