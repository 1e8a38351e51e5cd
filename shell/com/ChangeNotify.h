#pragma once
// Shell change notices: a library tells the shell that an item or a folder changed (SHChangeNotify), and the
// shell refreshes what it shows of it.
//
// The process has one notice hub (ShellSite.h). The host installs a sink on it, which receives every notice
// on the hub's own delivery thread, one at a time and in the order they were raised. A notice raised while
// no sink is installed is dropped: nobody shows anything then.
//
// When a notice is delivered:
// - SHCNF_FLUSH: before SHChangeNotify returns, together with every notice raised before it;
// - SHCNF_FLUSHNOWAIT, or no flush flag: queued; SHChangeNotify returns at once.
// A notice is never delivered on the thread that raises it: the sink's handler may take a lock the raising
// code holds (a library asks the shell to refresh a folder while it holds the list of open folders, and the
// shell's refresh asks the library for that list). A thread that holds such a lock marks it with
// DeferChangeNotices (or takes the lock through NoticeSafeLock); a flush raised under the mark is queued like
// a no-wait notice instead of being waited for. A flush raised on the delivery thread itself (a handler that
// raises a notice) is queued too.
//
// Events keep the shell's values. The "update folder" event is SHCNE_UPDATEDIR, 0x1000, wherever it is
// raised; 0x800 is SHCNE_ATTRIBUTES.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/com/Hresult.h"

namespace Com {

using LONG = std::int32_t;

// Events (the wEventId of SHChangeNotify).
inline constexpr LONG SHCNE_RENAMEITEM = 0x00000001;
inline constexpr LONG SHCNE_CREATE = 0x00000002;
inline constexpr LONG SHCNE_DELETE = 0x00000004;
inline constexpr LONG SHCNE_MKDIR = 0x00000008;
inline constexpr LONG SHCNE_RMDIR = 0x00000010;
inline constexpr LONG SHCNE_ATTRIBUTES = 0x00000800;
inline constexpr LONG SHCNE_UPDATEDIR = 0x00001000;
inline constexpr LONG SHCNE_UPDATEITEM = 0x00002000;
inline constexpr LONG SHCNE_RENAMEFOLDER = 0x00020000;
inline constexpr LONG SHCNE_ASSOCCHANGED = 0x08000000;

// Flags (uFlags): the kind of the two items in the low byte, the flush mode above it.
inline constexpr std::uint32_t SHCNF_IDLIST = 0x0000;  // items are absolute item id lists
inline constexpr std::uint32_t SHCNF_PATHA = 0x0001;   // items are paths, char (bytes of the file name)
inline constexpr std::uint32_t SHCNF_PATHW = 0x0005;   // items are paths, wchar_t
inline constexpr std::uint32_t SHCNF_TYPE = 0x00FF;
inline constexpr std::uint32_t SHCNF_FLUSH = 0x1000;
inline constexpr std::uint32_t SHCNF_FLUSHNOWAIT = 0x2000;

// One item of a notice: nothing, a path, or an item id list in its byte form (a series of items, each a
// 16-bit little-endian size that counts itself followed by its bytes, ended by a size of 0; the bytes kept
// here are those before the terminating 0).
struct ChangeItem {
  enum class Kind { None, Path, IdList };
  Kind kind = Kind::None;
  std::wstring path;
  std::vector<std::uint8_t> idList;

