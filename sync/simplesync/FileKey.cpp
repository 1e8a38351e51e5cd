/*
 * Validates filespace ids and paths, orders keys, and converts between keys and local paths. A
 * local path is the id directly followed by the path, and reading one back splits at the first
 * "/", which works because a usable id holds none. Building a path checks nothing, so outside
 * input has to pass CheckKey or CheckPlace first.
 */
#include "sync/simplesync/FileKey.h"

#include "common/PathCompare.h"
#include "sync/simplesync/ExSimpleSync.h"

namespace SimpleSync {
namespace {

bool IsDotName(const std::wstring& name) { return name == L"." || name == L".."; }

bool IsUsableFilespaceId(const std::wstring& filespaceId) {
  // The explicit length 2 keeps the NUL in the searched set; as a plain literal the set would end
  // before it.
  return !filespaceId.empty() && filespaceId.find_first_of(std::wstring(L"/\0", 2)) == std::wstring::npos &&
         !IsDotName(filespaceId);
}

// Empty, or "/" followed by components none of which is "." or "..", without NUL.
bool IsUsablePath(const std::wstring& path) {
  if (path.empty()) return true;
  if (path.front() != L'/' || path.find(L'\0') != std::wstring::npos) return false;
  std::size_t start = 1;
  // With "/a/" the last round starts at the path's end and sees an empty component, which passes,
  // so folder paths are accepted.
  while (start <= path.size()) {
    std::size_t end = path.find(L'/', start);
    if (end == std::wstring::npos) end = path.size();
    if (IsDotName(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

bool FileKeyLess::operator()(const FileKey& a, const FileKey& b) const {
  if (a.filespaceId != b.filespaceId) return a.filespaceId < b.filespaceId;
  return Common::PathLess()(a.path, b.path);
}

bool IsSameKey(const FileKey& a, const FileKey& b) { return !FileKeyLess()(a, b) && !FileKeyLess()(b, a); }

void CheckKey(const std::wstring& filespaceId, const std::wstring& path) {
  // Refused here because CheckPlace takes the empty path.
  if (path.empty()) throw ExSimpleSync(ExSimpleSync::kBadKey, filespaceId, path);
  CheckPlace(filespaceId, path);
}

void CheckPlace(const std::wstring& filespaceId, const std::wstring& path) {
  if (!IsUsableFilespaceId(filespaceId) || !IsUsablePath(path)) {
    throw ExSimpleSync(ExSimpleSync::kBadKey, filespaceId, path);
  }
}

std::wstring RelativeLocalPath(const FileKey& key) { return key.filespaceId + key.path; }

std::wstring JoinLocalPath(const std::wstring& first, const std::wstring& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + L'/' + second;
}

std::wstring LocalPath(const std::wstring& cacheRoot, const FileKey& key) {
  return JoinLocalPath(cacheRoot, RelativeLocalPath(key));
}

std::optional<FileKey> KeyFromRelativeLocalPath(const std::wstring& relativePath) {
  const std::size_t separator = relativePath.find(L'/');
  if (separator == 0 || separator == std::wstring::npos) return std::nullopt;
  FileKey key(relativePath.substr(0, separator), relativePath.substr(separator));
  // "123/" leaves only "/", which names no file.
  if (key.path.size() <= 1 || key.path.back() == L'/') return std::nullopt;
  return key;
}

std::optional<FileKey> KeyFromLocalPath(const std::wstring& cacheRoot, const std::wstring& localPath) {
  // Four characters are the shortest remainder, as in "/1/a"; testing the size first also keeps
  // the index after the root in range.
  if (localPath.size() < cacheRoot.size() + 4 || localPath[cacheRoot.size()] != L'/' ||
      !Common::PathEqual()(localPath.substr(0, cacheRoot.size()), cacheRoot)) {
    return std::nullopt;
  }
  return KeyFromRelativeLocalPath(localPath.substr(cacheRoot.size() + 1));
}

}  // namespace SimpleSync
