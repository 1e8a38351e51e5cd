#pragma once
// Recent answers to the namespace extension's listings. The shell asks for the same folders again and
// again (every view refresh, every expanded tree node); these caches answer the repeats without a call
// to the service:
// - plain folder listings, kept 5000 ms;
// - fast listings (a folder's whole tree in one call, each entry with everything the plain listing gives
//   of it), kept 300000 ms; they answer for their folder and for every folder below it. One fast listing
//   runs at a time, in the background: a request that no cached tree covers is answered with the plain
//   listing and starts one once that answer is there; a plain listing that holds files and no folder is
//   the folder's whole tree and is kept as its fast listing, so such a folder is listed once; a folder
//   that is not there gets no fast listing;
// - the organizations, kept 5000 ms.
// An entry is used while the unsigned difference of the 32-bit tick count (Platform::GetTickCount) and
// its stamp is at most its limit, so the count's wrap after 49.7 days changes nothing.
//
// Keys are the listing requests, compared as the peers compare them (case-sensitive texts, then the
// mode): a plain listing of "/Docs" and of "/docs" are two entries, while a fast listing serves both.
// The service's "not found" and "not permitted" answers to a plain listing give an empty listing that
// is not kept, so the next request asks again.
//
// Invalidate empties both listing caches (not the organizations). A listing that was asked for before
// an Invalidate and answers after it is handed to its caller but never kept: it may predate the change
// that emptied the caches.
//
// Threads: any thread. Each cache has its own lock, held only for lookups and stores, never while the
// service or the open-file cache is asked, so a caller waiting for a login holds none of them. The fast
// listing completes on the web client's thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Operation.h"
#include "ipc/messages/WebApiMessages.h"
#include "ipc/records/DirEntry.h"
#include "ipc/records/Organization.h"
#include "platform/Types.h"

// Where the caches get what they do not hold.
class ListingSource {
 public:
  // A fast listing, not begun, and the entries of its result once its End returned.
  struct TreeListing {
    std::shared_ptr<Common::Operation> operation;
    std::function<std::vector<HVXClient::Records::DirEntry>()> entries;
  };

  virtual ~ListingSource() = default;
  // The folder's children, as the open-file cache lists them; the service's failures are raised.
  virtual std::vector<HVXClient::Records::DirEntry> ListFolder(const std::wstring& filespaceId,
                                                               const std::wstring& path) = 0;
  // The fast listing of the request's folder; Common::ExAbort while no login is in effect.
  virtual TreeListing CreateTreeListing(const CHVXReqDir& request) = 0;
  virtual HVXClient::Records::OrganizationList ListOrganizations() = 0;
};

class ListingCaches final : public std::enable_shared_from_this<ListingCaches> {
 public:
  using DirAnswer = CHVXResAPIMethod<PipeTag::DirMethod>;
  using OrganizationsAnswer = CHVXResAPIMethod<PipeTag::GetOrganizationsMethod>;

  static constexpr DWORD kDirLifetime = 5000;
  static constexpr DWORD kFastLifetime = 300000;
  static constexpr DWORD kOrganizationsLifetime = 5000;

  // The source must outlive the caches' use (Stop ends the background listing).
  static std::shared_ptr<ListingCaches> Create(ListingSource& source);
  ~ListingCaches();
  ListingCaches(const ListingCaches&) = delete;
  ListingCaches& operator=(const ListingCaches&) = delete;

  // The plain listing of the request's folder (its mode is not passed on).
  std::shared_ptr<CHVXRequestBase> Dir(const CHVXReqDir& request);
  // From a cached fast listing that covers the folder; else the plain listing, which is kept as the
  // folder's fast listing when it holds no folder; else a fast listing of the folder starts after the
  // plain one when none runs.
  std::shared_ptr<CHVXRequestBase> FastDir(const CHVXReqDir& request);
  std::shared_ptr<CHVXRequestBase> GetOrganizations();
  // Empties the plain and the fast listing cache. A running fast listing goes on, but its answer is not
  // kept.
  void Invalidate();
  // Aborts the running fast listing and starts no other. The aborted listing is kept until the caches go:
  // its completion may still be reading its result on the web client's thread.
  void Stop();

 private:
  struct Entry {
    DWORD stamp = 0;
    std::shared_ptr<DirAnswer> answer;
    // A fast listing entry that holds the folder's plain listing (a folder without folders): its folder's
    // answer as it is, with the names as the service gave them.
    bool plain = false;
  };
  using Cache = std::map<CHVXReqDir, Entry>;
  class FastDirCompletion;
  // A plain listing's answer; `found` is false for the empty stand-in of a folder that is not there.
  struct PlainListing {
    std::shared_ptr<DirAnswer> answer;
    bool found;
  };

  explicit ListingCaches(ListingSource& source);

  PlainListing ListPlain(const CHVXReqDir& request);
  static bool IsTooOld(DWORD now, DWORD stamp, DWORD lifetime) { return now - stamp > lifetime; }
  // Under m_fastLock: the answer from a fresh tree that holds the folder; null when there is none.
  std::shared_ptr<DirAnswer> FindInFastCache(const CHVXReqDir& request);
  // Starts the fast listing of the request's folder unless one runs or starts.
  void StartFastListing(const CHVXReqDir& request);
  void OnFastListingComplete(std::uint64_t number, std::uint64_t generation, const CHVXReqDir& request,
                             Common::Operation& operation,
                             const std::function<std::vector<HVXClient::Records::DirEntry>()>& entries, int mode);

  ListingSource& m_source;

  std::mutex m_dirLock;
  // Guarded by m_dirLock.
  Cache m_dirCache;
  std::uint64_t m_dirGeneration = 0;  // counts the Invalidate calls

  std::mutex m_fastLock;
  // Guarded by m_fastLock.
  Cache m_fastCache;
  std::uint64_t m_fastGeneration = 0;
  std::shared_ptr<Common::Operation> m_fastOperation;  // the running fast listing
  std::uint64_t m_fastNumber = 0;                      // of the running (or the last) fast listing
  bool m_fastStarting = false;                         // a fast listing is being made
  bool m_stopped = false;
  std::shared_ptr<Common::Operation> m_abortedListing;  // the one Stop aborted
  // Finished fast listings, freed at the next completion that may free them (never inside their own).
  std::deque<std::shared_ptr<Common::Operation>> m_garbage;

  std::mutex m_organizationsLock;
  // Guarded by m_organizationsLock.
  DWORD m_organizationsStamp = 0;
  std::shared_ptr<OrganizationsAnswer> m_organizations;
};
