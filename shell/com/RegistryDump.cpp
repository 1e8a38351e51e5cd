/*
 * Walks a registry subtree recursively and renders it as text lines. For each key the walk appends
 * a heading, then one line per value, then the lines of its subkeys, all into one vector that is
 * passed down through the recursion. The first registry error ends the whole walk, and lines
 * gathered up to then stay in the vector.
 */
#include "shell/com/RegistryDump.h"

#include <cwchar>

#include "ipc/RegistryPrimitives.h"

namespace Com {

namespace {

std::wstring Quoted(const std::wstring& text) {
  std::wstring out = L"\"";
  for (wchar_t c : text) {
    if (c == L'\\' || c == L'"') {
      out += L'\\';
    }
    out += c;
  }
  return out + L"\"";
}

std::wstring ValueLine(const NamedValue& named) {
  std::wstring line = named.name.empty() ? L"@" : Quoted(named.name);
  line += L"=";
  const Platform::RegistryValue& value = named.value;
  wchar_t hex[16];
  if (value.type == Platform::kRegSz) {
    return line + Quoted(DecodeStoredString(value.data.data(), static_cast<DWORD>(value.data.size())));
  }
  // Only a four-byte REG_DWORD gets the dword form; any other size falls through to the hex form.
  // Bytes 01 00 00 a8 are read low byte first and give dword:a8000001.
  if (value.type == Platform::kRegDword && value.data.size() == 4) {
    const unsigned number =
        value.data[0] | value.data[1] << 8 | value.data[2] << 16 | static_cast<unsigned>(value.data[3]) << 24;
    std::swprintf(hex, 16, L"%08x", number);
    return line + L"dword:" + hex;
  }
  std::swprintf(hex, 16, L"hex(%x):", static_cast<unsigned>(value.type));
  line += hex;
  for (std::size_t i = 0; i < value.data.size(); ++i) {
    std::swprintf(hex, 16, i == 0 ? L"%02x" : L",%02x", static_cast<unsigned>(value.data[i]));
    line += hex;
  }
  return line;
}

DWORD Dump(ShellRegistry& registry, ShellRoot root, const std::wstring& path, std::vector<std::wstring>* lines) {
  std::vector<NamedValue> values;
  // Reading the values first means a key that cannot be read adds no heading.
  if (DWORD error = registry.EnumValues(root, path, &values); error != 0) {
    return error;
  }
  lines->push_back(L"[" + std::wstring(ShellRootName(root)) + (path.empty() ? L"" : L"\\" + path) + L"]");
  for (const NamedValue& value : values) {
    lines->push_back(ValueLine(value));
  }
  std::vector<std::wstring> subkeys;
  if (DWORD error = registry.EnumKeys(root, path, &subkeys); error != 0) {
    return error;
  }
  // An empty path is the root itself, so its subkeys get no leading backslash.
  for (const std::wstring& subkey : subkeys) {
    if (DWORD error = Dump(registry, root, path.empty() ? subkey : path + L"\\" + subkey, lines); error != 0) {
      return error;
    }
  }
  return 0;
}

}  // namespace

DWORD DumpKey(ShellRegistry& registry, ShellRoot root, const std::wstring& path, std::vector<std::wstring>* lines) {
  lines->clear();
  return Dump(registry, root, path, lines);
}

}  // namespace Com
