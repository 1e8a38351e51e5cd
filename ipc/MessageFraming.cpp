#include "ipc/MessageFraming.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>

#include "common/Exception.h"

namespace {

// The text is read in growing pieces, starting with this one, so that a peer that claims more than it
// sends costs little memory.
constexpr std::size_t kFirstPiece = 64 * 1024;

std::atomic<std::uint32_t> g_maxMessageLength{kMaxMessageLength};

// Storage kept between messages stays within a first piece: a rare long message does not hold its size.
void ReleaseIfLarge(std::string& storage) {
  if (storage.capacity() > kFirstPiece) std::string().swap(storage);
}

}  // namespace

ScopedMaxMessageLengthForTest::ScopedMaxMessageLengthForTest(std::uint32_t length)
    : m_previous(g_maxMessageLength.exchange(length)) {}
ScopedMaxMessageLengthForTest::~ScopedMaxMessageLengthForTest() { g_maxMessageLength = m_previous; }

void WriteMessage(const CHVXRequestBase& message, Common::IWrite& target, const PipeArchive::ClassTable& classes) {
  std::string frame;
  WriteMessage(message, target, frame, classes);
}

void WriteMessage(const CHVXRequestBase& message, Common::IWrite& target, std::string& frame,
                  const PipeArchive::ClassTable& classes) {
  // The text goes after room for its length, so that the whole frame leaves in one Write.
  frame.assign(4, '\0');
  {
    PipeArchive::OutArchive archive(frame);
    archive.RegisterClasses(classes);
    archive.SaveMessage(message);
  }
  const std::size_t size = frame.size() - 4;
  if (size > g_maxMessageLength) throw PipeArchive::ArchiveError(PipeArchive::ArchiveError::FrameTooLarge);
  const auto length = static_cast<std::uint32_t>(size);
  frame[0] = static_cast<char>(length);
  frame[1] = static_cast<char>(length >> 8);
  frame[2] = static_cast<char>(length >> 16);
  frame[3] = static_cast<char>(length >> 24);
  target.Write(frame.data(), frame.size());
  ReleaseIfLarge(frame);
}

std::unique_ptr<CHVXRequestBase> ReadMessage(Common::IRead& source, const PipeArchive::ClassTable& classes) {
  std::string text;
  return ReadMessage(source, text, classes);
}

std::unique_ptr<CHVXRequestBase> ReadMessage(Common::IRead& source, std::string& text,
                                             const PipeArchive::ClassTable& classes) {
  text.clear();
  unsigned char prefix[4];
  if (!source.ReadFull(prefix, sizeof prefix)) throw ExInternalError(kMessageEndedEarly, 0);
  const std::uint32_t length =
      prefix[0] | prefix[1] << 8 | prefix[2] << 16 | static_cast<std::uint32_t>(prefix[3]) << 24;
  if (length == 0) throw PipeArchive::ArchiveError(PipeArchive::ArchiveError::InputStreamError);
  if (length > g_maxMessageLength) throw PipeArchive::ArchiveError(PipeArchive::ArchiveError::FrameTooLarge);

  while (text.size() < length) {
    const std::size_t start = text.size();
    // The piece doubles what has arrived, so storage stays within twice the bytes received.
    const std::size_t piece = std::min<std::size_t>(std::max(kFirstPiece, start), length - start);
    text.resize(start + piece);
    if (!source.ReadFull(text.data() + start, piece)) {
      if (start == 0) throw ExInternalError(kMessageEndedEarly, 0);
      // Part of the text arrived: the same failure as a single read that ends part-way.
      throw std::runtime_error("Eof");
    }
  }

  std::unique_ptr<CHVXRequestBase> message;
  {
    PipeArchive::InArchive archive(text);
    archive.RegisterClasses(classes);
    message = archive.LoadMessage();
  }
  ReleaseIfLarge(text);
  return message;
}
