/*
 * Checks when and on which thread the routines of ReadFileEx and WriteFileEx run, and which error
 * and byte count they get, for sockets, pipes and regular files. A typical test issues requests
 * with the routine of an Outcome, makes data arrive or breaks the descriptor, then enters
 * alertable SleepEx calls until the routine has run. Failures show in two places: in the return
 * value of the issuing call, after which no routine is expected, or in the error given to the
 * routine. Buffers and Outcomes are mostly locals, so a test has to wait for its accepted requests
 * before it returns.
 */
#include "platform/OverlappedIo.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Apc.h"
#include "platform/SystemError.h"
#include "platform/tests/SocketPair.h"
#include "testing/support/TempFolder.h"

namespace Platform {
namespace {

using PlatformTest::SocketPair;

// What a completion routine was given, and where.
struct Outcome {
  // Zero means the routine has not run, which is what AwaitRoutines tests; 2 would betray a
  // request completed twice.
  int calls = 0;
  // Differs from kErrorSuccess, so an Outcome whose routine did not run cannot pass for a
  // successful one.
  DWORD error = 0xFFFF;
  DWORD bytes = 0;
  std::thread::id thread;

  // The lambda captures `this`, so the Outcome must neither move nor end before the routine has
  // run. It is copied from nowhere else: a copy of the Outcome would not receive the result.
  IoCompletionRoutine Routine() {
    return [this](DWORD e, DWORD b) {
      ++calls;
      error = e;
      bytes = b;
      thread = std::this_thread::get_id();
    };
  }
};

// Must run on the thread that issued the requests. One SleepEx may run only some of the routines,
// so the loop looks at the counters again after each wake. The look comes before the sleep,
// because an infinite wait with nothing left to run would not return; an empty list returns at
// once.
void AwaitRoutines(const std::vector<const Outcome*>& outcomes) {
  for (;;) {
    bool all = true;
    for (const Outcome* outcome : outcomes) all = all && outcome->calls > 0;
    if (all) return;
    // ASSERT_EQ leaves only this helper, not the test that called it; the test goes on and its own
    // checks on the Outcome then fail.
    ASSERT_EQ(SleepEx(kInfinite, true), kWaitIoCompletion);
  }
}

void AwaitRoutine(const Outcome& outcome) { AwaitRoutines({&outcome}); }

// The caller owns the descriptor and closes it. O_TRUNC makes the file size equal to the length of
// `content`, on which the end-of-file tests build. The file position is left after the content,
// which does no harm because requests carry offsets and the checks use pread.
int OpenFile(const std::filesystem::path& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  return fd;
}

// --- where and when routines run

TEST(OverlappedIo, SocketReadRunsOnlyInsideTheIssuingThreadsAlertableWait) {
  SocketPair sockets;
  char buffer[16] = {};
  Outcome outcome;
  // The socket is still empty here, so the request is accepted without data and stays pending
  // until the peer writes.
  ASSERT_EQ(ReadFileEx(sockets.mine, buffer, sizeof buffer, 0, outcome.Routine()), kErrorSuccess);
  ASSERT_EQ(::write(sockets.peer, "hello", 5), 5);

  // The five bytes have arrived by now, so only the missing alertable flag holds the routine back.
  EXPECT_EQ(SleepEx(0, false), 0u);
  EXPECT_EQ(outcome.calls, 0) << "a non-alertable wait ran the routine";

  AwaitRoutine(outcome);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.error, kErrorSuccess);
  EXPECT_EQ(outcome.bytes, 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(outcome.thread, std::this_thread::get_id());
}

TEST(OverlappedIo, FileRequestsRunAtTheNextAlertableWaitAtTheirOffsets) {
  TestSupport::TempFolder folder;
  int fd = OpenFile(folder.path() / "f", "0123456789");
  char buffer[4] = {};
  Outcome read;
  Outcome write;
  // Four bytes from offset 3 of "0123456789" are "3456"; the write below puts "ab" at offset 8,
  // over "89".
  ASSERT_EQ(ReadFileEx(fd, buffer, sizeof buffer, 3, read.Routine()), kErrorSuccess);
  ASSERT_EQ(WriteFileEx(fd, "ab", 2, 8, write.Routine()), kErrorSuccess);
  EXPECT_EQ(read.calls + write.calls, 0) << "a routine ran inside the issue";

  // A zero timeout is enough for regular files, as they have no readiness to wait for, and this
  // one call runs both routines.
  EXPECT_EQ(SleepEx(0, true), kWaitIoCompletion);
  EXPECT_EQ(read.calls, 1);
  EXPECT_EQ(read.bytes, 4u);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  EXPECT_EQ(write.calls, 1);
  EXPECT_EQ(write.bytes, 2u);
  char all[10];
  ASSERT_EQ(::pread(fd, all, 10, 0), 10);
  EXPECT_EQ(std::string(all, 10), "01234567ab");
  ::close(fd);
}

// A descriptor declared a regular file is served as one without asking the system: writes at their
// offsets in the next alertable wait, and a read that begins at the end still fails at issue.
TEST(OverlappedIo, DeclaredFileIsWrittenAtItsOffsetsAndStillEndsAtItsSize) {
  TestSupport::TempFolder folder;
  int fd = OpenFile(folder.path() / "declared", "0123456789");
  // The declaration goes by descriptor number, so it is withdrawn before the close, while the
  // number still means this file.
  RegisterFileDescriptor(fd);
  Outcome first, second;
  ASSERT_EQ(WriteFileEx(fd, "ab", 2, 2, first.Routine()), kErrorSuccess);
  // Offset 10 is exactly the end of the ten bytes, so this write extends the file to 13, while the
  // first one replaces "23" in place.
  ASSERT_EQ(WriteFileEx(fd, "XYZ", 3, 10, second.Routine()), kErrorSuccess);
  EXPECT_EQ(first.calls + second.calls, 0) << "a routine ran inside the issue";
  AwaitRoutines({&first, &second});
  EXPECT_EQ(first.error, kErrorSuccess);
  EXPECT_EQ(second.bytes, 3u);
  char all[13];
  ASSERT_EQ(::pread(fd, all, 13, 0), 13);
  EXPECT_EQ(std::string(all, 13), "01ab456789XYZ");

  char buffer[4];
  Outcome pastTheEnd;
  // Offset 13 equals the size after the two writes, so there is not one byte to read and the call
  // itself reports the end.
  EXPECT_EQ(ReadFileEx(fd, buffer, sizeof buffer, 13, pastTheEnd.Routine()), kErrorHandleEof);
  UnregisterFileDescriptor(fd);
  ::close(fd);
}

TEST(OverlappedIo, ReadsOfOneSocketCompleteInIssueOrder) {
  SocketPair sockets;
  char first[3] = {};
  char second[3] = {};
  Outcome a;
  Outcome b;
  ASSERT_EQ(ReadFileEx(sockets.mine, first, 3, 0, a.Routine()), kErrorSuccess);
  ASSERT_EQ(ReadFileEx(sockets.mine, second, 3, 0, b.Routine()), kErrorSuccess);
  // One write brings the bytes for both reads. The first may take only its three, "abc", and must
  // leave "def" for the second.
  ASSERT_EQ(::write(sockets.peer, "abcdef", 6), 6);
  AwaitRoutines({&a, &b});
  EXPECT_EQ(std::string(first, 3), "abc");
  EXPECT_EQ(std::string(second, 3), "def");
}

TEST(OverlappedIo, ReadySocketTransferIsMadeAtIssueAndItsRoutineRunsInTheNextWait) {
  SocketPair sockets;
  Outcome write;
  // The socket buffer has room, so the three bytes leave during this call; only the report is put
  // off.
  ASSERT_EQ(WriteFileEx(sockets.mine, "abc", 3, 0, write.Routine()), kErrorSuccess);
  // The bytes are on their way before any wait, and the routine still waits for an alertable one.
  char peer[8] = {};
  // MSG_DONTWAIT makes recv fail instead of blocking if the transfer had been left for the wait.
  EXPECT_EQ(::recv(sockets.peer, peer, sizeof peer, MSG_DONTWAIT), 3);
  EXPECT_EQ(SleepEx(0, false), 0u);
  EXPECT_EQ(write.calls, 0);

  // A cancel that comes after the transfer was made does not undo it: the routine tells what happened.
  CancelIo(sockets.mine);
  EXPECT_EQ(SleepEx(kInfinite, true), kWaitIoCompletion);
  EXPECT_EQ(write.calls, 1);
  EXPECT_EQ(write.error, kErrorSuccess);
  EXPECT_EQ(write.bytes, 3u);

  // Now the data is there before the read is issued, the ready case for reads. A buffer of 8
  // completes with the 2 bytes present instead of waiting to be filled.
  ASSERT_EQ(::write(sockets.peer, "xy", 2), 2);
  char buffer[8];
  Outcome read;
  ASSERT_EQ(ReadFileEx(sockets.mine, buffer, sizeof buffer, 0, read.Routine()), kErrorSuccess);
  EXPECT_EQ(read.calls, 0);
  EXPECT_EQ(SleepEx(kInfinite, true), kWaitIoCompletion);
  EXPECT_EQ(read.bytes, 2u);
}

TEST(OverlappedIo, DeclaredSocketReadsCompleteInOrderAndSeeTheEnd) {
  // Both rounds expect the same results: declaring the socket must not change order, byte counts
  // or the error at the end.
  for (bool declared : {false, true}) {
    SCOPED_TRACE(declared ? "declared" : "not declared");
    SocketPair sockets;
    if (declared) RegisterSocketDescriptor(sockets.mine);
    char first[3] = {};
    char second[3] = {};
    char third[8] = {};
    Outcome a;
    Outcome b;
    ASSERT_EQ(ReadFileEx(sockets.mine, first, 3, 0, a.Routine()), kErrorSuccess);
    ASSERT_EQ(ReadFileEx(sockets.mine, second, 3, 0, b.Routine()), kErrorSuccess);
    // The join puts all eight bytes into the socket before the wait starts.
    std::thread([&] { ASSERT_EQ(::write(sockets.peer, "abcdefgh", 8), 8); }).join();
    AwaitRoutines({&a, &b});
    EXPECT_EQ(std::string(first, 3), "abc");
    EXPECT_EQ(std::string(second, 3), "def");

    // Bytes that are there already: the next alertable wait delivers them, whatever the last read found.
    Outcome c;
    // Two reads of three bytes took "abcdef" from the eight, so "gh" is left.
    ASSERT_EQ(ReadFileEx(sockets.mine, third, sizeof third, 0, c.Routine()), kErrorSuccess);
    EXPECT_EQ(SleepEx(0, true), kWaitIoCompletion);
    EXPECT_EQ(c.bytes, 2u);
    EXPECT_EQ(std::string(third, 2), "gh");

    sockets.ClosePeer();
    Outcome end;
    // The request is accepted although the peer has closed. For a socket the end comes through the
    // routine as kErrorBrokenPipe, not as a failed issue as with a file and not as a success of 0
    // bytes.
    ASSERT_EQ(ReadFileEx(sockets.mine, third, sizeof third, 0, end.Routine()), kErrorSuccess);
    AwaitRoutine(end);
    EXPECT_EQ(end.error, kErrorBrokenPipe);
    // Withdrawn before the SocketPair goes out of scope and its descriptor number becomes free.
    if (declared) UnregisterSocketDescriptor(sockets.mine);
  }
}

// --- results

TEST(OverlappedIo, EndOfFileAtIssueOrFoundInTheRoutine) {
  TestSupport::TempFolder folder;
  int fd = OpenFile(folder.path() / "f", "abc");
  char buffer[8];
  Outcome never;
  // The file has 3 bytes, so offset 3 is already the end, just as 100 is.
  EXPECT_EQ(ReadFileEx(fd, buffer, sizeof buffer, 3, never.Routine()), kErrorHandleEof);
  EXPECT_EQ(ReadFileEx(fd, buffer, sizeof buffer, 100, never.Routine()), kErrorHandleEof);

  Outcome shrunk;
  // Offset 1 lies inside the file at issue, so the request is accepted. The truncation comes
  // before the wait, and the routine reports the end, which shows that a file read is carried out
  // in the wait and not at issue.
  ASSERT_EQ(ReadFileEx(fd, buffer, sizeof buffer, 1, shrunk.Routine()), kErrorSuccess);
  ASSERT_EQ(::ftruncate(fd, 0), 0);
  AwaitRoutine(shrunk);
  EXPECT_EQ(shrunk.error, kErrorHandleEof);
  EXPECT_EQ(shrunk.bytes, 0u);
  // One Outcome serves both refused reads: a request that fails at issue must not run its routine
  // later.
  EXPECT_EQ(never.calls, 0);
  ::close(fd);
}

TEST(OverlappedIo, GoneSocketPeerIsABrokenPipeForReadAndWrite) {
  SocketPair sockets;
  sockets.ClosePeer();
  char buffer[4];
  Outcome read;
  Outcome write;
  // Both requests are accepted although the peer has gone; the broken pipe is reported through the
  // routines.
  ASSERT_EQ(ReadFileEx(sockets.mine, buffer, sizeof buffer, 0, read.Routine()), kErrorSuccess);
  ASSERT_EQ(WriteFileEx(sockets.mine, "x", 1, 0, write.Routine()), kErrorSuccess);
  AwaitRoutines({&read, &write});
  EXPECT_EQ(read.error, kErrorBrokenPipe);
  EXPECT_EQ(read.bytes, 0u);
  EXPECT_EQ(write.error, kErrorBrokenPipe);
}

TEST(OverlappedIo, WriteToAPipeWithoutReaderFailsWithoutEndingTheProcess) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  Outcome write;
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. Getting
  // as far as the checks below is thus part of the result.
  ASSERT_EQ(WriteFileEx(fds[1], "x", 1, 0, write.Routine()), kErrorSuccess);
  AwaitRoutine(write);
  EXPECT_EQ(write.error, kErrorBrokenPipe);
  ::close(fds[1]);
}

TEST(OverlappedIo, PipeReadGetsTheBytesThenABrokenPipeAtTheWritersEnd) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // The bytes stay in the pipe after its writer closes, so the first read gets them and only the
  // second meets the end.
  ASSERT_EQ(::write(fds[1], "xy", 2), 2);
  ::close(fds[1]);
  char buffer[8];
  Outcome data;
  Outcome end;
  ASSERT_EQ(ReadFileEx(fds[0], buffer, sizeof buffer, 0, data.Routine()), kErrorSuccess);
  // Both reads are outstanding together, so the second gets the part of the buffer behind the two
  // bytes of the first.
  ASSERT_EQ(ReadFileEx(fds[0], buffer + 2, sizeof buffer - 2, 0, end.Routine()), kErrorSuccess);
  AwaitRoutines({&data, &end});
  EXPECT_EQ(data.error, kErrorSuccess);
  EXPECT_EQ(data.bytes, 2u);
  EXPECT_EQ(end.error, kErrorBrokenPipe);
  ::close(fds[0]);
}

