/*
 * Each listing is registered here before it begins, and its completion, on whatever thread it
 * arrives, turns the outcome into a plain result and hands it back by operation id. HandOver moves
 * the matching request from pending to done and posts the target window, whose thread then
 * collects everything waiting with TakeDone or TakeFilespaces. One mutex guards all the state, and
 * operations are begun, aborted and, once ended, released outside it. To end, a caller closes the
 * object and waits until nothing runs, because completions keep their bookkeeping going after
 * Close.
 */
#include "manager/ui/FolderListings.h"

#include <algorithm>
#include <utility>

#include "common/Exception.h"
#include "ui/kit/MessageQueue.h"
#include "usertext/ExceptionText.h"
#include "webapi/transport/ClientExceptions.h"

namespace ManagerUi {

namespace {

// Ends the operation and sorts its outcome: success, an abort (shown to nobody) or a failure (shown once;
// a folder the service no longer has is noted, so that its parent is listed again).
template <class Outcome>
void EndOperation(Common::Operation& operation, Outcome& outcome, bool& aborted, bool* notFound) {
  // Only success returns from inside the try. An abort and a failure both fall through to `aborted
  // = true`, so that flag alone means "no result"; a failure differs by the text in
  // `outcome.error`.
  try {
    operation.End();
    return;
  } catch (const Common::ExAbort&) {
  } catch (const Common::Exception& failure) {
    outcome.error = ExceptionToUserText(failure);
    if (notFound) {
      *notFound = HVXClient::IsAPIFailureWithErrorId(failure, "FILE_DOES_NOT_EXIST");
    }
  } catch (const std::exception& failure) {
    outcome.error = ExceptionToUserText(failure);
  }
  aborted = true;
}

class FolderCompletion final : public Common::Completion {
 public:
  explicit FolderCompletion(std::shared_ptr<FolderListings> listings) : m_listings(std::move(listings)) {}

  void OnComplete(Common::Operation* operation, int /*mode*/) override {
    // A fresh Request that carries only the outcome. The node and the path stay in the pending
    // request, into which HandOver merges these fields.
    FolderListings::Request result;
    EndOperation(*operation, result, result.aborted, &result.notFound);
    if (!result.aborted) {
      if (const auto* listing = dynamic_cast<const IFolderChooserService::FolderListing*>(operation)) {
        result.entries = listing->GetResult().entries;
      }
    }
    m_listings->HandOver(operation->GetId(), std::move(result));
  }

 private:
  // Shared ownership, so a completion that arrives after the chooser let go of the listings still
  // finds them alive.
  const std::shared_ptr<FolderListings> m_listings;
};

class FilespacesCompletion final : public Common::Completion {
 public:
  explicit FilespacesCompletion(std::shared_ptr<FolderListings> listings) : m_listings(std::move(listings)) {}

  void OnComplete(Common::Operation* operation, int /*mode*/) override {
    FolderListings::FilespacesResult result;
    bool aborted = false;
    EndOperation(*operation, result, aborted, nullptr);
    if (!aborted) {
      if (const auto* listing = dynamic_cast<const IFolderChooserService::FilespacesListing*>(operation)) {
        result.filespaces = listing->GetResult();
      }
    }
    m_listings->HandOverFilespaces(operation->GetId(), std::move(result));
  }

 private:
  const std::shared_ptr<FolderListings> m_listings;
};

}  // namespace

void FolderListings::Begin(Request request) {
  // Copied out first, as `request` is moved into m_pending before the operation begins.
  const std::shared_ptr<IFolderChooserService::FolderListing> operation = request.operation;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    KeepQueueLocked();
    // Registered before the operation begins, so that even an immediate completion finds its
    // entries in m_running and m_pending.
    m_running[operation->GetId()] = operation;
    m_pending.push_back(std::move(request));
  }
  // Not under the lock: the completion may come before Begin returns.
  operation->Begin(std::make_shared<FolderCompletion>(shared_from_this()));
}

// Such a request never enters m_pending or m_running; it goes straight to the results and is
// announced like any other.
void FolderListings::AddDone(Request request) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_done.push_back(std::move(request));
  PostDoneLocked();
}

void FolderListings::BeginFilespaces(const std::shared_ptr<IFolderChooserService::FilespacesListing>& operation) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    KeepQueueLocked();
    m_running[operation->GetId()] = operation;
    // Only the latest id is awaited. If 7 still runs when 9 begins, 7's completion leaves
    // m_running as usual but its result no longer matches and is dropped.
    m_filespacesId = operation->GetId();
    m_filespaces.reset();
  }
  operation->Begin(std::make_shared<FilespacesCompletion>(shared_from_this()));
}

std::vector<FolderListings::Request> FolderListings::TakeDone() {
  // Declared before the lock, so it is destroyed after the lock is released: freeing an operation
  // runs foreign code that must not run under m_lock.
  std::vector<std::shared_ptr<Common::Operation>> ended;  // freed after the lock
  std::lock_guard<std::mutex> lock(m_lock);
  ended = std::exchange(m_ended, {});
  return std::exchange(m_done, {});
}