  static ChangeItem Path(std::wstring path) { return {Kind::Path, std::move(path), {}}; }
  static ChangeItem IdList(std::vector<std::uint8_t> bytes) { return {Kind::IdList, {}, std::move(bytes)}; }
  friend bool operator==(const ChangeItem&, const ChangeItem&) = default;
};

struct ChangeNotice {
  LONG event = 0;
  ChangeItem first;
  ChangeItem second;
  friend bool operator==(const ChangeNotice&, const ChangeNotice&) = default;
};

// "SHCNE_UPDATEDIR"; "0x00000040" for an event without a name here.
std::string ChangeEventName(LONG event);
// A line for a person: "SHCNE_UPDATEDIR /home/a/b", the second item after the first, an id list as
// "idlist:" and its bytes in hex; paths as UTF-8 with a backslash doubled and every control character
// and byte that is not UTF-8 in its visible form (common/VisibleText.h).
std::string ChangeNoticeText(const ChangeNotice& notice);

// Receives the notices; called on the hub's delivery thread only, one notice at a time. The handler may
// take locks and raise notices of its own (they are queued). An exception it throws loses that notice.
class ChangeNoticeSink {
 public:
  virtual void OnChangeNotice(const ChangeNotice& notice) = 0;
  virtual ~ChangeNoticeSink() = default;
};

// The process's notice hub (ShellSite::Notices).
class ChangeNoticeHub {
 public:
  // Queues `notice` for the sink; with `waitForDelivery`, returns only once it (and everything raised
  // before it) has been delivered, unless the caller is the delivery thread. Any thread.
  virtual void Raise(const ChangeNotice& notice, bool waitForDelivery) = 0;
  // Installs the sink (null: none; what is queued is then dropped). Any thread.
  virtual void InstallSink(std::shared_ptr<ChangeNoticeSink> sink) = 0;
  // Returns once every notice raised so far was delivered (or dropped); at once on the delivery thread.
  virtual void WaitUntilDelivered() = 0;

 protected:
  ~ChangeNoticeHub() = default;
};

// SHChangeNotify as a library calls it. `item1` and `item2` are read by the kind in `flags`: a
// NUL-terminated wchar_t path (SHCNF_PATHW), a NUL-terminated path of bytes (SHCNF_PATHA), an item id list
// (SHCNF_IDLIST); null for no item. Any other kind raises nothing.
void SHChangeNotify(LONG event, std::uint32_t flags, const void* item1, const void* item2);
// The same with the items already read.
void RaiseChangeNotice(const ChangeNotice& notice, std::uint32_t flags);

// While one lives, change notices raised on this thread are never waited for. Nests.
class DeferChangeNotices {
 public:
  DeferChangeNotices();
  ~DeferChangeNotices();
  DeferChangeNotices(const DeferChangeNotices&) = delete;
  DeferChangeNotices& operator=(const DeferChangeNotices&) = delete;

  // Whether this thread is inside a DeferChangeNotices.
  static bool Active();
};

// A lock under which change notices may be raised: the mutex held, and notices deferred.
template <class Mutex>
class NoticeSafeLock {
 public:
  explicit NoticeSafeLock(Mutex& mutex) : m_lock(mutex) {}

 private:
  std::lock_guard<Mutex> m_lock;
  DeferChangeNotices m_defer;
};

// The hub itself: a queue and a delivery thread that starts with the first notice and stops when the hub
// is destroyed, after delivering what is queued.
class ChangeNoticeDispatcher final : public ChangeNoticeHub {
 public:
  ChangeNoticeDispatcher();
  ~ChangeNoticeDispatcher();
  ChangeNoticeDispatcher(const ChangeNoticeDispatcher&) = delete;
  ChangeNoticeDispatcher& operator=(const ChangeNoticeDispatcher&) = delete;

  void Raise(const ChangeNotice& notice, bool waitForDelivery) override;
  void InstallSink(std::shared_ptr<ChangeNoticeSink> sink) override;
  void WaitUntilDelivered() override;

 private:
  struct State;
  std::shared_ptr<State> m_state;  // shared with the delivery thread
};

// A sink that keeps what it receives, for tests and for hosts that look at notices later.
class RecordingChangeSink final : public ChangeNoticeSink {
 public:
  void OnChangeNotice(const ChangeNotice& notice) override;
  std::vector<ChangeNotice> Notices() const;
  // Waits until at least `count` notices arrived or `timeout` passed; true when they did.
  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_arrived;
  std::vector<ChangeNotice> m_notices;  // guarded by m_mutex
};

}  // namespace Com
