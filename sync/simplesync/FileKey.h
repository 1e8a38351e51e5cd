#pragma once
// The keys of the open-file cache and the local paths they stand for.
//
// A key names one item of the service: a filespace id and the path inside the filespace ("/" between
// components, beginning with "/"; a folder given to a listing ends in "/"). Its place in the cache is the
// filespace id followed by the path, below the cache root: path /a/b.docx of filespace 123 lies at
// <root>/123/a/b.docx. Keys are ordered by filespace id (exact text), then by path without regard to case,
// so two spellings of a path that differ in case alone are one key.
//
// Filespace ids and paths come from other processes and from the service. A key names a place inside the
// cache only, so ids and paths that would name anything else (an id holding "/" or being "." or "..", a
// path with a "." or ".." component, a NUL anywhere) are refused like the empty ones.

#include <optional>
#include <string>

namespace SimpleSync {

struct FileKey {
  FileKey() = default;
  FileKey(std::wstring filespaceId_, std::wstring path_)
      : filespaceId(std::move(filespaceId_)), path(std::move(path_)) {}

  std::wstring filespaceId;
  std::wstring path;
};

// The cache's order of keys.
struct FileKeyLess {
  bool operator()(const FileKey& a, const FileKey& b) const;
};
// Equal under FileKeyLess.
bool IsSameKey(const FileKey& a, const FileKey& b);

// Checks of what callers pass; each throws ExSimpleSync(kBadKey) with the id and path when refused.
// A key of a file or folder: the id is usable and the path begins with "/".
void CheckKey(const std::wstring& filespaceId, const std::wstring& path);
// A place to name in the cache: as CheckKey, but the empty path (the filespace's own folder) is taken too.
void CheckPlace(const std::wstring& filespaceId, const std::wstring& path);

// The filespace id followed by the path.
std::wstring RelativeLocalPath(const FileKey& key);
// first + "/" + second; the other part alone when one of them is empty.
std::wstring JoinLocalPath(const std::wstring& first, const std::wstring& second);
// The cache root joined with the key's relative local path.
std::wstring LocalPath(const std::wstring& cacheRoot, const FileKey& key);

// The key of a file at a relative local path (as the cache's watch reports it): the text before the first
// "/" is the filespace id, the rest the path. None when the id is empty, or when the path is "/" or less or
// ends in "/".
std::optional<FileKey> KeyFromRelativeLocalPath(const std::wstring& relativePath);
// The key of a file at a full local path: the path must begin with the cache root (compared without
// regard to case), followed by "/", and be at least four characters longer than the root; the rest is read
// as a relative local path.
std::optional<FileKey> KeyFromLocalPath(const std::wstring& cacheRoot, const std::wstring& localPath);

}  // namespace SimpleSync