TEST(OverlappedIo, IssueFailures) {
  TestSupport::TempFolder folder;
  int fd = OpenFile(folder.path() / "f", "abc");
  char buffer[4];
  Outcome never;
  EXPECT_EQ(ReadFileEx(fd, buffer, sizeof buffer, -1, never.Routine()), kErrorInvalidParameter);
  ::close(fd);
  // The number is closed and nothing has been opened since, so it names no descriptor.
  EXPECT_EQ(ReadFileEx(fd, buffer, sizeof buffer, 0, never.Routine()), kErrorInvalidHandle);
  EXPECT_EQ(WriteFileEx(fd, buffer, sizeof buffer, 0, never.Routine()), kErrorInvalidHandle);
  // A return of 0 means that the wait found no routine to run, so none of the three refused
  // requests left anything queued.
  EXPECT_EQ(SleepEx(0, true), 0u);
  EXPECT_EQ(never.calls, 0);
}

TEST(OverlappedIo, EmptyRequestCompletesWithoutTouchingTheSocket) {
  SocketPair sockets;
  Outcome outcome;
  char buffer[1];
  // The peer sends nothing. If a request of zero bytes waited for the socket to become readable,
  // the wait below would not end.
  ASSERT_EQ(ReadFileEx(sockets.mine, buffer, 0, 0, outcome.Routine()), kErrorSuccess);
  AwaitRoutine(outcome);
  EXPECT_EQ(outcome.error, kErrorSuccess);
  EXPECT_EQ(outcome.bytes, 0u);
}

