/*
 * Reads file contents in pieces and digests them, checking that no writer changed the file midway.
 * The file readers look at the open file first, measure the bytes they get against the size in
 * that look, and compare a second look at the end. GuardedFileBody spreads this over many calls,
 * sharing its position, digested extent and gap flag between Read and Seek; the free functions do
 * it in one call.
 */
#include "sync/LocalContents.h"

#include <algorithm>
#include <vector>

namespace HVXSync {
namespace {

constexpr std::size_t kReadSize = 256 * 1024;

// Throws when the file no longer shows the state it was opened in.
void ExpectUnchanged(Common::File& file, const LocalItemLook& opened) {
  if (!LocalItemLook::Of(file).IsSameUnchanged(opened)) throw ExChangedWhileRead(file.GetPath());
}

}  // namespace

bool ChangedWhileRead(const Common::Exception& failure) {
  // Follows the nested causes to the end of the chain, so the change is found even when another
  // exception was wrapped around it.
  for (const Common::Exception* cause = &failure; cause != nullptr; cause = cause->GetNested()) {
    if (dynamic_cast<const ExChangedWhileRead*>(cause) != nullptr) return true;
  }
  return false;
}

// Reading begins at position 0 without a seek, so the file must be handed over standing at its
// start.
GuardedFileBody::GuardedFileBody(std::shared_ptr<Common::File> file)
    : m_file(std::move(file)), m_opened(LocalItemLook::Of(*m_file)) {}

std::size_t GuardedFileBody::Read(void* buffer, std::size_t n) {
  const std::uint64_t size = GetSize();
  // The inner min keeps the subtraction from wrapping when a seek went past the end. With size
  // 100, position 90 and n 64, 10 bytes are wanted.
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - std::min(size, m_position)));
  const std::size_t read = wanted == 0 ? 0 : m_file->Read(buffer, wanted);
  // A file cut shorter than it was opened at ends early: it changed while it was read.
  if (read == 0 && m_position < size) throw ExChangedWhileRead(m_file->GetPath());
  const std::uint64_t start = m_position;
  m_position += read;
  // Without a gap, start is never beyond m_digestedUpTo. Digested up to 100, a seek to 60 and a
  // read of 64 end at 124: the first 40 bytes are skipped and 24 added.
  if (!m_gap && m_position > m_digestedUpTo) {
    // A piece read again (a send tried again) adds only the bytes not digested yet.
    const std::uint64_t fresh = m_digestedUpTo - start;
    m_digester.Add(static_cast<const char*>(buffer) + fresh, read - static_cast<std::size_t>(fresh));
    m_digestedUpTo = m_position;
  }
  if (m_position == size && read != 0) {
    ExpectUnchanged(*m_file, m_opened);
    if (!m_gap && !m_digest) m_digest = m_digester.Finish();
  }
  return read;
}

void GuardedFileBody::Seek(std::uint64_t position) {
  m_file->Seek(position);
  m_position = position;
  // Seeking exactly to the digested end leaves no hole. Once set, the flag stays, even after a
  // seek back.
  if (position > m_digestedUpTo) m_gap = true;
}

std::size_t BytesBody::Read(void* buffer, std::size_t n) {
  // Seek clamps the position to the size, so this subtraction cannot wrap; at the end the count is
  // 0.
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(n, m_bytes.size() - m_position));
  std::copy_n(m_bytes.data() + m_position, count, static_cast<char*>(buffer));
  m_position += count;
  return count;
}

WholeContents ReadWholeContents(Common::File& file) {
  WholeContents contents{LocalItemLook::Of(file), {}, {}};
  const std::uint64_t size = contents.opened.Stamp().size;
  contents.bytes.resize(static_cast<std::size_t>(size));
  file.Seek(0);
  std::size_t done = 0;
  while (done < contents.bytes.size()) {
    const std::size_t read = file.Read(contents.bytes.data() + done, contents.bytes.size() - done);
    if (read == 0) throw ExChangedWhileRead(file.GetPath());
    done += read;
  }
  // The loop stops at the size first seen, so a file that grew meanwhile is noticed only here.
  ExpectUnchanged(file, contents.opened);
  contents.digest = Common::ContentDigest::Of(contents.bytes);
  return contents;
}

std::optional<ContentsDigest> DigestContents(const std::wstring& path) {
  std::optional<Common::File> file;
  try {
    file.emplace(path, Common::File::ReadAccess | Common::File::ShareRead | Common::File::ShareWrite);
  } catch (const Common::Exception&) {
    return std::nullopt;
  }
  ContentsDigest contents{LocalItemLook::Of(*file), {}};
  try {
    Common::ContentDigest digester;
    std::vector<char> buffer(kReadSize);
    std::uint64_t done = 0;
    for (std::size_t read = file->Read(buffer.data(), buffer.size()); read != 0;
         read = file->Read(buffer.data(), buffer.size())) {
      digester.Add(buffer.data(), read);
      done += read;
    }
    if (done != contents.read.Stamp().size) throw ExChangedWhileRead(path);
    ExpectUnchanged(*file, contents.read);
    contents.digest = digester.Finish();
  } catch (const ExChangedWhileRead&) {
    // This handler must stand before the general one, which would otherwise turn a changed file
    // into an unreadable one.
    throw;
  } catch (const Common::Exception&) {
    return std::nullopt;
  }
  return contents;
}

}  // namespace HVXSync
