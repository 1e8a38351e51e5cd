#pragma once
// Two ways to make a web API call that the manager uses: the call factory, which creates a call only
// while the manager is logged in (and waits for a login in progress), and the synchronous call, which
// runs one method to its end and hands back its result. Both make calls with automatic re-login (mode 2).

#include <memory>
#include <mutex>
#include <utility>

#include "common/Exception.h"
#include "common/Operation.h"
#include "webapi/methods/ApiMethod.h"

namespace HVXClient {

// What the call factory needs of the manager that owns the client.
class IManagerLogin {
 public:
  virtual ~IManagerLogin() = default;
  // The manager lock: it guards the manager's client and login state.
  virtual std::mutex& GetManagerLock() = 0;
  // Called with the manager lock held through `lock`: while a login is in progress, waits for its end
  // (releasing the lock meanwhile); then answers whether the manager holds a client and is logged in.
  virtual bool WaitLogin(std::unique_lock<std::mutex>& lock) = 0;
  // The manager's client; asked under the manager lock after WaitLogin answered true.
  virtual std::shared_ptr<Client> GetClient() = 0;
};

// The one way a call holds its client: a call made on the manager's client keeps that client alive until
// the call is destroyed (the call goes first), so a logoff that drops the manager's client never leaves a
// call, running or done, with a client that is gone.
template <class C>
std::shared_ptr<C> WithClientLease(std::shared_ptr<C> call, std::shared_ptr<Client> client) {
  auto both =
      std::make_shared<std::pair<std::shared_ptr<Client>, std::shared_ptr<C>>>(std::move(client), std::move(call));
  return std::shared_ptr<C>(both, both->second.get());
}

// A new call of Impl on the manager's client, not begun. Holds the manager lock while it waits for a
// running login and while the call and its first request are created, never while the call runs.
// Common::ExAbort when the manager is not logged in (after a login in progress has ended); no call, no
// request then. Failures while the call is built pass unchanged.
template <class Impl>
std::shared_ptr<APIMethod<Impl, 2, 0>> CreateAPIMethod(IManagerLogin& manager, const typename Impl::Params& params,
                                                       std::shared_ptr<IAPIMethodRetryPolicy> policy) {
  std::unique_lock lock(manager.GetManagerLock());
  if (!manager.WaitLogin(lock)) throw Common::ExAbort();
  std::shared_ptr<Client> client = manager.GetClient();
  auto call = std::make_shared<APIMethod<Impl, 2, 0>>(client.get(), params, std::move(policy));
  return WithClientLease(std::move(call), std::move(client));
}

// Runs one call of Impl on `client` without a retry policy, waiting without a time limit, and returns a
// copy of its result. The call's failure is raised here.
template <class Impl>
typename Impl::Result CallSync(Client* client, const typename Impl::Params& params) {
  APIMethod<Impl, 2, 0> call(client, params);
  Common::RunSync(call);
  return call.GetResult();
}

}  // namespace HVXClient
