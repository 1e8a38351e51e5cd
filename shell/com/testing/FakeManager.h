#pragma once
// A fake manager for the tests of the shell libraries and the host: it serves the manager's pipe through
// the project's pipe server (ipc/server/PipeServer.h), on real sockets, speaking the real messages, and
// answers each request as the test's script says:
// - a handler per request class gives the reply: an answer, an error answer, a stream of bytes over a data
//   pipe followed by the final answer (as a file's content is read), or the connection closed unanswered;
//   a request of a class without a handler gets the error answer "Unknown request";
// - notification connections (command 2) are kept, and Notify writes a notification to each of them;
// - every request is kept in a journal, in the order it arrived.
// Stop closes everything as an ending manager does, and Start serves again, as a restarted one.
//
// Threads: the fake serves on threads of its own; handlers run on them, several at once. Every member may
// be called from any thread but a handler.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "ipc/NamedPipe.h"
#include "ipc/messages/RequestBase.h"

namespace ShellTesting {

class FakeManager {
 public:
  // What the fake does with one request.
  struct Reply {
    // Sent back; null (without a stream): the connection is closed unanswered.
    std::shared_ptr<CHVXRequestBase> answer;
    // When set, these bytes go over a data pipe first (the client is told its name), then `answer`.
    std::optional<std::string> stream;

    static Reply Answer(std::shared_ptr<CHVXRequestBase> answer);
    // A CHVXResponseError with `text`.
    static Reply Error(std::wstring text);
    static Reply Close();
    static Reply Stream(std::string bytes, std::shared_ptr<CHVXRequestBase> finalAnswer);
  };
  using Handler = std::function<Reply(const CHVXRequestBase& request)>;

  // A fake of the pipe `pipeName`, not serving yet.
  explicit FakeManager(std::wstring pipeName);
  ~FakeManager();
  FakeManager(const FakeManager&) = delete;
  FakeManager& operator=(const FakeManager&) = delete;

  // Serves the pipe; returns once a client can connect. Throws std::runtime_error when the pipe cannot
  // be served within 20 s.
  void Start();
  // Closes every connection (notification connections too) and stops serving. Idempotent.
  void Stop();

  // The handler of requests of exactly the class `Request`; replaces an earlier one.
  template <class Request>
  void On(Handler handler) {
    SetHandler(typeid(Request), std::move(handler));
  }
  // Forgets every handler: requests are answered "Unknown request" until handlers are set again. A fixture
  // that shares one fake across tests calls it as it ends, so no handler of its outlives it.
  void ClearHandlers();
  // Shorthand: every request of class `Request` gets a copy of `answer`.
  template <class Request, class AnswerMessage>
  void AnswerAlways(const AnswerMessage& answer) {
    On<Request>([answer](const CHVXRequestBase&) { return Reply::Answer(std::make_shared<AnswerMessage>(answer)); });
  }

  // Writes `notification` on every notification connection; a connection whose write fails is dropped.
  // Returns how many connections took it.
  std::size_t Notify(const CHVXRequestBase& notification);
  std::size_t NotificationConnectionCount() const;
  // Waits (at most 20 s) until `count` notification connections are open; false when they never were.
  bool WaitForNotificationConnections(std::size_t count);

  // Copies of the requests received so far, oldest first.
  std::vector<std::shared_ptr<const CHVXRequestBase>> Journal() const;
  // The requests of exactly the class `Request` received so far, oldest first.
  template <class Request>
  std::vector<std::shared_ptr<const Request>> Received() const {
    std::vector<std::shared_ptr<const Request>> found;
    for (const auto& request : Journal()) {
      if (typeid(*request) == typeid(Request)) {
        found.push_back(std::dynamic_pointer_cast<const Request>(request));
      }
    }
    return found;
  }
  // How many requests of exactly the class `Request` were received.
  template <class Request>
  std::size_t CountOf() const {
    return CountOf(typeid(Request));
  }
  // Waits (at most 20 s) until `count` requests were received in all; false when they never were.
  bool WaitForRequests(std::size_t count);
  void ClearJournal();

 private:
  class Server;

  void SetHandler(std::type_index requestClass, Handler handler);
  std::size_t CountOf(std::type_index requestClass) const;
  // Journals the request and runs its handler. On a connection thread.
  Reply Dispatch(const CHVXRequestBase& request);
  void AddNotificationConnection(std::shared_ptr<CNamedPipeAcceptor> connection);

  const std::wstring m_pipeName;

  // Start and Stop only.
  std::unique_ptr<Server> m_server;
  std::thread m_serving;

  std::mutex m_notifyLock;  // held by Notify while it writes

  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  // Guarded by m_lock.
  std::map<std::type_index, Handler> m_handlers;
  std::vector<std::shared_ptr<const CHVXRequestBase>> m_journal;
  std::vector<std::shared_ptr<CNamedPipeAcceptor>> m_notificationConnections;
};

}  // namespace ShellTesting
