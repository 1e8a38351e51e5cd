#pragma once
// The work behind the open-file cache's requests, its start-up and its folder watch: the checks and
// downloads of files, the listings and placeholders of folders, and the uploads of changed files. The
// cache's core (SimpleSync) queues, keeps the tables and stops; it hands each piece of work to this
// interface, on its worker thread, and the actions report back through the engine's own operations
// (waiters, listings, timers, events).

#include <memory>
#include <vector>

#include "common/DirectoryChanges.h"
#include "sync/simplesync/FileKey.h"

namespace SimpleSync {

class SimpleSync;
struct FileState;

class CacheActions {
 public:
  virtual ~CacheActions() = default;

  // A MirrorFile request now waits on the state (among its make-current waiters, or its is-it-current
  // waiters when checkOnly): start a check of the file.
  virtual void StartCheck(SimpleSync& engine, const std::shared_ptr<FileState>& state, bool checkOnly) = 0;
  // A listing request now waits on the pending listing of `folder` (its path ends in "/"): start a listing.
  virtual void StartListing(SimpleSync& engine, const FileKey& folder, bool listingOnly) = 0;
  // The cache entry of one remote item: an empty placeholder file, or a folder. The request that asked is
  // completed without waiting for the entry.
  virtual void EnsurePlaceholder(SimpleSync& engine, const FileKey& key) = 0;
  virtual void EnsureFolder(SimpleSync& engine, const FileKey& key) = 0;
  // A file named by the upload list at start-up: upload it now, without waiting for quiet.
  virtual void StartListedUpload(SimpleSync& engine, const std::shared_ptr<FileState>& state) = 0;
  // Records of the watch of the cache root, in the order they came (paths relative to the cache root).
  virtual void HandleChanges(SimpleSync& engine,
                             const std::vector<Common::DirectoryChanges::Notification>& records) = 0;
};

}  // namespace SimpleSync
