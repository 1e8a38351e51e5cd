/*
 * Exercises asynchronous reads and writes of a descriptor, on sockets, where a request can stay
 * pending, and on temporary files. A test sets a buffer, calls Begin with a receiver and, unless
 * the completion came inside Begin, waits alertably, because a pending request completes on the
 * issuing thread during such a wait. Recorder ends the operation within the completion and keeps
 * the outcome for the test to check. The socket tests decide when a request can finish by holding
 * the peer back, letting it drain or closing it. The last tests cover the event whose wait lets
 * completions run.
 */
#include "common/AsyncIo.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/Event.h"
#include "platform/Apc.h"
#include "platform/SystemError.h"
#include "platform/tests/SocketPair.h"
#include "testing/support/TempFolder.h"

namespace Common {
namespace {

// A small send buffer, so that a write of a few hundred KiB has to wait for the peer.
class SocketPair : public PlatformTest::SocketPair {
 public:
  SocketPair() : PlatformTest::SocketPair(4096) {}
};

// Records every delivery and ends the operation inside it, as a receiver does.
class Recorder final : public Completion {
 public:
  // End is called here because it is what raises the failure of the run; the exception is cloned
  // so that it outlives the catch block. Clearing the old failure first makes the field describe
  // the latest delivery only.
  void OnComplete(Operation* operation, int mode) override {
    ++calls;
    lastMode = mode;
    thread = std::this_thread::get_id();
    this->operation = operation;
    failure.reset();
    try {
      operation->End();
    } catch (const Exception& e) {
      failure = e.Clone();
    }
  }

