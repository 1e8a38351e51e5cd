/*
 * Checks that a message leaves as a four-byte length, low byte first, followed by its archive
 * text, and that each read takes exactly one such frame from the stream. Memory streams let the
 * tests compare bytes and cut the input at a chosen point; the last test sends frames between two
 * threads over a socket. Writer and reader need the same class table, because the text names a
 * class only by its number. The failure tests keep three outcomes apart: an end between the parts
 * of a frame, an end inside a part, and a length or text that is refused.
 */
#include "ipc/MessageFraming.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/Exception.h"
#include "ipc/messages/ResponseError.h"
#include "ipc/tests/MemoryStreams.h"
#include "ipc/tests/SampleMessages.h"
#include "testing/support/ExpectThrows.h"

namespace {

using TestSupport::ExpectThrows;

using PipeArchive::ArchiveError;
using namespace IpcTesting;

std::string Frame(const CHVXRequestBase& message, const PipeArchive::ClassTable& table) {
  MemoryWriter writer;
  WriteMessage(message, writer, table);
  return writer.Data();
}

std::string LengthPrefix(std::uint32_t length) {
  // Shifting keeps the byte order independent of the host: 42 gives 2A 00 00 00, and 300 gives 2C
  // 01 00 00.
  return std::string{static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
                     static_cast<char>(length >> 24)};
}

TEST(MessageFraming, NotificationWithoutFieldsIsTheFortySixByteFrame) {
  MemoryWriter writer;
  WriteMessage(NoFields<49>(), writer, ExampleTable());
  // The explicit size of 4 keeps the zero bytes, where a plain literal would end at the first one.
  // The text is 42 bytes, 0x2A, and the length does not count its own four bytes.
  EXPECT_EQ(writer.Data(), std::string("\x2A\x00\x00\x00", 4) + "22 serialization::archive 5 49 1 0\n0 1 0\n1");
  EXPECT_EQ(writer.Data().size(), 46u);
  EXPECT_EQ(writer.WriteCount(), 1);  // the length and the text leave together

  MemoryReader reader(writer.Data());
  const auto message = ReadMessage(reader, ExampleTable());
  EXPECT_NE(dynamic_cast<NoFields<49>*>(message.get()), nullptr);
}

TEST(MessageFraming, PathRequestIsTheFiftyEightByteText) {
  const std::string frame = Frame(OnePath(L"D:\\Data"), ExampleTable());
  // The 7 counts characters, while each one takes two bytes, low byte first, so 14 bytes follow
  // the separator. With the 44 bytes before them that makes 58, or 0x3A.
  const std::string text = "22 serialization::archive 5 3 1 0\n0 1 0\n1 7 " + std::string("D\0:\0\\\0D\0a\0t\0a\0", 14);
  EXPECT_EQ(frame, std::string("\x3A\x00\x00\x00", 4) + text);
  EXPECT_EQ(text.size(), 58u);

  MemoryReader reader(frame);
  const auto message = ReadMessage(reader, ExampleTable());
  auto* request = dynamic_cast<OnePath*>(message.get());
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->m_path, L"D:\\Data");
}

TEST(MessageFraming, MessagesFollowEachOtherOnOneStream) {
  const std::string stream = Frame(OnePath(L"first"), ExampleTable()) + Frame(NoFields<49>(), ExampleTable()) +
                             Frame(OnePath(L"third"), ExampleTable());
  MemoryReader reader(stream, 5);  // a pipe that hands out a few bytes at a time
  EXPECT_EQ(dynamic_cast<OnePath&>(*ReadMessage(reader, ExampleTable())).m_path, L"first");
  EXPECT_NE(dynamic_cast<NoFields<49>*>(ReadMessage(reader, ExampleTable()).get()), nullptr);
  EXPECT_EQ(dynamic_cast<OnePath&>(*ReadMessage(reader, ExampleTable())).m_path, L"third");
  // With all three frames consumed, a further read meets the end exactly where a length would
  // start, which is an exception and not a null message.
  EXPECT_THROW(ReadMessage(reader, ExampleTable()), ExInternalError);
}

