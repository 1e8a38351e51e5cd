#pragma once
// The cache's work done against the web service: the CacheActions that the desktop manager gives the
// open-file cache. Checks and downloads of files (Downloads.h), listings of folders and the placeholders and
// folders of single entries (Listings.h).
//
// It also keeps what those actions share on the worker (IActionSupport, ActionSupport.h): the service, the
// entries whose creation waits for a retry (a new step for the key, and every download of it, cancels the
// retry), and the relative paths of the entries the cache itself writes into place (the watch of the cache
// root leaves them alone).
//
// Every operation belongs to the worker thread. The object outlives the worker (the engine owns it), so
// actions keep a plain reference to it.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "common/Observer.h"
#include "common/PathCompare.h"
#include "common/TransferInfo.h"
#include "sync/simplesync/ActionSupport.h"
#include "sync/simplesync/CacheActions.h"
#include "sync/simplesync/CacheService.h"
#include "sync/simplesync/FileKey.h"

namespace SimpleSync {

class ServiceActions final : public CacheActions, public IActionSupport {
 public:
  explicit ServiceActions(std::shared_ptr<CacheService> service);
  ~ServiceActions() override;

  void StartCheck(SimpleSync& engine, const std::shared_ptr<FileState>& state, bool checkOnly) override;
  void StartListing(SimpleSync& engine, const FileKey& folder, bool listingOnly) override;
  void EnsurePlaceholder(SimpleSync& engine, const FileKey& key) override;
  void EnsureFolder(SimpleSync& engine, const FileKey& key) override;
  void StartListedUpload(SimpleSync& engine, const std::shared_ptr<FileState>& state) override;
  // The watch of the cache root: a file the user or an application saved is uploaded after a quiet time,
  // a file removed or renamed away is forgotten. The cache's own entries (named in the own-writes set
  // while they are made, and their final names for a short quiet window after the cache renamed them
  // there) are not taken for changes.
  void HandleChanges(SimpleSync& engine, const std::vector<Common::DirectoryChanges::Notification>& records) override;

  // What the actions share (IActionSupport).
  CacheService& GetService() override { return *m_service; }
  void AddEntryRetry(const FileKey& key, const std::shared_ptr<ActionEntryHelper>& entry) override;
  void CancelEntryRetry(const FileKey& key) override;
  void TakeOverMirroring(const FileKey& folder, const std::shared_ptr<ActionDir>& listing) override;
  void EndMirroring(const FileKey& folder, const ActionDir* listing) override;
  void NoteOwnWrite(const std::wstring& relativePath) override { m_ownWrites.insert(relativePath); }
  void NotePlacedCopy(const std::wstring& relativePath, const Common::DateTime& modified, std::uint64_t size) override {
    m_placedCopies[relativePath] = PlacedCopy{modified, size};
  }

 private:
  // A file removed or renamed away: its upload ends, and a refused one is not kept.
  void Forget(SimpleSync& engine, const std::wstring& relativePath);
  // A file saved: the local copy is the newest; its upload starts after the quiet time.
  void OnLocalChange(SimpleSync& engine, const std::wstring& relativePath);

  // Whether the file is a copy the cache put in place, with its time and size as the cache left them.
  bool IsUnchangedPlacedCopy(const std::wstring& relativePath, const std::wstring& fullPath);

  struct PlacedCopy {
    Common::DateTime modified;
    std::uint64_t size = 0;
  };

  const std::shared_ptr<CacheService> m_service;
  std::map<FileKey, std::shared_ptr<ActionEntryHelper>, FileKeyLess> m_entryRetries;
  std::map<FileKey, std::weak_ptr<ActionDir>, FileKeyLess> m_mirroring;
  std::set<std::wstring, Common::PathLess> m_ownWrites;
  // Final names the cache renamed its entries onto, with the time of the watch's record of the rename.
  std::map<std::wstring, Common::DateTime, Common::PathLess> m_renameTimes;
  // The copies of the service's files the cache put in place, as it put them, until they change or go.
  std::map<std::wstring, PlacedCopy, Common::PathLess> m_placedCopies;
};

}  // namespace SimpleSync
