#pragma once
// The registry: a tree of keys holding named, typed values, shared by every process of the product.
//
// The system keeps all its settings in the Windows registry; here a "hive" is one SQLite database file
// holding one root's tree of keys. SQLite makes a hive safe for several processes at once: every write is
// a transaction, a writer that finds the file locked waits (up to a busy time-out) instead of failing,
// and `RegistryKey::UpdateValue` reads and writes one value inside a single write transaction.
//
// As in the Windows registry:
// - key paths are "\"-separated, relative to a root; key and value names compare ignoring ASCII case and
//   keep the case they were created with;
// - a value keeps its type and its raw bytes exactly as written (a REG_SZ is whatever bytes the writer
//   gave, normally UTF-16LE with a terminating NUL; a REG_DWORD is 4 little-endian bytes); a read does
//   not check or convert the type;
// - every call returns a Win32 error number (0 on success) instead of throwing:
//     2   (ERROR_FILE_NOT_FOUND)   missing hive file, missing key or missing value;
//     5   (ERROR_ACCESS_DENIED)    the key was not opened with the access the call needs, or the hive
//                                  file or its folder may not be read / written by this process;
//     234 (ERROR_MORE_DATA)        a value larger than the caller's buffer (the size needed is returned);
//     259 (ERROR_NO_MORE_ITEMS)    enumeration past the last entry;
//     87  (ERROR_INVALID_PARAMETER) a key path with an empty component, or a NUL inside a name;
//     33  (ERROR_LOCK_VIOLATION)   another process kept the hive locked longer than the busy time-out;
//     1009 (ERROR_BADDB)           the hive file is not a hive (not SQLite, or another schema);
//     1018 (ERROR_KEY_DELETED)     the hive file of an open key was deleted or replaced since the key was
//                                  opened: what it would read or write is not the hive any more; open the
//                                  key again;
//     112 (ERROR_DISK_FULL), and the errno table of SystemError.h for other failures of the file.
//
// Hive files and their folders (created by the first write, never by a read):
// - the per-user hive (HKEY_CURRENT_USER): "$XDG_CONFIG_HOME/hvx/registry.db" ($HOME/.config when the
//   variable is unset), folder 0700, file 0600;
// - the machine hive (HKEY_LOCAL_MACHINE): "/etc/hvx/registry.db", folder 0755, file 0644: everyone may
//   read it, only its owner (root) may write it;
// - the server edition's hive (its HKEY_LOCAL_MACHINE, which holds the per-user settings as well):
//   "/etc/hvx/server/registry.db", folder 02770, file 0660: root and the folder's group (the service's
//   group, set by the installation) read and write it, nobody else.
// Each folder can be moved by an environment variable (HVX_USER_HIVE_DIR, HVX_MACHINE_HIVE_DIR,
// HVX_SERVER_HIVE_DIR) or by passing another `HiveLocation` to `CreateRegistry`, so tests run on
// temporary files. The modes are set exactly (not filtered by the umask) when the store creates the file
// or folder; existing ones are left as they are.
//
// A writer killed inside a commit leaves the hive half-written, with its journal beside it. Every reader
// still sees the last commit: an open by a process that may write the hive file (also one only for reading)
// restores the file from the journal, and a process that may only read it (another user reading the
// machine hive) reads a private copy restored the same way, until the hive's owner opens it.
//
// Threads: a `Registry` has no mutable state and may be used from any thread. A `RegistryKey` holds its
// own connection to the hive, with its statements prepared once; use it from one thread at a time. Nothing
// is cached between keys or calls: each call of a key sees what other processes committed before it, so a
// key may stay open for as long as its owner likes; a read of an open key is one indexed query.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace Platform {

// Value types, with their registry numbers.
enum : DWORD {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
  kRegQword = 11,
};

// Access rights of an open key.
enum : DWORD {
  kKeyQueryValue = 0x0001,
  kKeySetValue = 0x0002,
  kKeyCreateSubKey = 0x0004,
  kKeyEnumerateSubKeys = 0x0008,
  kKeyNotify = 0x0010,
  kKeyRead = 0x20019,   // query values, enumerate subkeys, notify
  kKeyWrite = 0x20006,  // set values, create subkeys
};

enum class RegistryRoot {
  LocalMachine,  // HKEY_LOCAL_MACHINE
  CurrentUser,   // HKEY_CURRENT_USER
};

