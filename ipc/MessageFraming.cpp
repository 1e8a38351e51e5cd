#include "ipc/MessageFraming.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/Exception.h"

namespace {

// ExInternalError reason of a message that ends before it starts.
constexpr int kMessageEndedEarly = 5;
// The text is read in growing pieces, starting with this one, so that a peer that claims more than it
// sends costs little memory.
constexpr std::size_t kFirstPiece = 64 * 1024;

std::atomic<std::uint32_t> g_maxMessageLength{kMaxMessageLength};

// A connection frames one small message after another: each thread keeps the storage of its last frame
// (up to a first piece's size) for the next one instead of allocating it again.
class ReusedText {
 public:
  ReusedText() : m_text(std::move(t_spare)) { m_text.clear(); }
  ~ReusedText() {
    if (m_text.capacity() <= kFirstPiece) t_spare = std::move(m_text);
  }
  ReusedText(const ReusedText&) = delete;
  ReusedText& operator=(const ReusedText&) = delete;

  std::string& Text() { return m_text; }

 private:
  static thread_local std::string t_spare;
  std::string m_text;
};

thread_local std::string ReusedText::t_spare;

}  // namespace

ScopedMaxMessageLengthForTest::ScopedMaxMessageLengthForTest(std::uint32_t length)
    : m_previous(g_maxMessageLength.exchange(length)) {}
ScopedMaxMessageLengthForTest::~ScopedMaxMessageLengthForTest() { g_maxMessageLength = m_previous; }

void WriteMessage(const CHVXRequestBase& message, Common::IWrite& target, const PipeArchive::ClassTable& classes) {
  // The text goes after room for its length, so that the whole frame leaves in one Write.
  ReusedText storage;
  std::string& frame = storage.Text();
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
}

std::unique_ptr<CHVXRequestBase> ReadMessage(Common::IRead& source, const PipeArchive::ClassTable& classes) {
  unsigned char prefix[4];
  if (!source.ReadFull(prefix, sizeof prefix)) throw ExInternalError(kMessageEndedEarly, 0);
  const std::uint32_t length =
      prefix[0] | prefix[1] << 8 | prefix[2] << 16 | static_cast<std::uint32_t>(prefix[3]) << 24;
  if (length == 0) throw PipeArchive::ArchiveError(PipeArchive::ArchiveError::InputStreamError);
  if (length > g_maxMessageLength) throw PipeArchive::ArchiveError(PipeArchive::ArchiveError::FrameTooLarge);

  ReusedText storage;
  std::string& text = storage.Text();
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

  PipeArchive::InArchive archive(text);
  archive.RegisterClasses(classes);
  return archive.LoadMessage();
}
