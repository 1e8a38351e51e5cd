#pragma once
// The entries of a local folder, one at a time, without "." and "..", in the order the folder gives them.
//
//   for (Common::FileList list(folder); !list.IsEnd(); list.Next()) { ... list.GetName() ... }
//
// A FileList belongs to one thread at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "common/FileListError.h"
#include "platform/FileSystem.h"

namespace Common {

class FileList {
 public:
  // Every entry of the folder. A folder without entries gives a finished list; a missing folder (3) and
  // other failures throw ExFileList(FindFailed).
  explicit FileList(const std::wstring& folder);
  // The entries whose names match the mask ("*" any run of characters, "?" one character), without
  // regard to case. No match gives a finished list.
  FileList(const std::wstring& folder, const std::wstring& mask);
  ~FileList();
  FileList(const FileList&) = delete;
  FileList& operator=(const FileList&) = delete;

  bool IsEnd() const { return m_find == nullptr; }
  // The next entry; ExFileList(FindFailed) on a failure, ExFileList(NextAtTheEnd) on a finished list.
  void Next();

  // The current entry (the list must not be finished). The name is known at once; the other details cost
  // one look at the entry, taken when first asked.
  const std::wstring& GetName() const;
  // A folder, or a symbolic link to one (see GetAttributes).
  bool IsDirectory();
  DWORD GetAttributes();
  // The attributes as far as the one look at the entry tells them (kind of entry, read-only, hidden by a
  // leading dot): the hidden and system bits kept apart, which take a read of their own, are there only
  // when GetAttributes read them already. What a walk of many entries asks for.
  DWORD GetAttributesWithoutHiddenBits();
  // The identity of the entry itself from the same look (Platform::ReadFileIdentity): 0 or the Win32
  // error, 50 where the enumeration cannot tell it.
  DWORD GetIdentity(Platform::FileIdentity& identity);
  // The stamp of the entry itself from the same look (Platform::ItemStamp): 0 or the Win32 error, 50 where
  // the enumeration cannot tell it.
  DWORD GetStamp(Platform::ItemStamp& stamp);
  std::uint64_t GetSize();
  FILETIME GetLastWriteTime();
  // 0 where the file system keeps no birth time.
  FILETIME GetCreationTime();

  // The folder as given.
  const std::wstring& GetPath() const { return m_folder; }

 private:
  void Start(const std::wstring& mask);
  void SkipDotEntries();

  std::wstring m_folder;
  std::unique_ptr<Platform::FindHandle> m_find;
};

}  // namespace Common