// A connection passes the same storage for each message: a long message must leave nothing of itself in
// the next ones, written or read, whether its storage was kept (up to 64 KiB) or let go.
TEST(MessageFraming, FramesOfChangingSizesInARowThroughTheSameStorageComeOutAndBackWhole) {
  // Long and short alternate on purpose. 2000 characters make about 4 KB of text, which fits the
  // limit for kept storage; 40000 make 80048 bytes, which does not. The short message after each
  // would show any leftover bytes.
  const std::size_t lengths[] = {2000, 3, 40000, 1, 700, 5};
  std::string frame;
  MemoryWriter writer;
  std::string expectedStream;
  for (const std::size_t length : lengths) {
    const std::string text =
        "22 serialization::archive 5 3 1 0\n0 1 0\n1 " + std::to_string(length) + " " + std::string(length * 2, '\0');
    std::string expected = LengthPrefix(static_cast<std::uint32_t>(text.size())) + text;
    // The last 2 * length bytes are the characters, filled with zeros above. Setting every second
    // one to 'p' gives the low bytes: for length 3 these lie 6, 4 and 2 bytes before the end.
    for (std::size_t i = 0; i < length; ++i) expected[expected.size() - 2 * length + 2 * i] = 'p';
    WriteMessage(OnePath(std::wstring(length, L'p')), writer, frame, ExampleTable());
    expectedStream += expected;
    // The writer is shared by all rounds, so its data is compared with the sum of the frames so
    // far, not with the last one alone.
    EXPECT_EQ(writer.Data(), expectedStream) << length;
    EXPECT_LE(frame.capacity(), 64u * 1024) << length;
  }
  MemoryReader reader(writer.Data());
  std::string text;
  for (const std::size_t length : lengths) {
    const auto message = ReadMessage(reader, text, ExampleTable());
    EXPECT_EQ(dynamic_cast<OnePath&>(*message).m_path, std::wstring(length, L'p'));
    EXPECT_LE(text.capacity(), 64u * 1024) << length;
  }
}

TEST(MessageFraming, SystemTableCarriesTheErrorResponse) {
  CHVXResponseError error(L"Access denied");
  MemoryWriter writer;
  // Without a table argument both calls use the default one, which has to hold the error response
  // for this to read back.
  WriteMessage(error, writer);
  MemoryReader reader(writer.Data());
  const auto message = ReadMessage(reader);
  auto* back = dynamic_cast<CHVXResponseError*>(message.get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_message, L"Access denied");
  EXPECT_EQ(back->m_detail, "");
}

// ---- ends of data ----

int InternalErrorReason(const std::string& stream) {
  MemoryReader reader(stream);
  // No caller expects -1, so a read that throws nothing cannot pass for the expected reason.
  int reason = -1;
  ExpectThrows<ExInternalError>([&] { ReadMessage(reader, ExampleTable()); },
                                [&](const ExInternalError& e) {
                                  EXPECT_EQ(e.GetError(), 0u);
                                  reason = e.GetReason();
                                });
  return reason;
}

// An end counts as clean when no byte of the awaited part has arrived. The second stream announces
// 42 bytes of text and stops right after the length.
TEST(MessageFraming, CleanEndBeforeTheLengthOrTheTextIsInternalErrorFive) {
  EXPECT_EQ(InternalErrorReason(""), 5);
  EXPECT_EQ(InternalErrorReason(LengthPrefix(42)), 5);
}

TEST(MessageFraming, EndPartWayThroughTheLengthOrTheTextIsEof) {
  const std::string frame = Frame(NoFields<49>(), ExampleTable());
  // Cuts at 1 and 3 fall inside the length, 5 leaves a single byte of text, and the last drops
  // only the final byte. A cut at 4 is left out because it ends between length and text, which is
  // the clean case above.
  for (std::size_t cut : {std::size_t(1), std::size_t(3), std::size_t(5), frame.size() - 1}) {
    MemoryReader reader(std::string_view(frame).substr(0, cut));
    SCOPED_TRACE(::testing::Message() << "cut at " << cut);
    ExpectThrows<std::runtime_error>(
        [&] { ReadMessage(reader, ExampleTable()); },
        [&](const std::runtime_error& e) { EXPECT_STREQ(e.what(), "Eof") << "cut at " << cut; });
  }
}

