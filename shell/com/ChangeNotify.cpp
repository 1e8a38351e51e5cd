#include "shell/com/ChangeNotify.h"

#include <cstdio>
#include <deque>
#include <thread>

#include "common/VisibleText.h"
#include "platform/TextCodec.h"
#include "platform/ThreadName.h"
#include "platform/ThreadRules.h"
#include "shell/com/ShellSite.h"

namespace Com {

namespace {

thread_local int t_deferDepth = 0;

// The byte form of an item id list up to (not including) its terminating zero size.
std::vector<std::uint8_t> ReadIdList(const void* list) {
  const auto* bytes = static_cast<const std::uint8_t*>(list);
  std::size_t at = 0;
  for (;;) {
    const std::size_t size = bytes[at] | static_cast<std::size_t>(bytes[at + 1]) << 8;
    if (size < 2) {
      break;  // 0 ends the list; a size of 1 cannot hold its own size field
    }
    at += size;
  }
  return std::vector<std::uint8_t>(bytes, bytes + at);
}

ChangeItem ReadItem(std::uint32_t kind, const void* item) {
  if (item == nullptr) {
    return {};
  }
  switch (kind) {
    case SHCNF_PATHW: return ChangeItem::Path(static_cast<const wchar_t*>(item));
    case SHCNF_PATHA: return ChangeItem::Path(Platform::FileNameFromBytes(static_cast<const char*>(item)));
    default: return ChangeItem::IdList(ReadIdList(item));
  }
}

std::string ItemText(const ChangeItem& item) {
  if (item.kind == ChangeItem::Kind::Path) {
    // A path holds names from the service: shown as hvxshell shows names, one line that acts on nothing.
    return Platform::EncodeUtf8(Common::VisibleText(item.path, Common::Backslash::kDoubled));
  }
  std::string text = "idlist:";
  char hex[3];
  for (std::uint8_t byte : item.idList) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    text += hex;
  }
  return text;
}

}  // namespace

std::string ChangeEventName(LONG event) {
  switch (event) {
    case SHCNE_RENAMEITEM: return "SHCNE_RENAMEITEM";
    case SHCNE_CREATE: return "SHCNE_CREATE";
    case SHCNE_DELETE: return "SHCNE_DELETE";
    case SHCNE_MKDIR: return "SHCNE_MKDIR";
    case SHCNE_RMDIR: return "SHCNE_RMDIR";
    case SHCNE_ATTRIBUTES: return "SHCNE_ATTRIBUTES";
    case SHCNE_UPDATEDIR: return "SHCNE_UPDATEDIR";
    case SHCNE_UPDATEITEM: return "SHCNE_UPDATEITEM";
    case SHCNE_RENAMEFOLDER: return "SHCNE_RENAMEFOLDER";
    case SHCNE_ASSOCCHANGED: return "SHCNE_ASSOCCHANGED";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(event));
      return text;
    }
  }
}

std::string ChangeNoticeText(const ChangeNotice& notice) {
  std::string text = ChangeEventName(notice.event);
  for (const ChangeItem* item : {&notice.first, &notice.second}) {
    if (item->kind != ChangeItem::Kind::None) {
      text += " " + ItemText(*item);
    }
  }
  return text;
}

void SHChangeNotify(LONG event, std::uint32_t flags, const void* item1, const void* item2) {
  const std::uint32_t kind = flags & SHCNF_TYPE;
  if (kind != SHCNF_IDLIST && kind != SHCNF_PATHA && kind != SHCNF_PATHW) {
    return;  // printers and numbers: nothing of this system raises them
  }
  RaiseChangeNotice({event, ReadItem(kind, item1), ReadItem(kind, item2)}, flags);
}

void RaiseChangeNotice(const ChangeNotice& notice, std::uint32_t flags) {
  // Read here, in the raising library's own copy: the mark of its thread lives in that copy.
  const bool wait = (flags & SHCNF_FLUSH) != 0 && (flags & SHCNF_FLUSHNOWAIT) == 0 && !DeferChangeNotices::Active();
  Site().Notices().Raise(notice, wait);
}

