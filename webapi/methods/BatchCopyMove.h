#pragma once
// Copies or moves a list of entries (files and folders) from one folder of a filespace into a folder of
// the same or another filespace, one "copy" or "ren" call per entry, on a thread of its own. When the
// destination already holds an entry of that name, the event handler is shown both entries and answers:
// replace, skip, or cancel everything. Entries already done stay done when a later one fails or the user
// cancels.
//
// Failures: the first entry that fails ends the operation with ExBatchCopyMove (reason 2 when copying,
// 3 when moving; the path is the entry's source path) and the failure nested, whatever its kind; the
// user's cancel and Abort end it with Common::ExAbort. The operation is registered with the client's
// transport while it works, so destroying the client aborts it.
//
// Threads: construct, Begin and End on the owner's thread; Abort and GetProgress from any thread. The
// work and the event handler's calls run on the operation's thread; the completion comes once from there
// (mode 2), where the receiver may destroy the operation. Destroying a running operation aborts it and
// waits for its thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ThreadOperation.h"
#include "ipc/records/BatchCopyMoveEntry.h"
#include "webapi/methods/Api.h"
#include "webapi/methods/ShutdownHook.h"
#include "webapi/transport/Client.h"

namespace HVXClient {

template <class Char>
class BatchCopyMove;

template <>
class BatchCopyMove<wchar_t> final : public Common::ThreadOperation {
 public:
  using EntryName = BatchCopyMoveEntryName;
  using DirEntry = API<wchar_t>::DirEntry;

  enum Mode : int { kCopy = 0, kMove = 1, kCopyVersion = 2 };
  // The handler's answers; any other answer skips the entry.
  enum Answer : int { kReplace = 1, kCancel = 2 };

  class EventHandler {
   public:
    // Both entries as the folders list them (the source adjusted to the requested version when copying
    // versions); may block the operation's thread while it asks the user.
    virtual int OnConflict(const DirEntry& source, const DirEntry& destination) = 0;
    // The operation was aborted (Abort, the transport's shutdown): a question in progress should end now,
    // its answer no longer counts. Called on the aborting thread, possibly while the transport holds its
    // registry: it may only notify, never wait.
    virtual void OnAbort() noexcept {}
    virtual ~EventHandler() = default;
  };

  // Folder paths must be non-empty and end with "/": std::invalid_argument "srcPath" (checked first), then
  // "dstPath". Registers with the client's transport: Common::ExAbort when it shuts down. `mode` is a
  // Mode; any value but kCopy and kMove copies the entries' versions.
  BatchCopyMove(Client& client, int mode, std::wstring sourceFilespaceId, std::wstring sourcePath,
                std::vector<EntryName> entries, std::wstring destinationFilespaceId, std::wstring destinationPath,
                std::shared_ptr<EventHandler> handler);
  ~BatchCopyMove() override;

  // Also aborts the running call and tells the event handler (OnAbort).
  void Abort() noexcept override;
  // done = the entries done (copied, moved or skipped), total = their number.
  Common::Progress GetProgress() const override;
  std::wstring GetDescription() const override;

 protected:
  void Run() override;

 private:
  void RunEntries();
  void ProcessEntry(const EntryName& entry, bool overwrite);
  void ResolveConflict(const EntryName& entry);
  const DirEntry& FindEntry(std::vector<DirEntry>& cache, const std::wstring& filespaceId, const std::wstring& folder,
                            const std::wstring& name);
  void ApplyVersionInfo(DirEntry& source, const EntryName& entry);
  // Runs one call to its end on this thread, abortable through Abort.
  template <class Impl>
  typename Impl::Result RunCall(const typename Impl::Params& params);

  Client& m_client;
  const int m_mode;
  const std::wstring m_sourceFilespaceId;
  const std::wstring m_sourcePath;
  const std::vector<EntryName> m_entries;
  const std::wstring m_destinationFilespaceId;
  const std::wstring m_destinationPath;
  const std::shared_ptr<EventHandler> m_handler;
  std::atomic<int> m_entriesDone{0};
  std::vector<DirEntry> m_sourceCache;       // the operation's thread only
  std::vector<DirEntry> m_destinationCache;  // the operation's thread only

  // Stops the loop and ends a question in progress, without waiting.
  void AbortWithoutWaiting() noexcept;

  // The transport's shutdown only stops the loop and the question; it aborts the running call's request
  // itself.
  ShutdownHook m_shutdownHook{[this] { AbortWithoutWaiting(); }, GetId()};

  std::mutex m_mutex;
  // Guarded by m_mutex.
  std::shared_ptr<Common::Operation> m_current;
  std::unique_ptr<Common::OperationRegistry::Registration> m_registration;
};

}  // namespace HVXClient
