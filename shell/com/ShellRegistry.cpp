/*
 * Presents two hives, the machine's and the user's, as the three roots that shell registration
 * uses. Each call turns a root and path into places: WritePlace gives the single place that is
 * changed, ReadPlaces the places that are searched. HKCR is the merged root: it is written to one
 * hive, chosen by m_perUser, but read from both with the user's entries winning. Errors are passed
 * on as Win32 codes.
 */
#include "shell/com/ShellRegistry.h"

#include <algorithm>
#include <cwctype>
#include <functional>
#include <utility>

#include "ipc/RegistryPrimitives.h"

namespace Com {

namespace {

constexpr wchar_t kClassesPath[] = L"Software\\Classes";
constexpr DWORD kErrorSuccess = 0;
constexpr DWORD kErrorFileNotFound = 2;
constexpr DWORD kErrorNoMoreItems = 259;

// An empty path yields the parent itself without a trailing backslash, so the HKCR root becomes
// "Software\Classes".
std::wstring Join(const std::wstring& parent, const std::wstring& path) {
  return path.empty() ? parent : parent + L"\\" + path;
}

bool EqualsIgnoringAsciiCase(const std::wstring& a, const std::wstring& b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// Folds case the same way as EqualsIgnoringAsciiCase, so names that count as equal there are
// unordered here. Only A to Z are folded; other letters compare by code.
bool LessIgnoringAsciiCase(const std::wstring& a, const std::wstring& b) {
  auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](wchar_t x, wchar_t y) { return lower(x) < lower(y); });
}

DWORD ReadValue(Platform::RegistryKey& key, const std::wstring& name, Platform::RegistryValue* value) {
  DWORD size = 0;
  // The first query passes no buffer and only learns the size; the second fills a buffer of that
  // size.
  if (DWORD error = key.QueryValue(name, &value->type, nullptr, &size); error != kErrorSuccess) {
    return error;
  }
  value->data.assign(size, 0);
  return key.QueryValue(name, &value->type, value->data.data(), &size);
}

}  // namespace

const wchar_t* ShellRootName(ShellRoot root) {
  switch (root) {
    case ShellRoot::ClassesRoot: return L"HKCR";
    case ShellRoot::LocalMachine: return L"HKLM";
    case ShellRoot::CurrentUser: return L"HKCU";
  }
  return L"";
}

// Splits at the first backslash: "hkcu\Software\X" gives CurrentUser and "Software\X". Text
// without a backslash is a root alone and gives an empty path. When the head is no known root, the
// result is false and both outputs keep their values.
bool ParseShellKey(const std::wstring& text, ShellRoot* root, std::wstring* path) {
  const std::wstring::size_type slash = text.find(L'\\');
  const std::wstring head = text.substr(0, slash);
  static const std::pair<const wchar_t*, ShellRoot> kNames[] = {
      {L"HKCR", ShellRoot::ClassesRoot},  {L"HKEY_CLASSES_ROOT", ShellRoot::ClassesRoot},
      {L"HKLM", ShellRoot::LocalMachine}, {L"HKEY_LOCAL_MACHINE", ShellRoot::LocalMachine},
      {L"HKCU", ShellRoot::CurrentUser},  {L"HKEY_CURRENT_USER", ShellRoot::CurrentUser}};
  for (const auto& [name, value] : kNames) {
    if (EqualsIgnoringAsciiCase(head, name)) {
      *root = value;
      *path = slash == std::wstring::npos ? std::wstring() : text.substr(slash + 1);
      return true;
    }
  }
  return false;
}

ShellRegistry::ShellRegistry(std::shared_ptr<Platform::Registry> registry) : m_registry(std::move(registry)) {}

ShellRegistry ShellRegistry::Default() {
  return ShellRegistry(Platform::CreateRegistry(Platform::MachineHiveLocation(), Platform::UserHiveLocation()));
}

// Gives the one place that writes and deletions act on. HKCR\X becomes Software\Classes\X in the
// user's hive when m_perUser is set, otherwise in the machine's; the other two roots map straight
// through.
ShellRegistry::Place ShellRegistry::WritePlace(ShellRoot root, const std::wstring& path) const {
  switch (root) {
    case ShellRoot::ClassesRoot:
      return {m_perUser ? Platform::RegistryRoot::CurrentUser : Platform::RegistryRoot::LocalMachine,
              Join(kClassesPath, path)};
    case ShellRoot::LocalMachine: return {Platform::RegistryRoot::LocalMachine, path};
    case ShellRoot::CurrentUser: return {Platform::RegistryRoot::CurrentUser, path};
  }
  return {Platform::RegistryRoot::LocalMachine, path};
}

