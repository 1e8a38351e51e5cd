#pragma once
// A manager for the sync engine's service calls in tests: logged in with the given client, or (null) not
// logged in at all.

#include <mutex>

#include "webapi/methods/CallFactory.h"

namespace HVXSync::Testing {

class FixedManager final : public HVXClient::IManagerLogin {
 public:
  explicit FixedManager(HVXClient::Client* client) : m_client(client) {}
  std::mutex& GetManagerLock() override { return m_lock; }
  bool WaitLogin(std::unique_lock<std::mutex>&) override { return m_client != nullptr; }
  // The test owns the client: the lease holds no share of it.
  std::shared_ptr<HVXClient::Client> GetClient() override { return {std::shared_ptr<void>(), m_client}; }

 private:
  std::mutex m_lock;
  HVXClient::Client* const m_client;
};

}  // namespace HVXSync::Testing
