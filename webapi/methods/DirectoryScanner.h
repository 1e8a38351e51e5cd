#pragma once
// Walks the local files and folders a user asked to upload, on a thread of its own, and builds the tree
// the folder upload follows: per folder its subfolders and files (name, size, modification time), plus
// the number of files and their total size for the progress display.
//
// Items are local paths as given (files or folders); trailing separators are ignored. Symbolic links to
// folders are skipped, listed or found inside a folder: the walk never follows one, so a link that points
// back up the tree cannot make it endless. A symbolic link to a file counts as that file.
//
// A failure of the file system ends the scan with ExDirectoryScanner reason 0 (the failure nested); a
// listed file that another program holds without sharing it is tried again a few times first. Abort
// stops the walk between entries; End then throws Common::ExAbort.
//
// Threads: construct, Begin and End on the owner's thread; Abort, GetProgress, GetFilesFound and
// GetTotalSize from any thread; GetRoot after End. The completion comes once, on the scanner's thread
// (mode 2), where the receiver may destroy the scanner.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "common/ThreadOperation.h"

namespace HVXClient {

class DirectoryScanner final : public Common::ThreadOperation {
 public:
  // A listed file that stays locked is opened this often, this far apart, before the scan fails.
  static constexpr int kOpenAttempts = 6;
  static constexpr std::chrono::milliseconds kOpenRetryPause{100};

  struct FileItem {
    std::wstring fullPath;  // set for a listed file only
    std::wstring name;
    std::int64_t size = 0;
    Common::DateTime time;  // last write, else creation
  };
  struct FolderItem {
    std::wstring fullPath;  // set for a listed folder only
    std::wstring name;
    std::vector<FolderItem> subfolders;  // in enumeration order
    std::vector<FileItem> files;         // in enumeration order
  };

  explicit DirectoryScanner(std::vector<std::wstring> items,
                            std::chrono::milliseconds openRetryPause = kOpenRetryPause);
  ~DirectoryScanner() override;

  // done = the files found so far; total is not available.
  Common::Progress GetProgress() const override;
  // "items=" and each item followed by ",".
  std::wstring GetDescription() const override;

  // The listed folders as its subfolders, the listed files as its files, in the order of the list.
  const FolderItem& GetRoot() const { return m_root; }
  std::int64_t GetFilesFound() const { return m_filesFound.load(); }
  std::int64_t GetTotalSize() const { return m_totalSize.load(); }

 protected:
  void Run() override;

 private:
  void Scan();
  void ScanFolder(FolderItem& folder, const std::wstring& path);
  FileItem ReadListedFile(const std::wstring& path);
  void Count(const FileItem& file);

  const std::vector<std::wstring> m_items;
  const std::chrono::milliseconds m_openRetryPause;
  FolderItem m_root;  // written by the thread, read after End
  std::atomic<std::int64_t> m_filesFound{0};
  std::atomic<std::int64_t> m_totalSize{0};
};

}  // namespace HVXClient