TEST(MessageFraming, EndAfterTheFirstPieceOfALongTextIsEof) {
  // The text is read in pieces; an end between pieces is still an end part-way.
  MemoryReader reader(LengthPrefix(3 * 1024 * 1024) + std::string(256 * 1024, ' '));
  ExpectThrows<std::runtime_error>([&] { ReadMessage(reader, ExampleTable()); },
                                   [&](const std::runtime_error& e) { EXPECT_STREQ(e.what(), "Eof"); });
}

// ---- lengths a peer should not send ----

ArchiveError::Code FramingError(const std::string& stream) {
  MemoryReader reader(stream);
  // Starts at a code that none of the callers expects, so it cannot be mistaken for a result.
  ArchiveError::Code code = ArchiveError::InvalidObjectId;
  ExpectThrows<ArchiveError>([&] { ReadMessage(reader, ExampleTable()); },
                             [&](const ArchiveError& e) { code = e.GetCode(); });
  return code;
}

TEST(MessageFraming, ZeroLengthIsAnEmptyArchiveAndNothingMoreIsRead) {
  const std::string stream = LengthPrefix(0) + Frame(NoFields<49>(), ExampleTable());
  MemoryReader reader(stream);
  ExpectThrows<ArchiveError>([&] { ReadMessage(reader, ExampleTable()); },
                             [&](const ArchiveError& e) { EXPECT_EQ(e.GetCode(), ArchiveError::InputStreamError); });
  // Only the length was consumed. The valid frame behind it stays in the stream, which shows that
  // the reader did not go looking for text.
  EXPECT_EQ(reader.Position(), 4u);
}

TEST(MessageFraming, LengthBeyondTheCapIsRefusedBeforeAnythingIsAllocated) {
  // Neither stream holds the text it announces, so a reader that tried to fetch it first would
  // report an end of data instead of FrameTooLarge.
  EXPECT_EQ(FramingError(LengthPrefix(0xFFFFFFFF) + "22 serialization::archive 5"), ArchiveError::FrameTooLarge);
  EXPECT_EQ(FramingError(LengthPrefix(kMaxMessageLength + 1)), ArchiveError::FrameTooLarge);
}

TEST(MessageFraming, ACapBetweenTheLengthAndTheTextIsWhatCounts) {
  const std::string frame = Frame(NoFields<49>(), ExampleTable());
  // The cap is inclusive: the 42-byte text passes at a cap of 42, and 43 is refused although all
  // 43 bytes are there. It is set after the frame was written, so the read must look at the cap in
  // force at that moment.
  ScopedMaxMessageLengthForTest cap(42);
  MemoryReader reader(frame);
  EXPECT_NE(ReadMessage(reader, ExampleTable()), nullptr);
  EXPECT_EQ(FramingError(LengthPrefix(43) + std::string(43, ' ')), ArchiveError::FrameTooLarge);
}

TEST(MessageFraming, WritingATextBeyondTheCapWritesNothing) {
  ScopedMaxMessageLengthForTest cap(57);  // one below the path request's text
  OnePath path(L"D:\\Data");
  MemoryWriter writer;
  ExpectThrows<ArchiveError>([&] { WriteMessage(path, writer, ExampleTable()); },
                             [&](const ArchiveError& e) { EXPECT_EQ(e.GetCode(), ArchiveError::FrameTooLarge); });
  // The size has to be checked before the first write, or the peer would be left with part of a
  // frame and lose its place in the stream.
  EXPECT_EQ(writer.WriteCount(), 0);
}

