#pragma once
// Registration scripts: the text a library carries (a REGISTRY resource) that says which keys and values
// registering it writes and unregistering it removes.
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {63F226FD-9070-4026-AB30-3BDA40ECD1CC} = s 'HVXPlusShlExt Class'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Apartment'
//         }
//       }
//     }
//   }
//
// A script is a list of root blocks (HKCR, HKLM, HKCU or their long names) holding keys. A key is a name
// (bare, or in single quotes with '' for a quote), optionally `= s 'text'` (default value, REG_SZ) or
// `= d 'number'` (REG_DWORD, decimal or 0x hex), optionally followed by a block of subkeys and values
// (`val NAME = s 'text'`). Modifiers before a key name:
// - NoRemove: unregistering leaves the key and its values (its subkeys are still looked at);
// - ForceRemove: registering deletes the key with everything below it first; unregistering deletes it so.
// A key without modifier is removed on unregistration when, after its subkeys were handled, nothing is
// left in it but the values the script names: a key another component added to stays.
// `%NAME%` in a name or a text is replaced from the replacement table (MODULE: the library's path, APPID:
// its application id, ...), `%%` is one "%"; an unknown name is an error. Keywords ignore case.
//
// HKCR keys go where ShellRegistry puts them: the machine's classes, or the user's in per-user mode.

#include <map>
#include <string>

#include "shell/com/Hresult.h"
#include "shell/com/ShellRegistry.h"

namespace Com {

// Replacement names compare ignoring case.
struct ReplacementLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const;
};
using Replacements = std::map<std::wstring, std::wstring, ReplacementLess>;

// Runs `script` in `registry`. Returns S_OK; E_INVALIDARG for a script that does not parse or names an
// unknown replacement (nothing is written then: the whole script is parsed first); the HRESULT of the
// Win32 error of the first write that fails (E_ACCESSDENIED where a hive may not be written), stopping
// there. Unregistration ignores keys and values that are already gone.
HRESULT RegisterScript(ShellRegistry& registry, const std::wstring& script, const Replacements& replacements);
HRESULT UnregisterScript(ShellRegistry& registry, const std::wstring& script, const Replacements& replacements);

}  // namespace Com
