#include "manager/core/PipeNotificator.h"

#include <algorithm>
#include <typeinfo>
#include <vector>

#include "common/MemoryWrite.h"
#include "ipc/MessageFraming.h"
#include "ipc/messages/ManagerMessages.h"

namespace {

// The whole frame of a notification as it goes to every client; empty when it cannot be framed.
std::vector<unsigned char> Frame(const CHVXRequestBase& notification) {
  try {
    Common::MemoryWrite frame(kMaxMessageLength + 4);
    WriteMessage(notification, frame);
    return frame.GetData();
  } catch (const std::exception&) {
    return {};
  }
}

bool SameNotification(const CHVXRequestBase& a, const CHVXRequestBase& b) {
  if (typeid(a) != typeid(b)) {
    return false;
  }
  const std::vector<unsigned char> frame = Frame(a);
  return !frame.empty() && frame == Frame(b);
}

}  // namespace

CPipeNotificator::CPipeNotificator(Timing timing) : m_timing(timing) { Start("hvx-notify"); }

CPipeNotificator::~CPipeNotificator() { Stop(); }

void CPipeNotificator::AddPipe(std::shared_ptr<CNamedPipeRW> pipe) {
  std::lock_guard<std::mutex> lock(m_pipesLock);
  // The pipe server invalidates the oldest connections to make room for new clients: they go now, not at
  // the next notification, so that a flood of clients does not keep their descriptors.
  m_pipes.remove_if([](const std::shared_ptr<CNamedPipeRW>& held) { return !held->IsValid(); });
  m_pipes.push_back(std::move(pipe));
}

void CPipeNotificator::Queue(std::shared_ptr<CHVXRequestBase> notification) {
  if (!notification) {
    return;
  }
  std::lock_guard<std::mutex> lock(m_queueLock);
  if (!m_queue.empty() && SameNotification(*m_queue.back(), *notification)) {
    return;
  }
  const auto* folderChange = dynamic_cast<const CHVXReqNotifySyncFolderChanged*>(notification.get());
  if (folderChange != nullptr && m_queue.size() >= kCoalesceThreshold) {
    // A change of the whole folder covers every waiting change inside it.
    const std::wstring root = folderChange->m_path;
    std::erase_if(m_queue, [&root](const std::shared_ptr<CHVXRequestBase>& waiting) {
      const auto* change = dynamic_cast<const CHVXReqNotifySyncFolderChanged*>(waiting.get());
      return change != nullptr && change->m_path == root;
    });
    notification = std::make_shared<CHVXReqNotifySyncFolderChanged>(root, root, true);
  }
  m_queue.push_back(std::move(notification));
  // The thread sleeps while nothing is queued. Taken under the queue lock, so the thread cannot miss it.
  {
    const std::lock_guard stopLock(m_stopLock);
    m_queuedSinceWait = true;
  }
  m_stopChanged.notify_one();
}

void CPipeNotificator::Stop() {
  HVX_NOT_IN_ROLE(m_sender);
  {
    std::lock_guard<std::mutex> lock(m_stopLock);
    m_stop = true;
  }
  m_stopChanged.notify_all();
  JoinThread();
  // Nothing is written any more: the clients see the end now, not only once the manager object goes.
  std::list<std::shared_ptr<CNamedPipeRW>> closed;
  {
    std::lock_guard<std::mutex> lock(m_pipesLock);
    closed.swap(m_pipes);
  }
}

std::size_t CPipeNotificator::QueuedCount() const {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_queue.size();
}

std::size_t CPipeNotificator::PipeCount() const {
  std::lock_guard<std::mutex> lock(m_pipesLock);
  return m_pipes.size();
}

void CPipeNotificator::Run() {
  const Platform::ThreadRole::Scope sender(m_sender);
  for (;;) {
    std::shared_ptr<CHVXRequestBase> notification;
    {
      std::lock_guard<std::mutex> lock(m_queueLock);
      if (!m_queue.empty()) {
        notification = std::move(m_queue.front());
        m_queue.pop_front();
      }
    }
    std::unique_lock<std::mutex> lock(m_stopLock);
    bool stop;
    if (notification) {
      lock.unlock();
      Broadcast(*notification);
      lock.lock();
      stop = m_stopChanged.wait_for(lock, m_timing.pause, [this] { return m_stop; });
    } else {
      // Nothing waits: sleeps until something is queued or the stop.
      m_stopChanged.wait(lock, [this] { return m_stop || m_queuedSinceWait; });
      stop = m_stop;
    }
    m_queuedSinceWait = false;
    if (stop) {
      lock.unlock();
      SendWhatIsWaiting();
      return;
    }
  }
}

void CPipeNotificator::SendWhatIsWaiting() {
  HVX_IN_ROLE(m_sender);
  // The last notices of a stop (the logoff above all) are queued just before it; a client that does not
  // read is dropped after one write time-out, so this ends.
  std::deque<std::shared_ptr<CHVXRequestBase>> waiting;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    waiting.swap(m_queue);
  }
  for (const auto& notification : waiting) {
    Broadcast(*notification);
  }
}

void CPipeNotificator::Broadcast(const CHVXRequestBase& notification) {
  HVX_IN_ROLE(m_sender);
  const std::vector<unsigned char> frame = Frame(notification);
  if (frame.empty()) {
    return;
  }
  std::lock_guard<std::mutex> lock(m_pipesLock);
  for (auto pipe = m_pipes.begin(); pipe != m_pipes.end();) {
    try {
      (*pipe)->SetWriteTimeout(m_timing.writeTimeout);
      (*pipe)->Write(frame.data(), frame.size());
      ++pipe;
    } catch (...) {
      // A client that does not take the notification in time loses its connection; it reconnects.
      pipe = m_pipes.erase(pipe);
    }
  }
}

COpenDialogsHolder::~COpenDialogsHolder() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_dialogs.clear();
}

void COpenDialogsHolder::Add(std::shared_ptr<HVXUi::ModalDialog> dialog) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_dialogs.push_back(std::move(dialog));
}

void COpenDialogsHolder::Remove(const std::shared_ptr<HVXUi::ModalDialog>& dialog) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_dialogs.remove(dialog);
}

void COpenDialogsHolder::CloseAll() {
  std::lock_guard<std::mutex> lock(m_lock);
  for (const auto& dialog : m_dialogs) {
    if (dialog->HasWindow()) {
      dialog->EndDialog(HVXUi::kIdCancel);
    }
  }
}

namespace HVXUi {

int RunRegisteredModal(COpenDialogsHolder& holder, const std::shared_ptr<ModalDialog>& dialog) {
  holder.Add(dialog);
  struct Unregister {
    COpenDialogsHolder& holder;
    const std::shared_ptr<ModalDialog>& dialog;
    ~Unregister() { holder.Remove(dialog); }
  } unregister{holder, dialog};
  return dialog->DoModal();
}

}  // namespace HVXUi