TEST(MessageFraming, BrokenTextsFailWithTheArchiveError) {
  // The length always matches the text here, so each failure comes from the archive reader and not
  // from the framing. In the last text the path claims 7 characters, 14 bytes, but only one byte
  // follows.
  auto framed = [](const std::string& text) { return LengthPrefix(static_cast<std::uint32_t>(text.size())) + text; };
  EXPECT_EQ(FramingError(framed("22 serialization::archive 6 49 1 0\n0 1 0\n1")), ArchiveError::UnsupportedVersion);
  EXPECT_EQ(FramingError(framed("22 serialization::archivX 5 49 1 0\n0 1 0\n1")), ArchiveError::InvalidSignature);
  EXPECT_EQ(FramingError(framed("22 serialization::archive 5 51 1 0\n0 1 0\n1")), ArchiveError::UnregisteredClass);
  EXPECT_EQ(FramingError(framed("22 serialization::archive 5 3 1 0\n0 1 0\n1 7 D")), ArchiveError::InputStreamError);
}

TEST(MessageFraming, WriteFailuresPassOutUnchanged) {
  class BrokenPipe final : public Common::IWrite {
   public:
    void Write(const void*, std::size_t) override { throw std::runtime_error("broken pipe"); }
    void Finish() override {}
    std::int64_t GetPosition() override { return 0; }
  } target;
  EXPECT_THROW(WriteMessage(NoFields<49>(), target, ExampleTable()), std::runtime_error);
}

// ---- across a socket ----

class SocketEnd final : public Common::IRead, public Common::IWrite {
 public:
  // Takes ownership of the descriptor and closes it on destruction.
  explicit SocketEnd(int fd) : m_fd(fd) {}
  ~SocketEnd() override { ::close(m_fd); }
  std::size_t Read(void* buffer, std::size_t n) override {
    for (;;) {
      const ssize_t got = ::recv(m_fd, buffer, n, 0);
      // Zero means that the peer has shut down its sending side; it is passed on as the end of the
      // data. An interrupted call is repeated, since it says nothing about the stream.
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) throw std::runtime_error("recv failed");
    }
  }
  void Seek(std::uint64_t) override { throw std::logic_error("a socket cannot seek"); }
  void Write(const void* buffer, std::size_t n) override {
    const char* bytes = static_cast<const char*>(buffer);
    while (n > 0) {
      // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
      // test process. One call may take only part of the bytes, hence the loop.
      const ssize_t sent = ::send(m_fd, bytes, n, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0) throw std::runtime_error("send failed");
      bytes += sent;
      n -= static_cast<std::size_t>(sent);
    }
  }
  // Shuts down sending only. The peer still receives what is queued and then reads the end.
  void Finish() override { ::shutdown(m_fd, SHUT_WR); }
  std::int64_t GetPosition() override { return 0; }

 private:
  int m_fd;
};

TEST(MessageFraming, MessagesCrossAUnixSocketAndTheEndIsClean) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  SocketEnd reading(fds[0]);
  // A path long enough to need several socket reads.
  const std::wstring path = L"\\\\server\\share\\" + std::wstring(300000, L'\u00e9');
  // The path alone is 300014 characters, about 600 KB, which may be more than the socket buffers.
  // Writing therefore needs its own thread, and the join must come after the reads, or both sides
  // could wait for ever.
  std::thread writer([&] {
    SocketEnd writing(fds[1]);
    WriteMessage(OnePath(path), writing, ExampleTable());
    WriteMessage(NoFields<49>(), writing, ExampleTable());
    writing.Finish();
  });
  const auto first = ReadMessage(reading, ExampleTable());
  const auto second = ReadMessage(reading, ExampleTable());
  EXPECT_THROW(ReadMessage(reading, ExampleTable()), ExInternalError);
  writer.join();
  EXPECT_EQ(dynamic_cast<OnePath&>(*first).m_path, path);
  EXPECT_NE(dynamic_cast<NoFields<49>*>(second.get()), nullptr);
}

}  // namespace
