#pragma once
// What the cache's service actions (the checks and downloads of Downloads.h, the listings and entries of
// Listings.h, the uploads of Uploads.h) share on the worker: the service, the entries whose creation waits
// for a retry, the listing each cache folder follows, and the entries the cache writes itself. ServiceActions
// keeps them and hands itself to every action it starts, so an action names only this interface.
//
// Every call belongs to the worker thread. The object outlives the worker, so actions keep a plain reference.

#include <cstdint>
#include <memory>
#include <string>

#include "common/DateTime.h"
#include "common/Observer.h"
#include "common/TransferInfo.h"
#include "sync/simplesync/CacheService.h"
#include "sync/simplesync/FileKey.h"

namespace SimpleSync {

class SimpleSync;
class ActionDir;
class ActionEntryHelper;

class IActionSupport {
 public:
  virtual ~IActionSupport() = default;

  virtual CacheService& GetService() = 0;

  // Entries waiting to be tried again: at most one per key.
  virtual void AddEntryRetry(const FileKey& key, const std::shared_ptr<ActionEntryHelper>& entry) = 0;
  // Forgets the key's waiting entry and cancels its timer.
  virtual void CancelEntryRetry(const FileKey& key) = 0;

  // The listing whose entries the cache folder `folder` follows from now on: one that still worked on it
  // is aborted. EndMirroring forgets it once done.
  virtual void TakeOverMirroring(const FileKey& folder, const std::shared_ptr<ActionDir>& listing) = 0;
  virtual void EndMirroring(const FileKey& folder, const ActionDir* listing) = 0;

  // A relative path (below the cache root) of an entry the cache makes itself before it moves the entry
  // onto its final name.
  virtual void NoteOwnWrite(const std::wstring& relativePath) = 0;
  // The cache is about to put a copy of the service's file onto `relativePath`, with this modification
  // time and size. A change record that later finds the file with both unchanged is no edit (a program
  // that only changed its mode, say), and sends nothing back to the service.
  virtual void NotePlacedCopy(const std::wstring& relativePath, const Common::DateTime& modified,
                              std::uint64_t size) = 0;
};

// Begins the transfer under the engine's transfer observer (directly, without a report, when it has none).
void BeginObserved(SimpleSync& engine, Common::Operation& operation,
                   std::shared_ptr<Common::ObservedCompletion> completion, const HVXClient::TransferInfo& information);

}  // namespace SimpleSync
