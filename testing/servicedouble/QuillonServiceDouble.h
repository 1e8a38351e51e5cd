#pragma once
// A double of the server edition's sync service for tests: it serves the service pipe through the project's
// pipe server base, speaking the real messages, and answers every request the manager sends from a state the
// test sets (the login, the synchronized folders, path states, the service log, running operations and the
// web API results). It keeps a journal of every request it received, with the administrator's password of a
// server-id request masked, and injects faults per request class: an error answer, an answer of the wrong
// class, a delay, closing the connection before or after it took the request; Stop makes it not running.
//
// Requests and what the double does with its state:
// - a folder operation (by local path): 4 removes the folder, 7 and 8 switch its automatic flag, any code
//   answers the folder's description (after the change); an unknown folder is refused with an error answer;
// - a folder added: appended in state 1 (new), its description answered;
// - the statistic of a folder: its description's statistic, zeroed in the state with the reset flag;
// - a path state: the state set for (folder, path), else 0;
// - log events are only journaled; clearing the log empties the service log; an aborted operation leaves
//   the running operations; the web API requests answer the results set, a folder made or renamed
//   changing the listings as the service would; a request of any other class gets the error answer
//   "Unknown request".
//
// Threads: the double serves on threads of its own; every member may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <utility>
#include <vector>

#include "ipc/messages/LogEvent.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/MirrorMessages.h"
#include "ipc/messages/WebApiMessages.h"

namespace HvxTesting {

class QuillonServiceDouble {
 public:
  // What the double answers from.
  struct State {
    // The answer to the login-state question, and to a login.
    CHVXResIsLogged loginState;
    CHVXResIsLogged loginResult{true, L"server-member", L"org-1", L"org", L"The Organization"};
    std::vector<CHXVRequestMirrorInformation> mirrors;
    // By folder, then path.
    std::map<std::pair<std::wstring, std::wstring>, int> pathStates;
    std::list<LogEventData> serviceLog;
    std::list<CHVXResGetObserverStats::Stat> operations;
    HVXClient::Records::FilespaceList filespaces;
    // By filespace id, then folder path.
    std::map<std::pair<std::wstring, std::wstring>, HVXClient::Records::DirEntryList> listings;
    HVXClient::Records::MemberResult member;
    std::map<std::wstring, HVXClient::Records::OrganizationInfo> organizations;
    HVXClient::Records::FeatureList features;
    HVXClient::Records::ApplicationInformation application;
  };

  enum class FaultKind {
    kErrorAnswer,         // a CHVXResponseError with the fault's text
    kWrongClass,          // an answer of a class no request expects
    kDelay,               // the usual answer, after the fault's delay
    kCloseBeforeReading,  // the connection is closed, the request neither journaled nor carried out
    kCloseAfterReading,   // the request is journaled and carried out, then the connection closed unanswered
  };
  struct Fault {
    FaultKind kind = FaultKind::kErrorAnswer;
    std::wstring text = L"The service refused the request.";
    std::chrono::milliseconds delay{0};
  };

  // The text that replaces a password in the journal.
  static constexpr const wchar_t* kMasked = L"********";

  // A double of `pipeName` (the service pipe is the machine's: see platform/NamedPipe.h), not running yet.
  explicit QuillonServiceDouble(std::wstring pipeName);
  // Stops it.
  ~QuillonServiceDouble();
  QuillonServiceDouble(const QuillonServiceDouble&) = delete;
  QuillonServiceDouble& operator=(const QuillonServiceDouble&) = delete;

  // Serves the pipe; returns once clients can connect. Throws std::runtime_error when it cannot serve.
  void Start();
  // Closes every connection and stops serving, as a stopped service does; a delay in progress ends at once
  // (its request unanswered). Start serves again, on new connections.
  void Stop();

  // Changes the state under the double's lock.
  void Update(const std::function<void(State&)>& change);
  State GetState() const;

  // Every later request of class `Request` meets `fault`, until ClearFaults.
  template <class Request>
  void SetFault(Fault fault) {
    SetFault(std::type_index(typeid(Request)), std::move(fault));
  }
  void SetFault(std::type_index requestClass, Fault fault);
  void ClearFaults();

  // The requests received, oldest first (copies; passwords masked).
  std::vector<std::shared_ptr<const CHVXRequestBase>> Journal() const;
  // The received requests of class `Request`.
  template <class Request>
  std::vector<Request> Received() const {
    std::vector<Request> found;
    for (const auto& request : Journal()) {
      const CHVXRequestBase& received = *request;
      if (typeid(received) == typeid(Request)) {
        found.push_back(static_cast<const Request&>(received));
      }
    }
    return found;
  }
  void ClearJournal();

 private:
  class Server;

  // What one request gets; null answer: close the connection without answering.
  std::shared_ptr<CHVXRequestBase> Answer(const CHVXRequestBase& request, bool& close);
  std::shared_ptr<CHVXRequestBase> Carry(const CHVXRequestBase& request);
  void Record(const CHVXRequestBase& request);
  // Waits `delay` unless Stop comes first; false when it came.
  bool Sleep(std::chrono::milliseconds delay);

  const std::wstring m_pipeName;

  mutable std::mutex m_lock;
  std::condition_variable m_stopped;
  // Guarded by m_lock.
  State m_state;
  std::map<std::type_index, Fault> m_faults;
  std::vector<std::shared_ptr<const CHVXRequestBase>> m_journal;
  bool m_stopping = false;

  // Start and Stop only.
  std::unique_ptr<Server> m_server;
  std::thread m_serving;
};

}  // namespace HvxTesting
