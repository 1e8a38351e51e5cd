#include "sync/ConflictName.h"

#include "common/FileUtils.h"
#include "common/Text.h"

namespace HVXSync {
namespace {

// The longest name a folder of the file system holds, in bytes (NAME_MAX of the Linux file systems).
constexpr std::size_t kNameBytesLimit = 255;

std::size_t NameBytes(const std::wstring& name) { return Common::ToFileNameBytes(name).size(); }

// The part of a name that shortening keeps whole: its extension (from its last dot, when the dot does not
// begin the name), unless that alone would leave too little of the name to tell it by.
std::size_t ExtensionStart(const std::wstring& name) {
  const std::size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos || dot == 0) return name.size();
  if (NameBytes(name.substr(dot)) > kNameBytesLimit / 4) return name.size();
  return dot;
}

// `name` followed by `suffix`, its stem cut back, character by character, until the whole fits into
// the file system's limit: a conflict copy whose name would be too long could not be made at all, and the
// item it keeps would then be overwritten. Whole characters go, so no character is ever split.
std::wstring FittedName(const std::wstring& name, const std::wstring& suffix) {
  std::wstring candidate = name + suffix;
  std::size_t bytes = NameBytes(candidate);
  if (bytes <= kNameBytesLimit) return candidate;
  const std::size_t extension = ExtensionStart(name);
  std::wstring stem = name.substr(0, extension);
  const std::wstring kept = name.substr(extension) + suffix;
  while (bytes > kNameBytesLimit && !stem.empty()) {
    bytes -= NameBytes(std::wstring(1, stem.back()));
    stem.pop_back();
  }
  if (!stem.empty()) return stem + kept;
  // No stem left to cut: the extension goes as well, from its end.
  candidate = name;
  while (!candidate.empty() && NameBytes(candidate + suffix) > kNameBytesLimit) candidate.pop_back();
  return candidate + suffix;
}

}  // namespace

std::wstring ConflictNameCandidate(const std::wstring& path, int index) {
  const std::wstring suffix =
      index == 0 ? std::wstring(L" (Sync Conflict)") : L" (Sync Conflict " + std::to_wstring(index) + L")";
  const std::size_t slash = path.rfind(L'/');
  const std::size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
  return path.substr(0, nameStart) + FittedName(path.substr(nameStart), suffix);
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
  return MoveToConflictNameOf(fullPath, fullPath, limit);
}

std::wstring MoveToConflictNameOf(const std::wstring& from, const std::wstring& fullPath, int limit) {
  constexpr DWORD kAlreadyExists = 183;
  for (int index = 0; index <= limit; ++index) {
    const std::wstring candidate = ConflictNameCandidate(fullPath, index);
    try {
      Common::FileUtils::MoveFile(from, candidate, false, true);
      return candidate;
    } catch (const Common::ExFileUtils& failure) {
      // A taken name: the next one. Any other failure leaves the item where it is.
      if (failure.GetError() != kAlreadyExists) return std::wstring();
    }
  }
  return std::wstring();
}

}  // namespace HVXSync
