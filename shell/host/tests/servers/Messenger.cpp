/*
 * Plays both ends of a pipe exchange for the tests. Serve answers a single request from a thread
 * of its own, WaitServed joins that thread and reports whether the answer was written, and Ask is
 * the client side, run on the caller's thread. The acceptor and m_served are shared with the
 * thread, so they are read or dropped only after the join.
 */
#include "shell/host/tests/servers/Messenger.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "ipc/MessageFraming.h"
#include "ipc/NamedPipe.h"
#include "ipc/PipeClient.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/MessageTypes.h"
#include "shell/com/Exports.h"
#include "shell/com/Module.h"

// Defined here because the header only declares CNamedPipeAcceptor, and the unique_ptr member
// needs the complete type.
CTestMessenger::CTestMessenger() = default;

CTestMessenger::~CTestMessenger() {
  // No thread of the library outlives the object that started it.
  if (m_server.joinable()) {
    m_server.join();
  }
}

Com::HRESULT CTestMessenger::Serve(const wchar_t* pipeName) {
  return Com::Guarded([&] {
    // Assigning to a std::thread that is still joinable would end the process, so a second Serve
    // before WaitServed is refused.
    if (m_server.joinable()) {
      return Com::E_UNEXPECTED;
    }
    m_acceptor = std::make_unique<CNamedPipeAcceptor>(pipeName, 1, 4096);
    m_server = std::thread([this] {
      // An exception that left the thread's function would call std::terminate in the host.
      try {
        m_acceptor->Accept();
        std::uint8_t command[4];
        if (!m_acceptor->ReadFull(command, sizeof command)) {
          return;
        }
        const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
        // The client's four command bytes are read first but not examined. The reply holds four
        // zero bytes and then the process id in bytes 4 to 7.
        std::uint8_t handshake[8] = {};
        std::memcpy(handshake + 4, &pid, 4);
        m_acceptor->Write(handshake, sizeof handshake);
        const std::unique_ptr<CHVXRequestBase> request = ReadMessage(*m_acceptor);
        const auto* asked = dynamic_cast<const CHVXReqIsPathInMirror*>(request.get());
        if (asked == nullptr) {
          return;
        }
        // The two parts stay readable for paths shorter than 1000 characters.
        const int state = HVX_TEST_SERVER_NUMBER * 1000 + static_cast<int>(asked->m_path.size());
        WriteMessage(CHVXResIsPathInMirror(state, true, true), *m_acceptor);
        // Set last, so an early return or an exception makes WaitServed answer E_FAIL.
        m_served = true;
      } catch (...) {
        // m_served stays false
      }
    });
    return Com::S_OK;
  });
}

Com::HRESULT CTestMessenger::WaitServed() {
  if (!m_server.joinable()) {
    return Com::E_UNEXPECTED;
  }
  m_server.join();
  m_acceptor.reset();
  return m_served ? Com::S_OK : Com::E_FAIL;
}

Com::HRESULT CTestMessenger::Ask(const wchar_t* pipeName, const wchar_t* path, std::int32_t* state) {
  return Com::Guarded([&] {
    CHVXPipeClient client(pipeName, 0);
    const std::shared_ptr<CHVXRequestBase> answer = client.Exchange(CHVXReqIsPathInMirror(path));
    const auto* result = dynamic_cast<const CHVXResIsPathInMirror*>(answer.get());
    // Any other kind of answer fails the cast, and *state is then left as it was.
    if (result == nullptr) {
      return Com::E_FAIL;
    }
    *state = result->m_state;
    return Com::S_OK;
  });
}

const void* CTestMessenger::MessageTable() { return &MessageClassTable(); }

Com::HRESULT CTestMessenger::LoadText(unsigned id, wchar_t* buffer, unsigned size) {
  return Com::Guarded([&] {
    if (buffer == nullptr || size == 0) {
      return Com::E_INVALIDARG;
    }
    const std::wstring text = TestServerModule().LoadString(id);
    // One place is kept for the terminator: a size of 64 takes at most 63 characters. The check
    // for 0 above keeps size - 1 from wrapping around.
    const std::size_t length = std::min<std::size_t>(text.size(), size - 1);
    std::wmemcpy(buffer, text.c_str(), length);
    buffer[length] = L'\0';
    return Com::S_OK;
  });
}
