#pragma once
// The request of one attempt of a call that needs the login's ticket. It takes the ticket from the
// client's login (waiting for a login that runs, or starting one when there is none or the last one
// failed), then sends the plain HTTP request with it. When the service answers NOT_AUTHENTICATED with a
// status other than 200:
// - with automatic re-login (mode 2), it waits for a new login (one shared by every request that meets
//   the expired ticket; a ticket a later login already gave is taken at once) and sends the request
//   again with the new ticket. A call goes through at most kMaxRenewals such cycles and then fails with
//   ExTicketExpired, so a service that refuses every fresh ticket cannot hold it in a loop.
// - without (mode 1), it fails with ExTicketExpired at once and starts a new login in the background,
//   so that later requests get a new ticket.
// Any other answer, an error answer included, is the caller's to read.
//
// Threads: as every Client::Request: Begin on the owner's thread, Abort and GetProgress from any thread,
// the answer's readers after the completion. The steps run on the thread that completes the login or
// the HTTP request (the transport thread), or inside Begin.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Operation.h"
#include "webapi/transport/Client.h"
#include "webapi/transport/LoginOnce.h"

namespace HVXClient {

class Client::AutoAuth final : public Client::Request {
 public:
  // Re-login cycles one request may go through before it gives up.
  static constexpr int kMaxRenewals = 3;

  // Registers with the client's transport (Common::ExAbort when it shuts down).
  AutoAuth(Client& client, LoginOnce& login, std::shared_ptr<MethodInfo> info, std::shared_ptr<MethodData> data,
           bool autoRelogin);
  ~AutoAuth() override;
  AutoAuth(const AutoAuth&) = delete;
  AutoAuth& operator=(const AutoAuth&) = delete;

  bool Begin(const std::shared_ptr<Common::Completion>& completion) override;
  // On a failure or an abort the method data's asynchronous parts are aborted; raises Common::ExAbort
  // after Abort, the failure when there is one.
  void End() override;
  void Abort() noexcept override;
  std::uint32_t GetId() const override { return m_id; }
  Common::Progress GetProgress() const override;
  std::wstring GetDescription() const override;

  int GetStatusCode() const override;
  bool IsSuccess() const override;
  const std::vector<unsigned char>& GetBody() const override;
  const Common::JsonRoot& GetJson() override;

 private:
  class StepCompletion;

  // The login waited for has ended.
  void OnTicket(int mode);
  // The HTTP request has ended.
  void OnAnswer(int mode);
  // Sends the request with `ticket`; a failure to create or begin it completes.
  void Send(const std::wstring& ticket, int mode);
  // Waits for `waiter`, or sends at once with `ticket` when there is none.
  void WaitOrSend(const std::shared_ptr<LoginOnce::Sync>& waiter, const std::wstring& ticket, int mode);
  // True when the answer asks for a new login.
  bool IsNotAuthenticated();
  void Fail(std::shared_ptr<Common::Exception> error, int mode);
  void Complete(int mode);

  Client& m_client;
  LoginOnce& m_login;
  const std::uint32_t m_id = Common::NewOperationId();
  std::shared_ptr<MethodInfo> m_info;
  std::shared_ptr<MethodData> m_data;
  const bool m_autoRelogin;
  const std::shared_ptr<StepCompletion> m_onTicket;
  const std::shared_ptr<StepCompletion> m_onAnswer;

  std::atomic<bool> m_aborted{false};
  std::atomic<bool> m_insideBegin{false};
  // Written by the step that runs (steps never overlap), read after the completion.
  std::shared_ptr<Common::Exception> m_error;
  std::shared_ptr<Common::Completion> m_completion;
  std::wstring m_sentTicket;
  int m_renewals = 0;

  mutable std::mutex m_mutex;
  // Guarded by m_mutex; every waiter and request stays referenced until this request goes.
  std::shared_ptr<LoginOnce::Sync> m_waiter;
  std::shared_ptr<Client::Request> m_request;
  std::vector<std::shared_ptr<Common::Operation>> m_replaced;

  // Goes before everything Abort touches: while the transport lists this request, a shutdown may call
  // Abort on it from another thread.
  std::unique_ptr<Common::OperationRegistry::Registration> m_registration;
  // Last: destroyed first, it lets the thread that completed this request leave it.
  Common::BeginGuard m_guard;
};

}  // namespace HVXClient
