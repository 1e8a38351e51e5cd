/*
 * Formats transfer progress and redraws it in place through a writer callback. Show fits the text
 * to the width and remembers it. That memory lets a repeat write nothing and tells Clear whether
 * there is a line to erase.
 */
#include "common/ProgressLine.h"

#include <algorithm>
#include <cwchar>

#include "common/Text.h"
#include "common/VisibleText.h"

namespace Common {

namespace {

constexpr unsigned kColumnsWhenNotSaid = 80;

// A byte count in the unit that suits `scale`: "512 bytes", "3.5 KB", "10.2 MB".
std::wstring Amount(std::int64_t bytes, std::int64_t scale) {
  wchar_t text[64];
  if (scale >= (std::int64_t{1} << 20)) {
    std::swprintf(text, 64, L"%.1f MB", static_cast<double>(bytes) / (1 << 20));
  } else if (scale >= 1024) {
    std::swprintf(text, 64, L"%.1f KB", static_cast<double>(bytes) / 1024);
  } else {
    std::swprintf(text, 64, L"%lld bytes", static_cast<long long>(bytes));
  }
  return text;
}

// `text` in at most `width` characters: its middle given up for "..." when it is longer.
std::wstring Shortened(const std::wstring& text, std::size_t width) {
  if (text.size() <= width) {
    return text;
  }
  if (width <= 3) {
    return text.substr(0, width);
  }
  // Width 10 gives 4 characters in front and 3 behind, 10 with the dots.
  const std::size_t front = (width - 2) / 2;
  const std::size_t back = width - 3 - front;
  return text.substr(0, front) + L"..." + text.substr(text.size() - back);
}

}  // namespace

std::wstring ProgressAmount(std::int64_t done, std::int64_t total) {
  if (done < 0) {
    return std::wstring();
  }
  if (total <= 0) {
    return Amount(done, done);
  }
  // Multiplying as long double keeps done * 100 from overflowing 64 bits. The cast cuts fractions:
  // 999 of 1000 shows 99%.
  const auto percent = static_cast<int>(std::clamp<long double>(static_cast<long double>(done) * 100 / total, 0, 100));
  return std::to_wstring(percent) + L"% of " + Amount(total, total);
}

ProgressLine::ProgressLine(Writer writer, unsigned columns)
    : m_writer(std::move(writer)), m_width((columns > 1 ? columns : kColumnsWhenNotSaid) - 1) {}

void ProgressLine::Show(const std::wstring& what, const std::wstring& amount) {
  const std::wstring tail = amount.empty() ? std::wstring() : L": " + VisibleText(amount);
  // The difference is unsigned, so a tail that fills the width must yield 0 here instead of
  // wrapping round.
  std::wstring shown = Shortened(VisibleText(what), m_width > tail.size() ? m_width - tail.size() : 0) + tail;
  if (m_shown && shown == m_text) {
    return;
  }
  m_writer("\r" + ToUtf8(shown) + "\x1b[K");
  // Stored only after the write, so if the writer throws, the same text is written again next
  // time.
  m_text = std::move(shown);
  m_shown = true;
}

void ProgressLine::Clear() {
  if (!m_shown) {
    return;
  }
  m_writer("\r\x1b[K");
  m_text.clear();
  m_shown = false;
}

}  // namespace Common
