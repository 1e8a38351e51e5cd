#pragma once
// The process-wide limit of running transfers: every change executor of every mirror registers its
// downloads, uploads, verifications and small-file sets here while they run, and starts another only
// while HasFreeSlot says so. One instance serves the whole process (ProcessWide); tests make their own.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Operation.h"

namespace HVXSync {

// What a transfer moves, as the observer shows it.
struct TransferItem {
  enum Direction : int { kDownload = 0, kUpload = 1 };

  int direction = kDownload;
  std::wstring path;
  std::wstring description;
  std::int64_t totalBytes = 0;
};

class RunningOperationLimit {
 public:
  // A running operation of an executor, as far as the limit looks at it.
  class Transfer {
   public:
    // What it moves; null for an operation that moves no file content.
    virtual std::shared_ptr<const TransferItem> GetTransferItem() const = 0;
    // The progress of the operation that does the work.
    virtual Common::Progress GetInnerProgress() const = 0;

   protected:
    ~Transfer() = default;  // never deleted through this interface
  };

  explicit RunningOperationLimit(int limit) : m_limit(limit) {}
  RunningOperationLimit(const RunningOperationLimit&) = delete;
  RunningOperationLimit& operator=(const RunningOperationLimit&) = delete;

  // The one limit of the process (7 transfers), made on first use.
  static const std::shared_ptr<RunningOperationLimit>& ProcessWide();

  // First lets go of uploads that are nearly done: their bytes are all sent (99.999 % of a known, positive
  // size) and only the service's answer is awaited, so they no longer hold a slot. Then: fewer transfers
  // than the limit run.
  bool HasFreeSlot();
  void Add(std::shared_ptr<Transfer> transfer);
  // HasFreeSlot and Add in one step, so that two executors that both saw the last free slot do not both
  // take it. False (and nothing added) when no slot is free.
  bool TryAdd(std::shared_ptr<Transfer> transfer);
  // Removes the first entry of this transfer; nothing when it is not there (any more).
  void Remove(const Transfer& transfer);

 private:
  const int m_limit;
  std::recursive_mutex m_mutex;
  // Guarded by m_mutex.
  std::vector<std::shared_ptr<Transfer>> m_entries;
};

// Whether an upload of `totalBytes` of which `doneBytes` are sent is nearly done (see HasFreeSlot). A
// size that is not positive is never nearly done.
bool IsNearlyDoneUpload(std::int64_t doneBytes, std::int64_t totalBytes);

}  // namespace HVXSync
