/*
 * Tells whether the folder at a mirror's path is still the one being synchronized, by comparing
 * file ids. A guard object holds the expected id, from the constructor, from Expect or from the
 * first successful Check, and compares each later reading with it. CheckAgainstRecords does the
 * same without a guard, against the identity stored in the database. Both return the loss as a
 * value instead of throwing it, and LostEvent turns that into a log event.
 */
#include "sync/LocalRootGuard.h"

#include "common/FileUtils.h"
#include "common/SQLite.h"
#include "sync/FileStore.h"

namespace HVXSync {

LocalRootGuard::LocalRootGuard(std::wstring root) : m_root(std::move(root)) {
  try {
    m_id = Common::NtfsId::FromFile(m_root);
  } catch (const Common::Exception&) {
    // Not known yet: see Check.
  }
}

// Overrides whatever id the constructor read. A null id here makes the next Check adopt the folder
// it finds.
void LocalRootGuard::Expect(const Common::NtfsId& id) {
  const std::lock_guard lock(m_mutex);
  m_id = id;
}

std::optional<ExLocalFolderLost> LocalRootGuard::Check() {
  Common::NtfsId current;
  try {
    if (!Common::FileUtils::Exists(m_root, true)) return ExLocalFolderLost(ExLocalFolderLost::Missing, m_root);
    current = Common::NtfsId::FromFile(m_root);
  } catch (const Common::Exception&) {
    // A folder whose id cannot be read counts as Missing, since there is no id to call it Replaced
    // by.
    return ExLocalFolderLost(ExLocalFolderLost::Missing, m_root);
  }
  // The disk is read before the lock is taken, so a slow one does not hold up other callers; the
  // lock covers only the id.
  const std::lock_guard lock(m_mutex);
  // Adopted before the comparison, so the first reading passes and a different id later is
  // Replaced.
  if (m_id.IsNull()) m_id = current;
  if (current != m_id) return ExLocalFolderLost(ExLocalFolderLost::Replaced, m_root);
  return std::nullopt;
}

CHVXReqLogEvent::Event LocalRootGuard::LostEvent(const ExLocalFolderLost& lost) {
  const std::wstring& root = lost.GetPath();
  const std::wstring text =
      lost.GetReason() == ExLocalFolderLost::Missing
          ? L"The synchronized folder \"" + root +
                L"\" is gone (deleted, moved away or its disk removed). Nothing is deleted on the service; "
                L"synchronization stops until the folder is back and its synchronization is resumed (Synchronized "
                L"folders), or at the next start."
          : L"\"" + root +
                L"\" is another folder than the one synchronized (it was replaced, or a disk is not mounted). "
                L"Nothing is deleted on the service; synchronization stops until the synchronized folder is back in "
                L"its place and its synchronization is resumed, or the synchronization is removed and made anew.";
  CHVXReqLogEvent::Event event(1, CHVXReqLogEvent::Event::Error, root, std::wstring(), text);
  // Mirror::OnLogEvent recognizes the loss by this exception's type, not by the event's code;
  // without it the mirror would not enter its lost-folder state.
  event.SetException(std::make_shared<ExLocalFolderLost>(lost));
  return event;
}

std::optional<ExLocalFolderLost> LocalRootGuard::CheckAgainstRecords(const std::wstring& root,
                                                                     const std::wstring& databasePath) {
  Common::NtfsId current;
  try {
    if (!Common::FileUtils::Exists(root, true)) return ExLocalFolderLost(ExLocalFolderLost::Missing, root);
    current = Common::NtfsId::FromFile(root);
  } catch (const Common::Exception&) {
    return ExLocalFolderLost(ExLocalFolderLost::Missing, root);
  }
  // Looked at before the connection is opened; with no database there is nothing to compare, and
  // the folder passes.
  if (!Common::FileUtils::Exists(databasePath, false)) return std::nullopt;
  std::optional<LocalRootIdentity> stored;
  try {
    SQLite::Connection database(databasePath);
    stored = ReadLocalRootIdentity(database);
  } catch (const std::exception&) {
    // Records that cannot be read here are the opening's business: it reports them.
    return std::nullopt;
  }
  // Records of another path (the mirror was relocated) describe no folder at this one.
  if (!stored || stored->path != root || stored->id == current) return std::nullopt;
  // Reached only when the records name this same path with a different id.
  return ExLocalFolderLost(ExLocalFolderLost::Replaced, root);
}

}  // namespace HVXSync
