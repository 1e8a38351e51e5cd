#pragma once
// The registry as the shell and its libraries see it: three roots over the two hives of the registry
// stand-in (platform/Registry.h).
//
// - HKEY_CLASSES_ROOT is a view, not a hive: a read looks in the user's classes
//   (HKEY_CURRENT_USER\Software\Classes) first and then in the machine's (HKEY_LOCAL_MACHINE\Software\Classes);
//   an enumeration lists the names of both once each. A write goes to the machine's classes, or to the
//   user's in per-user mode (a library registered for one user only).
// - HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER are the hives themselves.
//
// Every call returns a Win32 error number as the stand-in gives it: 2 missing key or value, 5 a hive this
// process may not write (the machine hive for an ordinary user), 87 a bad key path. Key paths are
// "\"-separated; names compare ignoring ASCII case.
//
// Threads: the object keeps no state but its per-user flag; use it from one thread at a time.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "shell/com/Hresult.h"

namespace Com {

enum class ShellRoot { ClassesRoot, LocalMachine, CurrentUser };

// "HKCR", "HKLM", "HKCU".
const wchar_t* ShellRootName(ShellRoot root);
// Reads "HKCR\path", "HKEY_CLASSES_ROOT\path" (and the same for HKLM and HKCU, ignoring case) into a root
// and a path ("" for the root itself); false for any other text.
bool ParseShellKey(const std::wstring& text, ShellRoot* root, std::wstring* path);

struct NamedValue {
  std::wstring name;
  Platform::RegistryValue value;
};

class ShellRegistry {
 public:
  explicit ShellRegistry(std::shared_ptr<Platform::Registry> registry);

  // The registry of the hives at their usual places (the environment may move them, Registry.h).
  static ShellRegistry Default();

  // In per-user mode writes to HKEY_CLASSES_ROOT go to the user's classes.
  void SetPerUser(bool perUser) { m_perUser = perUser; }
  bool IsPerUser() const { return m_perUser; }

  // Writes create the key and its missing parents.
  DWORD CreateKey(ShellRoot root, const std::wstring& path);
  DWORD SetString(ShellRoot root, const std::wstring& path, const std::wstring& name, const std::wstring& text);
  DWORD SetDword(ShellRoot root, const std::wstring& path, const std::wstring& name, DWORD number);
  // Removes one value; 2 when the key or the value is missing.
  DWORD DeleteValue(ShellRoot root, const std::wstring& path, const std::wstring& name);
  // Removes the key with its subkeys and values; 2 when it is missing.
  DWORD DeleteTree(ShellRoot root, const std::wstring& path);
  // Opens an existing key for setting values, never creating it (the approved-extensions list must
  // already exist): 2 when it is missing, 5 when its hive may not be written.
  DWORD OpenForSetting(ShellRoot root, const std::wstring& path, std::unique_ptr<Platform::RegistryKey>* key);

  // Reads. For HKEY_CLASSES_ROOT, the user's key wins over the machine's.
  bool KeyExists(ShellRoot root, const std::wstring& path);
  // REG_SZ data up to its first NUL (the type is not examined).
  DWORD ReadString(ShellRoot root, const std::wstring& path, const std::wstring& name, std::wstring* text);
  // Subkey names in name order ignoring case, each once.
  DWORD EnumKeys(ShellRoot root, const std::wstring& path, std::vector<std::wstring>* names);
  // Values in name order ignoring case; in HKEY_CLASSES_ROOT a value of the user's key hides the machine's of
  // the same name.
  DWORD EnumValues(ShellRoot root, const std::wstring& path, std::vector<NamedValue>* values);
  // The subkeys and values of the key where a write of `root\path` goes (for HKEY_CLASSES_ROOT: the hive of
  // the current mode only).
  DWORD ListWritten(ShellRoot root, const std::wstring& path, std::vector<std::wstring>* subkeys,
                    std::vector<NamedValue>* values);

 private:
  struct Place {
    Platform::RegistryRoot root;
    std::wstring path;
  };
  // Where a write of `root\path` goes.
  Place WritePlace(ShellRoot root, const std::wstring& path) const;
  // Where a read looks, in order.
  std::vector<Place> ReadPlaces(ShellRoot root, const std::wstring& path) const;
  // Opens the key at each place that has it and calls `visit` with each of its subkey (or value) names; 2 when
  // no place has the key.
  DWORD ForEachName(const std::vector<Place>& places, bool values,
                    const std::function<DWORD(Platform::RegistryKey&, const std::wstring&)>& visit);
  DWORD EnumKeysAt(const std::vector<Place>& places, std::vector<std::wstring>* names);
  DWORD EnumValuesAt(const std::vector<Place>& places, std::vector<NamedValue>* values);

  std::shared_ptr<Platform::Registry> m_registry;
  bool m_perUser = false;
};

}  // namespace Com
