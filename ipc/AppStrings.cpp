/*
 * Turns string ids into user-visible texts: the raw text comes from FindAppStringText,
 * LoadAppString renames the product in it when the server edition runs, and the other functions
 * here build on that result. FormatAppString reads the text as a format after the renaming, so its
 * arguments go in unchanged.
 */
#include "ipc/AppStrings.h"

#include "common/Text.h"
#include "ipc/Edition.h"

namespace {

struct ProductNames {
  std::wstring desktop;
  std::wstring server;
};

// Loaded once; a function-local static is initialised exactly once even when first calls race.
const ProductNames& GetProductNames() {
  // Reads the raw table, because LoadAppString calls this function and would re-enter the
  // unfinished initialisation of `names`.
  static const ProductNames names{
      FindAppStringText(kStrProductName) ? FindAppStringText(kStrProductName) : L"",
      FindAppStringText(kStrServerProductName) ? FindAppStringText(kStrServerProductName) : L""};
  return names;
}

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  // An empty `from` is found at every position, so the loop below would not end.
  if (from.empty()) {
    return;
  }
  // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
  // again.
  for (std::wstring::size_type at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::wstring LoadAppString(unsigned id) {
  const wchar_t* found = FindAppStringText(id);
  std::wstring text = found ? found : L"";
  if (IsQuillonEdition()) {
    const ProductNames& names = GetProductNames();
    ReplaceAll(text, names.desktop, names.server);
  }
  return text;
}

std::wstring FormatAppString(unsigned id, std::initializer_list<std::wstring> arguments) {
  const std::wstring format = LoadAppString(id);
  std::wstring text;
  auto next = arguments.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const wchar_t directive = i + 1 < format.size() && format[i] == L'%' ? format[i + 1] : L'\0';
    // "%ld" and "%lld" (64-bit numbers in the table's texts) are one directive each, as "%d".
    std::size_t length = 1;
    // For "%lld" length grows from 1 to 3 and format[i + 3] is the "d"; "%ld" stops at 2.
    while (directive == L'l' && length < 3 && i + length < format.size() && format[i + length] == L'l') {
      ++length;
    }
    const bool number = directive == L'l' && length > 1 && i + length < format.size() && format[i + length] == L'd';
    if (directive == L's' || directive == L'd' || number) {
      if (next != arguments.end()) {
        text += *next++;
      }
      i += number ? length : 1;
    } else if (directive == L'%') {
      text += L'%';
      ++i;
    } else {
      // An unknown directive such as "%x", or a "%" at the end, stays in the text as it is.
      text += format[i];
    }
  }
  return text;
}

std::string LoadAppStringUtf8(unsigned id) { return Common::ToUtf8(LoadAppString(id)); }

std::wstring GetMainWindowTitle() {
  return LoadAppString(kStrProductName) + L" - " + LoadAppString(kStrTransferStatus);
}
