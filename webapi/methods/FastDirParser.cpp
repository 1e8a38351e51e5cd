#include "webapi/methods/FastDirParser.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "common/Text.h"

namespace HVXClient {
namespace {

constexpr std::size_t kIdentifierLength = 36;
constexpr std::size_t kDateTimeLength = 23;  // "YYYY-MM-DD hh:mm:ss.mmm"

[[noreturn]] void Refuse(std::string_view line) { throw ExFastDirParser(std::string(line)); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The fields of one entry line, read from the front; each Take fails when the line has less left than the
// field needs, so no field is ever read past the line's end.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : m_rest(text) {}

  bool Take(std::size_t n, std::string_view& field) {
    if (m_rest.size() < n) return false;
    field = m_rest.substr(0, n);
    m_rest.remove_prefix(n);
    return true;
  }
  bool Skip(char expected) {
    if (m_rest.empty() || m_rest.front() != expected) return false;
    m_rest.remove_prefix(1);
    return true;
  }
  // The characters up to the next `separator` (which is skipped); false when there is none.
  bool TakeUntil(char separator, std::string_view& field) {
    const std::size_t at = m_rest.find(separator);
    if (at == std::string_view::npos) return false;
    field = m_rest.substr(0, at);
    m_rest.remove_prefix(at + 1);
    return true;
  }
  std::string_view Rest() const { return m_rest; }

 private:
  std::string_view m_rest;
};

// A fixed run of digits as a number; false when a character is no digit.
bool ReadDigits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!IsDigit(text[i])) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// "YYYY-MM-DD hh:mm:ss.mmm", a valid calendar date and time of day.
bool ReadDateTime(std::string_view text, Common::DateTime& value) {
  static constexpr struct {
    std::size_t at;
    char c;
  } kSeparators[] = {{4, '-'}, {7, '-'}, {10, ' '}, {13, ':'}, {16, ':'}, {19, '.'}};
  for (const auto& separator : kSeparators) {
    if (text[separator.at] != separator.c) return false;
  }
  Common::DateTime result;
  int milliseconds = 0;
  if (!ReadDigits(text, 0, 4, result.date.year) || !ReadDigits(text, 5, 2, result.date.month) ||
      !ReadDigits(text, 8, 2, result.date.day) || !ReadDigits(text, 11, 2, result.time.hour) ||
      !ReadDigits(text, 14, 2, result.time.minute) || !ReadDigits(text, 17, 2, result.time.second) ||
      !ReadDigits(text, 20, 3, milliseconds)) {
    return false;
  }
  result.time.fraction = milliseconds * 1000;
  try {
    result.date.Validate();
    result.time.Validate();
  } catch (const Common::ExDateTime&) {
    return false;
  }
  value = result;
  return true;
}

// Decimal digits (none is 0) that fit a signed 64-bit size.
bool ReadSize(std::string_view text, std::int64_t& size) {
  std::int64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    const int digit = c - '0';
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  size = value;
  return true;
}

// A path from "/", with "/" between names and at the end exactly for a folder. A name is never empty, "."
// or "..": such a path would name another entry, or one outside the listed tree, once it is a local path.
bool IsSoundPath(std::string_view path, bool isFolder) {
  if (path.empty() || path.front() != '/') return false;
  if ((path.back() == '/') != isFolder) return false;
  if (path.size() == 1) return isFolder;  // the root
  std::string_view names = path.substr(1);
  if (isFolder) names.remove_suffix(1);
  for (;;) {
    const std::size_t slash = names.find('/');
    const std::string_view name = names.substr(0, slash);
    if (name.empty() || name == "." || name == "..") return false;
    if (slash == std::string_view::npos) return true;
    names.remove_prefix(slash + 1);
  }
}

}  // namespace

bool FastDirParser::KeyLess::operator()(const Key& a, const Key& b) const {
  if (a.hash != b.hash) return a.hash < b.hash;
  if (a.path.size() != b.path.size()) return a.path.size() < b.path.size();
  // char_traits<char> compares as unsigned char: bytewise.
  return a.path.compare(b.path) < 0;
}

FastDirParser::Key FastDirParser::MakeKey(std::string_view path) {
  const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(path.data()), static_cast<uInt>(path.size()));
  return Key{static_cast<std::int32_t>(static_cast<std::uint32_t>(crc)), path};
}

void FastDirParser::Parse(const char* begin, const char* end) {
  if (m_parsed) throw std::logic_error("FastDirParser: one parser reads one body");
  m_parsed = true;
  try {
    std::string_view body(begin, static_cast<std::size_t>(end - begin));
    while (!body.empty()) {
      const std::size_t lf = body.find('\n');
      if (lf == std::string_view::npos) {
        // A last line without its line break: text after END, or an END that is not a whole line.
        if (m_endSeen) Refuse(body);
        break;
      }
      std::string_view line = body.substr(0, lf);
      body.remove_prefix(lf + 1);
      // A line that ends in a bare LF is the start of a name holding a line break.
      const bool whole = !line.empty() && line.back() == '\r';
      if (whole) line.remove_suffix(1);
      if (m_endSeen) Refuse(line);
      ReadLine(line, whole);
      ++m_lineCount;
    }
    if (!m_endSeen) throw ExFastDirParser("End line is invalid");
  } catch (...) {
    // Nothing half-built stays behind.
    m_folders.clear();
    m_files.clear();
    m_endSeen = false;
    throw;
  }
}

