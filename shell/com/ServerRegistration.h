#pragma once
// Registration that the framework writes itself, without a script: an in-process class with its program
// id, and a type library.

#include <string>
#include <vector>

#include "shell/com/Guid.h"
#include "shell/com/Hresult.h"
#include "shell/com/ShellRegistry.h"

namespace Com {

// An in-process server class, under HKEY_CLASSES_ROOT:
//   PROGID                         @ = PROGID
//   PROGID\CLSID                   @ = {CLSID}
//   CLSID\{CLSID}                  @ = PROGID
//   CLSID\{CLSID}\ProgID           @ = PROGID
//   CLSID\{CLSID}\InProcServer32   @ = the library's full path
// ({CLSID} in FormatGuid's upper-case form). Returns the first failing write's Win32 error, 0 on success.
DWORD RegisterServerClass(ShellRegistry& registry, const CLSID& clsid, const std::wstring& progId,
                          const std::wstring& modulePath);
// Removes the class key and the program id key with everything below them; keys already gone are no
// failure.
DWORD UnregisterServerClass(ShellRegistry& registry, const CLSID& clsid, const std::wstring& progId);

// A type library as registration describes it. Ids are registry texts, kept as written.
struct TypeLibraryInfo {
  struct Interface {
    std::wstring iid;   // "{F4C6060E-3209-4B8A-991D-0103500D8BFE}"
    std::wstring name;  // "IHVXPlusSynced"
  };
  std::wstring libid;
  std::wstring version;   // "1.0"
  std::wstring helpText;  // "hvxshlext 1.0 Type Library"
  std::vector<Interface> dualInterfaces;
};

// Under HKEY_CLASSES_ROOT:
//   TypeLib\LIBID\VERSION          @ = help text
//   TypeLib\LIBID\VERSION\0\win64  @ = the library's path (the type library is a resource of the library)
//   TypeLib\LIBID\VERSION\FLAGS    @ = "0"
//   TypeLib\LIBID\VERSION\HELPDIR  @ = the library's folder
//   Interface\IID                  @ = interface name, with subkeys ProxyStubClsid32 (the automation
//                                  marshaller {00020424-0000-0000-C000-000000000046}) and TypeLib
//                                  (@ = LIBID, Version = VERSION)
// Returns S_OK, or SELFREG_E_TYPELIB when a write fails.
HRESULT RegisterTypeLibrary(ShellRegistry& registry, const TypeLibraryInfo& library, const std::wstring& modulePath);
// Removes the version key (and the LIBID key when no other version is left) and the interface keys.
HRESULT UnregisterTypeLibrary(ShellRegistry& registry, const TypeLibraryInfo& library);

}  // namespace Com
