#pragma once
// One message on a pipe: a 32-bit little-endian length, then the archive text of one CHVXRequestBase
// pointer (ipc/PipeArchive.h). Nothing else: no terminator, no kind code.
//
// Both functions keep no state between calls and may run on any number of threads at once, each on its
// own stream.

#include <cstdint>
#include <memory>
#include <string>

#include "common/ReadWrite.h"
#include "ipc/PipeArchive.h"
#include "ipc/messages/MessageTypes.h"
#include "ipc/messages/RequestBase.h"

// ExInternalError reason of a message that ends before its first byte: the peer closed the connection
// (a manager that stopped or was killed while a client waited for its answer, for example).
inline constexpr int kMessageEndedEarly = 5;

// The longest archive text we write or accept. The length is a peer's claim: a frame beyond it is
// refused before anything is allocated for it.
inline constexpr std::uint32_t kMaxMessageLength = 256u * 1024 * 1024;

// Lowers the cap while it lives, so that tests can reach it with small messages. Not for concurrent use
// with framing on other threads.
class ScopedMaxMessageLengthForTest {
 public:
  explicit ScopedMaxMessageLengthForTest(std::uint32_t length);
  ~ScopedMaxMessageLengthForTest();
  ScopedMaxMessageLengthForTest(const ScopedMaxMessageLengthForTest&) = delete;
  ScopedMaxMessageLengthForTest& operator=(const ScopedMaxMessageLengthForTest&) = delete;

 private:
  std::uint32_t m_previous;
};

// Writes one framed message, the length and the text, with one Write. Throws PipeArchive::ArchiveError
// UnregisteredClass for a class that is not in the table and FrameTooLarge for a text over the cap, both
// before anything is written; errors of the target's Write pass out unchanged (the message is complete on
// the wire only when the write succeeded).
void WriteMessage(const CHVXRequestBase& message, Common::IWrite& target,
                  const PipeArchive::ClassTable& classes = MessageClassTable());
// The same, the frame made in `frame` (its contents replaced): a connection that writes one message after
// another passes the same string, so that its storage is not made again for each (a frame's storage over
// 64 KiB is let go).
void WriteMessage(const CHVXRequestBase& message, Common::IWrite& target, std::string& frame,
                  const PipeArchive::ClassTable& classes = MessageClassTable());

// Reads one framed message and returns the new object; bytes after the object are ignored.
// - a clean end of data before the length or before the text: ExInternalError reason 5;
// - an end part-way through the length or the text: the "Eof" std::runtime_error of IRead::ReadFull;
// - a zero length: PipeArchive::ArchiveError InputStreamError (an empty archive), nothing more read;
// - a length over the cap: ArchiveError FrameTooLarge, nothing more read;
// - a text that is not a message of a registered class: the ArchiveError of PipeArchive::InArchive.
// Storage grows with the bytes that actually arrive: at most 64 KiB or twice what has arrived.
std::unique_ptr<CHVXRequestBase> ReadMessage(Common::IRead& source,
                                             const PipeArchive::ClassTable& classes = MessageClassTable());
// The same, the text read into `text` (its contents replaced), kept as WriteMessage keeps `frame`.
std::unique_ptr<CHVXRequestBase> ReadMessage(Common::IRead& source, std::string& text,
                                             const PipeArchive::ClassTable& classes = MessageClassTable());
