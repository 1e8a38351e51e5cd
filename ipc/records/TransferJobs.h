#pragma once
// The upload and copy-move jobs that the namespace extension hands to the manager. Window handles
// travel as 64-bit numbers, whatever the word size of the sender.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ipc/records/BatchCopyMoveEntry.h"

// Local files and folders to upload into a folder of a filespace.
struct TUploadData {
  TUploadData() = default;
  TUploadData(std::int64_t ownerWindow, std::wstring filespaceId, std::wstring folderPath, std::wstring location,
              bool move, std::vector<std::wstring> files, std::wstring stagingFolder, bool newFile)
      : m_ownerWindow(ownerWindow),
        m_filespaceId(std::move(filespaceId)),
        m_folderPath(std::move(folderPath)),
        m_location(std::move(location)),
        m_move(move),
        m_files(std::move(files)),
        m_stagingFolder(std::move(stagingFolder)),
        m_newFile(newFile) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& m_ownerWindow& m_filespaceId& m_folderPath& m_location& m_move& m_files& m_stagingFolder& m_newFile;
  }

  bool operator==(const TUploadData&) const = default;

  // The requesting window, disabled while the manager works and owner of its dialogs; 0 stands for the
  // manager's main window.
  std::int64_t m_ownerWindow = 0;
  std::wstring m_filespaceId;
  std::wstring m_folderPath;
  // The target's location text, shown in the progress window.
  std::wstring m_location;
  // Move (the local files go once uploaded) rather than copy.
  bool m_move = false;
  std::vector<std::wstring> m_files;
  // Where the sender staged the contents of dropped virtual files; empty for local files and new files.
  std::wstring m_stagingFolder;
  // The sender waits for the upload: a file it has just created from the New menu, or a drop whose source
  // waits for the outcome (a terminal's put). The manager uploads before it answers, answers a failure
  // with its error answer instead of showing it, and for a single file shows no progress window.
  bool m_newFile = false;
};

// Entries to copy or move from one folder of the service to another.
struct TCopyMoveData {
  // The batch modes.
  enum Operation : int { Copy = 0, Move = 1, CopyVersions = 2 };

  TCopyMoveData() = default;
  TCopyMoveData(std::int64_t ownerWindow, std::wstring sourceFilespaceId, std::wstring sourceFolderPath,
                std::wstring targetFilespaceId, std::wstring targetFolderPath, std::wstring sourceLocation,
                std::wstring targetLocation, std::vector<HVXClient::BatchCopyMoveEntryName> entries, int operation)
      : m_ownerWindow(ownerWindow),
        m_sourceFilespaceId(std::move(sourceFilespaceId)),
        m_sourceFolderPath(std::move(sourceFolderPath)),
        m_targetFilespaceId(std::move(targetFilespaceId)),
        m_targetFolderPath(std::move(targetFolderPath)),
        m_sourceLocation(std::move(sourceLocation)),
        m_targetLocation(std::move(targetLocation)),
        m_entries(std::move(entries)),
        m_operation(operation) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& m_ownerWindow& m_sourceFilespaceId& m_sourceFolderPath& m_targetFilespaceId& m_targetFolderPath&
        m_sourceLocation& m_targetLocation& m_entries& m_operation;
  }

  bool operator==(const TCopyMoveData&) const = default;

  // The requesting window, disabled during the operation.
  std::int64_t m_ownerWindow = 0;
  std::wstring m_sourceFilespaceId;
  std::wstring m_sourceFolderPath;
  std::wstring m_targetFilespaceId;
  std::wstring m_targetFolderPath;
  // The location texts of the progress window.
  std::wstring m_sourceLocation;
  std::wstring m_targetLocation;
  std::vector<HVXClient::BatchCopyMoveEntryName> m_entries;
  // One of Operation (any value travels).
  int m_operation = Copy;
};