// The order matters: ReadString takes the first value it finds and the enumerations keep the first
// of equal names, so listing the user's hive first lets it override the machine's. Both are listed
// whatever m_perUser says.
std::vector<ShellRegistry::Place> ShellRegistry::ReadPlaces(ShellRoot root, const std::wstring& path) const {
  if (root == ShellRoot::ClassesRoot) {
    return {{Platform::RegistryRoot::CurrentUser, Join(kClassesPath, path)},
            {Platform::RegistryRoot::LocalMachine, Join(kClassesPath, path)}};
  }
  return {WritePlace(root, path)};
}

DWORD ShellRegistry::CreateKey(ShellRoot root, const std::wstring& path) {
  const Place place = WritePlace(root, path);
  std::unique_ptr<Platform::RegistryKey> key;
  return m_registry->CreateKey(place.root, place.path, Platform::kKeyWrite, &key);
}

DWORD ShellRegistry::SetString(ShellRoot root, const std::wstring& path, const std::wstring& name,
                               const std::wstring& text) {
  const Place place = WritePlace(root, path);
  std::unique_ptr<Platform::RegistryKey> key;
  // Goes through CreateKey rather than OpenForSetting, so a caller can set a value without making
  // its key first.
  if (DWORD error = m_registry->CreateKey(place.root, place.path, Platform::kKeyWrite, &key); error != kErrorSuccess) {
    return error;
  }
  const std::vector<std::uint8_t> bytes = EncodeStoredString(text);
  return key->SetValue(name, Platform::kRegSz, bytes.data(), static_cast<DWORD>(bytes.size()));
}

DWORD ShellRegistry::SetDword(ShellRoot root, const std::wstring& path, const std::wstring& name, DWORD number) {
  const Place place = WritePlace(root, path);
  std::unique_ptr<Platform::RegistryKey> key;
  if (DWORD error = m_registry->CreateKey(place.root, place.path, Platform::kKeyWrite, &key); error != kErrorSuccess) {
    return error;
  }
  // Stored lowest byte first whatever the processor's own order: 0x12345678 becomes 78 56 34 12.
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                                 static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
  return key->SetValue(name, Platform::kRegDword, bytes, 4);
}

DWORD ShellRegistry::DeleteValue(ShellRoot root, const std::wstring& path, const std::wstring& name) {
  std::unique_ptr<Platform::RegistryKey> key;
  // Opens without creating, so deleting from a missing key reports the error instead of leaving an
  // empty key behind.
  if (DWORD error = OpenForSetting(root, path, &key); error != kErrorSuccess) {
    return error;
  }
  return key->DeleteValue(name);
}

// Acts on the written hive only. After a per-user HKCR deletion, a machine-wide key of the same
// path remains and is still found by KeyExists and ReadString.
DWORD ShellRegistry::DeleteTree(ShellRoot root, const std::wstring& path) {
  const Place place = WritePlace(root, path);
  return m_registry->DeleteTree(place.root, place.path);
}

DWORD ShellRegistry::OpenForSetting(ShellRoot root, const std::wstring& path,
                                    std::unique_ptr<Platform::RegistryKey>* key) {
  const Place place = WritePlace(root, path);
  return m_registry->OpenKey(place.root, place.path, Platform::kKeyRead | Platform::kKeySetValue, key);
}

bool ShellRegistry::KeyExists(ShellRoot root, const std::wstring& path) {
  for (const Place& place : ReadPlaces(root, path)) {
    std::unique_ptr<Platform::RegistryKey> key;
    if (m_registry->OpenKey(place.root, place.path, Platform::kKeyRead, &key) == kErrorSuccess) {
      return true;
    }
  }
  return false;
}

// Falls back value by value, not key by key: if the user's key exists but lacks the name, the
// machine's key is still asked. When nothing is found, the error from the last place tried is
// returned and the text is left unchanged.
DWORD ShellRegistry::ReadString(ShellRoot root, const std::wstring& path, const std::wstring& name,
                                std::wstring* text) {
  DWORD result = kErrorFileNotFound;
  for (const Place& place : ReadPlaces(root, path)) {
    std::unique_ptr<Platform::RegistryKey> key;
    result = m_registry->OpenKey(place.root, place.path, Platform::kKeyRead, &key);
    if (result != kErrorSuccess) {
      continue;  // the key may be in the other hive
    }
    Platform::RegistryValue value;
    result = ReadValue(*key, name, &value);
    if (result == kErrorSuccess) {
      *text = DecodeStoredString(value.data.data(), static_cast<DWORD>(value.data.size()));
      return kErrorSuccess;
    }
    // Only a missing value moves the search on. Another read error ends it, so a machine value is
    // not returned in place of a user value that exists but could not be read.
    if (result != kErrorFileNotFound) {
      return result;
    }
  }
  return result;
}

