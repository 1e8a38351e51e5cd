/*
 * Turns one pipe message into archive text and back, with writer and reader kept in step token by
 * token. SaveMessage and LoadMessage find the class through the ClassTable, handle its preamble,
 * then hand over to the entry's function, which calls back into Save or Load for the fields. Both
 * archives keep a list of classes seen and a next object number; these must advance alike on both
 * sides, so fields are read in the order they were written. RegisterClasses has to come before the
 * first message, since without a table no class is found.
 */
#include "ipc/PipeArchive.h"

#include <atomic>
#include <charconv>

#include "platform/TextCodec.h"

namespace PipeArchive {
namespace {

constexpr std::string_view kSignature = "serialization::archive";

// Starts at 1 because 0 marks a thread's look-up that is still empty.
std::atomic<std::uint64_t> g_nextTableIdentity{1};

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

const char* ArchiveError::what() const noexcept {
  switch (m_code) {
    case UnregisteredClass: return "unregistered class";
    case InvalidSignature: return "invalid signature";
    case UnsupportedVersion: return "unsupported version";
    case InputStreamError: return "input stream error";
    case UnregisteredCast: return "unregistered void cast";
    case InvalidObjectId: return "invalid object id";
    case NestingTooDeep: return "nesting too deep";
    case NullMessage: return "null message";
    case FrameTooLarge: return "frame too large";
    case UnsupportedClassVersion: return "unsupported class version";
  }
  return "archive error";
}

int ClassTable::NumberOf(std::type_index type) const {
  const auto found = m_numbers.find(type);
  if (found != m_numbers.end()) return found->second;
  // The unlisted root takes the next free number: with three classes listed as 0 to 2 it is 3, and
  // it moves to 4 when another is added.
  return type == typeid(CHVXRequestBase) ? static_cast<int>(m_entries.size()) : -1;
}

int ClassTable::NumberOf(const std::type_info& type) const {
  struct LastLookUp {
    std::uint64_t table = 0;
    const std::type_info* type = nullptr;
    int number = -1;
  };
  thread_local LastLookUp last;
  // Types are compared by address, which is cheap; a second type_info object for the same class
  // merely misses here and is found in the map below.
  if (last.table == m_identity.value && last.type == &type) return last.number;
  // Only a listed class keeps its number as classes are added.
  const auto found = m_numbers.find(type);
  if (found == m_numbers.end()) return NumberOf(std::type_index(type));
  last = LastLookUp{m_identity.value, &type, found->second};
  return found->second;
}

ClassTable::Identity::Identity() : value(g_nextTableIdentity.fetch_add(1, std::memory_order_relaxed)) {}
ClassTable::Identity::Identity(const Identity&) : Identity() {}
ClassTable::Identity& ClassTable::Identity::operator=(const Identity&) {
  // Assignment replaces the entries, so numbers that threads remembered under the old identity
  // must stop matching.
  value = g_nextTableIdentity.fetch_add(1, std::memory_order_relaxed);
  return *this;
}

const ClassTable::Entry* ClassTable::Find(int number) const {
  if (number >= 0 && static_cast<std::size_t>(number) < m_entries.size()) return &m_entries[number];
  // A number of -1 becomes the largest size_t here and matches no table size, so callers may pass
  // NumberOf's result unchecked.
  if (static_cast<std::size_t>(number) == m_entries.size() && !m_numbers.contains(typeid(CHVXRequestBase))) {
    static const Entry root = MakeEntry<CHVXRequestBase>();
    return &root;
  }
  return nullptr;
}

// ---- writing ----

OutArchive::OutArchive(std::string& text) : m_text(text) {
  // Written as Save writes a string, without making one.
  SaveUnsigned(kSignature.size());
  // The header comes out as "22 serialization::archive 5".
  NewToken();
  m_text += kSignature;
  SaveUnsigned(kLibraryVersion);
}

void OutArchive::NewToken() {
  switch (m_separator) {
    case Separator::None: break;
    case Separator::Space: m_text += ' '; break;
    case Separator::LineFeed: m_text += '\n'; break;
  }
  // A line feed holds for one token only; each later token gets a space unless BeginRecord asks
  // again.
  m_separator = Separator::Space;
}

void OutArchive::SaveSigned(long long value) {
  // The longest values take 20 characters, so to_chars cannot run out of room; it adds no
  // terminator, hence the append up to its end pointer.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  NewToken();
  m_text.append(buffer, end);
}

void OutArchive::SaveUnsigned(unsigned long long value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  NewToken();
  m_text.append(buffer, end);
}

void OutArchive::Save(bool value) { SaveUnsigned(value ? 1u : 0u); }

void OutArchive::Save(const std::string& value) {
  SaveUnsigned(value.size());
  NewToken();  // the one separator between the length and the bytes
  m_text += value;
}

void OutArchive::Save(const std::wstring& value) {
  // The length counts UTF-16 units, not bytes: two plain letters give the length 2 followed by
  // four bytes.
  SaveUnsigned(Platform::Utf16Length(value));
  NewToken();
  Platform::AppendUtf16Le(value, m_text);
}

// A tracked class writes "1 0", a line feed and its object number the first time, then just a line
// feed and the next number. An untracked class writes "0 0" once and nothing later. Object numbers
// run on across all classes.
void OutArchive::BeginRecord(const std::type_info& type) {
  for (const ClassState& state : m_seenClasses) {
    if (state.type == type) {
      if (state.tracked) {
        m_separator = Separator::LineFeed;
        SaveUnsigned(m_nextObjectId++);
      }
      return;
    }
  }
  // The registered classes are tracked: they are written through pointers.
  const bool tracked = type == typeid(CHVXRequestBase) || (m_classes != nullptr && m_classes->NumberOf(type) >= 0);
  m_seenClasses.push_back({type, tracked});
  Save(tracked);
  SaveUnsigned(kClassVersion);
  if (tracked) {
    m_separator = Separator::LineFeed;
    SaveUnsigned(m_nextObjectId++);
  }
}

void OutArchive::SaveMessage(const CHVXRequestBase& message) {
  const std::type_info& type = typeid(message);
  const int number = m_classes != nullptr ? m_classes->NumberOf(type) : -1;
  const ClassTable::Entry* entry = m_classes != nullptr ? m_classes->Find(number) : nullptr;
  // Checked before anything is written, so a refused message adds nothing to the text.
  if (entry == nullptr || entry->save == nullptr) throw ArchiveError(ArchiveError::UnregisteredClass);
  SaveSigned(number);
  BeginRecord(type);
  // The entry writes the body alone; going through SaveRecord would repeat the preamble.
  entry->save(*this, message);
}

// ---- reading ----

InArchive::InArchive(std::string_view text) : m_text(text) {
  // Read as Load reads a string, without making one.
  const auto size = ReadNumber<std::size_t>();
  if (TakeStringBytes(size) != kSignature) throw ArchiveError(ArchiveError::InvalidSignature);
  m_libraryVersion = ReadNumber<unsigned>();
  if (m_libraryVersion > kLibraryVersion) throw ArchiveError(ArchiveError::UnsupportedVersion);
}

// Returns an empty token at the end of the text or before a character that cannot start a number;
// ParseNumber then fails on it, as it does on a lone minus sign.
std::string_view InArchive::NextNumberToken() {
  while (m_pos < m_text.size() && IsSpace(m_text[m_pos])) ++m_pos;
  const std::size_t start = m_pos;
  if (m_pos < m_text.size() && m_text[m_pos] == '-') ++m_pos;
  while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') ++m_pos;
  return m_text.substr(start, m_pos - start);
}

bool InArchive::ParseNumber(std::string_view token, long long& value) {
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  return error == std::errc() && end == token.data() + token.size();
}

bool InArchive::ParseNumber(std::string_view token, unsigned long long& value) {
  // For an unsigned type from_chars takes no minus sign, so "-1" is an error and does not wrap to
  // a huge value.
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  return error == std::errc() && end == token.data() + token.size();
}

void InArchive::Load(bool& value) {
  const unsigned number = ReadNumber<unsigned>();
  if (number > 1) throw ArchiveError(ArchiveError::InputStreamError);
  value = number == 1;
}

std::string_view InArchive::TakeStringBytes(std::size_t size) {
  // The separator is taken whatever it is: string bytes may begin with a blank.
  if (m_pos < m_text.size()) ++m_pos;
  // Compared after the separator is skipped, so only string bytes count. The result is a view into
  // the archive's text, not a copy.
  if (size > Remaining()) throw ArchiveError(ArchiveError::InputStreamError);
  const std::string_view bytes = m_text.substr(m_pos, size);
  m_pos += size;
  return bytes;
}

void InArchive::Load(std::string& value) {
  const auto size = ReadNumber<std::size_t>();
  value.assign(TakeStringBytes(size));
}

void InArchive::Load(std::wstring& value) {
  const auto units = ReadNumber<std::size_t>();
  // Dividing avoids overflow: with a 64-bit size, 2 * units would be 0 for a count of 2^63 and
  // pass the later check.
  if (units > Remaining() / 2) throw ArchiveError(ArchiveError::InputStreamError);
  value = Platform::DecodeUtf16Le(TakeStringBytes(2 * units));
}

std::size_t InArchive::ReadCount() {
  const auto count = ReadNumber<std::size_t>();
  if (count > Remaining()) throw ArchiveError(ArchiveError::InputStreamError);
  // Texts of version 3 or lower go straight from the count to the elements; reading a version
  // there would swallow the first one.
  if (m_libraryVersion > 3) ReadNumber<unsigned>();  // element version; ours are all 0
  return count;
}

void InArchive::ReadObjectId() {
  // Expects 0, 1, 2 and so on, matching BeginRecord's counter; a number that refers back to an
  // earlier object is refused.
  if (ReadNumber<unsigned>() != m_nextObjectId) throw ArchiveError(ArchiveError::InvalidObjectId);
  ++m_nextObjectId;
}

// The class is noted before its body is read, so a nested record of the same class finds it, as in
// the writer. The reference holds only until the next class is added.
InArchive::ClassState& InArchive::ReadClassPreamble(std::type_index type) {
  for (ClassState& state : m_seenClasses) {
    if (state.type == type) return state;
  }
  bool tracked = false;
  Load(tracked);
  if (ReadNumber<unsigned>() != kClassVersion) throw ArchiveError(ArchiveError::UnsupportedClassVersion);
  m_seenClasses.push_back({type, tracked});
  return m_seenClasses.back();
}

InArchive::RecordScope::RecordScope(InArchive& archive, std::type_index type) : m_archive(archive) {
  if (++m_archive.m_depth > kMaxNestingDepth) {
    // The destructor does not run when the constructor throws, so both failure paths give the
    // level back themselves.
    --m_archive.m_depth;
    throw ArchiveError(ArchiveError::NestingTooDeep);
  }
  try {
    // Tracking follows the writer's flag, not our own idea of the class, as every reader of the form does.
    if (m_archive.ReadClassPreamble(type).tracked) m_archive.ReadObjectId();
  } catch (...) {
    --m_archive.m_depth;
    throw;
  }
}

std::unique_ptr<CHVXRequestBase> InArchive::LoadMessage() {
  const int number = ReadNumber<int>();
  // Tested ahead of the look-up, which would also find nothing for -1 and report an unregistered
  // class instead.
  if (number == -1) throw ArchiveError(ArchiveError::NullMessage);
  const ClassTable::Entry* entry = m_classes != nullptr ? m_classes->Find(number) : nullptr;
  if (entry == nullptr) throw ArchiveError(ArchiveError::UnregisteredClass);
  if (entry->load == nullptr) throw ArchiveError(ArchiveError::UnregisteredCast);
  // Reads the preamble and holds the nesting level until the fields are loaded; the entry's
  // function reads the body alone.
  RecordScope scope(*this, entry->type);
  return entry->load(*this);
}

}  // namespace PipeArchive
