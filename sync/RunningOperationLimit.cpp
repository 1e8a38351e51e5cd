/*
 * Counts the transfers that hold a slot and decides whether another may start. TryAdd checks
 * through HasFreeSlot and adds under one lock, while Add takes an entry without asking.
 * HasFreeSlot also drops nearly done uploads, so a transfer can leave the list before its owner
 * calls Remove.
 */
#include "sync/RunningOperationLimit.h"

#include <algorithm>

#include "sync/SyncSettings.h"

namespace HVXSync {

const std::shared_ptr<RunningOperationLimit>& RunningOperationLimit::ProcessWide() {
  // The setting is read once, when the static is first initialized; a later change to it doesn't
  // alter this limit.
  static const auto limit = std::make_shared<RunningOperationLimit>(EngineTiming().runningOperations);
  return limit;
}

bool IsNearlyDoneUpload(std::int64_t doneBytes, std::int64_t totalBytes) {
  // done x 100 / total >= 99.999, in whole numbers: exact at the boundary, and without a division, so a
  // size of 0 (an empty file, or one not known yet) never divides by zero.
  if (doneBytes <= 0 || totalBytes <= 0) return false;
  // With a total of 1000000 bytes, 999990 done is enough and 999989 is not; below 100000 bytes
  // only a complete upload passes. The 128-bit products keep large sizes from overflowing.
  return static_cast<__int128>(doneBytes) * 100000 >= static_cast<__int128>(totalBytes) * 99999;
}

bool RunningOperationLimit::HasFreeSlot() {
  const std::lock_guard lock(m_mutex);
  std::erase_if(m_entries, [](const std::shared_ptr<Transfer>& entry) {
    const std::shared_ptr<const TransferItem> item = entry->GetTransferItem();
    return item && item->direction == TransferItem::kUpload &&
           IsNearlyDoneUpload(entry->GetInnerProgress().done, item->totalBytes);
  });
  return static_cast<int>(m_entries.size()) < m_limit;
}

bool RunningOperationLimit::TryAdd(std::shared_ptr<Transfer> transfer) {
  const std::lock_guard lock(m_mutex);
  // HasFreeSlot locks m_mutex again on this thread, which is why the mutex is recursive.
  if (!HasFreeSlot()) return false;
  m_entries.push_back(std::move(transfer));
  return true;
}

void RunningOperationLimit::Add(std::shared_ptr<Transfer> transfer) {
  const std::lock_guard lock(m_mutex);
  m_entries.push_back(std::move(transfer));
}

void RunningOperationLimit::Remove(const Transfer& transfer) {
  const std::lock_guard lock(m_mutex);
  const auto entry = std::find_if(m_entries.begin(), m_entries.end(),
                                  [&transfer](const std::shared_ptr<Transfer>& e) { return e.get() == &transfer; });
  if (entry != m_entries.end()) m_entries.erase(entry);
}

}  // namespace HVXSync