void FastDirParser::ReadLine(std::string_view line, bool whole) {
  if (m_lineCount == 0) {
    if (!whole || line != "BEGIN") Refuse(line);
    return;
  }
  if (whole && line == "END") {
    m_lastAdded.reset();
    m_endSeen = true;
    LinkFolders();
    return;
  }
  if (!line.starts_with("folder|") && !line.starts_with("file|")) {
    // The rest of a name that a line break split; the entry line before it holds the name's start.
    const bool dropped = m_lastAdded.has_value();
    DropLastAdded();
    ++m_passedOver;
    if (dropped) {
      PassedOverEntry entry = PassedOverOfLine(m_lastLine);
      entry.path += "\n" + std::string(line);
      m_passedOverEntries.push_back(std::move(entry));
    } else if (m_lastPassedOver && !m_passedOverEntries.empty()) {
      m_passedOverEntries.back().path += "\n" + std::string(line);
    } else {
      m_passedOverEntries.push_back({std::string(line), std::string(), false});
    }
    m_lastPassedOver = true;
    m_lastLine = line;
    return;
  }
  m_lastAdded.reset();
  m_lastPassedOver = !whole || !ReadEntryLine(line);
  if (m_lastPassedOver) {
    ++m_passedOver;
    m_passedOverEntries.push_back(PassedOverOfLine(line));
  }
  m_lastLine = line;
}

FastDirParser::PassedOverEntry FastDirParser::PassedOverOfLine(std::string_view line) {
  PassedOverEntry entry{PathOfLine(line), std::string(), false};
  entry.folder = line.starts_with("folder|");
  if (!entry.folder && !line.starts_with("file|")) return entry;
  // The identifier stands at a fixed place, before any name: a line broken inside a name still holds it
  // whole. It counts only where the reader would take it, followed by its "|".
  const std::string_view rest = line.substr(entry.folder ? 7 : 5);
  std::size_t length = kIdentifierLength;
  if (rest.size() > length && rest[length] != '|') ++length;
  if (rest.size() > length && rest[length] == '|') entry.identifier = std::string(rest.substr(0, length));
  return entry;
}

std::string FastDirParser::PathOfLine(std::string_view line) {
  const std::size_t path = line.find("|/");
  return std::string(path == std::string_view::npos ? line : line.substr(path + 1));
}

void FastDirParser::DropLastAdded() {
  if (!m_lastAdded) return;
  if (m_lastAdded->folder) {
    // Linked only at the END line: nothing points at it yet.
    m_folders.erase(m_lastAdded->key);
  } else {
    m_lastAdded->parent->children.pop_back();
    m_files.pop_back();
  }
  m_lastAdded.reset();
  ++m_passedOver;
}

bool FastDirParser::ReadEntryLine(std::string_view line) {
  Node node;
  LineCursor cursor(line);
  std::string_view prefix, identifier, extra, modified, created, size;
  if (line.starts_with("folder|")) {
    node.kind = Node::kFolder;
    cursor.Take(7, prefix);
  } else {
    node.kind = Node::kFile;
    cursor.Take(5, prefix);
  }
  if (!cursor.Take(kIdentifierLength, identifier)) return false;
  // Some identifiers are one character longer than a GUID's text.
  if (!cursor.Rest().empty() && cursor.Rest().front() != '|') {
    cursor.Take(1, extra);
    identifier = std::string_view(identifier.data(), kIdentifierLength + 1);
  }
  if (!cursor.Skip('|') || !cursor.Take(kDateTimeLength, modified) || !ReadDateTime(modified, node.modifyTime) ||
      !cursor.Skip('|') || !cursor.Take(kDateTimeLength, created) || !ReadDateTime(created, node.createTime) ||
      !cursor.Skip('|') || !cursor.TakeUntil('|', size) || !ReadSize(size, node.size)) {
    return false;
  }
  node.identifier = std::string(identifier);
  node.path = cursor.Rest();
  if (!IsSoundPath(node.path, node.kind == Node::kFolder)) return false;

  if (node.kind == Node::kFolder) {
    node.size = 0;
    // A folder listed twice keeps its first line.
    const Key key = MakeKey(node.path);
    if (m_folders.try_emplace(key, std::move(node)).second) m_lastAdded = Added{nullptr, true, key};
    return true;
  }
  const std::size_t slash = node.path.rfind('/');
  const auto parent = m_folders.find(MakeKey(node.path.substr(0, slash + 1)));
  // A file's folder must have been listed before it.
  if (parent == m_folders.end()) return false;
  node.nameStart = slash + 1;
  m_files.push_back(std::move(node));
  parent->second.children.push_back(&m_files.back());
  m_lastAdded = Added{&parent->second, false, Key{}};
  return true;
}

void FastDirParser::LinkFolders() {
  for (auto& [key, folder] : m_folders) {
    const std::size_t last = folder.path.size() - 1;
    if (last == 0) continue;  // the root
    const std::size_t slash = folder.path.rfind('/', last - 1);
    const auto parent = m_folders.find(MakeKey(folder.path.substr(0, slash + 1)));
    // A folder whose parent is not listed stays out of the tree.
    if (parent == m_folders.end()) continue;
    folder.nameStart = slash + 1;
    parent->second.children.push_back(&folder);
  }
}

const FastDirParser::Node* FastDirParser::Find(const std::wstring& path) const {
  std::string bytes = Common::ToUtf8(path);
  if (bytes.empty() || bytes.back() != '/') bytes += '/';
  const auto found = m_folders.find(MakeKey(bytes));
  return found == m_folders.end() ? nullptr : &found->second;
}

}  // namespace HVXClient