std::optional<FolderListings::FilespacesResult> FolderListings::TakeFilespaces() {
  std::vector<std::shared_ptr<Common::Operation>> ended;
  std::lock_guard<std::mutex> lock(m_lock);
  ended = std::exchange(m_ended, {});
  return std::exchange(m_filespaces, std::nullopt);
}

bool FolderListings::IsSettled() const {
  std::lock_guard<std::mutex> lock(m_lock);
  // A result handed over but not yet taken still counts as unsettled. The filespace listing is not
  // part of this answer.
  return m_pending.empty() && m_done.empty();
}

bool FolderListings::HasPending() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return !m_pending.empty();
}

std::vector<UiKit::TreeItem> FolderListings::PendingNodes() const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<UiKit::TreeItem> nodes;
  for (const Request& request : m_pending) {
    nodes.push_back(request.node);
  }
  return nodes;
}

void FolderListings::DropAll() {
  std::vector<Request> dropped;
  std::lock_guard<std::mutex> lock(m_lock);
  // Only the waiting ends here: m_running keeps its entries, so IsRunning stays true until the
  // dropped listings complete.
  dropped = std::exchange(m_pending, {});
  m_done.clear();
  m_filespacesId = 0;
  m_filespaces.reset();
}

void FolderListings::AbortRunning() {
  std::vector<std::shared_ptr<Common::Operation>> running;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& [id, operation] : m_running) {
      // Shared copies are collected under the lock and aborted after it, since an abort may bring
      // on a completion, which takes m_lock itself.
      running.push_back(operation);
    }
  }
  for (const auto& operation : running) {
    operation->Abort();
  }
}

bool FolderListings::IsRunning() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return !m_running.empty();
}

void FolderListings::WaitUntilNoneRunning() {
  std::unique_lock<std::mutex> lock(m_lock);
  // The wait releases m_lock, which the completions need to remove their entries. With nothing
  // running it returns at once.
  m_noneRunning.wait(lock, [this] { return m_running.empty(); });
}

void FolderListings::Close() {
  std::lock_guard<std::mutex> lock(m_lock);
  // m_running and m_queue are left alone, so listings still running can be waited for after the
  // close.
  m_target = nullptr;
  m_pending.clear();
  m_done.clear();
  m_filespaces.reset();
}

void FolderListings::HandOver(std::uint32_t operationId, Request result) {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto running = m_running.find(operationId);
  if (running != m_running.end()) {
    // Moved out of the map before EndRunningLocked erases the entry, so the erase cannot drop the
    // last reference inside the operation's own completion.
    m_ended.push_back(std::move(running->second));
  }
  EndRunningLocked(operationId);
  // Tested only after the running entry is gone; otherwise a close would leave
  // WaitUntilNoneRunning waiting for ever.
  if (!m_target) {
    return;
  }
  const auto pending = std::find_if(m_pending.begin(), m_pending.end(), [&](const Request& request) {
    return request.operation && request.operation->GetId() == operationId;
  });
  if (pending == m_pending.end()) {
    return;  // dropped by a full refresh
  }
  pending->aborted = result.aborted;
  pending->notFound = result.notFound;
  pending->error = std::move(result.error);
  if (!result.aborted) {
    pending->entries = std::move(result.entries);
  }
  // The move must come before the erase, which invalidates `pending`.
  m_done.push_back(std::move(*pending));
  m_pending.erase(pending);
  PostDoneLocked();
}

void FolderListings::HandOverFilespaces(std::uint32_t operationId, FilespacesResult result) {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto running = m_running.find(operationId);
  if (running != m_running.end()) {
    m_ended.push_back(std::move(running->second));
  }
  EndRunningLocked(operationId);
  if (!m_target || operationId != m_filespacesId) {
    return;
  }
  m_filespacesId = 0;
  m_filespaces = std::move(result);
  PostDoneLocked();
}

// Remembers the queue while the window is still known. After Close m_target is null, yet
// EndRunningLocked must still be able to wake that thread.
void FolderListings::KeepQueueLocked() {
  if (!m_queue && m_target) {
    m_queue = m_target->GetOwnerQueue();
  }
}

// Called under m_lock, so Close cannot clear the target between the test and the post. Each result
// posts its own message, while TakeDone takes all results at once; a later message may therefore
// find an empty list.
void FolderListings::PostDoneLocked() {
  if (m_target) {
    m_target->Post({kListingsDoneMessage, 0, 0});
  }
}

void FolderListings::EndRunningLocked(std::uint32_t operationId) {
  m_running.erase(operationId);
  if (m_running.empty()) {
    m_noneRunning.notify_all();
  }
  // A chooser waiting for the running listings tests again.
  if (m_queue) {
    m_queue->Wake();
  }
}

}  // namespace ManagerUi
