#include "shell/host/CommandWords.h"

#include "common/VisibleText.h"
#include "platform/TextCodec.h"

namespace Host {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `digits` hex digits at line[at], or nothing when they are not there.
std::optional<unsigned long> HexDigits(const std::string& line, std::size_t at, std::size_t digits) {
  if (at + digits > line.size()) {
    return std::nullopt;
  }
  unsigned long value = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    const int digit = HexValue(line[i]);
    if (digit < 0) {
      return std::nullopt;
    }
    value = value << 4 | static_cast<unsigned long>(digit);
  }
  return value;
}

// The bytes that the escape starting at line[at] (after its backslash) stands for; `at` moves past it.
std::optional<std::string> Unescape(const std::string& line, std::size_t& at) {
  if (at >= line.size()) {
    return "\\";  // a backslash at the end stands for itself
  }
  const char c = line[at++];
  switch (c) {
    case 'n': return "\n";
    case 't': return "\t";
    case 'r': return "\r";
    case 'x': {
      const std::optional<unsigned long> byte = HexDigits(line, at, 2);
      if (!byte) {
        return std::nullopt;
      }
      at += 2;
      return std::string(1, static_cast<char>(*byte));
    }
    case 'u':
    case 'U': {
      // A character by its number, as PrintableName shows the ones that would act on the terminal.
      const std::size_t digits = c == 'u' ? 4 : 8;
      const std::optional<unsigned long> character = HexDigits(line, at, digits);
      if (!character) {
        return std::nullopt;
      }
      at += digits;
      return Platform::EncodeUtf8(std::wstring(1, static_cast<wchar_t>(*character)));
    }
    default: return std::string(1, c);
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
      const std::optional<std::string> bytes = Unescape(line, at);
      if (!bytes) {
        return std::nullopt;
      }
      word += *bytes;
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
  return Platform::EncodeUtf8(Common::VisibleText(name, Common::Backslash::kDoubled));
}

}  // namespace Host