DeferChangeNotices::DeferChangeNotices() { ++t_deferDepth; }
DeferChangeNotices::~DeferChangeNotices() { --t_deferDepth; }
bool DeferChangeNotices::Active() { return t_deferDepth > 0; }

struct ChangeNoticeDispatcher::State {
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex:
  std::deque<ChangeNotice> queue;
  std::shared_ptr<ChangeNoticeSink> sink;
  std::uint64_t raised = 0;     // notices queued so far
  std::uint64_t delivered = 0;  // of those, delivered (or dropped with a removed sink)
  bool stopping = false;
  std::thread thread;
  // Played by the delivery thread: a notice raised there (by a handler) is never waited for, and a
  // dispatcher destroyed there leaves the thread to end by itself.
  Platform::ThreadRole delivery;

  void Deliver() {
    const Platform::ThreadRole::Scope delivering(delivery);
    Platform::SetCurrentThreadName("notices");
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return stopping || !queue.empty(); });
      if (queue.empty()) {
        return;  // stopping, and everything is delivered
      }
      std::deque<ChangeNotice> batch;
      batch.swap(queue);
      const std::shared_ptr<ChangeNoticeSink> current = sink;
      lock.unlock();
      for (const ChangeNotice& notice : batch) {
        try {
          if (current) current->OnChangeNotice(notice);
        } catch (...) {
          // A failing handler loses its notice, never the delivery thread.
        }
      }
      lock.lock();
      delivered += batch.size();
      changed.notify_all();
    }
  }
};

ChangeNoticeDispatcher::ChangeNoticeDispatcher() : m_state(std::make_shared<State>()) {}

ChangeNoticeDispatcher::~ChangeNoticeDispatcher() {
  std::thread thread;
  {
    std::lock_guard lock(m_state->mutex);
    m_state->stopping = true;
    m_state->changed.notify_all();
    thread = std::move(m_state->thread);
  }
  if (thread.joinable()) {
    if (m_state->delivery.IsCurrent()) {
      thread.detach();  // destroyed by its own handler: the thread holds the state and ends on its own
    } else {
      thread.join();
    }
  }
}

void ChangeNoticeDispatcher::Raise(const ChangeNotice& notice, bool waitForDelivery) {
  State& state = *m_state;
  std::unique_lock lock(state.mutex);
  if (!state.sink || state.stopping) {
    return;
  }
  state.queue.push_back(notice);
  const std::uint64_t number = ++state.raised;
  if (!state.thread.joinable()) {
    state.thread = std::thread([shared = m_state] { shared->Deliver(); });
  }
  state.changed.notify_all();
  if (waitForDelivery && !state.delivery.IsCurrent()) {
    state.changed.wait(lock, [&] { return state.delivered >= number || state.stopping; });
  }
}

void ChangeNoticeDispatcher::InstallSink(std::shared_ptr<ChangeNoticeSink> sink) {
  std::lock_guard lock(m_state->mutex);
  m_state->sink = std::move(sink);
  if (!m_state->sink) {
    // Nobody will receive what is queued: it is dropped, and whoever waits for it returns.
    m_state->delivered += m_state->queue.size();
    m_state->queue.clear();
    m_state->changed.notify_all();
  }
}

void ChangeNoticeDispatcher::WaitUntilDelivered() {
  State& state = *m_state;
  std::unique_lock lock(state.mutex);
  if (state.delivery.IsCurrent()) {
    return;
  }
  const std::uint64_t raised = state.raised;
  state.changed.wait(lock, [&] { return state.delivered >= raised || state.stopping; });
}

void RecordingChangeSink::OnChangeNotice(const ChangeNotice& notice) {
  std::lock_guard lock(m_mutex);
  m_notices.push_back(notice);
  m_arrived.notify_all();
}

std::vector<ChangeNotice> RecordingChangeSink::Notices() const {
  std::lock_guard lock(m_mutex);
  return m_notices;
}

bool RecordingChangeSink::WaitFor(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_arrived.wait_for(lock, timeout, [&] { return m_notices.size() >= count; });
}

}  // namespace Com
