#pragma once
// One entry of a sync list: an item's previous record (its state at the last synchronization) paired with
// its current record (its state as last observed), the change state between them, and the change the
// executor works on. Also the indexes an entry keeps up to date in its list.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include <boost/date_time/posix_time/ptime.hpp>

#include "common/DateTime.h"
#include "sync/ChangeInterfaces.h"
#include "sync/FileInfo.h"
#include "sync/PathIndex.h"

namespace HVXSync {

// What the entries of one list keep up to date as they change: their paths, and which of them show a
// change (a state other than 0), so a pass that looks at changes alone costs what changed, not the list.
// The previous-path index holds only the entries whose previous record is kept apart; one whose previous
// record follows the current one is found by its current path. `unsettled` counts the entries that show
// no change while their previous record is kept apart and was not compared with the current one since
// either changed (entries just made, touched, or taken back after a failed change): only while there are
// any can a comparison of every entry find more than the changed ones show.
template <class FI>
struct ListIndexes {
  ListIndexes();
  PathIndex<FI> current;
  PathIndex<FI> previous;
  std::unordered_set<ListLinkEntry<FI>*> changed;
  // !changed.empty(), kept for readers without the list's lock (HasChanges): the lock is held across
  // database writes, and the question comes from windows too.
  std::atomic<bool> anyChanged{false};
  std::size_t unsettled = 0;

  // After every change of `changed`.
  void NoteChanged() { anyChanged.store(!changed.empty(), std::memory_order_release); }
};

// The change state of a current record `a` against a previous record `b`: 1 gone, 2 new, otherwise 4 when
// a file's content differs plus 8 when the path differs other than by case.
template <class FI>
int CompareRecords(const FI& a, const FI& b);

// One item of a list, and the change the executor works on. An entry in a list reaches the list's path
// indexes through its owner; a copy (a clone, a temporary) has none, so changing it never touches a list.
template <class FI>
class ListLinkEntry final : public IChangeExecutor::IChange {
 public:
  ListLinkEntry() = default;
  // Copies every field except the owner.
  ListLinkEntry(const ListLinkEntry& other);
  // Moves every field except the owner: only an entry outside a list (a temporary) is moved.
  ListLinkEntry(ListLinkEntry&& other) noexcept;
  ListLinkEntry& operator=(const ListLinkEntry&) = delete;

  std::wstring GetPath() const override { return m_current.path; }
  std::wstring GetOldPath() const override { return Previous().path; }
  std::wstring GetRemoteId() const override { return m_current.remoteId; }
  bool IsDirectory() const override;
  std::int64_t GetSize() const override { return m_current.size; }
  Common::DateTime GetModifyTime() const override { return m_current.mtime; }
  Common::DateTime GetOldModifyTime() const override { return Previous().mtime; }
  std::int64_t GetOldSize() const override { return Previous().size; }
  Common::DateTime GetOldServiceTime() const override { return Previous().ServiceTime(); }
  int GetKind(int flags) const override { return ChangeKindOf(flags, IsDirectory()); }
  // On a clone only: the entry id orders the remote list.
  void SetEntryId(const std::wstring& id) override;
  std::wstring GetEntryId() const override { return m_current.remoteId; }
  std::wstring GetOldEntryId() const override { return Previous().remoteId; }
  bool ReplacePathPrefix(const std::wstring& newPrefix, const std::wstring& oldPrefix) override;
  // Moves only where the item stands now; where it was synchronized stays as it is. True when it moved.
  bool ReplaceCurrentPathPrefix(const std::wstring& newPrefix, const std::wstring& oldPrefix);
  bool FollowMove(const std::wstring& newPath, const std::wstring& oldPath) override;
  Common::DateTime GetChangeTime() const override;
  void SetChangeFlags(int flags) override;
  int GetChangeFlags() const override { return m_state; }
  void SetQueued(bool queued) override { m_queued = queued; }
  bool IsQueued() const override { return m_queued; }
  ListLinkEntry* Clone() const override { return new ListLinkEntry(*this); }

  const FI& Current() const { return m_current; }
  // The previous record is the current one (the item is as the last synchronization left it).
  bool PreviousFollowsCurrent() const { return m_previousFollowsCurrent; }
  // The previous record; while it follows the current one, the current one.
  const FI& Previous() const {
    if (m_previousFollowsCurrent) return m_current;
    return m_previous ? *m_previous : NoRecord();
  }

  // The primitives the list builds its operations from.
  void SetCurrent(FI record);
  void SetPrevious(FI record);
  // Both records carry the same ids.
  void LinkIds();
  void StampStateTime();
  // When current and previous are the same: previous follows current and the state is 0.
  void CommitIfSame();
  int ComputeState();
  // Shows no change (state 0) though its records differ, and need not be compared again until a record
  // changes: an item left alone, or a failed change, which its list offers again when it is due.
  void SettleUnchanged();
  // The current item is gone: it leaves the current-path index and the state gains "deleted".
  void MarkDeleted();
  // Both records leave the indexes and become invalid; the entry stays as an empty shell.
  void EraseRecords();
  // Only the previous record goes: the item counts as created.
  void ErasePrevious();
  // The link to the other side's item goes: the previous record and the remote ids of both records.
  void Unlink();

  // Joins the list's indexes (the entry has just entered the list's set).
  void Attach(ListIndexes<FI>* owner);
  // Leaves them (the entry is about to leave the set).
  void Detach();

 private:
  // The empty record: the previous one of an entry that has none.
  static const FI& NoRecord();
  // Makes the previous record a copy of the current one when it follows it.
  void ApplyPendingCopy();
  // The previous record to change (made when there is none); the caller applied the pending copy.
  FI& WritablePrevious();
  void IndexCurrent(bool add);
  void IndexPrevious(bool add);
  // Every change of the state goes through here, so the list's index of changed entries stays exact.
  void SetState(int state);
  // No change shown, the previous record kept apart, and not compared since: counted by the owner's
  // indexes.
  bool IsUnsettled() const { return m_state == 0 && !m_previousFollowsCurrent && !m_comparedUnchanged; }
  // After a change of the state, of a record or of the comparison: the owner's count follows what
  // `wasUnsettled` became.
  void CountUnsettled(bool wasUnsettled);
  // A record is about to change: the last comparison no longer holds.
  void ForgetComparison();

  // The state first: a pass over a list reads little else of an unchanged entry.
  int m_state = 0;
  bool m_queued = false;
  bool m_previousFollowsCurrent = false;
  // The records were compared and showed no change, though they differ (in what is no change, such as a
  // folder's time); cleared when a record changes.
  bool m_comparedUnchanged = false;
  ListIndexes<FI>* m_owner = nullptr;
  // UTC, set when the state changes; not a date until then. A third of a calendar time's size: every item
  // of a mirror carries one.
  boost::posix_time::ptime m_stateTime;
  FI m_current;
  // Only a previous record that differs from the current one is kept apart, so an unchanged item carries
  // its texts once. Null while the previous record follows the current one, or while there is none.
  std::unique_ptr<FI> m_previous;
};

}  // namespace HVXSync
