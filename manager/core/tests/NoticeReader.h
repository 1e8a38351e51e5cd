#pragma once
// A notification client of the manager's tests: a real pipe pair whose server end the manager is given,
// and a reader that takes every notice off the client end as a word (NoticeWord): "login", "logoff", "refresh",
// "changed <folder> <entry>" (an entry of a synchronized folder changed), "changed <folder> <folder> all" (the
// whole folder changed), "other".

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Text.h"
#include "ipc/MessageFraming.h"
#include "ipc/NamedPipe.h"
#include "ipc/messages/ManagerMessages.h"
#include "testing/support/Eventually.h"

namespace ManagerTesting {

// A notice as a word.
inline std::string NoticeWord(const CHVXRequestBase& notice) {
  if (dynamic_cast<const CHVXReqNotifyLogin*>(&notice) != nullptr) {
    return "login";
  }
  if (dynamic_cast<const CHVXReqNotifyLogoff*>(&notice) != nullptr) {
    return "logoff";
  }
  if (dynamic_cast<const CHVXReqNotifyRefresh*>(&notice) != nullptr) {
    return "refresh";
  }
  if (const auto* changed = dynamic_cast<const CHVXReqNotifySyncFolderChanged*>(&notice)) {
    return "changed " + Common::ToUtf8(changed->m_path) + " " + Common::ToUtf8(changed->m_path2) +
           (changed->m_flag ? " all" : "");
  }
  return "other";
}

class NoticeReader {
 public:
  explicit NoticeReader(const std::wstring& pipeName)
      : m_server(std::make_shared<CNamedPipeAcceptor>(pipeName, 255, 4096)),
        m_client(std::make_unique<CNamedPipeConnector>(pipeName)) {
    m_server->Accept();
    m_reader = std::thread([this] { Read(); });
  }
  ~NoticeReader() { Close(); }

  const std::shared_ptr<CNamedPipeAcceptor>& Server() const { return m_server; }

  std::vector<std::string> Notices() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_notices;
  }
  std::size_t Count(const std::string& word) {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<std::size_t>(std::count(m_notices.begin(), m_notices.end(), word));
  }
  // Waits until `done(notices)` holds; false when `limit` passed first.
  template <class Condition>
  TestSupport::WaitResult WaitUntil(Condition done, std::chrono::milliseconds limit) {
    return TestSupport::Eventually([&] { return done(Notices()); }, limit);
  }
  bool WaitForCount(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return WaitUntil([count](const std::vector<std::string>& notices) { return notices.size() >= count; }, limit);
  }
  bool WaitForWord(const std::string& word, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return WaitUntil(
        [&word](const std::vector<std::string>& notices) {
          return std::find(notices.begin(), notices.end(), word) != notices.end();
        },
        limit);
  }
  // The manager must have let its end go first.
  void Close() {
    if (m_reader.joinable()) {
      m_server.reset();
      m_reader.join();
    }
  }

 private:
  void Read() {
    try {
      for (;;) {
        const std::string word = NoticeWord(*ReadMessage(*m_client));
        std::lock_guard<std::mutex> lock(m_lock);
        m_notices.push_back(word);
      }
    } catch (const std::exception&) {
      // The manager's end closed.
    }
  }

  std::shared_ptr<CNamedPipeAcceptor> m_server;
  std::unique_ptr<CNamedPipeConnector> m_client;
  std::mutex m_lock;
  std::vector<std::string> m_notices;
  std::thread m_reader;
};

}  // namespace ManagerTesting
