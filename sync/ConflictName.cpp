#include "sync/ConflictName.h"

#include "common/FileUtils.h"

namespace HVXSync {

std::wstring ConflictNameCandidate(const std::wstring& path, int index) {
  if (index == 0) return path + L" (Sync Conflict)";
  return path + L" (Sync Conflict " + std::to_wstring(index) + L")";
}

bool IsConflictName(const std::wstring& name) {
  static const std::wstring kSuffix = L" (Sync Conflict";
  if (name.empty() || name.back() != L')') return false;
  const std::size_t suffix = name.rfind(kSuffix);
  if (suffix == std::wstring::npos || suffix == 0) return false;
  const std::size_t numberStart = suffix + kSuffix.size();
  const std::size_t numberEnd = name.size() - 1;
  if (numberStart == numberEnd) return true;  // " (Sync Conflict)"
  if (name[numberStart] != L' ' || numberStart + 1 == numberEnd) return false;
  for (std::size_t i = numberStart + 1; i < numberEnd; ++i) {
    if (name[i] < L'0' || name[i] > L'9') return false;
  }
  return true;
}

bool FindConflictName(const std::wstring& path, std::wstring& name, int limit) {
  for (int index = 0; index <= limit; ++index) {
    const std::wstring candidate = ConflictNameCandidate(path, index);
    try {
      if (!Common::FileStatus(candidate).exists) {
        name = candidate;
        return true;
      }
    } catch (const Common::ExFileUtils&) {
      // Not readable: neither known free nor safe to take.
    }
  }
  return false;
}

std::wstring MoveToConflictName(const std::wstring& fullPath, int limit) {
  constexpr DWORD kAlreadyExists = 183;
  for (int index = 0; index <= limit; ++index) {
    const std::wstring candidate = ConflictNameCandidate(fullPath, index);
    try {
      Common::FileUtils::MoveFile(fullPath, candidate, false, true);
      return candidate;
    } catch (const Common::ExFileUtils& failure) {
      // A taken name: the next one. Any other failure leaves the item where it is.
      if (failure.GetError() != kAlreadyExists) return std::wstring();
    }
  }
  return std::wstring();
}

}  // namespace HVXSync
