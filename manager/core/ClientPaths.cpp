#include "manager/core/ClientPaths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/Exception.h"
#include "ipc/AppStrings.h"
#include "platform/KnownFolders.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace ClientPaths {

namespace {

constexpr unsigned kStrCannotAccessFile = 2080;

[[noreturn]] void Refuse(const std::wstring& path, DWORD error) {
  throw ExSystemErrorMisc(FormatAppString(kStrCannotAccessFile, {path}), error);
}

// A ".." component; with `orCurrent`, a "." component as well.
bool HasDotStep(const std::wstring& path, bool orCurrent) {
  std::wstring::size_type start = 0;
  for (;;) {
    const std::wstring::size_type slash = path.find(L'/', start);
    const std::wstring::size_type length = slash == std::wstring::npos ? std::wstring::npos : slash - start;
    if (path.compare(start, length, L"..") == 0 || (orCurrent && path.compare(start, length, L".") == 0)) {
      return true;
    }
    if (slash == std::wstring::npos) {
      return false;
    }
    start = slash + 1;
  }
}

bool HasNul(const std::wstring& text) { return text.find(L'\0') != std::wstring::npos; }

std::filesystem::path Resolved(const std::wstring& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(Platform::FileNameToBytes(path), error);
  if (error) {
    Refuse(path, Platform::kErrorBadPathname);
  }
  return resolved;
}

}  // namespace

void CheckLocalPath(const std::wstring& path) {
  if (path.empty() || path.front() != L'/' || HasDotStep(path, false) || HasNul(path)) {
    Refuse(path, Platform::kErrorBadPathname);
  }
}

void CheckRemotePath(const std::wstring& filespaceId, const std::wstring& path) {
  const bool plainId = !filespaceId.empty() && filespaceId != L"." && filespaceId != L".." &&
                       filespaceId.find(L'/') == std::wstring::npos && !HasNul(filespaceId);
  // The cache maps an entry to one place only: "." steps are refused as ".." are, not left to name
  // nothing there.
  if (!plainId || (!path.empty() && path.front() != L'/') || HasDotStep(path, true) || HasNul(path)) {
    Refuse(filespaceId + path, Platform::kErrorBadPathname);
  }
}

void CheckInsideFolder(const std::wstring& path, const std::wstring& folder) {
  CheckLocalPath(path);
  const std::filesystem::path inner = Resolved(path);
  const std::filesystem::path outer = Resolved(folder);
  // Component by component, so "/tmp/ab" is not inside "/tmp/a"; an empty last component ("a/") is none.
  auto innerEnd = inner.end();
  if (innerEnd != inner.begin() && std::prev(innerEnd)->empty()) {
    --innerEnd;
  }
  auto outerEnd = outer.end();
  if (outerEnd != outer.begin() && std::prev(outerEnd)->empty()) {
    --outerEnd;
  }
  const auto [innerAt, outerAt] = std::mismatch(inner.begin(), innerEnd, outer.begin(), outerEnd);
  if (outerAt != outerEnd || innerAt == innerEnd) {
    Refuse(path, Platform::kErrorAccessDenied);
  }
}

void CheckInsideUserFolders(const std::wstring& path) {
  CheckLocalPath(path);
  std::vector<std::wstring> folders;
  std::wstring folder;
  // A home folder of "/" (some service accounts) would make the whole machine the user's own.
  if (Platform::GetKnownFolderPath(Platform::KnownFolder::Profile, false, folder) == Platform::kErrorSuccess &&
      folder != L"/") {
    folders.push_back(folder);
  }
  if (Platform::GetUserTempFolder(folder) == Platform::kErrorSuccess) {
    folders.push_back(folder);
  }
  for (const std::wstring& own : folders) {
    try {
      CheckInsideFolder(path, own);
      return;
    } catch (const ExSystemErrorMisc&) {
      // Not inside this one; perhaps the next.
    }
  }
  Refuse(path, Platform::kErrorAccessDenied);
}

}  // namespace ClientPaths
