/*
 * Sets the access of local file copies: decides from an entry's checkout whether the copy should
 * be read-only, applies that attribute, and strips execute permission. Both functions that touch
 * the file are noexcept and report no failure to the caller.
 */
#include "shell/explorer/LocalCopyAccess.h"

#include <filesystem>
#include <system_error>

#include "platform/FileSystem.h"
#include "platform/TextCodec.h"

namespace Explorer {

namespace {

constexpr DWORD kReadOnlyAttribute = 0x1;

}  // namespace

bool WantsReadOnlyCopy(const HVXClient::Records::DirEntry& entry, const std::wstring& loggedMember) {
  // With member "A" logged in, a checkout by "B" gives true, one by "A" gives true unless
  // workingcopy is set, and no checkout gives false.
  return !entry.checkoutmemberid.empty() && (entry.checkoutmemberid != loggedMember || !entry.workingcopy);
}

void SetLocalCopyReadOnly(const std::wstring& path, bool readOnly) noexcept {
  Platform::FileSystem& files = Platform::CurrentFileSystem();
  DWORD attributes = 0;
  if (files.GetFileAttributes(path, attributes) != 0) {
    return;
  }
  // Writes only when the bit differs, and keeps the other attributes.
  if (readOnly != ((attributes & kReadOnlyAttribute) != 0)) {
    files.SetFileAttributes(path, readOnly ? attributes | kReadOnlyAttribute : attributes & ~kReadOnlyAttribute);
  }
}

void RemoveExecuteBits(const std::wstring& path) noexcept {
  try {
    const std::filesystem::path local(Platform::FileNameToBytes(path));
    std::error_code error;
    // symlink_status does not follow links, so a link is skipped and its target keeps its mode.
    if (std::filesystem::symlink_status(local, error).type() == std::filesystem::file_type::regular) {
      using std::filesystem::perms;
      std::filesystem::permissions(local, perms::owner_exec | perms::group_exec | perms::others_exec,
                                   std::filesystem::perm_options::remove, error);
    }
  } catch (...) {
    // The copy keeps its mode; it is handed out all the same.
  }
}

}  // namespace Explorer
