#pragma once
// The cache's work done against the web service: the CacheActions that the desktop manager gives the
// open-file cache. Checks and downloads of files (Downloads.h), listings of folders and the placeholders and
// folders of single entries (Listings.h).
//
// It also keeps what those actions share on the worker: the service, the entries whose creation waits for a
// retry (a new step for the key, and every download of it, cancels the retry), and the relative paths of the
// entries the cache itself writes into place (the watch of the cache root leaves them alone).
//
// Every operation belongs to the worker thread. The object outlives the worker (the engine owns it), so
// actions keep a plain reference to it.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sync/simplesync/CacheActions.h"
#include "sync/simplesync/CacheService.h"
#include "sync/simplesync/FileKey.h"

namespace SimpleSync {

class ActionEntryHelper;

class ServiceActions final : public CacheActions {
 public:
  explicit ServiceActions(std::shared_ptr<CacheService> service);
  ~ServiceActions() override;

  void StartCheck(SimpleSync& engine, const std::shared_ptr<FileState>& state, bool checkOnly) override;
  void StartListing(SimpleSync& engine, const FileKey& folder, bool listingOnly) override;
  void EnsurePlaceholder(SimpleSync& engine, const FileKey& key) override;
  void EnsureFolder(SimpleSync& engine, const FileKey& key) override;
  // Until uploads are done here, a listed file is kept as pending: it stays in the upload list and through
  // the clean-ups, and is never downloaded over.
  void StartListedUpload(SimpleSync& engine, const std::shared_ptr<FileState>& state) override;
  void HandleChanges(SimpleSync& engine, const std::vector<Common::DirectoryChanges::Notification>& records) override;

  CacheService& GetService() { return *m_service; }

  // Entries waiting to be tried again: at most one per key.
  void AddEntryRetry(const FileKey& key, const std::shared_ptr<ActionEntryHelper>& entry);
  // Forgets the key's waiting entry and cancels its timer.
  void CancelEntryRetry(const FileKey& key);

  // A relative path (below the cache root) that the cache writes itself.
  void NoteOwnWrite(const std::wstring& relativePath) { m_ownWrites.insert(relativePath); }
  bool IsOwnWrite(const std::wstring& relativePath) const { return m_ownWrites.count(relativePath) != 0; }

 private:
  const std::shared_ptr<CacheService> m_service;
  std::map<FileKey, std::shared_ptr<ActionEntryHelper>, FileKeyLess> m_entryRetries;
  std::set<std::wstring> m_ownWrites;
};

}  // namespace SimpleSync
