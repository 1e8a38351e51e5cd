#pragma once
// The listings the folder chooser has running, shared by the chooser's thread and the threads their
// completions arrive on. A completion only hands its result over here and posts the chooser the message
// that the listings are done; the chooser's thread takes the results and changes the tree. Once closed,
// a completion that still arrives touches nothing but this object, which it keeps alive itself.
//
// Pending: listings the chooser waits for (OK is refused meanwhile). Running: every listing begun and not
// completed, the pending ones and those a full refresh dropped; the chooser does not end while any runs.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "manager/core/FolderChooserService.h"
#include "ui/kit/TreeView.h"
#include "ui/kit/Window.h"

namespace ManagerUi {

class FolderListings final : public std::enable_shared_from_this<FolderListings> {
 public:
  // Posted to the chooser when results are waiting.
  static constexpr unsigned kListingsDoneMessage = 32777;

  struct Request {
    std::shared_ptr<IFolderChooserService::FolderListing> operation;  // asynchronous listings only
    std::vector<HVXClient::Records::DirEntry> entries;
    std::wstring filespaceId;
    std::wstring path;
    bool aborted = false;
    bool notFound = false;
    std::wstring error;  // the failure's text for the person; empty for none (an abort shows nothing)
    UiKit::TreeItem node = UiKit::kTreeRoot;
  };
  struct FilespacesResult {
    std::optional<HVXClient::Records::FilespaceList> filespaces;  // nothing after a failure or an abort
    std::wstring error;
  };

  // `target` gets kListingsDoneMessage until Close.
  explicit FolderListings(UiKit::Window& target) : m_target(&target) {}

  // --- The chooser's thread ---
  // Begins an asynchronous folder listing, pending from now until its result is taken.
  void Begin(Request request);
  // A listing that ended already (a plain call): its result waits to be taken.
  void AddDone(Request request);
  // Begins the filespace listing; the result of an earlier one still running is dropped.
  void BeginFilespaces(const std::shared_ptr<IFolderChooserService::FilespacesListing>& operation);
  std::vector<Request> TakeDone();
  std::optional<FilespacesResult> TakeFilespaces();
  // No listing pending and no result waiting.
  bool IsSettled() const;
  bool HasPending() const;
  std::vector<UiKit::TreeItem> PendingNodes() const;
  // Forgets the pending listings and the waiting results; the listings still run to their end.
  void DropAll();
  // Asks every running listing to abort.
  void AbortRunning();
  bool IsRunning() const;
  // Waits until no listing runs; for a thread whose queue no longer runs.
  void WaitUntilNoneRunning();
  // From now on completions hand nothing over and post nothing.
  void Close();

  // --- Any thread: the completions ---
  void HandOver(std::uint32_t operationId, Request result);
  void HandOverFilespaces(std::uint32_t operationId, FilespacesResult result);

 private:
  // Under m_lock.
  void KeepQueueLocked();
  void PostDoneLocked();
  void EndRunningLocked(std::uint32_t operationId);

  mutable std::mutex m_lock;
  std::condition_variable m_noneRunning;
  // Guarded by m_lock.
  UiKit::Window* m_target;                       // null once closed
  std::shared_ptr<UiKit::MessageQueue> m_queue;  // the chooser's thread, woken whenever a listing ends
  std::vector<Request> m_pending;
  std::vector<Request> m_done;
  std::map<std::uint32_t, std::shared_ptr<Common::Operation>> m_running;
  // Listings that ended: released on the chooser's thread, never inside their own completion, where a
  // web call waits for the completing thread to leave it and so would never end.
  std::vector<std::shared_ptr<Common::Operation>> m_ended;
  std::uint32_t m_filespacesId = 0;
  std::optional<FilespacesResult> m_filespaces;
};

}  // namespace ManagerUi
