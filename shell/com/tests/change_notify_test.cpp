#include "shell/com/ChangeNotify.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/TextCodec.h"
#include "shell/com/ShellSite.h"

namespace Com {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 30s;  // only ever reached when delivery is broken

ChangeNotice PathNotice(LONG event, const std::wstring& path) { return {event, ChangeItem::Path(path), {}}; }

// A sink whose handler waits at a gate before recording, and says when it is inside.
class GatedSink final : public ChangeNoticeSink {
 public:
  void OnChangeNotice(const ChangeNotice& notice) override {
    std::unique_lock lock(m_mutex);
    m_entered = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_open; });
    m_notices.push_back(notice);
    m_changed.notify_all();
  }
  void Open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  bool WaitEntered() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kPatience, [this] { return m_entered; });
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kPatience, [&] { return m_notices.size() >= count; });
  }
  std::size_t Count() {
    std::lock_guard lock(m_mutex);
    return m_notices.size();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_entered = false;
  bool m_open = false;
  std::vector<ChangeNotice> m_notices;
};

// Runs `raise` on a thread of its own; true when it returned within the patience. A raise that never
// returns is left behind on its (detached) thread and the test fails instead of hanging.
bool ReturnsInTime(std::function<void()> raise) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> returned = done->get_future();
  std::thread([raise = std::move(raise), done] {
    raise();
    done->set_value();
  }).detach();
  return returned.wait_for(kPatience) == std::future_status::ready;
}

// Runs `raise` on a thread of its own, joined at the end of the test; tells whether it has returned.
class BackgroundRaise {
 public:
  explicit BackgroundRaise(std::function<void()> raise) {
    m_thread = std::thread([this, raise = std::move(raise)] {
      raise();
      m_done.set_value();
    });
  }
  ~BackgroundRaise() { m_thread.join(); }
  bool ReturnedWithin(std::chrono::milliseconds timeout) {
    return m_returned.wait_for(timeout) == std::future_status::ready;
  }

 private:
  std::promise<void> m_done;
  std::future<void> m_returned = m_done.get_future();
  std::thread m_thread;
};

TEST(ChangeNoticeDelivery, AFlushIsDeliveredWithEverythingBeforeItBeforeTheRaiseReturns) {
  ChangeNoticeDispatcher hub;
  auto sink = std::make_shared<RecordingChangeSink>();
  hub.InstallSink(sink);
  hub.Raise(PathNotice(SHCNE_UPDATEITEM, L"/a"), false);
  hub.Raise(PathNotice(SHCNE_UPDATEDIR, L"/a/b"), false);
  hub.Raise(PathNotice(SHCNE_MKDIR, L"/a/b/c"), true);
  const std::vector<ChangeNotice> delivered = sink->Notices();
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[0], PathNotice(SHCNE_UPDATEITEM, L"/a"));
  EXPECT_EQ(delivered[1], PathNotice(SHCNE_UPDATEDIR, L"/a/b"));
  EXPECT_EQ(delivered[2], PathNotice(SHCNE_MKDIR, L"/a/b/c"));
}

TEST(ChangeNoticeDelivery, ANoWaitNoticeReturnsWhileTheSinkIsStillBusy) {
  ChangeNoticeDispatcher hub;
  auto sink = std::make_shared<GatedSink>();
  hub.InstallSink(sink);
  hub.Raise(PathNotice(SHCNE_UPDATEDIR, L"/first"), false);
  ASSERT_TRUE(sink->WaitEntered());
  // The handler is stuck at its gate: a queued notice must not wait for it.
  ASSERT_TRUE(ReturnsInTime([&] { hub.Raise(PathNotice(SHCNE_UPDATEDIR, L"/second"), false); }));
  EXPECT_EQ(sink->Count(), 0u);
  sink->Open();
  EXPECT_TRUE(sink->WaitFor(2));
}

