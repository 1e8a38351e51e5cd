/*
 * Writes and reads named values as JSON through matching calls: Key, then either Value or a
 * BeginObject and EndObject pair. The writer holds back the separator in m_pending until it knows
 * what follows, which keeps a comma from ending an object. The reader keeps the current member
 * table in m_object, the value chosen by Key in m_current and the enclosing tables on m_stack.
 */
#include "common/JsonArchive.h"

#include <climits>
#include <stdexcept>

#include "common/Text.h"

namespace Common {
namespace {

const char kLineBreak[] = "\r\n";

std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  // Going byte by byte is sound for UTF-8: the bytes of a multi-byte character are all 0x80 or
  // above and match no case.
  for (char c : text) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::string Quoted(const std::string& text) { return '"' + Escape(text) + '"'; }

}  // namespace

// ---- OutArchiveJSON ----

void OutArchiveJSON::Put(const std::string& text) { m_sink.Write(text.data(), text.size()); }

std::string OutArchiveJSON::Indent() const { return std::string(static_cast<std::size_t>(m_depth), '\t'); }

void OutArchiveJSON::WriteValue(const std::string& text) {
  // After Key m_pending is empty, so the value follows on the same line. At depth 1 a value 5
  // writes "5" and leaves a comma, a line break and one tab for the next member.
  Put(m_pending + text);
  m_pending = "," + std::string(kLineBreak) + Indent();
}

void OutArchiveJSON::BeginObject() {
  // Raised before Indent is called, so the first member stands one tab deeper than the brace.
  ++m_depth;
  Put(m_pending + "{");
  m_pending = kLineBreak + Indent();
  m_hasMembers = false;
}

void OutArchiveJSON::EndObject() {
  if (m_depth == 0) throw std::logic_error("");
  // Lowered before Indent is called, so the closing brace lines up with the line of its opening
  // one.
  --m_depth;
  // The separator left behind by the last member is dropped: no trailing comma.
  std::string text = m_hasMembers ? kLineBreak + Indent() + "}" : "}";
  if (m_depth == 0) text += kLineBreak;
  Put(text);
  m_pending = "," + std::string(kLineBreak) + Indent();
  // The object just closed is a member of the enclosing one; BeginObject had set this to false for
  // the inner object.
  m_hasMembers = true;
}

void OutArchiveJSON::Key(const std::string& key) {
  m_hasMembers = true;
  Put(m_pending + Quoted(key) + ": ");
  m_pending.clear();
}

void OutArchiveJSON::Value(const DateTime& value) { Value(ToString(value)); }
void OutArchiveJSON::Value(const std::wstring& value) { Value(ToUtf8(value)); }
void OutArchiveJSON::Value(const std::string& value) { WriteValue(Quoted(value)); }
void OutArchiveJSON::Value(bool value) { WriteValue(value ? "true" : "false"); }
void OutArchiveJSON::Value(std::int64_t value) { WriteValue(std::to_string(value)); }
void OutArchiveJSON::Value(int value) { WriteValue(std::to_string(value)); }

// ---- InArchiveJSON ----

int InArchiveJSON::SetFlags(int flags) {
  // The old flags are returned so that a caller can restore them.
  const int previous = m_flags;
  m_flags = flags;
  return previous;
}

// Returns normally under IgnoreConversionErrors, so callers must leave a usable state behind them.
void InArchiveJSON::Fail(int code, const std::string& key) const {
  if ((m_flags & IgnoreConversionErrors) == 0) throw ExInArchive(code, key);
}

void InArchiveJSON::BeginObject() {
  // Pushed even when the object is missing, so that EndObject has an entry to pop.
  m_stack.push_back(m_object);
  if (m_current == nullptr) {
    // The object's key was missing: its members are read from nothing (not from the enclosing object).
    m_object = nullptr;
    return;
  }
  try {
    m_object = JsonGetObject(m_current);
  } catch (const std::exception&) {
    m_object = nullptr;
    Fail(ExInArchive::EnterObject);
  }
  m_current = nullptr;
}

void InArchiveJSON::EndObject() {
  if (m_stack.empty()) throw std::logic_error("");
  m_object = m_stack.back();
  m_stack.pop_back();
}

void InArchiveJSON::Key(const std::string& key) {
  // Inside a missing object no member is reported; only the object's own key was.
  if (m_object == nullptr) return;
  lh_entry* entry = JsonFindEntry(m_object, key);
  if (entry != nullptr) {
    m_current = static_cast<json_object*>(lh_entry_v(entry));
    return;
  }
  m_current = nullptr;
  if ((m_flags & MissingKeyIsNoError) == 0) Fail(ExInArchive::KeyMissing, key);
}

// Clears m_current before reading, so one Key serves one Value even when the read throws. A
// missing key or JSON null leaves the caller's field as it was.
template <class Read>
void InArchiveJSON::ReadCurrent(int code, Read read) {
  json_object* current = m_current;
  m_current = nullptr;
  if (current == nullptr) return;
  try {
    read(current);
  } catch (const std::exception&) {
    Fail(code);
  }
}

void InArchiveJSON::Value(std::string& value) {
  ReadCurrent(ExInArchive::String, [&value](json_object* current) { JsonGetString(value, current); });
}

void InArchiveJSON::Value(std::wstring& value) {
  std::string narrow;
  Value(narrow);
  value = FromUtf8(narrow);
}

void InArchiveJSON::Value(DateTime& value) {
  std::string text;
  Value(text);
  try {
    // If the constructor throws, nothing is assigned and `value` keeps its content.
    value = DateTime(text);
  } catch (const std::exception&) {
    Fail(ExInArchive::DateTimeText);
  }
}

void InArchiveJSON::Value(bool& value) {
  ReadCurrent(ExInArchive::Bool, [&value](json_object* current) { value = JsonGetBool(current); });
}

void InArchiveJSON::Value(std::int64_t& value) {
  ReadCurrent(ExInArchive::Int64, [&value](json_object* current) { value = JsonGetInt64(current); });
}

void InArchiveJSON::Value(int& value) {
  // A number outside the int's range leaves the field as it was, without error.
  ReadCurrent(ExInArchive::Int, [&value](json_object* current) {
    // JsonGetInt would throw here and so end in Fail.
    const std::int64_t number = JsonGetInt64(current);
    if (number >= INT_MIN && number <= INT_MAX) value = static_cast<int>(number);
  });
}

}  // namespace Common
