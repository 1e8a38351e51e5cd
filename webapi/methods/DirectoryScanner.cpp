/*
 * Turns the listed paths into a tree on the operation's thread. Run wraps Scan, which puts each
 * listed file under the root and hands each listed folder to ScanFolder, which recurses. Plain
 * files inside a folder take size and time from the enumeration, while listed files and links to
 * files are opened through ReadListedFile. Each file passes through Count, so progress can be read
 * while the tree is still growing.
 */
#include "webapi/methods/DirectoryScanner.h"

#include <thread>

#include "common/File.h"
#include "common/FileList.h"
#include "common/FileUtils.h"
#include "platform/FileSystem.h"
#include "platform/SystemError.h"
#include "webapi/transport/JobExceptions.h"

namespace HVXClient {
namespace {

using Common::kLocalSeparator;

bool IsZero(const FILETIME& time) { return time.dwLowDateTime == 0 && time.dwHighDateTime == 0; }

// The last-write time when there is one, else the creation time.
Common::DateTime TimeOf(const FILETIME& lastWrite, const FILETIME& creation, const std::wstring& path) {
  try {
    return Common::DateTimeFromFileTime(IsZero(lastWrite) ? creation : lastWrite);
  } catch (const Common::ExDateTime&) {
    throw ExDirectoryScanner(ExDirectoryScanner::kFileTime, Platform::kErrorInvalidParameter, path);
  }
}

// The item without trailing separators (the root "/" stays).
std::wstring WithoutTrailingSeparators(std::wstring path) {
  while (path.size() > 1 && path.back() == kLocalSeparator) path.pop_back();
  return path;
}

bool IsLink(DWORD attributes) { return (attributes & Platform::kFileAttributeReparsePoint) != 0; }
bool IsFolder(DWORD attributes) { return (attributes & Platform::kFileAttributeDirectory) != 0; }

}  // namespace

DirectoryScanner::DirectoryScanner(std::vector<std::wstring> items, std::chrono::milliseconds openRetryPause)
    : Common::ThreadOperation("hvx-dir-scan"), m_items(std::move(items)), m_openRetryPause(openRetryPause) {}

// Waits for the thread here, while the tree, the counters and the item list it uses still exist.
DirectoryScanner::~DirectoryScanner() {
  Abort();
  Join();
}

Common::Progress DirectoryScanner::GetProgress() const {
  Common::Progress progress;
  progress.done = m_filesFound.load();
  progress.total = -1;
  return progress;
}

std::wstring DirectoryScanner::GetDescription() const {
  std::wstring text = L"items=";
  for (const std::wstring& item : m_items) text += item + L",";
  return text;
}

void DirectoryScanner::Run() {
  try {
    Scan();
  } catch (const Common::ExSystemError& e) {
    // Cloned because e ends with this handler while the nested failure travels on.
    throw ExDirectoryScanner(ExDirectoryScanner::kScanFailed, 0, L"",
                             std::shared_ptr<const Common::Exception>(e.Clone()));
  }
}

void DirectoryScanner::Scan() {
  for (const std::wstring& given : m_items) {
    if (IsAbortRequested()) return;
    const std::wstring item = WithoutTrailingSeparators(given);
    const std::wstring path = Common::FileUtils::ToLongPath(item);
    const DWORD attributes = Common::FileUtils::GetAttributes(path);
    if (IsFolder(attributes)) {
      if (IsLink(attributes)) continue;  // never followed
      // The reference stays good through the recursion: ScanFolder adds to the folder's own lists,
      // never to the one that holds it.
      FolderItem& folder = m_root.subfolders.emplace_back();
      // The tree keeps the path as given, less its trailing separators; the ToLongPath form is for
      // the file system calls.
      folder.fullPath = item;
      folder.name = Common::FileUtils::GetFileName(item);
      ScanFolder(folder, path);
      continue;
    }
    FileItem file = ReadListedFile(path);
    file.fullPath = item;
    file.name = Common::FileUtils::GetFileName(item);
    Count(file);
    m_root.files.push_back(std::move(file));
  }
}

void DirectoryScanner::ScanFolder(FolderItem& folder, const std::wstring& path) {
  for (Common::FileList list(path); !list.IsEnd(); list.Next()) {
    // Each level returns in turn, since the caller's loop tests the flag again before its next
    // entry; the tree is left partial.
    if (IsAbortRequested()) return;
    const std::wstring entryPath = Common::FileUtils::JoinPath(path, list.GetName(), kLocalSeparator);
    const DWORD attributes = list.GetAttributes();
    if (IsFolder(attributes)) {
      if (IsLink(attributes)) continue;  // never followed
      FolderItem& sub = folder.subfolders.emplace_back();
      sub.name = list.GetName();
      ScanFolder(sub, entryPath);
      continue;
    }
    FileItem file;
    if (IsLink(attributes)) {
      // The entry describes the link itself; the upload sends what it points to.
      file = ReadListedFile(entryPath);
    } else {
      file.size = static_cast<std::int64_t>(list.GetSize());
      file.time = TimeOf(list.GetLastWriteTime(), list.GetCreationTime(), entryPath);
    }
    file.name = list.GetName();
    Count(file);
    folder.files.push_back(std::move(file));
  }
}

// Only an access-denied failure is retried. With kOpenAttempts at 6, attempts 1 to 5 are each
// followed by a pause and the sixth throws, so the default pause of 100 ms adds about half a
// second at most. An abort ends the retries by rethrowing the failure at hand.
DirectoryScanner::FileItem DirectoryScanner::ReadListedFile(const std::wstring& path) {
  Platform::FileInformation information;
  for (int attempt = 1;; ++attempt) {
    try {
      Common::File file(path, Common::File::ReadAccess | Common::File::ShareRead);
      information = file.GetInformation();
      break;
    } catch (const Common::ExSystemError& e) {
      if (!e.IsAccessDenied() || attempt >= kOpenAttempts || IsAbortRequested()) throw;
    }
    std::this_thread::sleep_for(m_openRetryPause);
  }
  FileItem file;
  file.size = static_cast<std::int64_t>(information.fileSize);
  file.time = TimeOf(information.lastWriteTime, information.creationTime, path);
  return file;
}

// Two separate atomic steps, size first: another thread may briefly see a total size that includes
// a file not yet in the count.
void DirectoryScanner::Count(const FileItem& file) {
  m_totalSize += file.size;
  ++m_filesFound;
}

}  // namespace HVXClient
