#include "sync/ListLinkEntry.h"

#include <type_traits>
#include <utility>

namespace HVXSync {

template <class FI>
ListIndexes<FI>::ListIndexes()
    : current([](const ListLinkEntry<FI>& entry) -> const std::wstring& { return entry.Current().path; }),
      previous([](const ListLinkEntry<FI>& entry) -> const std::wstring& { return entry.Previous().path; }) {}

template <class FI>
int CompareRecords(const FI& a, const FI& b) {
  if (!a.IsValid()) return b.IsValid() ? kChangeDeleted : 0;
  if (!b.IsValid()) return kChangeCreated;
  int state = 0;
  if (b.ContentDiffers(a) && !a.isDirectory) state |= kChangeModified;
  // A rename in letter case alone is one on either side: a Linux folder tells the two names apart, and
  // the service keeps the spelling it was given (it only takes the two for one name).
  if (a.path != b.path) state |= kChangeRenamed;
  // A file of its last synchronized size and time whose inode changed since may hold other contents (put
  // back with its old time, or saved twice within one second): it counts as modified, and its contents
  // decide before anything goes up. A rename moves the change time too; a file renamed goes as a rename,
  // and its contents are looked at once the rename is recorded (the record keeps the change time that was
  // synchronized).
  if constexpr (std::is_same_v<FI, LocalFileInfo>) {
    if (state == 0 && a.MayDifferFrom(b)) state = kChangeModified;
  }
  return state;
}

template <class FI>
ListLinkEntry<FI>::ListLinkEntry(const ListLinkEntry& other)
    : IChangeExecutor::IChange(),
      m_state(other.m_state),
      m_queued(other.m_queued),
      m_previousFollowsCurrent(other.m_previousFollowsCurrent),
      m_comparedUnchanged(other.m_comparedUnchanged),
      m_stateTime(other.m_stateTime),
      m_current(other.m_current),
      m_previous(other.m_previous ? std::make_unique<FI>(*other.m_previous) : nullptr) {}

template <class FI>
ListLinkEntry<FI>::ListLinkEntry(ListLinkEntry&& other) noexcept
    : IChangeExecutor::IChange(),
      m_state(other.m_state),
      m_queued(other.m_queued),
      m_previousFollowsCurrent(other.m_previousFollowsCurrent),
      m_comparedUnchanged(other.m_comparedUnchanged),
      m_stateTime(other.m_stateTime),
      m_current(std::move(other.m_current)),
      m_previous(std::move(other.m_previous)) {}

template <class FI>
bool ListLinkEntry<FI>::IsDirectory() const {
  return m_current.IsValid() ? m_current.isDirectory : Previous().isDirectory;
}

template <class FI>
void ListLinkEntry<FI>::SetEntryId(const std::wstring& id) {
  ForgetComparison();
  ApplyPendingCopy();
  WritablePrevious().remoteId = id;
  m_current.remoteId = id;
}

template <class FI>
Common::DateTime ListLinkEntry<FI>::GetChangeTime() const {
  return m_stateTime.is_special() ? Common::DateTime() : Common::DateTimeFromPtime(m_stateTime);
}

template <class FI>
void ListLinkEntry<FI>::StampStateTime() {
  m_stateTime = Common::DateTimeToPtime(Common::DateTime::UniversalNow());
}

template <class FI>
void ListLinkEntry<FI>::SetChangeFlags(int flags) {
  if (flags == m_state) return;
  SetState(flags);
  StampStateTime();
}

template <class FI>
const FI& ListLinkEntry<FI>::NoRecord() {
  static const FI none;
  return none;
}

template <class FI>
void ListLinkEntry<FI>::ApplyPendingCopy() {
  if (!m_previousFollowsCurrent) return;
  const bool wasUnsettled = IsUnsettled();
  m_previous = std::make_unique<FI>(m_current);
  m_previousFollowsCurrent = false;
  CountUnsettled(wasUnsettled);
  IndexPrevious(true);
}

template <class FI>
FI& ListLinkEntry<FI>::WritablePrevious() {
  if (!m_previous) m_previous = std::make_unique<FI>();
  return *m_previous;
}

template <class FI>
void ListLinkEntry<FI>::IndexCurrent(bool add) {
  if (m_owner == nullptr) return;
  if (add) {
    m_owner->current.Add(this);
  } else {
    m_owner->current.Remove(this);
  }
}

template <class FI>
void ListLinkEntry<FI>::IndexPrevious(bool add) {
  // A previous record that follows the current one is found through the current-path index: most entries
  // of a list are such, and the index would hold each of them twice.
  if (m_owner == nullptr || m_previousFollowsCurrent) return;
  if (add) {
    m_owner->previous.Add(this);
  } else {
    m_owner->previous.Remove(this);
  }
}

template <class FI>
void ListLinkEntry<FI>::SetCurrent(FI record) {
  ForgetComparison();
  ApplyPendingCopy();
  // The disk keeps no milliseconds of the service's time: a file seen again at the same second is still
  // the one of that service time. An erased record keeps its time and size but is no file seen: another
  // name of its inode that takes the entry (a hard link whose synchronized name went) is a file of its own,
  // whose service time is that of its own upload. Given the gone file's milliseconds, its deletion there
  // was refused as changed there, and the service's file stayed for good.
  if constexpr (std::is_same_v<FI, LocalFileInfo>) {
    if (record.serviceMilliseconds == 0 && m_current.IsValid() && record.mtime == m_current.mtime &&
        record.size == m_current.size) {
      record.serviceMilliseconds = m_current.serviceMilliseconds;
    }
  }
  const bool moved = record.path != m_current.path;
  if (moved) IndexCurrent(false);
  m_current = std::move(record);
  if (moved) IndexCurrent(true);
  CommitIfSame();
}

template <class FI>
void ListLinkEntry<FI>::SetPrevious(FI record) {
  ForgetComparison();
  ApplyPendingCopy();
  const bool moved = record.path != Previous().path;
  if (moved) IndexPrevious(false);
  WritablePrevious() = std::move(record);
  if (moved) IndexPrevious(true);
  CommitIfSame();
}

template <class FI>
void ListLinkEntry<FI>::LinkIds() {
  // A previous record that follows the current one carries its ids already.
  if (m_previousFollowsCurrent) return;
  ForgetComparison();
  m_current.LinkIds(WritablePrevious());
}

template <class FI>
void ListLinkEntry<FI>::CommitIfSame() {
  if (!m_previousFollowsCurrent) {
    if (!m_current.IsSameAs(Previous())) return;
    // The same state to the second: a time read from the disk keeps the service's exact time of it (the
    // service deletes a file only with that time).
    if (m_current.serviceMilliseconds == 0) m_current.serviceMilliseconds = Previous().serviceMilliseconds;
    IndexPrevious(false);
    m_previous.reset();
    const bool wasUnsettled = IsUnsettled();
    m_previousFollowsCurrent = true;
    CountUnsettled(wasUnsettled);
  }
  SetState(0);
}

template <class FI>
int ListLinkEntry<FI>::ComputeState() {
  if (m_previousFollowsCurrent) return 0;
  const int state = CompareRecords(m_current, Previous());
  if (state != 0) return state;
  CommitIfSame();
  // What differs is no change: compared again only once a record changes.
  SettleUnchanged();
  return 0;
}

template <class FI>
void ListLinkEntry<FI>::SettleUnchanged() {
  if (m_state != 0 || m_previousFollowsCurrent || m_comparedUnchanged) return;
  const bool wasUnsettled = IsUnsettled();
  m_comparedUnchanged = true;
  CountUnsettled(wasUnsettled);
}

template <class FI>
void ListLinkEntry<FI>::MarkDeleted() {
  ForgetComparison();
  ApplyPendingCopy();
  IndexCurrent(false);
  m_current.Invalidate();
  SetState(m_state | kChangeDeleted);
}

template <class FI>
void ListLinkEntry<FI>::EraseRecords() {
  ForgetComparison();
  ApplyPendingCopy();
  IndexCurrent(false);
  IndexPrevious(false);
  m_current.Invalidate();
  if (m_previous) m_previous->Invalidate();
}

template <class FI>
void ListLinkEntry<FI>::ErasePrevious() {
  ForgetComparison();
  ApplyPendingCopy();
  IndexPrevious(false);
  if (m_previous) m_previous->Invalidate();
}

template <class FI>
bool ListLinkEntry<FI>::FollowMove(const std::wstring& newPath, const std::wstring& oldPath) {
  if (!m_current.IsValid() || m_current.path != oldPath || newPath == oldPath) return false;
  if (Previous().IsValid() && Previous().path != oldPath) return false;
  ForgetComparison();
  // A previous record that follows the current one moves with it.
  if (!m_previousFollowsCurrent && m_previous && m_previous->IsValid()) {
    IndexPrevious(false);
    m_previous->path = newPath;
    IndexPrevious(true);
  }
  IndexCurrent(false);
  m_current.path = newPath;
  IndexCurrent(true);
  return true;
}

template <class FI>
void ListLinkEntry<FI>::Unlink() {
  ErasePrevious();
  m_current.remoteId.clear();
  if (m_previous) m_previous->remoteId.clear();
}

template <class FI>
bool ListLinkEntry<FI>::ReplaceCurrentPathPrefix(const std::wstring& newPrefix, const std::wstring& oldPrefix) {
  if (!m_current.IsValid() || !m_current.LiesBelow(oldPrefix)) return false;
  ForgetComparison();
  ApplyPendingCopy();
  IndexCurrent(false);
  m_current.ReplacePrefix(newPrefix, oldPrefix);
  IndexCurrent(true);
  return true;
}

template <class FI>
bool ListLinkEntry<FI>::ReplacePathPrefix(const std::wstring& newPrefix, const std::wstring& oldPrefix) {
  // An unchanged item outside the folder stays as it is, without a copy of its record: a folder's rename
  // goes through every entry of the list.
  if (m_previousFollowsCurrent && m_current.IsValid() && !m_current.LiesBelow(oldPrefix)) return false;
  ForgetComparison();
  ApplyPendingCopy();
  IndexPrevious(false);
  const bool previousMoved = !Previous().IsValid() || m_previous->ReplacePrefix(newPrefix, oldPrefix);
  IndexPrevious(true);
  // An item moved into the folder after it was synchronized elsewhere (a move not yet carried out, or another
  // name of a file taking the place of the name that went) lies in the folder's new place now: left at the
  // old one, its move would be carried out to a folder that is no longer there, and the item lost from view.
  const bool movedInto = !previousMoved && m_current.LiesBelow(oldPrefix);
  if (previousMoved || movedInto) {
    IndexCurrent(false);
    m_current.ReplacePrefix(newPrefix, oldPrefix);
    IndexCurrent(true);
  }
  return previousMoved || movedInto;
}

template <class FI>
void ListLinkEntry<FI>::SetState(int state) {
  const bool wasUnsettled = IsUnsettled();
  m_state = state;
  // A change shown is compared again once it is taken back.
  if (state != 0) m_comparedUnchanged = false;
  CountUnsettled(wasUnsettled);
  if (m_owner == nullptr) return;
  if (state != 0) {
    m_owner->changed.insert(this);
  } else {
    m_owner->changed.erase(this);
  }
  m_owner->NoteChanged();
}

template <class FI>
void ListLinkEntry<FI>::ForgetComparison() {
  if (!m_comparedUnchanged) return;
  const bool wasUnsettled = IsUnsettled();
  m_comparedUnchanged = false;
  CountUnsettled(wasUnsettled);
}

template <class FI>
void ListLinkEntry<FI>::CountUnsettled(bool wasUnsettled) {
  if (m_owner == nullptr || wasUnsettled == IsUnsettled()) return;
  if (wasUnsettled) {
    --m_owner->unsettled;
  } else {
    ++m_owner->unsettled;
  }
}

template <class FI>
void ListLinkEntry<FI>::Attach(ListIndexes<FI>* owner) {
  m_owner = owner;
  if (IsUnsettled()) ++m_owner->unsettled;
  IndexCurrent(true);
  IndexPrevious(true);
  SetState(m_state);
}

template <class FI>
void ListLinkEntry<FI>::Detach() {
  IndexCurrent(false);
  IndexPrevious(false);
  if (m_owner != nullptr) {
    m_owner->changed.erase(this);
    m_owner->NoteChanged();
    if (IsUnsettled()) --m_owner->unsettled;
  }
  m_owner = nullptr;
}

template struct ListIndexes<LocalFileInfo>;
template struct ListIndexes<RemoteFileInfo>;
template class ListLinkEntry<LocalFileInfo>;
template class ListLinkEntry<RemoteFileInfo>;
template int CompareRecords(const LocalFileInfo&, const LocalFileInfo&);
template int CompareRecords(const RemoteFileInfo&, const RemoteFileInfo&);

}  // namespace HVXSync
