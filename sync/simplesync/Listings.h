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
// A listing is answered as soon as the service's entries are there; the cache folder follows them once the
// settings' listingMirrorDelay has passed (the answer travels to the shell meanwhile), a batch of entries at
// a time, each batch a call of the worker's queue, so the worker answers other requests
// in between however large the folder, and a batch waits while another listing waits for the service. The
// folder is read once for the whole listing, so making its entries costs the same for each of them. A newer
// listing of the folder ends an older one's work.
//
// All on the worker; listing completions come through the engine's queue.

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/PathCompare.h"

#include "common/Exception.h"
#include "sync/simplesync/CacheService.h"
#include "sync/simplesync/FileState.h"
#include "sync/simplesync/TimerTable.h"

namespace SimpleSync {

class IActionSupport;

// Whether the cache's file at `localPath` holds content: false for no file and for a listing's placeholder,
// which stands for a file the cache has never had. Never throws.
bool HoldsCachedContent(const std::wstring& localPath);

class ActionDir final : public Action, public std::enable_shared_from_this<ActionDir> {
 public:
  // Entries made (or removed) per turn of the worker.
  static constexpr std::size_t kEntriesPerTurn = 500;

  // `folder`'s path ends in "/".
  ActionDir(SimpleSync& engine, IActionSupport& owner, FileKey folder, bool listingOnly);
  ~ActionDir() override;

  // Becomes the action of the folder's pending listing (aborting the one before) and lists the folder.
  void Start();
  void Abort() override;
  // The next batch of the cache folder's entries; queues itself again while entries are left.
  void MirrorNextEntries();

 private:
  void OnDirDone(const Common::Exception* failure);
  // Keeps the plain names of the listing (m_listed) for the cache folder's work: a copy of the names only,
  // made before the entries go to the waiters.
  void TakeNames(const std::vector<HVXClient::Records::DirEntry>& entries);
  // Reads the cache folder once and starts bringing it in line with the remote entries (m_listed).
  void StartMirroring();
  // Where the entry `name` goes in the cache folder.
  struct Place {
    std::wstring path;
    bool wasFree;  // the folder's reading found the name in no spelling
  };
  // The cache folder's path of the entry `name`: the name as the folder holds it (the name itself, else
  // its first spelling that differs only in case), which from now on is the folder's.
  Place PlaceOf(const std::wstring& name);

  IActionSupport& m_owner;
  const FileKey m_folder;
  const bool m_listingOnly;
  bool m_aborted = false;
  std::unique_ptr<HVXSync::ServiceCall<CacheService::DirEntryList>> m_call;
  // The delayed start of the cache folder's work. Its call holds this listing until it runs or the stop
  // clears the timers: nothing else holds a listing whose answer has gone.
  TimerTable::Timer m_mirroringStart;

  // The mirroring after the answer. Worker only.
  struct Listed {
    std::wstring name;
    bool folder;
  };
  std::vector<Listed> m_listed;         // the remote entries with plain names, in answer order
  std::wstring m_localFolder;           // no trailing separator
  std::set<std::wstring> m_exactNames;  // in the folder, exactly
  std::map<std::wstring, std::wstring, Common::PathLess> m_spellings;  // name to the folder's spelling
  std::vector<std::wstring> m_stale;                                   // the folder's names no remote entry has
  std::size_t m_next = 0;                                              // entries made so far, then stale names removed
};

// One cache entry: a folder, a placeholder file or a removal. Access denied and "already exists" are tried
// again every entryRetryDelay until a new step for the key cancels the retry; other failures give up
// silently.
class ActionEntryHelper final : public std::enable_shared_from_this<ActionEntryHelper> {
 public:
  enum Kind { kFolder = 0, kPlaceholder = 1, kRemoval = 2 };

  ActionEntryHelper(SimpleSync& engine, IActionSupport& owner);

  // `localPath`, when given, is the key's cache path as its folder's one reading found it: the first try
  // takes it instead of resolving the path anew (a retry resolves it). `wasFree`: that reading found
  // nothing at the path, so the first try makes the entry without looking (an entry that came meanwhile
  // fails the making, which never replaces, and the next try looks).
  void EnsureFolder(const FileKey& key, std::wstring localPath = {}, bool wasFree = false);
  void EnsurePlaceholder(const FileKey& key, std::wstring localPath = {}, bool wasFree = false);
  void RemoveEntry(const FileKey& key, std::wstring localPath = {});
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
  IActionSupport& m_owner;
  FileKey m_key;
  int m_kind = kFolder;
  std::wstring m_knownLocalPath;  // for the first try only
  bool m_knownFree = false;       // for the first try only
  TimerTable::Timer m_retry;
};

}  // namespace SimpleSync