DWORD ShellRegistry::EnumKeys(ShellRoot root, const std::wstring& path, std::vector<std::wstring>* names) {
  return EnumKeysAt(ReadPlaces(root, path), names);
}

DWORD ShellRegistry::EnumValues(ShellRoot root, const std::wstring& path, std::vector<NamedValue>* values) {
  return EnumValuesAt(ReadPlaces(root, path), values);
}

// Lists only what lies in the hive that writes go to, unlike EnumKeys and EnumValues, which merge
// both for HKCR. If listing the subkeys fails, the values are not touched.
DWORD ShellRegistry::ListWritten(ShellRoot root, const std::wstring& path, std::vector<std::wstring>* subkeys,
                                 std::vector<NamedValue>* values) {
  const std::vector<Place> places{WritePlace(root, path)};
  if (DWORD error = EnumKeysAt(places, subkeys); error != kErrorSuccess) {
    return error;
  }
  return EnumValuesAt(places, values);
}

// Shared walk behind EnumKeysAt and EnumValuesAt. It calls the visitor for each name, place after
// place, and stops at the first error from the registry or the visitor. One existing key is enough
// for success, even an empty one; file-not-found means that no place has the key.
DWORD ShellRegistry::ForEachName(const std::vector<Place>& places, bool values,
                                 const std::function<DWORD(Platform::RegistryKey&, const std::wstring&)>& visit) {
  bool anyKey = false;
  for (const Place& place : places) {
    std::unique_ptr<Platform::RegistryKey> key;
    const DWORD open = m_registry->OpenKey(place.root, place.path, Platform::kKeyRead, &key);
    if (open == kErrorFileNotFound) {
      continue;  // the key may be in the other hive
    }
    if (open != kErrorSuccess) {
      return open;
    }
    anyKey = true;
    std::wstring name;
    DWORD error = kErrorSuccess;
    // Names are fetched by index until the registry reports no more items, so a visitor must not
    // add or delete entries in the key it is given.
    for (DWORD i = 0; (error = values ? key->EnumValue(i, &name) : key->EnumKey(i, &name)) == kErrorSuccess; ++i) {
      if (DWORD visited = visit(*key, name); visited != kErrorSuccess) {
        return visited;
      }
    }
    if (error != kErrorNoMoreItems) {
      return error;
    }
  }
  return anyKey ? kErrorSuccess : kErrorFileNotFound;
}

// With "Foo" in the user's hive and "foo" and "Bar" in the machine's, the result is "Bar", "Foo":
// the spelling met first is kept. After an error the list holds the names gathered so far.
DWORD ShellRegistry::EnumKeysAt(const std::vector<Place>& places, std::vector<std::wstring>* names) {
  names->clear();
  const DWORD error = ForEachName(places, false, [&](Platform::RegistryKey&, const std::wstring& name) {
    const bool seen = std::any_of(names->begin(), names->end(),
                                  [&](const std::wstring& known) { return EqualsIgnoringAsciiCase(known, name); });
    if (!seen) {
      names->push_back(name);
    }
    return kErrorSuccess;
  });
  // Each hive's names were appended in turn, so the merged list needs sorting as a whole.
  std::stable_sort(names->begin(), names->end(), LessIgnoringAsciiCase);
  return error;
}

DWORD ShellRegistry::EnumValuesAt(const std::vector<Place>& places, std::vector<NamedValue>* values) {
  values->clear();
  const DWORD error = ForEachName(places, true, [&](Platform::RegistryKey& key, const std::wstring& name) {
    const bool hidden = std::any_of(values->begin(), values->end(),
                                    [&](const NamedValue& known) { return EqualsIgnoringAsciiCase(known.name, name); });
    // Checked before reading, so a hidden machine value costs no read and cannot fail the listing.
    if (hidden) {
      return kErrorSuccess;  // the user's value of that name came first
    }
    NamedValue value{name, {}};
    const DWORD read = ReadValue(key, name, &value.value);
    if (read == kErrorSuccess) {
      values->push_back(std::move(value));
    }
    // A read error is handed back to ForEachName, which ends the walk there.
    return read;
  });
  std::stable_sort(values->begin(), values->end(),
                   [](const NamedValue& a, const NamedValue& b) { return LessIgnoringAsciiCase(a.name, b.name); });
  return error;
}

}  // namespace Com
