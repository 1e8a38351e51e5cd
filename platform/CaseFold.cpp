#include "platform/CaseFold.h"

#include <locale.h>
#include <wctype.h>

namespace Platform {
namespace {

// Created once and never freed: a locale object is plain data, and the folding must work until exit.
locale_t FoldingLocale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

wchar_t FoldCase(wchar_t c) {
  if (c < 0x80) return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - (L'a' - L'A')) : c;
  const locale_t locale = FoldingLocale();
  if (locale == static_cast<locale_t>(0)) return c;
  return static_cast<wchar_t>(::towupper_l(static_cast<wint_t>(c), locale));
}

wchar_t LowerCase(wchar_t c) {
  if (c < 0x80) return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + (L'a' - L'A')) : c;
  const wchar_t folded = FoldCase(c);
  const locale_t locale = FoldingLocale();
  if (locale == static_cast<locale_t>(0)) return folded;
  const wchar_t lower = static_cast<wchar_t>(::towlower_l(static_cast<wint_t>(folded), locale));
  return FoldCase(lower) == folded ? lower : folded;
}

int CompareNoCase(const wchar_t* a, std::size_t aLength, const wchar_t* b, std::size_t bLength) {
  const std::size_t common = aLength < bLength ? aLength : bLength;
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] == b[i]) continue;
    const wchar_t fa = FoldCase(a[i]);
    const wchar_t fb = FoldCase(b[i]);
    if (fa != fb) return fa < fb ? -1 : 1;
  }
  if (aLength == bLength) return 0;
  return aLength < bLength ? -1 : 1;
}

}  // namespace Platform
