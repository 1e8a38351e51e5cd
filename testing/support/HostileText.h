#pragma once
// What a hostile service puts in names, organization titles and filespace descriptions, with the form each
// takes where the client shows it (on a terminal, in a log record); and a check that finds a byte of a text
// that would act on a terminal rather than show. The check decodes UTF-8 on its own, so it does not trust
// the code under test.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TestSupport {

struct HostileText {
  const char* what;
  std::string text;   // as the service holds it: UTF-8 bytes, or bytes that are not UTF-8
  std::string shown;  // as the client shows it once read from the service (a byte that is not UTF-8 reads
                      // as U+FFFD), in UTF-8
};

// None holds "/" or NUL, so each is a file name too.
inline const std::vector<HostileText>& HostileTexts() {
  static const std::vector<HostileText> texts = {
      {"window title", "t\x1b]0;owned\x07t", "t\\x1b]0;owned\\x07t"},
      {"clear screen", "c\x1b[2J\x1b[Hc", "c\\x1b[2J\\x1b[Hc"},
      {"line feed that forges a record", "n\n[2031-01-01 00:00:00] [ERROR] [Mirror] [forged] fake",
       "n\\n[2031-01-01 00:00:00] [ERROR] [Mirror] [forged] fake"},
      {"carriage return", "shown\rhidden", "shown\\rhidden"},
      {"tab", "a\tb", "a\\tb"},
      {"C1 control sequence introducer",
       "x\xc2\x9b"
       "31my",
       "x\\u009b31my"},
      {"right-to-left override",
       "invoice\xe2\x80\xae"
       "fdp.exe",
       "invoice\\u202efdp.exe"},
      {"bytes that are not UTF-8", "bad\xff\xfename", "bad\xef\xbf\xbd\xef\xbf\xbdname"},
  };
  return texts;
}

// The first thing in `bytes` that would act on a terminal or viewer, described with its offset: a C0
// control that `allowed` does not hold, DEL, a C1 control, a bidirectional embedding, override or isolate,
// a line or paragraph separator, or a byte that is not UTF-8. Nothing when there is none.
inline std::optional<std::string> ActiveByte(std::string_view bytes, std::string_view allowed = "\r\n") {
  // The text before it, with everything but printable ASCII as "?", so the message itself acts on nothing.
  const auto describe = [&bytes](std::size_t at, const char* what) {
    std::string before(bytes.substr(at > 40 ? at - 40 : 0, at > 40 ? 40 : at));
    for (char& c : before) {
      if (c < 0x20 || c > 0x7E) c = '?';
    }
    return std::string(what) + " at " + std::to_string(at) + " after \"" + before + "\"";
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      if ((byte < 0x20 && allowed.find(static_cast<char>(byte)) == std::string_view::npos) || byte == 0x7F) {
        return describe(i, "a C0 control or DEL");
      }
      ++i;
      continue;
    }
    std::size_t length = byte >= 0xF0 && byte <= 0xF4   ? 4
                         : byte >= 0xE0 && byte <= 0xEF ? 3
                         : byte >= 0xC2 && byte <= 0xDF ? 2
                                                        : 0;
    if (length == 0 || i + length > bytes.size()) {
      return describe(i, "a byte that is not UTF-8");
    }
    std::uint32_t c = byte & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) {
        return describe(i, "a byte that is not UTF-8");
      }
      c = c << 6 | (next & 0x3F);
    }
    if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF)) {
      return describe(i, "a byte that is not UTF-8");
    }
    if (c <= 0x9F) {
      return describe(i, "a C1 control");
    }
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029) {
      return describe(i, "a bidirectional control or a line separator");
    }
    i += length;
  }
  return std::nullopt;
}

}  // namespace TestSupport
