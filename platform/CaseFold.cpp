#include "platform/CaseFold.h"

#include <locale.h>
#include <wctype.h>

#include <atomic>

namespace Platform {
namespace {

// Made on first use and freed when this copy of the code goes: at the program's end, or when a shell
// library that carries its own copy is unloaded (a locale never freed would be lost with each unload).
// Folding asked for after that keeps to ASCII.
constinit std::atomic<locale_t> g_foldingLocale{static_cast<locale_t>(0)};

struct FoldingLocaleRelease {
  ~FoldingLocaleRelease() {
    if (const locale_t locale = g_foldingLocale.exchange(static_cast<locale_t>(0))) {
      ::freelocale(locale);
    }
  }
};

locale_t FoldingLocale() {
  static const bool made = [] {
    g_foldingLocale.store(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0)));
    static FoldingLocaleRelease release;
    return true;
  }();
  static_cast<void>(made);
  return g_foldingLocale.load(std::memory_order_acquire);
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
