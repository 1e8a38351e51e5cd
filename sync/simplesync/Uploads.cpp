/*
 * Runs one upload as a chain of steps on the engine's queue, where a timer, a freed slot or the
 * completion of a service call leads to the next. Start opens the file and sends it, and
 * OnUploadDone judges the result: done, try again later, make folders first, or refused. Folder
 * making works through the stack m_folders and comes back to Start once that is empty. File, slot
 * and operation are released before the result is judged, so nothing is held during a delay or
 * while folders are made. Unless aborted, the chain leaves through End or Refused, which detach it
 * from the file's state.
 */
#include "sync/simplesync/Uploads.h"

#include "common/FileUtils.h"
#include "common/Observer.h"
#include "common/TransferInfo.h"
#include "sync/simplesync/ActionSupport.h"
#include "sync/simplesync/SimpleSync.h"

namespace SimpleSync {
namespace {

using HVXSync::ServiceFailure;
using HVXSync::ServiceFailureKind;

// What the transfer status shows of an upload.
constexpr int kTransferUpload = 1;

// A failure that passes: the network (the proxy or the host cannot be resolved, the connection cannot be
// made, the transfer timed out), or a login being renewed.
bool IsTransient(const Common::Exception& failure) {
  const ServiceFailure why = ServiceFailure::Of(failure);
  return why.Is(ServiceFailureKind::kTransient) || why.Is(ServiceFailureKind::kLoginExpired);
}

bool Is(const Common::Exception& failure, ServiceFailureKind kind) { return ServiceFailure::Of(failure).Is(kind); }

// Runs Start of the upload once a slot is free, unless the upload is gone by then.
class StartWhenFree final : public Common::Call {
 public:
  explicit StartWhenFree(std::weak_ptr<ActionUpload> upload) : m_upload(std::move(upload)) {}
  void Execute() override {
    if (const auto upload = m_upload.lock()) upload->Start();
  }

