/*
 * Turns the engine's orders into action objects and the records of the cache root's watch into
 * forgotten files and new uploads. Each order builds an action with the engine and this object,
 * through which the actions reach the shared tables. Those tables decide how a record is read: a
 * name noted as an own write, a recent rename of one or an unchanged placed copy starts no upload.
 * They have no lock, so all calls must come from the worker.
 */
#include "sync/simplesync/ServiceActions.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "common/File.h"
#include "common/FileUtils.h"
#include "sync/simplesync/Downloads.h"
#include "sync/simplesync/Listings.h"
#include "sync/simplesync/SimpleSync.h"
#include "sync/simplesync/Uploads.h"

namespace SimpleSync {
namespace {

// Records of a path the cache renamed onto itself that come this soon after the rename are its own.
constexpr std::int64_t kQuietWindowMs = 200;

// Times that cannot be converted give 0, which counts as inside the quiet window: the record is
// skipped and the rename stays remembered.
std::int64_t MillisecondsBetween(const Common::DateTime& earlier, const Common::DateTime& later) {
  try {
    return (Common::DateTimeToPtime(later) - Common::DateTimeToPtime(earlier)).total_milliseconds();
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

ServiceActions::ServiceActions(std::shared_ptr<CacheService> service) : m_service(std::move(service)) {
  // Checked once here because GetService dereferences the pointer without a test.
  if (!m_service) throw std::invalid_argument("ServiceActions needs the service");
}

ServiceActions::~ServiceActions() = default;

void ServiceActions::StartCheck(SimpleSync& engine, const std::shared_ptr<FileState>& state, bool checkOnly) {
  std::make_shared<ActionCheck>(engine, *this, state, checkOnly)->Start();
}

void ServiceActions::StartListing(SimpleSync& engine, const FileKey& folder, bool listingOnly) {
  std::make_shared<ActionDir>(engine, *this, folder, listingOnly)->Start();
}

void ServiceActions::EnsurePlaceholder(SimpleSync& engine, const FileKey& key) {
  std::make_shared<ActionEntryHelper>(engine, *this)->EnsurePlaceholder(key);
}

void ServiceActions::EnsureFolder(SimpleSync& engine, const FileKey& key) {
  std::make_shared<ActionEntryHelper>(engine, *this)->EnsureFolder(key);
}

void ServiceActions::StartListedUpload(SimpleSync& engine, const std::shared_ptr<FileState>& state) {
  std::make_shared<ActionUpload>(engine, *this, state)->Start();
}

void ServiceActions::HandleChanges(SimpleSync& engine,
                                   const std::vector<Common::DirectoryChanges::Notification>& records) {
  using Record = Common::DirectoryChanges::Notification;
  for (const Record& record : records) {
    if (record.action == Record::Modified) {
      const auto renamed = m_renameTimes.find(record.path);
      if (renamed != m_renameTimes.end()) {
        // With a rename recorded at 1000 ms, a modification at 1150 is skipped (150 < 200); one at
        // 1200 drops the entry and goes on as a possible local change.
        if (MillisecondsBetween(renamed->second, record.time) < kQuietWindowMs) continue;
        m_renameTimes.erase(renamed);
      }
    }
    switch (record.action) {
      case Record::Removed:
        if (m_ownWrites.erase(record.path) == 0) Forget(engine, record.path);
        break;
      case Record::Renamed:
        // The old name decides: an own write is used up and its new name gets a quiet window,
        // while any other rename counts as a removal plus a save.
        if (m_ownWrites.erase(record.oldPath) != 0) {
          m_renameTimes[record.path] = record.time;
        } else {
          Forget(engine, record.oldPath);
          OnLocalChange(engine, record.path);
        }
        break;
      case Record::Added:
      case Record::Modified:
        // Looked up without erasing, since one write can bring several records; the name leaves
        // the set with its Removed or Renamed record.
        if (m_ownWrites.count(record.path) == 0) OnLocalChange(engine, record.path);
        break;
      default: break;
    }
  }
  if (records.empty() || m_renameTimes.empty()) return;
  const Common::DateTime& last = records.back().time;
  for (auto it = m_renameTimes.begin(); it != m_renameTimes.end();) {
    // Windows that ended by the batch's last record go, so names that never get a later
    // modification do not pile up.
    it = MillisecondsBetween(it->second, last) >= kQuietWindowMs ? m_renameTimes.erase(it) : std::next(it);
  }
}

void ServiceActions::Forget(SimpleSync& engine, const std::wstring& relativePath) {
  // Dropped before the early returns, so a later file of this name is not compared with the old
  // copy.
  m_placedCopies.erase(relativePath);
  const std::optional<FileKey> key = KeyFromRelativeLocalPath(relativePath);
  if (!key) return;
  const std::shared_ptr<FileState> state = engine.FindFileState(*key);
  if (!state) return;
  if (state->upload) {
    state->upload->Abort();
    state->upload.reset();
  }
  // SaveUploadList keeps states with an upload or this flag, so both must be cleared for the file
  // to leave the upload list.
  state->pending = false;
  engine.ForgetIfIdle(state);
}

void ServiceActions::OnLocalChange(SimpleSync& engine, const std::wstring& relativePath) {
  const std::wstring full = JoinLocalPath(engine.GetCacheRoot(), relativePath);
  try {
    const Common::FileStatus status(full);
    if (!status.IsFile() || status.IsHidden() || status.IsSystem()) return;
  } catch (const Common::ExSystemError& e) {
    // Access denied does not show that the file is gone, so it still goes on as a change; other
    // system errors end here.
    if (!e.IsAccessDenied()) return;
  }
  // Only a mode or owner changed (the shell takes the execute bits off a copy it opens): uploading the
  // unchanged copy would bring back a file moved or deleted on the service since.
  if (IsUnchangedPlacedCopy(relativePath, full)) return;
  const std::optional<FileKey> key = KeyFromLocalPath(engine.GetCacheRoot(), full);
  if (!key) return;
  const std::shared_ptr<FileState> state = engine.TakeFileState(*key);
  // Refused before: kept as it is for the next start.
  if (state->pending) return;
  // The local copy is now the newest.
  engine.CompleteMakeCurrentWaiters(*state);
  // Callers are answered before the check and download they waited for are aborted, as those no
  // longer decide the result.
  engine.CompleteIsCurrentWaiters(*state, true);
  for (std::shared_ptr<Action>* action : {&state->check, &state->download, &state->upload}) {
    if (*action) (*action)->Abort();
    action->reset();
  }
  // A further save aborts this upload in the loop above and starts a new one, so the quiet time
  // begins again.
  std::make_shared<ActionUpload>(engine, *this, state)->StartAfterChange();
}

bool ServiceActions::IsUnchangedPlacedCopy(const std::wstring& relativePath, const std::wstring& fullPath) {
  const auto placed = m_placedCopies.find(relativePath);
  if (placed == m_placedCopies.end()) return false;
  try {
    Common::File file(fullPath, Common::File::ReadAttributesAccess | Common::File::ShareRead |
                                    Common::File::ShareWrite | Common::File::ShareDelete);
    // Both values must match: a copy placed with 10 bytes and saved with 12 loses its entry, and
    // so does one that cannot be opened.
    if (file.GetModificationTime() == placed->second.modified && file.GetSize() == placed->second.size) return true;
  } catch (const std::exception&) {
  }
  // Edited: from now on every change is the user's.
  m_placedCopies.erase(placed);
  return false;
}

void ServiceActions::TakeOverMirroring(const FileKey& folder, const std::shared_ptr<ActionDir>& listing) {
  std::weak_ptr<ActionDir>& current = m_mirroring[folder];
  // Weak pointers let a finished listing go; one that takes over twice does not abort itself.
  if (const std::shared_ptr<ActionDir> before = current.lock(); before && before != listing) {
    before->Abort();  // its entries are older than these
  }
  current = listing;
}

void ServiceActions::EndMirroring(const FileKey& folder, const ActionDir* listing) {
  const auto it = m_mirroring.find(folder);
  // A listing that was replaced may end later and must not remove its successor's entry.
  if (it != m_mirroring.end() && it->second.lock().get() == listing) m_mirroring.erase(it);
}

void ServiceActions::AddEntryRetry(const FileKey& key, const std::shared_ptr<ActionEntryHelper>& entry) {
  // Needed because emplace keeps an existing entry, which would lose the new step and leave the
  // old timer running.
  CancelEntryRetry(key);
  m_entryRetries.emplace(key, entry);
}

void ServiceActions::CancelEntryRetry(const FileKey& key) {
  const auto it = m_entryRetries.find(key);
  if (it == m_entryRetries.end()) return;
  // Keeps the step alive for CancelTimer after the map has dropped its pointer.
  const std::shared_ptr<ActionEntryHelper> entry = std::move(it->second);
  m_entryRetries.erase(it);
  entry->CancelTimer();
}

}  // namespace SimpleSync
