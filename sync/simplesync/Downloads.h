#pragma once
// Making a cached file current: a check lists the remote file and decides, a download fetches the file into
// the temporary folder and puts it into place in the cache.
//
// A cached file is current when its modification time is not earlier than the remote entry's "modifyTime"
// (sizes are not compared). A download gives the cached file the remote "modifyTime", so a fresh copy is
// current, and so is a copy edited here afterwards. A file whose local edits have not reached the service
// (its upload runs or is pending) is never downloaded over: the newer remote version is left on the service
// and a warning logged.
//
// Both run on the worker; the completions of their calls come through the engine's queue. Only the engine's
// requests, its stop and the watch start or abort them.

#include <memory>
#include <optional>
#include <string>

#include "common/Exception.h"
#include "common/File.h"
#include "sync/simplesync/CacheService.h"
#include "sync/simplesync/FileState.h"
#include "sync/simplesync/TimerTable.h"

namespace SimpleSync {

class IActionSupport;

class ActionCheck final : public Action, public std::enable_shared_from_this<ActionCheck> {
 public:
  ActionCheck(SimpleSync& engine, IActionSupport& owner, std::shared_ptr<FileState> state, bool checkOnly);
  ~ActionCheck() override;

  // Lists the file; the state's check from now on.
  void Start();
  void Abort() override;

 private:
  void OnDirDone(const Common::Exception* failure);
  // Decides on the listing: current, stale (download, unless checkOnly) or not found.
  void Decide(const HVXClient::Records::DirEntryList& listing);
  // Releases the waiters unless a download runs, which releases them itself.
  void Complete();
  void Fail(const Common::Exception& failure);

  IActionSupport& m_owner;
  const std::shared_ptr<FileState> m_state;
  const bool m_checkOnly;
  bool m_aborted = false;
  std::unique_ptr<HVXSync::ServiceCall<CacheService::DirEntryList>> m_call;
};

class ActionDownload final : public Action, public std::enable_shared_from_this<ActionDownload> {
 public:
  ActionDownload(SimpleSync& engine, IActionSupport& owner, std::shared_ptr<FileState> state, std::int64_t size);
  // Deletes the temporary file, if it is still there.
  ~ActionDownload() override;

  // Creates the temporary file and begins the download; the state's download from now on.
  void Start();
  // Puts the downloaded file into place; tried again every replaceRetryDelay while access is denied.
  void Finish();
  void Abort() override;

 private:
  void OnGetFileDone(const Common::Exception* failure);
  // The final move, without the retry decision.
  void PutIntoPlace();
  // The permission bits of the copy at the file's name, which the download's copy keeps (a private copy
  // stays private, a script runnable); none when no plain file is there: a new copy stays the owner's
  // alone, as everything the cache makes. Given before the name is taken, so the new contents are never
  // open to more.
  static std::optional<DWORD> CopyPermissions(const std::wstring& finalPath);
  static void GivePermissions(const std::wstring& inPlace, DWORD permissions);
  // Tells the owner the time and size of the copy about to go onto the file's name.
  void NotePlacedCopy(const std::wstring& inPlace);
  // Drops the state's download when it is this one.
  void Detach();
  // Sends event 53 and fails the waiters unless a check runs, which reports itself.
  void Fail(const Common::Exception& failure);

  IActionSupport& m_owner;
  const std::shared_ptr<FileState> m_state;
  const std::int64_t m_size;
  bool m_aborted = false;
  bool m_failureSeen = false;
  std::wstring m_temporaryPath;  // set once the file exists
  std::unique_ptr<Common::File> m_file;
  std::unique_ptr<Common::Operation> m_call;
  TimerTable::Timer m_retry;
};

}  // namespace SimpleSync