TEST(OverlappedIo, LargeSocketWriteCompletesWithWhatTheBufferTook) {
  SocketPair sockets(4096);
  // One MiB is far more than the small socket buffer holds, and nobody reads at the peer. The
  // write completes once with a partial count; sending the rest would take another request.
  std::vector<char> data(1 << 20, 'q');
  Outcome write;
  ASSERT_EQ(WriteFileEx(sockets.mine, data.data(), static_cast<DWORD>(data.size()), 0, write.Routine()), kErrorSuccess);
  AwaitRoutine(write);
  EXPECT_EQ(write.error, kErrorSuccess);
  EXPECT_GT(write.bytes, 0u);
  EXPECT_LT(write.bytes, data.size());
}

// --- cancellation

TEST(OverlappedIo, CancelIoCancelsThisThreadsRequestsOnThatDescriptorOnly) {
  SocketPair sockets(4096);
  SocketPair other;
  TestSupport::TempFolder folder;
  int file = OpenFile(folder.path() / "f", "abc");
  char buffer[4];
  char otherBuffer[4];
  char fileBuffer[4];
  Outcome read;
  Outcome write;
  Outcome untouched;
  Outcome fileRead;
  std::vector<char> big(1 << 20, 'z');
  ASSERT_EQ(ReadFileEx(sockets.mine, buffer, sizeof buffer, 0, read.Routine()), kErrorSuccess);
  ASSERT_EQ(ReadFileEx(other.mine, otherBuffer, sizeof otherBuffer, 0, untouched.Routine()), kErrorSuccess);
  // Fill the socket buffer so that the next write stays pending.
  Outcome filler;
  // The filler completes with what fitted and leaves the buffer full. It has to finish before
  // `write` is issued, otherwise that one could transfer bytes at issue and would no longer be
  // cancellable.
  ASSERT_EQ(WriteFileEx(sockets.mine, big.data(), static_cast<DWORD>(big.size()), 0, filler.Routine()), kErrorSuccess);
  AwaitRoutine(filler);
  // A file read is still open to cancellation until the next alertable wait, because its transfer
  // is made there.
  ASSERT_EQ(ReadFileEx(file, fileBuffer, sizeof fileBuffer, 0, fileRead.Routine()), kErrorSuccess);
  ASSERT_EQ(WriteFileEx(sockets.mine, big.data(), static_cast<DWORD>(big.size()), 0, write.Routine()), kErrorSuccess);

  CancelIo(sockets.mine);
  CancelIo(file);
  EXPECT_EQ(read.calls + write.calls + fileRead.calls, 0) << "a routine ran inside CancelIo";
  AwaitRoutines({&read, &write, &fileRead});
  for (const Outcome* outcome : {&read, &write, &fileRead}) {
    EXPECT_EQ(outcome->calls, 1);
    // A cancelled request still runs its routine, once, with 0 bytes.
    EXPECT_EQ(outcome->error, kErrorOperationAborted);
    EXPECT_EQ(outcome->bytes, 0u);
  }

  EXPECT_EQ(untouched.calls, 0);
  // The read on the other socket was issued by the same thread and must still be live: it
  // completes normally once its data arrives.
  ASSERT_EQ(::write(other.peer, "ok", 2), 2);
  AwaitRoutine(untouched);
  EXPECT_EQ(untouched.error, kErrorSuccess);
  ::close(file);
}