 private:
  // Weak, so that a place in the line does not keep a dropped upload alive.
  const std::weak_ptr<ActionUpload> m_upload;
};

}  // namespace

ActionUpload::ActionUpload(SimpleSync& engine, IActionSupport& owner, std::shared_ptr<FileState> state)
    : Action(engine, engine.GetQueue()), m_owner(owner), m_state(std::move(state)) {}

ActionUpload::~ActionUpload() = default;

void ActionUpload::StartAfterChange() {
  m_owner.CancelEntryRetry(m_state->key);
  const Settings& settings = m_engine.GetSettings();
  const std::int64_t delay = Common::FileUtils::IsTempFileName(Common::FileUtils::GetFileName(m_state->key.path))
                                 ? settings.tempFileUploadDelay
                                 : settings.uploadDelay;
  m_state->upload = shared_from_this();
  ScheduleStart(delay);
}

void ActionUpload::ScheduleStart(std::int64_t delayMs) {
  // The timer belongs to this object, so its callback holds only a weak pointer; a shared one
  // would let the upload keep itself alive.
  const std::weak_ptr<ActionUpload> self = weak_from_this();
  m_timer = m_engine.AddTimer(
      [self] {
        if (const auto upload = self.lock()) upload->Start();
      },
      delayMs);
}

// Each retry of the transfer comes through here and looks at the file afresh, so it sends the
// content, size and time of that moment, not those of the failed attempt.
void ActionUpload::Start() {
  if (m_aborted) return;
  const FileKey& key = m_state->key;
  m_owner.CancelEntryRetry(key);
  m_state->upload = shared_from_this();
  m_waiting.reset();
  const std::wstring local = m_engine.LocalPathOf(key);
  std::int64_t size = 0;
  try {
    const Common::FileStatus status(local);
    // A folder or a hidden or system file is not sent, and the upload ends without an event.
    if (!status.IsFile() || status.IsHidden() || status.IsSystem()) return End();
    if (!m_slot) m_slot = m_engine.GetUploadLimit().TryAcquire();
    if (!m_slot) {
      // Nothing is open yet at this point. StartWhenFree calls Start again, which repeats the
      // checks, since the file may have changed during the wait.
      m_waiting = m_engine.GetUploadLimit().Append(std::make_shared<StartWhenFree>(weak_from_this()));
      return;
    }
    // Sharing read, write and delete lets other programs go on editing, renaming or deleting the
    // file while it is being sent.
    m_file = std::make_unique<Common::File>(local, Common::File::ReadAccess | Common::File::ShareRead |
                                                       Common::File::ShareWrite | Common::File::ShareDelete |
                                                       Common::File::OverlappedIo);
    // Time and size come from the open handle, so both describe the file being sent even if
    // another one has taken its path since the status check.
    m_state->localTime = m_file->GetModificationTime();
    size = static_cast<std::int64_t>(m_file->GetSize());
  } catch (const Common::ExSystemError& e) {
    m_file.reset();
    // Given back before the delay, so that a locked file does not keep other uploads waiting.
    m_slot.reset();
    // The program that writes the file still holds it.
    if (e.IsAccessDenied()) return ScheduleStart(m_engine.GetSettings().uploadDelay);
    return End();
  }
  try {
    m_upload =
        m_owner.GetService().PutFile(key.filespaceId, key.path, m_file->CreateAsyncRead(0), size, m_state->localTime);
    BeginObserved(m_engine, *m_upload,
                  Common::MakeObservedCompletionToCallQueue(&m_engine.GetQueue(), shared_from_this(),
                                                            &ActionUpload::OnUploadDone),
                  HVXClient::TransferInfo(kTransferUpload, key.path, size));
  } catch (const Common::Exception& e) {
    // The call never ends.
    m_upload.reset();
    m_file.reset();
    m_slot.reset();
    Refused(e);
  }
}

void ActionUpload::Abort() {
  // Set first and never cleared: a callback already under way finds it and stops, and a later
  // upload of the file needs a new object. The state's upload pointer is left for the caller to
  // deal with.
  m_aborted = true;
  if (m_upload) m_upload->Abort();
  if (m_makeFolder) m_makeFolder->Abort();
  m_timer = TimerTable::Timer();
  m_slot.reset();
  m_waiting.reset();
}

void ActionUpload::OnUploadDone(const Common::Exception* failure) {
  // Released before the check for an abort, so an aborted upload closes its file here too; the
  // operation goes before the file it reads from.
  m_upload.reset();
  m_slot.reset();
  m_file.reset();
  if (m_aborted) return;
  const FileKey& key = m_state->key;
  if (failure == nullptr) {
    End();
    m_engine.NotifyEvent(CHVXReqLogEvent::Event(SimpleSync::kEventUploaded, RelativeLocalPath(key)));
    return;
  }
  if (IsTransient(*failure)) {
    // A login that keeps failing is tried again at the pace of a network that is away, never in a spin.
    return ScheduleStart(m_engine.GetSettings().transientRetryDelay);
  }
  if (Is(*failure, ServiceFailureKind::kWrongPath)) {
    // Cloned because it must outlast this callback: it is what gets reported if the search for an
    // existing folder reaches the top.
    m_wrongPath = std::shared_ptr<const Common::Exception>(failure->Clone());
    m_folders.push_back(Common::FileUtils::GetParentPath(key.path, L'/'));
    return CreateNextFolder();
  }
  Refused(*failure);
}

// Makes the folder on top of the stack. For /a/b/c.txt the stack starts as /a/b; if that gives a
// wrong path, /a is pushed and made first, then /a/b, and the empty stack leads back to Start.
void ActionUpload::CreateNextFolder() {
  if (m_aborted) return;
  if (m_folders.empty()) return Start();
  // The filespace's own folder was reached: the filespace itself is not there.
  if (m_folders.back().empty()) {
    m_folders.clear();
    return Refused(*m_wrongPath);
  }
  try {
    m_makeFolder = m_owner.GetService().MakeFolder(m_state->key.filespaceId, m_folders.back());
    m_makeFolder->Begin(
        Common::MakeCompletionToCallQueue(&m_engine.GetQueue(), shared_from_this(), &ActionUpload::OnMkDirDone));
  } catch (const Common::Exception& e) {
    m_makeFolder.reset();
    Refused(e);
  }
}

void ActionUpload::OnMkDirDone(const Common::Exception* failure) {
  m_makeFolder.reset();
  if (m_aborted) return;
  // A folder that exists already, perhaps made by another upload meanwhile, counts as made.
  if (failure == nullptr || Is(*failure, ServiceFailureKind::kFolderExists)) {
    m_folders.pop_back();
    return CreateNextFolder();
  }
  if (Is(*failure, ServiceFailureKind::kWrongPath)) {
    m_folders.push_back(Common::FileUtils::GetParentPath(m_folders.back(), L'/'));
    return CreateNextFolder();
  }
  if (IsTransient(*failure)) {
    const std::weak_ptr<ActionUpload> self = weak_from_this();
    m_timer = m_engine.AddTimer(
        [self] {
          // Goes on with the same folder, as the stack is unchanged; the file is not sent before
          // the stack is empty.
          if (const auto upload = self.lock()) upload->CreateNextFolder();
        },
        m_engine.GetSettings().transientRetryDelay);
    return;
  }
  Refused(*failure);
}

void ActionUpload::End() {
  // Detach can drop the state's reference to this object, so a caller must hold its own: members
  // are still used afterwards, here and in Refused.
  Detach();
  m_engine.ForgetIfIdle(m_state);
}

void ActionUpload::Refused(const Common::Exception& failure) {
  m_state->pending = true;
  Detach();
  m_engine.NotifyEvent(CHVXReqLogEvent::Event(SimpleSync::kEventUploadFailed, RelativeLocalPath(m_state->key),
                                              std::shared_ptr<const Common::Exception>(failure.Clone())));
}

void ActionUpload::Detach() {
  // State and upload own each other until this reset breaks the circle. The comparison spares a
  // newer upload that has taken this one's place.
  if (m_state->upload.get() == this) m_state->upload.reset();
}

}  // namespace SimpleSync
