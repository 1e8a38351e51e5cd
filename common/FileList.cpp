/*
 * Steps through the entries of one folder over a single find handle. Either constructor ends in
 * Start, which lands on the first entry, and Next moves on; both then let SkipDotEntries pass over
 * "." and "..". A null m_find is the finished state, and the getters dereference it unchecked, so
 * IsEnd has to be asked first.
 */
#include "common/FileList.h"

#include "common/FileUtils.h"
#include "platform/SystemError.h"

namespace Common {
namespace {

constexpr DWORD kErrorNoMoreFiles = 18;

}  // namespace

FileList::FileList(const std::wstring& folder) : m_folder(folder) { Start(L"*.*"); }

FileList::FileList(const std::wstring& folder, const std::wstring& mask) : m_folder(folder) { Start(mask); }

FileList::~FileList() = default;

void FileList::Start(const std::wstring& mask) {
  const DWORD error = Platform::CurrentFileSystem().FindFirstFile(FileUtils::ToLongPath(m_folder), mask, m_find);
  // No match is not a failure: with m_find still null the list is finished from the start.
  if (error == Platform::kErrorFileNotFound || error == kErrorNoMoreFiles) return;
  if (error != Platform::kErrorSuccess)
    throw ExFileList(ExFileList::FindFailed, m_folder, error, Platform::LastErrno());
  SkipDotEntries();
}

void FileList::Next() {
  if (m_find == nullptr) throw ExFileList(ExFileList::NextAtTheEnd, std::wstring(), 0);
  const DWORD error = m_find->Next();
  if (error == kErrorNoMoreFiles) {
    // Dropping the handle is what turns IsEnd true; a failure below keeps it, so the list is not
    // finished after that throw.
    m_find.reset();
    return;
  }
  if (error != Platform::kErrorSuccess)
    throw ExFileList(ExFileList::FindFailed, m_folder, error, Platform::LastErrno());
  SkipDotEntries();
}

void FileList::SkipDotEntries() {
  while (m_find != nullptr) {
    const std::wstring& name = m_find->GetFileName();
    if ((name != L"." && name != L"..") || !m_find->IsDirectory()) return;
    // Next calls back into this method: for ".", "..", "a" the calls nest twice before "a" ends
    // them.
    Next();
  }
}

const std::wstring& FileList::GetName() const { return m_find->GetFileName(); }
bool FileList::IsDirectory() { return m_find->IsDirectory(); }
DWORD FileList::GetAttributes() { return m_find->GetData().attributes; }
DWORD FileList::GetAttributesWithoutHiddenBits() { return m_find->GetDataWithoutHiddenBits().attributes; }
DWORD FileList::GetIdentity(Platform::FileIdentity& identity) { return m_find->GetIdentity(identity); }
DWORD FileList::GetStamp(Platform::ItemStamp& stamp) { return m_find->GetStamp(stamp); }
// Sizes and times never depend on the hidden and system bits.
std::uint64_t FileList::GetSize() { return m_find->GetDataWithoutHiddenBits().fileSize; }
FILETIME FileList::GetLastWriteTime() { return m_find->GetDataWithoutHiddenBits().lastWriteTime; }
FILETIME FileList::GetCreationTime() { return m_find->GetDataWithoutHiddenBits().creationTime; }

}  // namespace Common
