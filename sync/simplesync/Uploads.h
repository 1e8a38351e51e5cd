#pragma once
// Sending a changed cached file back to its filespace: after a quiet time following the last change, in
// one of a few upload slots, creating missing remote folders from the outermost one inwards when the service
// reports a wrong path, and trying again after transient network errors.
//
// An upload that fails for good (the service refuses it: the member lacks the rights, the file is checked
// out by someone else, ...) is logged and leaves the file pending: it stays in the upload list and through
// the clean-ups, later edits of it start no upload, and the next start of the cache tries again.
//
// All on the worker; the completions of its calls come through the engine's queue. The watch starts an
// upload after a change, the upload list at start-up; a local change, a removal of the file, a remote folder
// at its path and the stop abort it.

#include <memory>
#include <string>
#include <vector>

#include "common/ConcurrencyLimit.h"
#include "common/Exception.h"
#include "common/File.h"
#include "sync/simplesync/FileState.h"
#include "sync/simplesync/TimerTable.h"

namespace SimpleSync {

class IActionSupport;

class ActionUpload final : public Action, public std::enable_shared_from_this<ActionUpload> {
 public:
  ActionUpload(SimpleSync& engine, IActionSupport& owner, std::shared_ptr<FileState> state);
  ~ActionUpload() override;

  // After a local change: the state's upload from now on, starting once the file has been quiet for
  // uploadDelay (tempFileUploadDelay for a temporary-file name).
  void StartAfterChange();
  // The attempt itself: the state's upload from now on.
  void Start();
  void Abort() override;

 private:
  void ScheduleStart(std::int64_t delayMs);
  void OnUploadDone(const Common::Exception* failure);
  void CreateNextFolder();
  void OnMkDirDone(const Common::Exception* failure);
  // Ends the upload: the state forgets it and, when nothing else holds it, the file.
  void End();
  // The upload failed for good: logged, and the file kept pending for the next start.
  void Refused(const Common::Exception& failure);
  void Detach();

  IActionSupport& m_owner;
  const std::shared_ptr<FileState> m_state;
  bool m_aborted = false;
  std::vector<std::wstring> m_folders;                   // remote folders still to be made, the next one last
  std::shared_ptr<const Common::Exception> m_wrongPath;  // the failure that asked for them
  TimerTable::Timer m_timer;
  std::unique_ptr<Common::ConcurrencyLimit::Token> m_slot;
  std::unique_ptr<Common::ConcurrencyLimit::Waiter> m_waiting;
  std::unique_ptr<Common::File> m_file;
  std::unique_ptr<Common::Operation> m_upload;
  std::unique_ptr<Common::Operation> m_makeFolder;
};

}  // namespace SimpleSync