TEST(OverlappedIo, CancelIoLeavesRequestsOfOtherThreadsAlone) {
  SocketPair sockets;
  // The two events fix the order: the read is pending before CancelIo is called, and its thread
  // starts its alertable wait only after the cancel.
  Event issued(false, false);
  Event cancelled(false, false);
  Outcome theirs;
  std::thread other([&] {
    char buffer[4];
    ASSERT_EQ(ReadFileEx(sockets.mine, buffer, sizeof buffer, 0, theirs.Routine()), kErrorSuccess);
    issued.Set();
    ASSERT_EQ(cancelled.Wait(kInfinite, false), kWaitObject0);
    AwaitRoutine(theirs);
  });
  ASSERT_EQ(issued.Wait(kInfinite, false), kWaitObject0);
  CancelIo(sockets.mine);
  cancelled.Set();
  // Sent after the cancel, so a success with 2 bytes can only come from a read that survived it.
  ASSERT_EQ(::write(sockets.peer, "ok", 2), 2);
  other.join();
  EXPECT_EQ(theirs.error, kErrorSuccess);
  EXPECT_EQ(theirs.bytes, 2u);
}

TEST(OverlappedIo, RoutineMayIssueTheNextRequestOnTheSameDescriptor) {
  SocketPair sockets;
  std::string received;
  char buffer[2];
  int completions = 0;
  // The lambda passes itself on by reference, so `next` has to outlive the last completion. The
  // one buffer can be reused because its bytes are appended before the next read is issued.
  IoCompletionRoutine next = [&](DWORD error, DWORD bytes) {
    ++completions;
    if (error != kErrorSuccess) return;
    received.append(buffer, bytes);
    // Six bytes in steps of two make three completions; the third brings the size to 6 and issues
    // nothing more.
    if (received.size() < 6) {
      ASSERT_EQ(ReadFileEx(sockets.mine, buffer, sizeof buffer, 0, next), kErrorSuccess);
    }
  };
  ASSERT_EQ(ReadFileEx(sockets.mine, buffer, sizeof buffer, 0, next), kErrorSuccess);
  ASSERT_EQ(::write(sockets.peer, "abcdef", 6), 6);
  while (received.size() < 6) {
    ASSERT_EQ(SleepEx(kInfinite, true), kWaitIoCompletion);
  }
  EXPECT_EQ(received, "abcdef");
  EXPECT_EQ(completions, 3);
}

