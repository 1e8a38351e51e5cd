/*
 * Builds and tears down the client's shared parts and gives it its one login, which is created
 * under a mutex and then stays in place until the client is destroyed.
 */
#include "webapi/transport/Client.h"

#include <stdexcept>

namespace HVXClient {

Client::Client(std::string rootUrl, const Settings& settings)
    : m_rootUrl(std::move(rootUrl)),
      m_share(std::make_shared<Curl::Share>(true, false)),
      m_transport(std::make_unique<Curl>(settings)) {}

Client::~Client() = default;

std::shared_ptr<LoginOnce::Sync> Client::Login(const LoginCredentials& credentials,
                                               std::shared_ptr<ILoginCalls> calls) {
  LoginOnce* login = nullptr;
  {
    std::lock_guard lock(m_loginMutex);
    if (m_login) throw std::logic_error("The client is logged in already");
    m_login = std::make_unique<LoginOnce>(*this, credentials, std::move(calls));
    login = m_login.get();
  }
  // Joined outside the mutex, so GetLogin is not blocked meanwhile; the pointer stays valid
  // because m_login is not replaced once set.
  return login->Join();
}

LoginOnce* Client::GetLogin() const {
  std::lock_guard lock(m_loginMutex);
  return m_login.get();
}

Client::ScopedRequestFactoryForTest::ScopedRequestFactoryForTest(Client& client, Factory factory) : m_client(client) {
  m_client.m_factoryForTest = std::move(factory);
}

Client::ScopedRequestFactoryForTest::~ScopedRequestFactoryForTest() { m_client.m_factoryForTest = nullptr; }

}  // namespace HVXClient
