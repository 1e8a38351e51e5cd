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
  static const ProductNames names{
      FindAppStringText(kStrProductName) ? FindAppStringText(kStrProductName) : L"",
      FindAppStringText(kStrServerProductName) ? FindAppStringText(kStrServerProductName) : L""};
  return names;
}

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  if (from.empty()) {
    return;
  }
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

std::string LoadAppStringUtf8(unsigned id) { return Common::ToUtf8(LoadAppString(id)); }

std::wstring GetMainWindowTitle() {
  return LoadAppString(kStrProductName) + L" - " + LoadAppString(kStrTransferStatus);
}