TEST(ChangeNoticeDelivery, TheFlagsChooseBetweenWaitingAndQueuing) {
  // With the sink's handler held at its gate, a raise that waits cannot return; one that queues can.
  struct Case {
    std::uint32_t flags;
    bool waits;
  };
  const Case cases[] = {
      {SHCNF_PATHW | SHCNF_FLUSH, true},
      {SHCNF_PATHW | SHCNF_FLUSHNOWAIT, false},
      {SHCNF_PATHW | SHCNF_FLUSH | SHCNF_FLUSHNOWAIT, false},
      {SHCNF_PATHW, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    auto sink = std::make_shared<GatedSink>();
    Site().Notices().InstallSink(sink);
    {
      BackgroundRaise raiser([&] { SHChangeNotify(SHCNE_UPDATEDIR, c.flags, L"/folder", nullptr); });
      ASSERT_TRUE(sink->WaitEntered());
      EXPECT_EQ(raiser.ReturnedWithin(c.waits ? 200ms : kPatience), !c.waits);
      sink->Open();
    }
    EXPECT_TRUE(sink->WaitFor(1));  // a queued notice may still be on its way
    Site().Notices().InstallSink(nullptr);
  }
}

TEST(ChangeNoticeDelivery, ANoticeIsNeverDeliveredOnTheThreadThatRaisesIt) {
  class ThreadSink final : public ChangeNoticeSink {
   public:
    void OnChangeNotice(const ChangeNotice&) override {
      std::lock_guard lock(mutex);
      threads.push_back(std::this_thread::get_id());
    }
    std::mutex mutex;
    std::vector<std::thread::id> threads;
  };
  ChangeNoticeDispatcher hub;
  auto sink = std::make_shared<ThreadSink>();
  hub.InstallSink(sink);
  hub.Raise(PathNotice(SHCNE_UPDATEITEM, L"/x"), true);
  hub.Raise(PathNotice(SHCNE_UPDATEITEM, L"/y"), false);
  hub.Raise(PathNotice(SHCNE_UPDATEITEM, L"/z"), true);
  std::lock_guard lock(sink->mutex);
  ASSERT_EQ(sink->threads.size(), 3u);
  for (const std::thread::id& id : sink->threads) {
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

// The folder list of a library: the shell's refresh of a folder asks the library for its open folders,
// under the same lock that the library holds while it asks the shell to refresh them.
class OpenFolders {
 public:
  void RefreshAll(std::uint32_t flags) {
    NoticeSafeLock lock(m_mutex);
    for (const std::wstring& folder : m_folders) {
      SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW | flags, folder.c_str(), nullptr);
    }
  }
  std::size_t Count() {
    std::lock_guard lock(m_mutex);
    return m_folders.size();
  }

 private:
  std::mutex m_mutex;
  std::vector<std::wstring> m_folders{L"/one", L"/two"};
};

class RefreshingSink final : public ChangeNoticeSink {
 public:
  explicit RefreshingSink(OpenFolders& folders) : m_folders(folders) {}
  void OnChangeNotice(const ChangeNotice& notice) override {
    m_folders.Count();  // takes the library's lock
    m_recorder.OnChangeNotice(notice);
  }
  RecordingChangeSink m_recorder;

 private:
  OpenFolders& m_folders;
};

TEST(ChangeNoticeDelivery, ANoticeRaisedUnderALockTheHandlerTakesDoesNotDeadlock) {
  for (std::uint32_t flags : {SHCNF_FLUSHNOWAIT, SHCNF_FLUSH, 0u}) {
    SCOPED_TRACE(flags);
    OpenFolders folders;
    auto sink = std::make_shared<RefreshingSink>(folders);
    Site().Notices().InstallSink(sink);
    ASSERT_TRUE(ReturnsInTime([&] { folders.RefreshAll(flags); }));
    ASSERT_TRUE(sink->m_recorder.WaitFor(2, kPatience));
    const std::vector<ChangeNotice> delivered = sink->m_recorder.Notices();
    EXPECT_EQ(delivered[0], PathNotice(SHCNE_UPDATEDIR, L"/one"));
    EXPECT_EQ(delivered[1], PathNotice(SHCNE_UPDATEDIR, L"/two"));
    Site().Notices().InstallSink(nullptr);
  }
}

TEST(ChangeNoticeDelivery, AHandlerThatRaisesAFlushIsNotLeftWaitingForItself) {
  class EchoSink final : public ChangeNoticeSink {
   public:
    void OnChangeNotice(const ChangeNotice& notice) override {
      if (notice.event == SHCNE_CREATE) {
        SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW | SHCNF_FLUSH, L"/parent", nullptr);
      }
      recorder.OnChangeNotice(notice);
    }
    RecordingChangeSink recorder;
  };
  auto sink = std::make_shared<EchoSink>();
  Site().Notices().InstallSink(sink);
  ASSERT_TRUE(ReturnsInTime([] { SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW | SHCNF_FLUSH, L"/parent/new", nullptr); }));
  ASSERT_TRUE(sink->recorder.WaitFor(2, kPatience));
  EXPECT_EQ(sink->recorder.Notices()[1], PathNotice(SHCNE_UPDATEDIR, L"/parent"));
  Site().Notices().InstallSink(nullptr);
}

TEST(ChangeNoticeDelivery, WithoutASinkNoticesAreDroppedAndAFlushReturns) {
  ChangeNoticeDispatcher hub;
  hub.Raise(PathNotice(SHCNE_UPDATEDIR, L"/lost"), true);
  auto sink = std::make_shared<RecordingChangeSink>();
  hub.InstallSink(sink);
  hub.Raise(PathNotice(SHCNE_UPDATEDIR, L"/kept"), true);
  ASSERT_EQ(sink->Notices().size(), 1u);
  EXPECT_EQ(sink->Notices()[0], PathNotice(SHCNE_UPDATEDIR, L"/kept"));
}

