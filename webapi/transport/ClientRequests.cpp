// Client::CreateRequest, apart from Client.cpp: the request classes it makes (HttpRequest.h, AutoAuth.h) derive
// from the client's Request and include Client.h, so the client itself does not include them.
#include "webapi/transport/AutoAuth.h"
#include "webapi/transport/Client.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/HttpRequest.h"

namespace HVXClient {

std::shared_ptr<Client::Request> Client::CreateRequest(const std::shared_ptr<MethodInfo>& info,
                                                       const std::shared_ptr<MethodData>& data, int mode) {
  if (m_factoryForTest) return m_factoryForTest(info, data, mode);
  if (mode < kTicket || mode > kTicketAndRelogin) return std::make_shared<HTTPRequest>(*this, *info, *data);
  LoginOnce* login = GetLogin();
  if (!login) throw ExClient(ExClient::kNeedsLogin);
  return std::make_shared<AutoAuth>(*this, *login, info, data, mode == kTicketAndRelogin);
}

}  // namespace HVXClient
