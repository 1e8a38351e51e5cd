/*
 * Keeps the windows by id, so that any thread can reach another thread's window, and holds the
 * registered message names, the clipboard pointer, the work area and the open message boxes. One
 * mutex guards all of these. It is held for the look-up or change alone: attaching a window,
 * posting to it and closing a box happen outside it. A thread that shows a box brackets it with
 * AddOpenBox and RemoveOpenBox, and the destructor waits on the count they keep.
 */
#include "ui/kit/Desktop.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "ui/kit/Resources.h"
#include "ui/kit/UserAgent.h"

namespace UiKit {

namespace {

// m_resources is a reference, so a desktop made without resources still needs an object to refer
// to. This one is made at the first call and shared by all such desktops.
const Resources& NoResources() {
  static const Resources none;
  return none;
}

}  // namespace

Desktop::Desktop(UiClock& clock, UserAgent& agent, Presenter* presenter, const Resources* resources)
    : m_clock(clock),
      m_agent(agent),
      m_presenter(presenter),
      m_resources(resources ? *resources : NoResources()),
      m_clipboard(&m_ownClipboard) {}

Desktop::~Desktop() {
  CloseMessageBoxes();
  // Each closed box's thread was woken by its answer; it leaves without waiting for anything else.
  std::unique_lock<std::mutex> lock(m_lock);
  // CloseMessageBoxes empties the list but leaves the count, so this also waits for threads whose
  // box is closed but that have not yet called RemoveOpenBox.
  m_boxLeft.wait(lock, [this] { return m_boxesInUse == 0; });
}

void Desktop::Register(const std::shared_ptr<Window>& window, const std::shared_ptr<Window>& parent, int controlId) {
  if (parent) {
    // Checked before anything changes, so a refused window is never half made.
    parent->CheckOwner("Create");
  }
  WindowId id = kNoWindowId;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Ids only rise, so the map's order by id is also the order in which windows were made.
    id = ++m_lastId;
  }
  window->Attach(*this, *this, id, MessageQueue::ForCurrentThread(), parent, controlId);
  // Found by other threads only once it is whole.
  std::lock_guard<std::mutex> lock(m_lock);
  m_windows.emplace(id, window);
}

void Desktop::Unregister(WindowId id) {
  // Declared before the lock guard and so destroyed after it. If this is the last reference, the
  // window's destructor runs with m_lock free and may call the desktop without a deadlock.
  std::shared_ptr<Window> leaving;  // released after the lock
  std::lock_guard<std::mutex> lock(m_lock);
  const auto found = m_windows.find(id);
  if (found != m_windows.end()) {
    leaving = std::move(found->second);
    m_windows.erase(found);
  }
}

std::shared_ptr<Window> Desktop::Find(WindowId id) const {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto found = m_windows.find(id);
  // A destroyed window can still be in the map until Unregister takes it out.
  if (found == m_windows.end() || found->second->IsDestroyed()) {
    return nullptr;
  }
  return found->second;
}

std::vector<std::shared_ptr<Window>> Desktop::TopLevelWindows() const {
  std::vector<std::shared_ptr<Window>> windows;
  std::lock_guard<std::mutex> lock(m_lock);
  for (const auto& [id, window] : m_windows) {
    if (!window->IsDestroyed() && !window->GetParent()) {
      windows.push_back(window);
    }
  }
  return windows;
}

std::vector<std::shared_ptr<MessageQueue>> Desktop::OwnerQueues() const {
  std::vector<std::shared_ptr<MessageQueue>> queues;
  std::set<const MessageQueue*> seen;
  std::lock_guard<std::mutex> lock(m_lock);
  for (const auto& [id, window] : m_windows) {
    const std::shared_ptr<MessageQueue>& queue = window->GetOwnerQueue();
    // Three windows of one thread share a queue, and only the first insert succeeds, so the queue
    // is listed once.
    if (queue && seen.insert(queue.get()).second) {
      queues.push_back(queue);
    }
  }
  return queues;
}

bool Desktop::Post(WindowId id, const Message& message) {
  // The shared pointer keeps the window alive through the post, even if another thread unregisters
  // it meanwhile.
  const std::shared_ptr<Window> window = Find(id);
  return window && window->Post(message);
}

std::intptr_t Desktop::Send(WindowId id, const Message& message) { return MessageQueue::Send(Find(id), message); }

unsigned Desktop::RegisterMessage(const std::wstring& name) {
  std::wstring folded = FoldMessageName(name);
  std::lock_guard<std::mutex> lock(m_lock);
  const auto found = m_registeredByName.find(folded);
  if (found != m_registeredByName.end()) {
    return found->second;
  }
  // Names are never removed, so the map's size is the next free offset: the third new name gets
  // kFirstRegisteredMessage + 2. The range is checked before either map changes.
  const unsigned number = kFirstRegisteredMessage + static_cast<unsigned>(m_registeredByName.size());
  if (number > kLastRegisteredMessage) {
    throw std::length_error("no message number is left to register");
  }
  m_registeredByNumber.emplace(number, folded);
  m_registeredByName.emplace(std::move(folded), number);
  return number;
}

std::wstring Desktop::RegisteredMessageName(unsigned message) const {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto found = m_registeredByNumber.find(message);
  return found == m_registeredByNumber.end() ? std::wstring() : found->second;
}

Clipboard& Desktop::GetClipboard() const {
  std::lock_guard<std::mutex> lock(m_lock);
  // The lock covers the pointer, not what the caller then does with the clipboard.
  return *m_clipboard;
}

void Desktop::SetClipboard(Clipboard* clipboard) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_clipboard = clipboard ? clipboard : &m_ownClipboard;
}

std::optional<PixelRect> Desktop::GetWorkArea() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_workArea;
}

void Desktop::SetWorkArea(const std::optional<PixelRect>& area) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_workArea = area;
}

void Desktop::CloseMessageBoxes() {
  std::vector<std::shared_ptr<MessageBoxQuestion>> open;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Set in the same locked step as the swap, so a box is either in the list taken here or
    // refused by AddOpenBox.
    m_boxesClosed = true;
    open.swap(m_openBoxes);
  }
  for (const std::shared_ptr<MessageBoxQuestion>& question : open) {
    // Called without m_lock, because the thread this wakes needs that lock in RemoveOpenBox.
    question->Close();
  }
}

bool Desktop::AreMessageBoxesClosed() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_boxesClosed;
}

bool Desktop::AddOpenBox(const std::shared_ptr<MessageBoxQuestion>& question) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_boxesClosed) {
    return false;
  }
  m_openBoxes.push_back(question);
  ++m_boxesInUse;
  return true;
}

void Desktop::RemoveOpenBox(const MessageBoxQuestion* question) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Finds nothing when CloseMessageBoxes has already taken the list; the count must still go down.
  std::erase_if(m_openBoxes, [question](const auto& open) { return open.get() == question; });
  // Told under the lock: the destructor cannot go on, and end the desktop, before this thread lets go.
  --m_boxesInUse;
  m_boxLeft.notify_all();
}

}  // namespace UiKit
