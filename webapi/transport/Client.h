#pragma once
// The web API client. Every request to the service goes through one client object: it holds the API
// root URL, the transport (its thread and its copy of the settings) and a share through which all of its
// transfers use one DNS cache, and it builds the HTTP request of every attempt of a web API call from the
// call's method description and data.
//
// Threads: CreateRequest, GetSettings and GetTransport may be called from any thread without a lock; the
// fields do not change between construction and destruction.
//
// Destruction: the transport goes first; its destructor aborts every request still registered with it
// and waits until each has ended, and ends the pending pauses of retries. No request of the client may
// outlive it.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Json.h"
#include "common/Operation.h"
#include "webapi/transport/Curl.h"
#include "webapi/transport/LoginOnce.h"
#include "webapi/transport/MethodInfo.h"
#include "webapi/transport/Settings.h"

namespace HVXClient {

class Client {
 public:
  // An HTTP request operation of the client. Begin, End, Abort and the other operations are those of
  // Common::Operation; the readers below describe the answer and are called by the completion's receiver
  // after the completion (they are not locked).
  class Request : public Common::Operation {
   public:
    // The HTTP status of the answer; 0 before an answer arrived.
    virtual int GetStatusCode() const = 0;
    // The status is 200 or 206.
    virtual bool IsSuccess() const = 0;
    // The answer's body as far as it was collected in memory (bytes that went to a response writer or
    // target are not here).
    virtual const std::vector<unsigned char>& GetBody() const = 0;
    // The body parsed as JSON, parsed on the first call and kept. A body that is not JSON throws the
    // parser's exception (boost::bad_any_cast) at every call.
    virtual const Common::JsonRoot& GetJson() = 0;
  };
  class HTTPRequest;
  class AutoAuth;

  // Authentication modes of a call (the runner's N).
  enum AuthMode : int {
    kNoAuthentication = 0,  // no ticket is sent
    kTicket = 1,            // the login's ticket is sent; an expired ticket fails the call
    kTicketAndRelogin = 2,  // the login's ticket is sent; an expired ticket leads to a new login and a re-send
  };

  // `rootUrl` ends in "/" (a method's URL is the root followed by its name). Creates the share (DNS on,
  // cookies off) and the transport with a copy of the settings, which starts its thread. ExCurl from
  // either leaves the constructor.
  Client(std::string rootUrl, const Settings& settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Gives the client its login with the member's credentials and starts the first "login" call; the
  // returned waiter (not begun) tells its outcome. Later logins (after a failure, or when the service no
  // longer takes the ticket) use the same credentials. A client logs in once: a second call throws
  // std::logic_error.
  std::shared_ptr<LoginOnce::Sync> Login(const LoginCredentials& credentials, std::shared_ptr<ILoginCalls> calls);
  // The client's login; null before Login.
  LoginOnce* GetLogin() const;

  // A new request for one attempt of a call, not begun. Mode 0 (and any mode outside 1 and 2): a plain
  // HTTPRequest without ticket. Modes 1 and 2 need a login: without one, ExClient reason 4; with one an
  // AutoAuth that sends the login's ticket (mode 2 with automatic re-login). Failures of
  // the request's construction pass (std::invalid_argument, std::logic_error, std::runtime_error as
  // HTTPRequest lists them; Common::ExAbort once the transport shuts down).
  std::shared_ptr<Request> CreateRequest(const std::shared_ptr<MethodInfo>& info,
                                         const std::shared_ptr<MethodData>& data, int mode);

  const std::string& GetRootUrl() const { return m_rootUrl; }
  // The transport's copy of the settings (its text accessors lock).
  const Settings& GetSettings() const { return m_transport->GetSettings(); }
  Curl& GetTransport() const { return *m_transport; }
  const std::shared_ptr<Curl::Share>& GetShare() const { return m_share; }

  // Replaces CreateRequest for every mode while it lives, so that a test can script the requests of a
  // call. Install it before any call is created on the client, and let it end after the last one ended.
  class ScopedRequestFactoryForTest {
   public:
    using Factory = std::function<std::shared_ptr<Request>(const std::shared_ptr<MethodInfo>&,
                                                           const std::shared_ptr<MethodData>&, int mode)>;
    ScopedRequestFactoryForTest(Client& client, Factory factory);
    ~ScopedRequestFactoryForTest();
    ScopedRequestFactoryForTest(const ScopedRequestFactoryForTest&) = delete;
    ScopedRequestFactoryForTest& operator=(const ScopedRequestFactoryForTest&) = delete;

   private:
    Client& m_client;
  };

 private:
  // Declared in the reverse order of destruction: the transport ends first (every request, the login's
  // included, has ended then), then the login, then the share.
  const std::string m_rootUrl;
  ScopedRequestFactoryForTest::Factory m_factoryForTest;
  std::shared_ptr<Curl::Share> m_share;
  mutable std::mutex m_loginMutex;
  std::unique_ptr<LoginOnce> m_login;  // set once, under m_loginMutex
  std::unique_ptr<Curl> m_transport;
};

}  // namespace HVXClient
