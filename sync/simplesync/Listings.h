#pragma once
// Making a cache folder look like its remote folder: a listing fetches the remote folder and gives the cache
// folder a subfolder for every remote folder, an empty placeholder file dated 1980-01-01 for every remote
// file (opening it always leads to a download) and no entry the remote folder lacks. The same entry steps
// make the cache entry of a single remote item.
//
// Edits of the cache's files that the service has not got yet (an upload runs or is pending) are never lost
// here: such a file is neither replaced by a placeholder nor removed, and a remote folder that now stands at
// its name moves it aside under a conflict name first, where it is kept for upload.
//
// All on the worker; listing completions come through the engine's queue.

#include <memory>
#include <string>

#include "common/Exception.h"
#include "sync/simplesync/CacheService.h"
#include "sync/simplesync/FileState.h"
#include "sync/simplesync/TimerTable.h"

namespace SimpleSync {

class ServiceActions;

class ActionDir final : public Action, public std::enable_shared_from_this<ActionDir> {
 public:
  // `folder`'s path ends in "/".
  ActionDir(SimpleSync& engine, ServiceActions& owner, FileKey folder, bool listingOnly);
  ~ActionDir() override;

  // Becomes the action of the folder's pending listing (aborting the one before) and lists the folder.
  void Start();
  void Abort() override;

 private:
  void OnDirDone(const Common::Exception* failure);
  // Brings the cache folder in line with the remote entries.
  void MirrorEntries(const std::vector<HVXClient::Records::DirEntry>& entries);

  ServiceActions& m_owner;
  const FileKey m_folder;
  const bool m_listingOnly;
  bool m_aborted = false;
  std::unique_ptr<HVXSync::ServiceCall<CacheService::DirEntryList>> m_call;
};

// One cache entry: a folder, a placeholder file or a removal. Access denied and "already exists" are tried
// again every entryRetryDelay until a new step for the key cancels the retry; other failures give up
// silently.
class ActionEntryHelper final : public std::enable_shared_from_this<ActionEntryHelper> {
 public:
  enum Kind { kFolder = 0, kPlaceholder = 1, kRemoval = 2 };

  ActionEntryHelper(SimpleSync& engine, ServiceActions& owner);

  void EnsureFolder(const FileKey& key);
  void EnsurePlaceholder(const FileKey& key);
  void RemoveEntry(const FileKey& key);
  // The step of the kind; also run by the retry timer.
  void Run();
  // Worker: drops the retry timer.
  void CancelTimer() { m_retry = TimerTable::Timer(); }

 private:
  // Moves a cached file with unsent edits from the key's place to a free conflict name beside it, keeps it
  // there as pending and logs a warning; false when it could not be moved.
  bool MoveEditsAside(FileState& state);
  void MakePlaceholder(const std::wstring& localPath);

  SimpleSync& m_engine;
  ServiceActions& m_owner;
  FileKey m_key;
  int m_kind = kFolder;
  TimerTable::Timer m_retry;
};

}  // namespace SimpleSync
