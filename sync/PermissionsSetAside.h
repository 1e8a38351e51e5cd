#pragma once
// The permission bits of the local files that the engine set aside from their names (moved to a conflict
// name) so that the service's file could come down in their place. The download that then takes such a
// name gives its file the bits the user had given the file there: a private file stays private, a script
// stays runnable, though the user's own file now stands beside it.
//
// Any thread.

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/Types.h"

namespace HVXSync {

class PermissionsSetAside {
 public:
  // The plain file that stood at `name` (a full path) was moved to `movedTo`: its bits are kept for the
  // name. Nothing for a folder or anything else that is not a plain file, or for an item gone meanwhile.
  void Note(const std::wstring& name, const std::wstring& movedTo);
  // The bits kept for the name; none when none were kept.
  std::optional<DWORD> Find(const std::wstring& name);
  // A download took the name: what was kept for it is done with.
  void Forget(const std::wstring& name);

 private:
  std::mutex m_lock;
  std::unordered_map<std::wstring, DWORD> m_bits;  // guarded by m_lock
};

}  // namespace HVXSync
