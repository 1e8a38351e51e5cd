/*
 * Turns one look at the service into an update of the remote list, one pass at a time under the
 * detection lock. A pass first notes the time, the state of the rename batches and a look number,
 * then lets the scanner look, and merges the result whole, in part or not at all. A failure is
 * logged and ends only that pass.
 */
#include "sync/RemoteChangeDetector.h"

#include <vector>

#include "common/SystemHelpers.h"

namespace HVXSync {
namespace {

constexpr int kListingStarted = 42;
constexpr int kListingDone = 43;
constexpr int kListingFailed = 59;

}  // namespace

RemoteChangeDetector::RemoteChangeDetector(SyncListUpdater<RemoteFileInfo>& list,
                                           std::shared_ptr<const ICanceler> canceler, Common::LogReceiver& log,
                                           unsigned interval, RemoteDirScanner& scanner, std::wstring remoteRoot,
                                           std::shared_ptr<const RenameBatchTracker> renameBatches,
                                           std::shared_ptr<ServiceLooks> looks)
    : ChangeDetector(std::move(canceler), interval, log),
      m_list(list),
      m_log(log),
      m_scanner(scanner),
      m_remoteRoot(std::move(remoteRoot)),
      m_renameBatches(std::move(renameBatches)),
      m_looks(std::move(looks)) {}

// Joined here, while the members that DetectOnce uses still exist; the base's destructor would run
// after they are gone.
RemoteChangeDetector::~RemoteChangeDetector() { Join(); }

bool RemoteChangeDetector::DetectOnce() {
  const std::lock_guard detection(DetectionLock());
  // Taken before the listing: an entry that changed after this time is newer than what the listing shows.
  const Common::DateTime scanTime = Common::DateTime::UniversalNow();
  // An offline pass logs no event and begins no look.
  if (!Common::IsInternetConnected()) return true;
  const RenameBatchTracker::LookStart batches =
      m_renameBatches ? m_renameBatches->StartLook() : RenameBatchTracker::LookStart();
  const std::uint64_t look = m_looks ? m_looks->Begin() : 0;
  try {
    m_log.Receive(CHVXReqLogEvent::Event(kListingStarted, CHVXReqLogEvent::Event::Information));
    const RemoteChanges changes = m_scanner.ScanChanges();
    // An unchanged look has no records to drop. For the others the scanner has already kept the
    // new time, so without forgetting it the next look could find the tree unchanged and miss what
    // was dropped here.
    if (changes.kind != RemoteChanges::Kind::kUnchanged && m_renameBatches && m_renameBatches->Overlapped(batches)) {
      // Our own batch's passing names would pass for another member's renames.
      m_scanner.ForgetLastLook();
      m_log.Receive(CHVXReqLogEvent::Event(kListingDone, CHVXReqLogEvent::Event::Information));
      return true;
    }
    if (changes.kind == RemoteChanges::Kind::kWhole) {
      m_list.Update(changes.records, scanTime);
    } else if (changes.kind == RemoteChanges::Kind::kPart) {
      // With only "/a" in listedFolders, "/a/x" is covered but "/a/b/y" is not, so its absence
      // from the records does not mean it is gone.
      m_list.UpdatePart(changes.records, scanTime,
                        [&changes](const std::wstring& path) { return changes.Covers(path); });
    }
    // Reached for an unchanged tree too, but not for a dropped or failed look.
    if (m_looks) m_looks->Taken(look);
    m_log.Receive(CHVXReqLogEvent::Event(kListingDone, CHVXReqLogEvent::Event::Information));
  } catch (const std::exception& e) {
    m_log.Receive(CHVXReqLogEvent::Event(kListingFailed, m_remoteRoot,
                                         std::shared_ptr<const Common::Exception>(Common::CloneException(e))));
  }
  return true;
}

}  // namespace HVXSync
