/*
 * Runs a request that needs the login's ticket as a chain of steps: take or await a ticket, send
 * the HTTP request with it, judge the answer, and end or go back for a new ticket. WaitOrSend and
 * Send start the steps; OnTicket and OnAnswer continue when one completes, possibly still inside
 * Begin. Endings pass through Complete, failures by way of Fail, which stores the error for End to
 * raise. The mutex covers the current waiter and request, because Abort and the progress readers
 * reach them from other threads.
 */
#include "webapi/transport/AutoAuth.h"

#include <json-c/json.h>

#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/HttpRequest.h"

namespace HVXClient {

// Holds a plain reference, so the owner must outlive every waiter or request that can still
// complete into it.
class Client::AutoAuth::StepCompletion final : public Common::Completion {
 public:
  StepCompletion(AutoAuth& owner, void (AutoAuth::*step)(int)) : m_owner(owner), m_step(step) {}
  void OnComplete(Common::Operation*, int mode) override { (m_owner.*m_step)(mode); }

 private:
  AutoAuth& m_owner;
  void (AutoAuth::*m_step)(int);
};

Client::AutoAuth::AutoAuth(Client& client, LoginOnce& login, std::shared_ptr<MethodInfo> info,
                           std::shared_ptr<MethodData> data, bool autoRelogin)
    : m_client(client),
      m_login(login),
      m_info(std::move(info)),
      m_data(std::move(data)),
      m_autoRelogin(autoRelogin),
      m_onTicket(std::make_shared<StepCompletion>(*this, &AutoAuth::OnTicket)),
      m_onAnswer(std::make_shared<StepCompletion>(*this, &AutoAuth::OnAnswer)),
      m_registration(client.GetTransport().Register(*this)) {}

Client::AutoAuth::~AutoAuth() = default;

bool Client::AutoAuth::Begin(const std::shared_ptr<Common::Completion>& completion) {
  m_guard.Begin();
  m_completion = completion;
  m_insideBegin = true;
  std::wstring ticket;
  std::shared_ptr<LoginOnce::Sync> waiter;
  try {
    waiter = m_login.GetTicketOrJoin(ticket);
  } catch (const Common::Exception& e) {
    Fail(e.Clone(), 0);
    return true;
  }
  // An abort before this point found neither waiter nor request to cancel; only the flag tells of
  // it.
  if (m_aborted) {
    Complete(0);
    return true;
  }
  WaitOrSend(waiter, ticket, 0);
  // True when everything ended inside (no completion came on another thread).
  std::lock_guard lock(m_mutex);
  // Complete empties m_registration under this mutex, so an empty one means the request has ended.
  // If the HTTP request is still running, the registration is there and Begin returns false.
  return m_insideBegin && !m_registration;
}

void Client::AutoAuth::WaitOrSend(const std::shared_ptr<LoginOnce::Sync>& waiter, const std::wstring& ticket,
                                  int mode) {
  if (!waiter) {
    Send(ticket, mode);
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    if (m_waiter) m_replaced.push_back(std::move(m_waiter));
    m_waiter = waiter;
  }
  // The waiter is stored before the flag is read, while Abort sets the flag before it looks for
  // the waiter. Whichever comes first, one of the two sides aborts it. It is begun even then, so
  // the outcome still arrives through OnTicket.
  if (m_aborted) waiter->Abort();
  waiter->Begin(m_onTicket);
}

void Client::AutoAuth::OnTicket(int mode) {
  if (mode != 0) m_insideBegin = false;
  std::shared_ptr<LoginOnce::Sync> waiter;
  {
    std::lock_guard lock(m_mutex);
    waiter = m_waiter;
  }
  try {
    waiter->End();
  } catch (const Common::Exception& e) {
    Fail(e.Clone(), mode);
    return;
  }
  Send(waiter->GetTicket(), mode);
}

void Client::AutoAuth::Send(const std::wstring& ticket, int mode) {
  std::shared_ptr<Client::Request> request;
  try {
    m_info->SetTicket(ticket);
    // Kept so that a later renewal can name the ticket that was refused.
    m_sentTicket = ticket;
    request = std::make_shared<HTTPRequest>(m_client, *m_info, *m_data);
  } catch (const Common::Exception& e) {
    Fail(e.Clone(), mode);
    return;
  } catch (const std::exception& e) {
    Fail(std::make_shared<Common::ExUnknownStdException>(e), mode);
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    // This can run inside the old request's own completion call, so releasing it here could
    // destroy an object still in use.
    if (m_request) m_replaced.push_back(std::move(m_request));
    m_request = request;
  }
  if (m_aborted) {
    // Never begun, the request would stay in the transport's registry for as long as this object lives,
    // and a shutdown of the transport waits until it leaves: it goes now.
    {
      std::lock_guard lock(m_mutex);
      m_request.reset();
    }
    // The local reference must go before Complete too, or the request would still exist while the
    // receiver is told of the end.
    request.reset();
    Complete(mode);
    return;
  }
  try {
    request->Begin(m_onAnswer);
  } catch (const Common::Exception& e) {
    Fail(e.Clone(), mode);
  }
}

bool Client::AutoAuth::IsNotAuthenticated() {
  // Status 401 with errorid "NOT_AUTHENTICATED" gives true; the same body with status 200 gives
  // false without being parsed.
  if (m_request->GetStatusCode() == 200 || m_request->GetBody().empty()) return false;
  try {
    lh_table* object = Common::JsonGetObject(m_request->GetJson().Get());
    json_object* errorId = Common::JsonFindMember(object, "errorid");
    // json-c also renders numbers and objects as text, so the type is tested before the
    // comparison.
    return errorId && json_object_is_type(errorId, json_type_string) &&
           std::string(json_object_get_string(errorId)) == "NOT_AUTHENTICATED";
  } catch (const std::exception&) {
    return false;  // no JSON object: an answer like any other
  }
}

void Client::AutoAuth::OnAnswer(int mode) {
  if (mode != 0) m_insideBegin = false;
  try {
    m_request->End();
  } catch (const Common::Exception& e) {
    Fail(e.Clone(), mode);
    return;
  }
  if (!IsNotAuthenticated()) {
    Complete(mode);
    return;
  }
  // With kMaxRenewals = 3 the request is sent up to four times: the first send and one after each
  // renewal. The fourth refusal finds m_renewals at 3 and fails. Without automatic re-login this
  // test is passed over, so the renewal below still starts.
  if (m_autoRelogin && m_renewals >= kMaxRenewals) {
    Fail(std::make_shared<ExTicketExpired>(), mode);
    return;
  }
  std::wstring ticket;
  std::shared_ptr<LoginOnce::Sync> waiter;
  try {
    waiter = m_login.RenewTicket(m_sentTicket, ticket);
  } catch (const Common::Exception& e) {
    Fail(e.Clone(), mode);
    return;
  }
  if (!m_autoRelogin) {
    // The waiter is dropped unbegun: the login goes on for the requests that come later.
    Fail(std::make_shared<ExTicketExpired>(), mode);
    return;
  }
  ++m_renewals;
  WaitOrSend(waiter, ticket, mode);
}

void Client::AutoAuth::Fail(std::shared_ptr<Common::Exception> error, int mode) {
  m_error = std::move(error);
  Complete(mode);
}

void Client::AutoAuth::Complete(int mode) {
  std::shared_ptr<Common::Completion> completion = std::move(m_completion);
  // A step's mode 0 counts only while no earlier step left Begin. If the ticket came with mode 2
  // and the HTTP request then finishes at once with 0, the receiver still gets 2.
  const int delivered = (mode == 0 && m_insideBegin) ? 0 : 2;
  std::unique_ptr<Common::OperationRegistry::Registration> registration;
  {
    std::lock_guard lock(m_mutex);
    registration = std::move(m_registration);
  }
  // Unregistered outside the mutex, since a shutdown may be calling Abort, which takes it, and
  // before the receiver learns of the end.
  registration.reset();
  completion->OnComplete(this, delivered);
  completion.reset();
  m_guard.Completed();
}

void Client::AutoAuth::End() {
  // An abort wins over a stored failure, even one made after a good answer but before End. The
  // data is released on every path, hence the null test for a repeated End.
  if (m_aborted || m_error) {
    if (m_data) m_data->Abort();
  }
  m_info.reset();
  m_data.reset();
  if (m_aborted) throw Common::ExAbort();
  if (m_error) m_error->Rethrow();
}

void Client::AutoAuth::Abort() noexcept {
  m_aborted = true;
  std::shared_ptr<LoginOnce::Sync> waiter;
  std::shared_ptr<Client::Request> request;
  {
    std::lock_guard lock(m_mutex);
    waiter = m_waiter;
    request = m_request;
  }
  // Called without the mutex, so that a completion triggered by the abort can take it.
  if (waiter) waiter->Abort();
  if (request) request->Abort();
}

Common::Progress Client::AutoAuth::GetProgress() const {
  std::lock_guard lock(m_mutex);
  return m_request ? m_request->GetProgress() : Common::Progress();
}

std::wstring Client::AutoAuth::GetDescription() const {
  std::lock_guard lock(m_mutex);
  return m_request ? m_request->GetDescription() : std::wstring();
}

int Client::AutoAuth::GetStatusCode() const { return m_request ? m_request->GetStatusCode() : 0; }

bool Client::AutoAuth::IsSuccess() const { return m_request && m_request->IsSuccess(); }

const std::vector<unsigned char>& Client::AutoAuth::GetBody() const {
  static const std::vector<unsigned char> kNone;
  return m_request ? m_request->GetBody() : kNone;
}

const Common::JsonRoot& Client::AutoAuth::GetJson() {
  if (!m_request) throw Common::ExAbort();
  return m_request->GetJson();
}

}  // namespace HVXClient