TEST(ChangeNoticeDelivery, RemovingTheSinkReleasesAFlushThatWaitsBehindABusyHandler) {
  ChangeNoticeDispatcher hub;
  auto sink = std::make_shared<GatedSink>();
  hub.InstallSink(sink);
  hub.Raise(PathNotice(SHCNE_UPDATEDIR, L"/busy"), false);
  ASSERT_TRUE(sink->WaitEntered());
  BackgroundRaise waiter([&] { hub.Raise(PathNotice(SHCNE_UPDATEDIR, L"/queued"), true); });
  hub.InstallSink(nullptr);  // drops "/queued"; the busy notice still ends its handler
  sink->Open();
  EXPECT_TRUE(waiter.ReturnedWithin(kPatience));
}

TEST(ChangeNoticeDelivery, AHandlerThatThrowsLosesOnlyItsNotice) {
  class ThrowingSink final : public ChangeNoticeSink {
   public:
    void OnChangeNotice(const ChangeNotice& notice) override {
      if (notice.first.path == L"/bad") {
        throw std::runtime_error("refresh failed");
      }
      recorder.OnChangeNotice(notice);
    }
    RecordingChangeSink recorder;
  };
  ChangeNoticeDispatcher hub;
  auto sink = std::make_shared<ThrowingSink>();
  hub.InstallSink(sink);
  hub.Raise(PathNotice(SHCNE_UPDATEDIR, L"/bad"), true);
  hub.Raise(PathNotice(SHCNE_UPDATEDIR, L"/good"), true);
  ASSERT_EQ(sink->recorder.Notices().size(), 1u);
  EXPECT_EQ(sink->recorder.Notices()[0].first.path, L"/good");
}

TEST(ChangeNoticeItems, SHChangeNotifyReadsItsItemsByTheKindInTheFlags) {
  auto sink = std::make_shared<RecordingChangeSink>();
  Site().Notices().InstallSink(sink);
  // Two items of 3 and 4 bytes (sizes count themselves), then the terminating zero size.
  const std::uint8_t idList[] = {3, 0, 0xAB, 4, 0, 0x01, 0x02, 0, 0};
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST | SHCNF_FLUSH, nullptr, nullptr);
  SHChangeNotify(SHCNE_RMDIR, SHCNF_IDLIST | SHCNF_FLUSH, idList, nullptr);
  SHChangeNotify(SHCNE_RENAMEITEM, SHCNF_PATHW | SHCNF_FLUSH, L"/old name", L"/new name");
  SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHA | SHCNF_FLUSH, "/caf\xc3\xa9/\xff", nullptr);
  SHChangeNotify(SHCNE_UPDATEITEM, 0x0003 | SHCNF_FLUSH, "ignored", nullptr);  // SHCNF_DWORD: not raised
  const std::vector<ChangeNotice> delivered = sink->Notices();
  ASSERT_EQ(delivered.size(), 4u);
  EXPECT_EQ(delivered[0], (ChangeNotice{SHCNE_ASSOCCHANGED, {}, {}}));
  EXPECT_EQ(delivered[1].first, ChangeItem::IdList({3, 0, 0xAB, 4, 0, 0x01, 0x02}));
  EXPECT_EQ(delivered[2],
            (ChangeNotice{SHCNE_RENAMEITEM, ChangeItem::Path(L"/old name"), ChangeItem::Path(L"/new name")}));
  // A byte that is not UTF-8 stays the byte it was, and a line shows it by its number.
  EXPECT_EQ(Platform::FileNameToBytes(delivered[3].first.path), "/caf\xc3\xa9/\xff");
  EXPECT_EQ(ChangeNoticeText(delivered[3]), "SHCNE_UPDATEITEM /caf\xc3\xa9/\\xff");
  Site().Notices().InstallSink(nullptr);
}

TEST(ChangeNoticeItems, NoticesReadAsTheShellNamesThem) {
  EXPECT_EQ(SHCNE_UPDATEDIR, 0x1000);
  EXPECT_EQ(SHCNF_PATHW | SHCNF_FLUSHNOWAIT, 0x2005u);
  EXPECT_EQ(SHCNF_PATHW | SHCNF_FLUSH, 0x1005u);
  EXPECT_EQ(ChangeNoticeText(PathNotice(SHCNE_UPDATEDIR, L"/a b")), "SHCNE_UPDATEDIR /a b");
  // One notice is one line, and a name from the service acts on nothing: shown as hvxshell shows names.
  EXPECT_EQ(ChangeNoticeText(PathNotice(SHCNE_CREATE, L"/x\x1b]0;t\a\ny\\z\u202e")),
            "SHCNE_CREATE /x\\x1b]0;t\\x07\\ny\\\\z\\u202e");
  EXPECT_EQ(ChangeNoticeText({SHCNE_RMDIR, ChangeItem::IdList({2, 0}), {}}), "SHCNE_RMDIR idlist:0200");
  EXPECT_EQ(ChangeNoticeText({0x40, {}, {}}), "0x00000040");
}

}  // namespace
}  // namespace Com
