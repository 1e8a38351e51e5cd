#include "shell/explorer/EntriesText.h"

#include <optional>

namespace Explorer {

namespace {

constexpr wchar_t kSeparator = L'|';
constexpr wchar_t kEscape = L'\\';

void AppendField(std::wstring& text, const std::wstring& field) {
  for (const wchar_t c : field) {
    if (c == kSeparator || c == kEscape) {
      text += kEscape;
    }
    text += c;
  }
  text += kSeparator;
}

// Reads the fields of a text from its start.
class FieldReader {
 public:
  explicit FieldReader(const std::wstring& text) : m_text(text) {}

  // The next field, and the position moves past its "|"; nothing when no "|" ends it.
  std::optional<std::wstring> Next() {
    std::wstring field;
    for (std::size_t at = m_position; at < m_text.size(); ++at) {
      const wchar_t c = m_text[at];
      if (c == kSeparator) {
        m_position = at + 1;
        return field;
      }
      if (c == kEscape && at + 1 < m_text.size()) {
        ++at;  // the next character as it is, a "|" too
      }
      field += m_text[at];
    }
    return std::nullopt;
  }

 private:
  const std::wstring& m_text;
  std::size_t m_position = 0;
};

}  // namespace

std::wstring EntriesText::Write() const {
  std::wstring text;
  AppendField(text, sourceDisplayPath);
  AppendField(text, filespaceId);
  AppendField(text, sourcePath);
  for (const std::wstring& name : names) {
    AppendField(text, name);
  }
  return text;
}

EntriesText EntriesText::Read(const std::wstring& text) {
  EntriesText entries;
  FieldReader reader(text);
  for (std::wstring* field : {&entries.sourceDisplayPath, &entries.filespaceId, &entries.sourcePath}) {
    std::optional<std::wstring> next = reader.Next();
    if (!next) {
      return entries;
    }
    *field = std::move(*next);
  }
  while (std::optional<std::wstring> name = reader.Next()) {
    entries.names.push_back(std::move(*name));
  }
  return entries;
}

}  // namespace Explorer
