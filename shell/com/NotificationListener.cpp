#include "shell/com/NotificationListener.h"

#include <cstdint>
#include <cstdio>
#include <exception>

#include "common/Invalidable.h"
#include "ipc/MessageFraming.h"
#include "ipc/NamedPipe.h"
#include "platform/ThreadName.h"

namespace {

// The handshake's command that opens a notification connection.
constexpr std::uint32_t kNotificationCommand = 2;

}  // namespace

CHVXPipeClientNotifications::CHVXPipeClientNotifications(std::wstring pipeName,
                                                         std::chrono::milliseconds reconnectPause)
    : m_pipeName(std::move(pipeName)), m_reconnectPause(reconnectPause) {}

CHVXPipeClientNotifications::~CHVXPipeClientNotifications() {
  // A derived client that forgot: end the thread before the members it uses go.
  Stop();
  WaitForEnd();
}

void CHVXPipeClientNotifications::Start() {
  try {
    m_thread = std::thread([this] {
      Platform::SetCurrentThreadName("notice-listen");
      Listen();
    });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "The notification listener could not be started: %s\n", error.what());
  }
}

void CHVXPipeClientNotifications::Stop() {
  std::lock_guard lock(m_lock);
  m_stop = true;
  if (m_connection) {
    m_connection->Invalidate();
  }
  m_stopRequested.notify_all();
}

void CHVXPipeClientNotifications::WaitForEnd() {
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

void CHVXPipeClientNotifications::Listen() {
  for (;;) {
    try {
      Serve();
    } catch (const Common::ExInvalid&) {
      break;  // Stop aborted the connection
    } catch (const std::exception&) {
      // No manager, a broken or closed connection, a message that cannot be read: try again shortly.
      DropConnection();
      if (!PauseUnlessStopped()) {
        break;
      }
      continue;
    } catch (...) {
      break;
    }
    break;  // Serve returned: stopped before connecting
  }
  DropConnection();
}

void CHVXPipeClientNotifications::Serve() {
  std::shared_ptr<CNamedPipeConnector> connection;
  {
    // Opened under the lock, so that Stop either comes first and is seen here, or finds the connection
    // to abort.
    std::lock_guard lock(m_lock);
    if (m_stop) {
      return;
    }
    m_connection = std::make_shared<CNamedPipeConnector>(m_pipeName);
    connection = m_connection;
  }
  const std::uint32_t command = kNotificationCommand;
  connection->Write(&command, sizeof command);
  std::uint32_t answer[2] = {};
  if (!connection->ReadFull(answer, sizeof answer)) {
    throw ExPipe(ExPipe::kRead, 109);  // the manager went before its handshake's answer
  }
  for (;;) {
    const std::unique_ptr<CHVXRequestBase> notification = ReadMessage(*connection);
    OnNotification(*notification);
  }
}

bool CHVXPipeClientNotifications::PauseUnlessStopped() {
  std::unique_lock lock(m_lock);
  return !m_stopRequested.wait_for(lock, m_reconnectPause, [this] { return m_stop; });
}

void CHVXPipeClientNotifications::DropConnection() {
  std::shared_ptr<CNamedPipeConnector> connection;
  {
    std::lock_guard lock(m_lock);
    connection = std::move(m_connection);
  }
  if (connection) {
    connection->Close();
  }
}