  int calls = 0;
  int lastMode = -1;
  std::thread::id thread;
  // Kept only to compare addresses; the operation may be gone by the time a test looks at its
  // recorder.
  Operation* operation = nullptr;
  std::unique_ptr<Exception> failure;
};

// Returns at once when the completion already came inside Begin, so callers need not know which
// way a request completes. The wait has no limit: a completion that is lost shows as a hanging
// test. A recorder that has already counted a call cannot be awaited again, which is why each run
// gets a new one.
void AwaitCompletion(const Recorder& recorder) {
  while (recorder.calls == 0) {
    ASSERT_EQ(Platform::SleepEx(Platform::kInfinite, true), Platform::kWaitIoCompletion);
  }
}

// The cast yields null for a null failure and for an exception without a system error; both give
// 0xFFFFFFFF, which differs from the codes the tests expect.
DWORD ErrorOf(const Exception* failure) {
  auto* system = dynamic_cast<const ExSystemError*>(failure);
  return system ? system->GetError() : 0xFFFFFFFF;
}

std::vector<unsigned char> Pattern(std::size_t size) {
  std::vector<unsigned char> data(size);
  // The i / 251 term keeps the bytes from repeating every 256: byte 0 is 0, byte 256 is 1 and byte
  // 4096 is 16. A 4096-byte chunk that is written twice or at the wrong place therefore changes
  // the content.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>((i * 7 + i / 251) & 0xFF);
  return data;
}

// Reads everything from a descriptor until its writer has gone.
std::vector<unsigned char> ReadAll(int fd) {
  std::vector<unsigned char> received;
  unsigned char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A read error ends the loop just like the end of the stream; the callers notice a short
    // result when they compare the data.
    if (n <= 0) break;
    received.insert(received.end(), chunk, chunk + n);
  }
  return received;
}

// Begins a read of up to 16 bytes from a socket into `buffer`; returns the recorder of its completion.
std::shared_ptr<Recorder> BeginSocketRead(SysHandleAsyncRead& read, unsigned char (&buffer)[16]) {
  // The array reference fixes the size at 16. The caller owns the buffer and must keep it in place
  // until the completion, since the read fills it later.
  read.SetBuffer(buffer, sizeof buffer);
  auto recorder = std::make_shared<Recorder>();
  read.Begin(recorder);
  return recorder;
}

// --- writes

TEST(SysHandleAsyncWrite, WriteBeyondTheSocketBufferWaitsForThePeerAndCompletesOnce) {
  SocketPair sockets;
  const std::vector<unsigned char> data = Pattern(512 * 1024);
  // Holds the peer back until the test has seen that the write stays pending; otherwise the peer
  // could drain the socket before that check.
  Platform::Event startReading(false, false);
  std::vector<unsigned char> received;
  std::thread peer([&] {
    startReading.Wait(Platform::kInfinite, false);
    received = ReadAll(sockets.peer);
  });

  auto recorder = std::make_shared<Recorder>();
  {
    // The inner scope destroys the write before the last checks, so these also show that nothing
    // is delivered after its destruction.
    SysHandleAsyncWrite write(sockets.mine);
    write.SetBuffer(data.data(), static_cast<std::uint32_t>(data.size()));
    // 512 KiB cannot fit into the small socket buffer while nobody reads, so the write must stay
    // pending.
    EXPECT_FALSE(write.Begin(recorder));
    // While nobody reads, the completion does not come, however often the thread waits alertably.
    EXPECT_EQ(Platform::SleepEx(20, true), 0u);
    EXPECT_EQ(recorder->calls, 0);

    startReading.Set();
    AwaitCompletion(*recorder);
    EXPECT_EQ(recorder->calls, 1);
    EXPECT_EQ(recorder->lastMode, kCompletedByApc);
    EXPECT_EQ(recorder->thread, std::this_thread::get_id());
    EXPECT_EQ(recorder->operation, &write);
    EXPECT_EQ(recorder->failure, nullptr);
    EXPECT_EQ(write.GetOffset(), 0) << "a writer without offset keeps it";
  }
  ::shutdown(sockets.mine, SHUT_WR);
  // The shutdown gives ReadAll its end of stream, without which the join would hang. The join must
  // precede the comparison, because the peer thread fills `received`.
  peer.join();
  EXPECT_EQ(received, data);
  // A result of 0 means that no queued completion ran in this wait.
  EXPECT_EQ(Platform::SleepEx(0, true), 0u);
  EXPECT_EQ(recorder->calls, 1);
}

TEST(SysHandleAsyncWrite, WriteInSeveralPartsAdvancesTheOffsetByTheWholeSize) {
  SocketPair sockets;
  const std::vector<unsigned char> data = Pattern(300 * 1024);
  std::vector<unsigned char> received;
  std::thread peer([&] { received = ReadAll(sockets.peer); });

  // A socket has no position, so the offset is only counted here. Starting from 100 rather than 0
  // shows that the size is added to it: 100 + 307200 gives 307300.
  SysHandleAsyncWrite write(sockets.mine, 100);
  auto recorder = std::make_shared<Recorder>();
  write.SetBuffer(data.data(), static_cast<std::uint32_t>(data.size()));
  write.Begin(recorder);
  AwaitCompletion(*recorder);
  ::shutdown(sockets.mine, SHUT_WR);
  peer.join();
  EXPECT_EQ(recorder->calls, 1);
  EXPECT_EQ(recorder->failure, nullptr);
  EXPECT_EQ(write.GetOffset(), 100 + static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(received, data);
}

TEST(SysHandleAsyncWrite, AbortOfAPendingWriteEndsWithExAbortAndNoLaterCompletion) {
  SocketPair sockets;
  const std::vector<unsigned char> data = Pattern(512 * 1024);
  SysHandleAsyncWrite write(sockets.mine);
  auto recorder = std::make_shared<Recorder>();
  write.SetBuffer(data.data(), static_cast<std::uint32_t>(data.size()));
  ASSERT_FALSE(write.Begin(recorder));

  // With no reader the write cannot have finished, so the abort surely meets a pending request.
  write.Abort();
  EXPECT_EQ(recorder->calls, 0) << "the completion comes in a wait, not inside Abort";
  AwaitCompletion(*recorder);
  EXPECT_EQ(recorder->calls, 1);
  EXPECT_TRUE(recorder->failure && IsAbort(*recorder->failure));

  // The peer drains what was written; nothing more is written and nothing completes again.
  std::thread peer([&] { ReadAll(sockets.peer); });
  ::shutdown(sockets.mine, SHUT_WR);
  peer.join();
  EXPECT_EQ(Platform::SleepEx(0, true), 0u);
  EXPECT_EQ(recorder->calls, 1);
}

TEST(SysHandleAsyncWrite, FailuresAreRaisedByEndWithTheSystemError) {
  struct Case {
    const char* name;
    bool closeHandle;  // the issue fails: completes inside Begin
    DWORD error;
  };
  for (const Case& c : {Case{"reader gone", false, Platform::kErrorBrokenPipe},
                        Case{"closed handle", true, Platform::kErrorInvalidHandle}}) {
    SCOPED_TRACE(c.name);
    SocketPair sockets;
    sockets.ClosePeer();
    int handle = sockets.mine;
    if (c.closeHandle) {
      // Closing a duplicate leaves a descriptor number that is not open, while the pair keeps its
      // own descriptor to close later.
      handle = ::dup(sockets.mine);
      ::close(handle);
    }
    SysHandleAsyncWrite write(handle);
    auto recorder = std::make_shared<Recorder>();
    write.SetBuffer("data", 4);
    EXPECT_TRUE(write.Begin(recorder));
    // Checked without any wait: both failures are known at issue, so the receiver has run before
    // Begin returned.
    EXPECT_EQ(recorder->calls, 1);
    EXPECT_EQ(recorder->lastMode, kCompletedInBegin);
    // The checks below dereference the failure, so the test has to stop here without one.
    ASSERT_NE(recorder->failure, nullptr);
    EXPECT_NE(dynamic_cast<ExSysHandleAsyncWrite*>(recorder->failure.get()), nullptr);
    EXPECT_STREQ(recorder->failure->what(), "ExSysHandleAsyncWrite");
    EXPECT_EQ(ErrorOf(recorder->failure.get()), c.error);
  }
}

// One operation object goes through four runs: refused, successful, aborted, successful. Its final
// offset tells whether a run without success moved it.
TEST(SysHandleAsyncWrite, FailureOrAbortOfOneRunDoesNotStickToTheNext) {
  TestSupport::TempFolder folder;
  const auto path = folder.path() / "f";
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  SysHandleAsyncWrite write(fd, 0);

  // A descriptor that refuses writes.
  auto refused = std::make_shared<Recorder>();
  write.SetBuffer("abc", 3);
  write.Begin(refused);
  AwaitCompletion(*refused);
  EXPECT_NE(dynamic_cast<ExSysHandleAsyncWrite*>(refused->failure.get()), nullptr);

  // The same number, now writable: the next run succeeds.
  int writable = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  // dup3 replaces what stands behind the same descriptor number, so the operation can go on with
  // the number it was constructed with.
  ASSERT_EQ(::dup3(writable, fd, O_CLOEXEC), fd);
  ::close(writable);
  auto good = std::make_shared<Recorder>();
  // The buffer is still "abc" from the refused run; Begin can be repeated without setting it
  // again.
  write.Begin(good);
  AwaitCompletion(*good);
  EXPECT_EQ(good->failure, nullptr);

  // An abort asked for while the request waits in the queue, then a run without one.
  write.SetBuffer("de", 2);
  auto aborted = std::make_shared<Recorder>();
  // Queued, the Abort runs only after the run has begun. A direct call at this point would find
  // the operation idle and have no effect on the next run.
  ASSERT_TRUE(Platform::QueueApc(Platform::CurrentThread(), [&write] { write.Abort(); }));
  write.Begin(aborted);
  AwaitCompletion(*aborted);
  EXPECT_TRUE(aborted->failure && IsAbort(*aborted->failure));
  write.SetBuffer("de", 2);
  auto again = std::make_shared<Recorder>();
  write.Begin(again);
  AwaitCompletion(*again);
  EXPECT_EQ(again->failure, nullptr);
  // "abc" moved the offset to 3 and the last "de" to 5; the refused and the aborted run added
  // nothing.
  EXPECT_EQ(write.GetOffset(), 5);
  ::close(fd);
}

// A receiver that writes a stream chunk by chunk, beginning the next chunk inside each completion: with a
// file, every completion comes inside Begin.
class ChainedWriter final : public Completion, public std::enable_shared_from_this<ChainedWriter> {
 public:
  // Keeps references to the operation and the data, so both must outlive the writer.
  ChainedWriter(SysHandleAsyncWrite& write, const std::vector<unsigned char>& data, std::size_t chunk)
      : m_write(write), m_data(data), m_chunk(chunk) {}

  // The last chunk is whatever remains, and may be shorter than the others. The writer must be
  // owned by a shared_ptr, since it passes itself on as the receiver.
  bool Next() {
    const std::size_t size = std::min(m_chunk, m_data.size() - m_sent);
    m_write.SetBuffer(m_data.data() + m_sent, static_cast<std::uint32_t>(size));
    // Must be advanced before Begin: the completion may come inside Begin, and OnComplete then
    // reads this count to choose the next chunk. Advanced afterwards, the same chunk would be sent
    // again.
    m_sent += size;
    return m_write.Begin(shared_from_this());
  }

  void OnComplete(Operation* operation, int mode) override {
    ++completions;
    // The finished run is ended before Next begins another on the same operation. A failure leaves
    // through End and stops the chain.
    operation->End();
    if (m_sent < m_data.size()) Next();
  }

  int completions = 0;

 private:
  SysHandleAsyncWrite& m_write;
  const std::vector<unsigned char>& m_data;
  const std::size_t m_chunk;
  std::size_t m_sent = 0;
};

TEST(SysHandleAsyncWrite, ChunksBegunInsideCompletionsWriteTheWholeStream) {
  TestSupport::TempFolder folder;
  const auto path = folder.path() / "stream";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // The 65553 bytes make 16 full chunks and a last one of 17 bytes, hence 17 completions.
  const std::vector<unsigned char> data = Pattern(16 * 4096 + 17);
  SysHandleAsyncWrite write(fd, 0);
  auto writer = std::make_shared<ChainedWriter>(write, data, 4096);
  EXPECT_TRUE(writer->Next()) << "every chunk of a file completes inside Begin";
  EXPECT_EQ(writer->completions, 17);
  EXPECT_EQ(write.GetOffset(), static_cast<std::int64_t>(data.size()));
  std::vector<unsigned char> back(data.size());
  ASSERT_EQ(::pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
  EXPECT_EQ(back, data);
  ::close(fd);
}

// --- reads

TEST(SysHandleAsyncRead, ReadsAFileChunkByChunkAtAdvancingOffsets) {
  TestSupport::TempFolder folder;
  const auto path = folder.path() / "f";
  const std::vector<unsigned char> data = Pattern(10000);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));

  SysHandleAsyncRead read(fd, 0);
  std::vector<unsigned char> back;
  unsigned char chunk[4096];
  // The 10000 bytes arrive as 4096, 4096 and 1808; a fourth read gives zero bytes and ends the
  // loop. The offset is not set in between, so each read relies on the one before having advanced
  // it.
  for (;;) {
    auto recorder = std::make_shared<Recorder>();
    read.SetBuffer(chunk, sizeof chunk);
    read.Begin(recorder);
    AwaitCompletion(*recorder);
    ASSERT_EQ(recorder->failure, nullptr);
    if (read.GetBytesRead() == 0) break;
    back.insert(back.end(), chunk, chunk + read.GetBytesRead());
  }
  EXPECT_EQ(back, data);

  // Two bytes before the end, a read asking for 4096 returns just those two. The buffer set in the
  // loop is still in use.
  read.SetOffset(9998);
  auto tail = std::make_shared<Recorder>();
  read.Begin(tail);
  AwaitCompletion(*tail);
  EXPECT_EQ(read.GetBytesRead(), 2u);
  ::close(fd);
}

TEST(SysHandleAsyncRead, EndOfFileIsZeroBytesWithoutFailure) {
  TestSupport::TempFolder folder;
  int fd = ::open((folder.path() / "f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::write(fd, "abcdef", 6), 6);
  unsigned char buffer[16];

  // Known when the request is issued.
  for (std::int64_t offset : {6, 1000}) {
    SysHandleAsyncRead read(fd, offset);
    read.SetBuffer(buffer, sizeof buffer);
    auto recorder = std::make_shared<Recorder>();
    EXPECT_TRUE(read.Begin(recorder));
    EXPECT_EQ(recorder->lastMode, kCompletedInBegin);
    EXPECT_EQ(recorder->failure, nullptr);
    EXPECT_EQ(read.GetBytesRead(), 0u);
  }

  // Found by the transfer: the file shrinks between the issue and the read.
  SysHandleAsyncRead read(fd, 2);
  read.SetBuffer(buffer, sizeof buffer);
  ASSERT_TRUE(Platform::QueueApc(Platform::CurrentThread(), [fd] { ASSERT_EQ(::ftruncate(fd, 0), 0); }));
  auto recorder = std::make_shared<Recorder>();
  read.Begin(recorder);
  AwaitCompletion(*recorder);
  EXPECT_EQ(recorder->calls, 1);
  EXPECT_EQ(recorder->failure, nullptr);
  EXPECT_EQ(read.GetBytesRead(), 0u);
  ::close(fd);
}

TEST(SysHandleAsyncRead, SocketWhoseWriterHasGoneFailsWithBrokenPipe) {
  SocketPair sockets;
  SysHandleAsyncRead read(sockets.mine, 0);
  unsigned char buffer[16];
  auto recorder = BeginSocketRead(read, buffer);
  // The peer is open and has sent nothing, so the read is pending when the peer closes. Unlike the
  // end of a file, this is a failure and not a read of zero bytes.
  EXPECT_EQ(recorder->calls, 0);
  sockets.ClosePeer();
  AwaitCompletion(*recorder);
  ASSERT_NE(dynamic_cast<ExSysHandleAsyncRead*>(recorder->failure.get()), nullptr);
  EXPECT_STREQ(recorder->failure->what(), "ExSysHandleAsyncRead");
  EXPECT_EQ(ErrorOf(recorder->failure.get()), Platform::kErrorBrokenPipe);
}

// --- abort and destruction

TEST(SysHandleAsyncRead, DestroyingAPendingReadReturnsAfterItsCompletion) {
  SocketPair sockets;
  // Declared outside the scope so that the outcome can be examined after the read is gone.
  std::shared_ptr<Recorder> recorder;
  {
    SysHandleAsyncRead read(sockets.mine, 0);
    unsigned char buffer[16];
    recorder = BeginSocketRead(read, buffer);
    ASSERT_EQ(recorder->calls, 0);
  }
  // There is no wait in this test before this check, so the destructor itself must have cancelled
  // the request and let its completion run.
  EXPECT_EQ(recorder->calls, 1);
  EXPECT_EQ(recorder->lastMode, kCompletedByApc);
  EXPECT_TRUE(recorder->failure && IsAbort(*recorder->failure));
  EXPECT_EQ(Platform::SleepEx(0, true), 0u) << "a cancelled request left something behind";
}

TEST(SysHandleAsyncRead, AbortFromAnotherThreadCancelsAtTheIssuingThreadsWait) {
  SocketPair sockets;
  SysHandleAsyncRead read(sockets.mine, 0);
  unsigned char buffer[16];
  auto recorder = BeginSocketRead(read, buffer);
  ASSERT_EQ(recorder->calls, 0);
  // Joining at once means that Abort has returned before this thread waits. The completion still
  // has to arrive on this thread, which began the read.
  std::thread([&] { read.Abort(); }).join();
  AwaitCompletion(*recorder);
  EXPECT_EQ(recorder->thread, std::this_thread::get_id());
  EXPECT_TRUE(recorder->failure && IsAbort(*recorder->failure));
}

TEST(SysHandleAsyncRead, AbortWhenIdleChangesNothing) {
  SocketPair sockets;
  SysHandleAsyncRead read(sockets.mine, 0);
  // Called before any Begin, the abort must leave no mark that would cancel the read started
  // below.
  read.Abort();
  ASSERT_EQ(::write(sockets.peer, "hi", 2), 2);
  unsigned char buffer[16];
  auto recorder = BeginSocketRead(read, buffer);
  AwaitCompletion(*recorder);
  EXPECT_EQ(recorder->failure, nullptr);
  EXPECT_EQ(read.GetBytesRead(), 2u);
}

TEST(SysHandleAsyncReadDeathTest, DestroyingAPendingReadOnAnotherThreadIsAProgrammingError) {
#ifdef NDEBUG
  // NDEBUG removes assertions, so the process would not die and the expectation below would fail.
  GTEST_SKIP() << "checked in debug builds only";
#else
  // This style runs the death test in a freshly started process, which suits a statement that
  // creates threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        SocketPair sockets;
        auto* read = new SysHandleAsyncRead(sockets.mine, 0);
        unsigned char buffer[16];
        read->SetBuffer(buffer, sizeof buffer);
        read->Begin(std::make_shared<Recorder>());
        std::thread([read] { delete read; }).join();
      },
      "destroyed on the thread that began it");
#endif
}

// --- the event of alertable waits

TEST(Event, WaitLetsCompletionsRunUntilTheEventIsSet) {
  SocketPair sockets;
  Common::Event done(false, false);
  SysHandleAsyncRead read(sockets.mine, 0);
  unsigned char buffer[4];
  read.SetBuffer(buffer, sizeof buffer);
  struct SetOnComplete final : Completion {
    explicit SetOnComplete(Common::Event& e) : event(e) {}
    void OnComplete(Operation* operation, int) override {
      // End comes before Set, so the operation is already finished when the waiting code goes on
      // to ask for the byte count.
      operation->End();
      event.Set();
    }
    Common::Event& event;
  };
  ASSERT_FALSE(read.Begin(std::make_shared<SetOnComplete>(done)));
  ASSERT_EQ(::write(sockets.peer, "abc", 3), 3);
  // The completion that sets the event runs on this same thread, so the wait must be alertable; a
  // plain wait would block forever. The three bytes complete the read although the buffer holds
  // four.
  done.Wait();
  EXPECT_EQ(read.GetBytesRead(), 3u);
}

TEST(Event, ResetModesAndSettingFromAnotherThread) {
  // Each wait must return only for the Set behind the flag: a wait that returned for a signal the event
  // should no longer hold would mostly find the flag still down.
  std::atomic<bool> setAgain{false};
  // The flag is raised before the event is set, so a wait released by this Set is sure to see it.
  // The thread refers to the caller's event and must be joined before that event is destroyed.
  auto setLater = [&setAgain](Common::Event& event) {
    return std::thread([&setAgain, &event] {
      setAgain = true;
      event.Set();
    });
  };

  // Created signalled and without automatic reset, so both waits return although nobody has called
  // Set.
  Common::Event manual(false, true);
  manual.Wait();
  manual.Wait();  // stays signalled
  manual.Reset();
  std::thread manualSetter = setLater(manual);
  manual.Wait();
  EXPECT_TRUE(setAgain);
  manualSetter.join();

  // Lowered only after the first setter was joined; otherwise its late store could raise the flag
  // again and hide a wait that returned too early.
  setAgain = false;
  Common::Event automatic(true, false);
  // The join puts the Set before the wait, which shows that the event holds a signal until a wait
  // takes it.
  std::thread([&] { automatic.Set(); }).join();
  automatic.Wait();
  std::thread automaticSetter = setLater(automatic);
  automatic.Wait();  // the first wait took the signal: this one needs the second Set
  EXPECT_TRUE(setAgain);
  automaticSetter.join();
}

}  // namespace
}  // namespace Common
