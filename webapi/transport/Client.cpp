#include "webapi/transport/Client.h"

#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/HttpRequest.h"

namespace HVXClient {

Client::Client(std::string rootUrl, const Settings& settings)
    : m_rootUrl(std::move(rootUrl)),
      m_share(std::make_shared<Curl::Share>(true, false)),
      m_transport(std::make_unique<Curl>(settings)) {}

Client::~Client() = default;

std::shared_ptr<Client::Request> Client::CreateRequest(const std::shared_ptr<MethodInfo>& info,
                                                       const std::shared_ptr<MethodData>& data, int mode) {
  if (m_factoryForTest) return m_factoryForTest(info, data, mode);
  if (mode < kTicket || mode > kTicketAndRelogin) return std::make_shared<HTTPRequest>(*this, *info, *data);
  // No client holds a login yet: the single login and its re-login wrapper are still to come.
  throw ExClient(ExClient::kNeedsLogin);
}

Client::ScopedRequestFactoryForTest::ScopedRequestFactoryForTest(Client& client, Factory factory) : m_client(client) {
  m_client.m_factoryForTest = std::move(factory);
}

Client::ScopedRequestFactoryForTest::~ScopedRequestFactoryForTest() { m_client.m_factoryForTest = nullptr; }

}  // namespace HVXClient
