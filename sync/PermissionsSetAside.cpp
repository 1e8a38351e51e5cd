/*
 * Keeps permission bits under the name a file had before it was moved. Note reads them from the
 * file's new place, Find leaves them stored so it can be asked again, and Forget ends the entry.
 */
#include "sync/PermissionsSetAside.h"

#include "platform/FileAttributes.h"
#include "platform/FileSystem.h"
#include "platform/SystemError.h"

namespace HVXSync {

void PermissionsSetAside::Note(const std::wstring& name, const std::wstring& movedTo) {
  Platform::FileSystem& files = Platform::CurrentFileSystem();
  DWORD attributes = 0;
  DWORD permissions = 0;
  if (files.GetFileAttributes(movedTo, attributes) != Platform::kErrorSuccess) return;
  constexpr DWORD kNotAPlainFile =
      Platform::kFileAttributeDirectory | Platform::kFileAttributeReparsePoint | Platform::kFileAttributeDevice;
  if ((attributes & kNotAPlainFile) != 0) return;
  if (files.GetPermissions(movedTo, permissions) != Platform::kErrorSuccess) return;
  // Taken only after the file system was asked, so slow disk calls hold up no other thread. A
  // later move from the same name replaces the bits.
  const std::lock_guard lock(m_lock);
  m_bits[name] = permissions;
}

std::optional<DWORD> PermissionsSetAside::Find(const std::wstring& name) {
  const std::lock_guard lock(m_lock);
  const auto found = m_bits.find(name);
  if (found == m_bits.end()) return std::nullopt;
  return found->second;
}

void PermissionsSetAside::Forget(const std::wstring& name) {
  const std::lock_guard lock(m_lock);
  m_bits.erase(name);
}

}  // namespace HVXSync
