#pragma once
// The two byte forms of file lists in data objects, both UTF-16LE whatever wchar_t is:
//
// - DROPFILES (CF_HDROP), local paths: a 20-byte header {DWORD pFiles = 20 (offset of the names); POINT pt
//   (two LONGs); BOOL fNC; BOOL fWide = 1}, then every path with a terminating zero unit, then one more zero
//   unit. Two paths of 3 and 5 units take 20 + 8 + 12 + 2 = 42 bytes. A list without fWide holds the
//   paths as bytes (the ANSI code page is UTF-8), each with a zero byte, then one more.
// - FILEGROUPDESCRIPTORW ("FileGroupDescriptorW"), virtual files: a DWORD count, then per file one
//   FILEDESCRIPTORW of 592 bytes: DWORD dwFlags; CLSID clsid (16); SIZEL sizel (8); POINTL pointl (8);
//   DWORD dwFileAttributes; FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime (8 each); DWORD
//   nFileSizeHigh; DWORD nFileSizeLow; WCHAR cFileName[260] (the name with a terminating zero unit). A
//   group of two files takes 4 + 2 * 592 = 1188 bytes.
//
// Paths and names are wide strings inside; a surrogate pair counts two units of the byte form, and a
// file name byte that is not UTF-8 (kept as U+DC80..U+DCFF, platform/TextCodec.h) stays a lone unit.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/com/DataTransfer.h"

namespace Com {

inline constexpr std::size_t kDropFilesHeaderSize = 20;
inline constexpr std::size_t kFileDescriptorSize = 592;
inline constexpr std::size_t kFileDescriptorNameUnits = 260;  // MAX_PATH, the terminating zero included

// DROPFILES of `paths`, fWide set. Nothing when a path is empty (it would end the list early).
std::optional<std::vector<std::uint8_t>> PackDropFiles(const std::vector<std::wstring>& paths);
// The paths of a DROPFILES block (wide or not). Nothing for a block shorter than its header or whose
// pFiles lies outside it. The list ends at an empty name or at the block's end; a last name without its
// terminating zero is not taken.
std::optional<std::vector<std::wstring>> ParseDropFiles(const std::vector<std::uint8_t>& block);

// The handle form of CF_HDROP is its global memory block.
using HDROP = HGLOBAL;
// DragQueryFileW: with index 0xFFFFFFFF the number of paths; with a null buffer the length of path
// `index` in characters; otherwise copies at most size - 1 characters and a zero and returns the number
// copied. 0 for a bad index or block.
std::uint32_t DragQueryFileW(HDROP drop, std::uint32_t index, wchar_t* buffer, std::uint32_t size);

// FILEDESCRIPTORW.dwFlags
inline constexpr DWORD FD_CLSID = 0x00000001;
inline constexpr DWORD FD_SIZEPOINT = 0x00000002;
inline constexpr DWORD FD_ATTRIBUTES = 0x00000004;
inline constexpr DWORD FD_CREATETIME = 0x00000008;
inline constexpr DWORD FD_ACCESSTIME = 0x00000010;
inline constexpr DWORD FD_WRITESTIME = 0x00000020;
inline constexpr DWORD FD_FILESIZE = 0x00000040;
inline constexpr DWORD FD_PROGRESSUI = 0x00004000;
inline constexpr DWORD FD_LINKUI = 0x00008000;
inline constexpr DWORD FD_UNICODE = 0x80000000;

inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

struct FileDescriptor {
  DWORD flags = 0;
  CLSID clsid{};
  std::int32_t sizeX = 0, sizeY = 0;    // sizel
  std::int32_t pointX = 0, pointY = 0;  // pointl
  DWORD attributes = 0;
  std::uint64_t creationTime = 0;  // FILETIME: 100 ns since 1601
  std::uint64_t accessTime = 0;
  std::uint64_t writeTime = 0;
  std::uint64_t size = 0;  // nFileSizeHigh:nFileSizeLow
  std::wstring name;       // at most 259 UTF-16 units

  friend bool operator==(const FileDescriptor&, const FileDescriptor&) = default;
};

// FILEGROUPDESCRIPTORW of `files`. Nothing when a name takes more than 259 UTF-16 units (it would be cut).
std::optional<std::vector<std::uint8_t>> PackFileGroupDescriptor(const std::vector<FileDescriptor>& files);
// The descriptors of a block. Nothing for a block shorter than its count implies (4 + 592 per file);
// bytes after the last descriptor are ignored. A name is read up to its first zero unit, or all 260 units.
std::optional<std::vector<FileDescriptor>> ParseFileGroupDescriptor(const std::vector<std::uint8_t>& block);

// The CF_HDROP list of a data object, and setting one.
bool GetDropFiles(IDataObject* object, std::vector<std::wstring>* paths);
HRESULT SetDropFiles(IDataObject* object, const std::vector<std::wstring>& paths);

}  // namespace Com
