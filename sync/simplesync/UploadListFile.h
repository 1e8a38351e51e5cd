#pragma once
// The bytes of the upload list: the cached files whose uploads have not finished, kept across restarts.
//
// Layout, every integer unsigned 32-bit little-endian, no header and no checksum: the number of entries N,
// then N entries; an entry is the filespace id and then the path inside the filespace; each of the two is
// its length in bytes L (twice its UTF-16 code units) followed by its UTF-16 little-endian units, without
// a terminator. Filespace id 7 with path /a.txt is
//   01 00 00 00  02 00 00 00  37 00  0C 00 00 00  2F 00 61 00 2E 00 74 00 78 00 74 00.

#include <string>
#include <vector>

#include "common/ReadWrite.h"
#include "sync/simplesync/FileKey.h"

namespace SimpleSync {

// The list's bytes for the keys, in the given order.
std::string EncodeUploadList(const std::vector<FileKey>& keys);

// A list as read: the entries to upload, and those left out because they name no place in the cache
// (CheckKey refuses them: an empty id, a path without its "/", a "." or ".." component).
struct UploadListEntries {
  std::vector<FileKey> keys;
  std::vector<FileKey> refused;
};

// Reads a whole list from `source`. Every count and length is checked against the bytes that remain before
// anything is allocated for it. Throws Common::ExFile(Read) with `path`: error 38 (end of the file) when the
// list ends inside a field, a length reaches past the end or the count cannot fit the rest of the file; 13
// (invalid data) for an odd length. Bytes after the last entry are not read. Errors of the source pass as
// they are.
UploadListEntries ReadUploadList(Common::IReadWithSize& source, const std::wstring& path);

}  // namespace SimpleSync