// Who may read and write a hive; decides the modes of the file and of its folder when the store creates them.
enum class HiveSharing {
  User,     // the owner only: folder 0700, file 0600
  Machine,  // everyone reads, the owner writes: folder 0755, file 0644
  Group,    // the owner and the folder's group: folder 02770, file 0660
};

struct HiveLocation {
  std::string file;  // path of the database file
  HiveSharing sharing = HiveSharing::User;
};

// The default locations described above, after the environment variables.
HiveLocation UserHiveLocation();
HiveLocation MachineHiveLocation();
HiveLocation ServerHiveLocation();
// The environment variables that moved this process's hives, each as "NAME=folder" with the folder made
// absolute, in the order above: what another program started for this user needs to find the same
// settings (a desktop entry that starts the manager at login).
std::vector<std::string> MovedHiveVariables();

// A value as stored: its type and its raw bytes.
struct RegistryValue {
  DWORD type = kRegNone;
  std::vector<std::uint8_t> data;
};

// An open key. Closing is destroying it.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;

  // Reads the value `name` ("" is the key's default value). Needs kKeyQueryValue.
  // `type` (may be null) receives the stored type. `data` may be null to ask for the size only.
  // On entry *size is the capacity of `data`; on success it is the number of bytes copied. When the value
  // is larger than the capacity the call returns 234 and sets *size to the value's size; `data` then holds
  // nothing useful.
  virtual DWORD QueryValue(const std::wstring& name, DWORD* type, std::uint8_t* data, DWORD* size) = 0;

  // Creates or replaces the value `name` with `type` and the `size` bytes at `data`. Needs kKeySetValue.
  virtual DWORD SetValue(const std::wstring& name, DWORD type, const std::uint8_t* data, DWORD size) = 0;

  // Removes the value `name`; 2 when there is none. Needs kKeySetValue.
  virtual DWORD DeleteValue(const std::wstring& name) = 0;

  // Reads the value `name` and stores what `update` returns, as one write transaction of the hive: no
  // other thread or process writes the hive between the read and the write. `update` gets the current
  // value (nullopt when missing) and returns the new one, or nullopt to leave the value as it is.
  // An exception thrown by `update` rolls the transaction back and passes to the caller.
  // Needs kKeyQueryValue and kKeySetValue.
  virtual DWORD UpdateValue(
      const std::wstring& name,
      const std::function<std::optional<RegistryValue>(const std::optional<RegistryValue>& current)>& update) = 0;

  // The name of the index-th subkey (0-based, ordered by name ignoring ASCII case); 259 past the last.
  // Needs kKeyEnumerateSubKeys.
  virtual DWORD EnumKey(DWORD index, std::wstring* name) = 0;

  // The name of the index-th value (0-based, ordered by name ignoring ASCII case); 259 past the last.
  // Needs kKeyQueryValue.
  virtual DWORD EnumValue(DWORD index, std::wstring* name) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;

  // Opens the existing key `subkey` of `root` ("" opens the root itself) with `access` (kKey* rights).
  // A missing hive file or key gives 2; `access` with write rights on a hive this process may not
  // write gives 5.
  virtual DWORD OpenKey(RegistryRoot root, const std::wstring& subkey, DWORD access,
                        std::unique_ptr<RegistryKey>* key) = 0;

  // Opens `subkey`, creating it and its missing parents (and the hive file and its folder) first.
  // `created` (may be null) tells whether the key was new. A hive this process may not write gives 5.
  virtual DWORD CreateKey(RegistryRoot root, const std::wstring& subkey, DWORD access,
                          std::unique_ptr<RegistryKey>* key, bool* created = nullptr) = 0;

  // Deletes the key `subkey` of `root` with all its subkeys and values, in one write transaction of the
  // hive. A missing hive file or key gives 2; the root itself ("") cannot be deleted (87); a hive this
  // process may not write gives 5. Keys of the tree that are open elsewhere read nothing from then on.
  virtual DWORD DeleteTree(RegistryRoot root, const std::wstring& subkey) = 0;
};

// A registry whose HKEY_LOCAL_MACHINE is the hive `localMachine` and whose HKEY_CURRENT_USER is the
// hive `currentUser`.
std::unique_ptr<Registry> CreateRegistry(HiveLocation localMachine, HiveLocation currentUser);

// How long a call waits for a hive locked by another connection before it gives 33.
inline constexpr int kHiveBusyTimeoutMs = 10000;

}  // namespace Platform
