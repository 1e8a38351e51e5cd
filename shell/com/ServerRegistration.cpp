/*
 * Writes and removes the registry entries of a server class and of a type library directly,
 * without a script. All entries go under the classes root of the registry passed in. Both sides
 * stop at the first real error and keep what was done before it, while removal counts a missing
 * key as success and can therefore be repeated. The class functions return the Win32 error itself;
 * the type library functions turn any failure into SELFREG_E_TYPELIB.
 */
#include "shell/com/ServerRegistration.h"

namespace Com {

namespace {

constexpr DWORD kErrorSuccess = 0;
constexpr DWORD kErrorFileNotFound = 2;
constexpr wchar_t kAutomationMarshaller[] = L"{00020424-0000-0000-C000-000000000046}";

DWORD IgnoreMissing(DWORD error) { return error == kErrorFileNotFound ? kErrorSuccess : error; }

// "/opt/app/lib.so" gives "/opt/app"; a path without a slash gives an empty text.
std::wstring FolderOf(const std::wstring& path) {
  const std::wstring::size_type slash = path.rfind(L'/');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

DWORD RegisterServerClass(ShellRegistry& registry, const CLSID& clsid, const std::wstring& progId,
                          const std::wstring& modulePath) {
  const std::wstring clsidText = FormatGuid(clsid);
  const std::wstring classKey = L"CLSID\\" + clsidText;
  // The program id and the class id point at each other, so either can be looked up from the
  // other. Each text is written as its key's default value.
  const struct {
    std::wstring path;
    std::wstring text;
  } writes[] = {
      {progId, progId},
      {progId + L"\\CLSID", clsidText},
      {classKey, progId},
      {classKey + L"\\ProgID", progId},
      {classKey + L"\\InProcServer32", modulePath},
  };
  for (const auto& write : writes) {
    if (DWORD error = registry.SetString(ShellRoot::ClassesRoot, write.path, L"", write.text); error != kErrorSuccess) {
      return error;
    }
  }
  return kErrorSuccess;
}

DWORD UnregisterServerClass(ShellRegistry& registry, const CLSID& clsid, const std::wstring& progId) {
  // The class goes first; if that fails, the program id is left in place.
  if (DWORD error = IgnoreMissing(registry.DeleteTree(ShellRoot::ClassesRoot, L"CLSID\\" + FormatGuid(clsid)));
      error != kErrorSuccess) {
    return error;
  }
  return IgnoreMissing(registry.DeleteTree(ShellRoot::ClassesRoot, progId));
}

HRESULT RegisterTypeLibrary(ShellRegistry& registry, const TypeLibraryInfo& library, const std::wstring& modulePath) {
  const std::wstring versionKey = L"TypeLib\\" + library.libid + L"\\" + library.version;
  // `error` carries the first failure through the rest of the function: each later write runs only
  // while it is still success.
  DWORD error = registry.SetString(ShellRoot::ClassesRoot, versionKey, L"", library.helpText);
  if (error == kErrorSuccess) {
    error = registry.SetString(ShellRoot::ClassesRoot, versionKey + L"\\0\\win64", L"", modulePath);
  }
  if (error == kErrorSuccess) {
    error = registry.SetString(ShellRoot::ClassesRoot, versionKey + L"\\FLAGS", L"", L"0");
  }
  if (error == kErrorSuccess) {
    error = registry.SetString(ShellRoot::ClassesRoot, versionKey + L"\\HELPDIR", L"", FolderOf(modulePath));
  }
  // Each interface is tied to the library by its id and version, and names the marshaller above as
  // its proxy and stub.
  for (const auto& interface : library.dualInterfaces) {
    const std::wstring key = L"Interface\\" + interface.iid;
    if (error == kErrorSuccess) {
      error = registry.SetString(ShellRoot::ClassesRoot, key, L"", interface.name);
    }
    if (error == kErrorSuccess) {
      error = registry.SetString(ShellRoot::ClassesRoot, key + L"\\ProxyStubClsid32", L"", kAutomationMarshaller);
    }
    if (error == kErrorSuccess) {
      error = registry.SetString(ShellRoot::ClassesRoot, key + L"\\TypeLib", L"", library.libid);
    }
    if (error == kErrorSuccess) {
      error = registry.SetString(ShellRoot::ClassesRoot, key + L"\\TypeLib", L"Version", library.version);
    }
  }
  return error == kErrorSuccess ? S_OK : SELFREG_E_TYPELIB;
}

HRESULT UnregisterTypeLibrary(ShellRegistry& registry, const TypeLibraryInfo& library) {
  const std::wstring libraryKey = L"TypeLib\\" + library.libid;
  // Removes this version only, since other versions may be registered under the same library id.
  DWORD error = IgnoreMissing(registry.DeleteTree(ShellRoot::ClassesRoot, libraryKey + L"\\" + library.version));
  std::vector<std::wstring> subkeys;
  std::vector<NamedValue> values;
  // The library's own key goes only when no subkey, such as another version, is left. If it cannot
  // be listed, it is left alone and this does not count as a failure.
  if (error == kErrorSuccess && registry.ListWritten(ShellRoot::ClassesRoot, libraryKey, &subkeys, &values) == 0 &&
      subkeys.empty()) {
    error = IgnoreMissing(registry.DeleteTree(ShellRoot::ClassesRoot, libraryKey));
  }
  for (const auto& interface : library.dualInterfaces) {
    if (error == kErrorSuccess) {
      error = IgnoreMissing(registry.DeleteTree(ShellRoot::ClassesRoot, L"Interface\\" + interface.iid));
    }
  }
  return error == kErrorSuccess ? S_OK : SELFREG_E_TYPELIB;
}

}  // namespace Com