// A thread keeps what it needs to wait for a descriptor after the wait; neither a close of the descriptor
// nor the reuse of its number for another kind of descriptor may be met by what was kept.
TEST(OverlappedIo, DescriptorNumberClosedAndReusedAfterAWait) {
  SocketPair sockets;
  // Kept because the test closes the descriptor behind the pair's back and needs the bare number
  // again.
  const int number = sockets.mine;
  char buffer[8] = {};
  Outcome waited;
  ASSERT_EQ(ReadFileEx(number, buffer, sizeof buffer, 0, waited.Routine()), kErrorSuccess);
  std::thread([&] { ASSERT_EQ(::write(sockets.peer, "ab", 2), 2); }).join();
  AwaitRoutine(waited);
  EXPECT_EQ(waited.bytes, 2u);

  // Closed: later waits of the thread neither fail nor run anything for it.
  ASSERT_EQ(::close(number), 0);
  EXPECT_EQ(SleepEx(10, true), 0u);

  // The number now names the read end of a pipe.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // The freed number may be given to either end of the pipe. If the write end got it, that end
  // moves to a number above, so that `number` is free for the read end.
  if (fds[1] == number) {
    fds[1] = ::fcntl(number, F_DUPFD_CLOEXEC, number + 1);
    ASSERT_GE(fds[1], 0);
    ::close(number);
  }
  // dup3 fails when both numbers are equal, so it is called only if the read end is not there
  // already.
  if (fds[0] != number) {
    ASSERT_EQ(::dup3(fds[0], number, O_CLOEXEC), number);
    ::close(fds[0]);
  }
  Outcome reused;
  ASSERT_EQ(ReadFileEx(number, buffer, sizeof buffer, 0, reused.Routine()), kErrorSuccess);
  EXPECT_EQ(SleepEx(0, true), 0u) << "the pipe is empty";
  std::thread([&] { ASSERT_EQ(::write(fds[1], "xyz", 3), 3); }).join();
  AwaitRoutine(reused);
  EXPECT_EQ(reused.error, kErrorSuccess);
  EXPECT_EQ(reused.bytes, 3u);
  EXPECT_EQ(std::string(buffer, 3), "xyz");
  ::close(fds[1]);  // the pair's `mine` closes the read end
}

}  // namespace
}  // namespace Platform
