#include "shell/host/CommandWords.h"

#include <cstdio>

#include "platform/TextCodec.h"

namespace Host {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte that the escape starting at line[at] (after its backslash) stands for; `at` moves past it.
std::optional<char> Unescape(const std::string& line, std::size_t& at) {
  if (at >= line.size()) {
    return '\\';  // a backslash at the end stands for itself
  }
  const char c = line[at++];
  switch (c) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case 'x': {
      if (at + 2 > line.size() || HexValue(line[at]) < 0 || HexValue(line[at + 1]) < 0) {
        return std::nullopt;
      }
      const char byte = static_cast<char>(HexValue(line[at]) << 4 | HexValue(line[at + 1]));
      at += 2;
      return byte;
    }
    default: return c;
  }
}

}  // namespace

std::optional<std::vector<std::wstring>> SplitCommandWords(const std::string& line) {
  std::vector<std::wstring> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (std::size_t at = 0; at < line.size();) {
    const char c = line[at++];
    if (quote == '\'') {
      if (c == '\'') {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '\\') {
      const std::optional<char> byte = Unescape(line, at);
      if (!byte) {
        return std::nullopt;
      }
      word += *byte;
      inWord = true;
    } else if (quote == '"') {
      if (c == '"') {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) {
        words.push_back(Platform::FileNameFromBytes(word));
        word.clear();
        inWord = false;
      }
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quote != 0) {
    return std::nullopt;
  }
  if (inWord) {
    words.push_back(Platform::FileNameFromBytes(word));
  }
  return words;
}

std::string PrintableName(const std::wstring& name) {
  std::string text;
  char hex[5];
  for (wchar_t c : name) {
    if (c >= 0xDC80 && c <= 0xDCFF) {
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c - 0xDC00));  // a byte that is not UTF-8
      text += hex;
    } else if (c == L'\\') {
      text += "\\\\";
    } else if (c == L'\n') {
      text += "\\n";
    } else if (c == L'\t') {
      text += "\\t";
    } else if (c == L'\r') {
      text += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c));
      text += hex;
    } else {
      text += Platform::EncodeUtf8(std::wstring(1, c));
    }
  }
  return text;
}

}  // namespace Host
