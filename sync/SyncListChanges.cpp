#include "sync/SyncList.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/FileUtils.h"
#include "common/PathCompare.h"
#include "common/Text.h"

namespace HVXSync {

// The changes the list hands to the executor, kind by kind, and those that wait: for their item to go
// quiet, for a folder's rename, for their next try after a failure, or left alone until the item changes.

template <class FI>
bool SyncList<FI>::DetectChanges(bool checkAll, bool process, bool& incomplete, IChangeExecutor& executor,
                                 IChangeQueueScope* scope, std::chrono::milliseconds quiet) {
  TraceShort(L"DetectChanges, checkAll=" + Common::ToWString(checkAll ? 1 : 0) + L", process=" +
             Common::ToWString(process ? 1 : 0));
  // The entries that show a change: the walks by kind and the pending size look at these alone, so a
  // pass over a large unchanged list walks it once.
  std::vector<Entry*> changes;
  // Changes that wait: new files for the change of the file they replaced to be done (they then take its
  // history), failed changes for their next try, items not yet quiet.
  std::unordered_set<const Entry*> held;
  std::vector<std::wstring> overdue;  // sent for the quiet limit
  std::function<void(const std::wstring&)> onQuietLimit;
  bool retriesWait = false;
  {
    const std::lock_guard lock(m_listLock);
    onQuietLimit = m_quiet.GetOnLimit();
    const boost::posix_time::ptime now = Common::DateTimeToPtime(m_clock());
    const auto look = [&](Entry& entry) {
      entry.SetChangeFlags(entry.ComputeState());
      if (const auto left = m_leftAlone.find(&entry); left != m_leftAlone.end()) {
        // Left alone until it changes.
        if (entry.Current().IsSameAs(left->second)) {
          entry.SetChangeFlags(0);
          entry.SettleUnchanged();
          return;
        }
        m_leftAlone.erase(left);
      }
      if (entry.GetChangeFlags() == kChangeCreated) {
        bool waits = false;
        TakeOverReplaced(entry, &waits);
        if (waits) held.insert(&entry);
      }
      TraceEntry(L"DetectOneChange", entry);
      if (entry.GetChangeFlags() != 0) changes.push_back(&entry);
    };
    // Every entry that might show a change shows one already while none is unsettled: the changed ones
    // are all there is to compare, and a periodic pass over an unchanged list costs nothing either.
    if (checkAll && m_indexes.unsettled != 0) {
      for (const Entry& entry : m_entries) look(Mutable(entry));
    } else {
      // Only the entries that show a change, and the failed ones due again, in list order: an unchanged
      // list costs nothing here.
      std::vector<Entry*> changed(m_indexes.changed.begin(), m_indexes.changed.end());
      m_retries.ForEachDue(now, [&](const Entry* entry) {
        if (entry->GetChangeFlags() == 0) changed.push_back(&Mutable(*entry));
      });
      std::sort(changed.begin(), changed.end(), [](const Entry* a, const Entry* b) { return EntryOrder()(*a, *b); });
      for (Entry* entry : changed) look(*entry);
    }
    // Failed changes: offered again once due; done with when nothing is left to do.
    retriesWait = m_retries.HoldWaiting(now, held);
    // A creation or deletion below a folder whose rename is not carried out yet waits for it: those kinds
    // run before renames (a folder made in the renamed one would make its new name first, and the rename
    // could never be done). Unless that rename failed: then each goes on its own.
    std::vector<std::wstring> renamedFolders;
    for (const Entry* entry : changes) {
      if ((entry->GetChangeFlags() & kChangeRenamed) != 0 && entry->IsDirectory() && entry->Current().IsValid() &&
          !m_retries.Waits(entry)) {
        renamedFolders.push_back(entry->Current().path);
      }
    }
    if (!renamedFolders.empty()) {
      for (Entry* entry : changes) {
        if (entry->GetKind(entry->GetChangeFlags()) >= kFolderRename) continue;
        const std::wstring& path = entry->Current().IsValid() ? entry->Current().path : entry->Previous().path;
        for (const std::wstring& folder : renamedFolders) {
          if (path.size() > folder.size() &&
              Common::FileUtils::IsSameOrSubPath(folder, path, Common::kLocalSeparator)) {
            held.insert(entry);
            break;
          }
        }
      }
    }
    HoldFoldersMadeAtLeavingNames(changes, held);
    // Items not quiet yet, and what lies below a folder that waits.
    m_quiet.Hold(changes, now, quiet, held, overdue);
    HoldRenamesOntoLeavingNames(changes, held);
  }
  if (onQuietLimit) {
    for (const std::wstring& path : overdue) onQuietLimit(path);
  }
  bool changed = false;
  for (int kind = kFileDeletion; kind <= kFileTransfer; ++kind) {
    const ScopedQueueLock queue(executor);
    const std::lock_guard lock(m_listLock);
    if (process) changed = WorkChanges(changes, held, executor, kind, incomplete, scope) || changed;
  }
  UpdatePendingSize(changes);
  return changed || retriesWait;
}

// Files renamed in a ring (a to b, b to c, c to a) are observed one rename after the other, and each item
// goes quiet on its own: b's rename onto c's name may be due while c's rename away from it still waits (c
// changed last), or waits for its next try. Sent alone, it would meet c's synchronized item at the name on
// the other side, which never replaces, as if someone else had put an item there. So it waits with c, and
// so does a rename onto b's name in turn: renames that free each other's names go out in one pass, where
// the executor orders them and breaks a ring through a temporary name. Only what is held already holds
// others, so a ring with none of its renames held is never held.
// The same for a file moved here over a synchronized one whose deletion waits: the replaced file's deletion
// may be known later than the move (the move was seen before the record of the mirror's own rename that
// put the replaced file there), and a rename sent ahead of it met the replaced file on the other side and
// went aside under a conflict name, a name its user never gave it.
template <class FI>
void SyncList<FI>::HoldRenamesOntoLeavingNames(const std::vector<Entry*>& changes,
                                               std::unordered_set<const Entry*>& held) const {
  HVX_LOCK_HELD(m_listLock);
  for (bool heldMore = !held.empty(); heldMore;) {
    heldMore = false;
    for (Entry* entry : changes) {
      if ((entry->GetChangeFlags() & kChangeRenamed) == 0 || !entry->Current().IsValid() || entry->IsQueued() ||
          held.count(entry) != 0) {
        continue;
      }
      const std::wstring& name = entry->Current().path;
      const Entry* leaving = FindByPreviousPath(name);
      // Renamed away, or deleted here: a synchronized item the rename replaced here (one moved over another)
      // leaves the name by its deletion, which goes before renames only when the two go out in one pass.
      if (leaving == nullptr || leaving == entry || held.count(leaving) == 0 ||
          (leaving->Current().IsValid() && Common::PathEqual()(leaving->Current().path, name))) {
        continue;
      }
      held.insert(entry);
      heldMore = true;
    }
  }
}

// A folder made at the name a synchronized item leaves by a rename not carried out yet (a file renamed and a
// folder made at once at its old name): folder creations run before renames, so the other side would still
// hold our own item at the name, refuse the folder, and the folder would be set aside under a conflict name,
// a name its user never gave it. So it waits, and what lies below it with it, until the rename has freed
// the name. Unless that rename failed and waits for its next try, or goes into a folder that would wait
// (it needs the folder first, and the two would wait for each other): then each goes on its own.
template <class FI>
void SyncList<FI>::HoldFoldersMadeAtLeavingNames(const std::vector<Entry*>& changes,
                                                 std::unordered_set<const Entry*>& held) const {
  HVX_LOCK_HELD(m_listLock);
  const auto below = [](const std::wstring& folder, const std::wstring& path) {
    return path.size() > folder.size() && Common::FileUtils::IsSameOrSubPath(folder, path, Common::kLocalSeparator);
  };
  // Each folder that would wait, with where the item leaving its name goes.
  std::vector<std::pair<const Entry*, std::wstring>> waiting;
  for (Entry* entry : changes) {
    if (entry->GetKind(entry->GetChangeFlags()) != kFolderCreation || !entry->Current().IsValid() ||
        entry->IsQueued()) {
      continue;
    }
    const Entry* leaving = FindByPreviousPath(entry->Current().path);
    if (leaving == nullptr || leaving == entry || (leaving->GetChangeFlags() & kChangeRenamed) == 0 ||
        !leaving->Current().IsValid() || m_retries.Waits(leaving) ||
        Common::PathEqual()(leaving->Current().path, entry->Current().path)) {
      continue;
    }
    waiting.emplace_back(entry, leaving->Current().path);
  }
  std::vector<std::wstring> waitingFolders;
  for (const auto& [folder, leavingTo] : waiting) {
    bool intoAWaitingFolder = false;
    for (const auto& other : waiting)
      intoAWaitingFolder = intoAWaitingFolder || below(other.first->Current().path, leavingTo);
    if (intoAWaitingFolder) continue;
    held.insert(folder);
    waitingFolders.push_back(folder->Current().path);
  }
  if (waitingFolders.empty()) return;
  for (Entry* entry : changes) {
    const std::wstring& path = entry->Current().IsValid() ? entry->Current().path : entry->Previous().path;
    for (const std::wstring& folder : waitingFolders) {
      if (below(folder, path)) {
        held.insert(entry);
        break;
      }
    }
  }
}

template <class FI>
bool SyncList<FI>::WorkChanges(const std::vector<Entry*>& changes, const std::unordered_set<const Entry*>& held,
                               IChangeExecutor& executor, int kind, bool& incomplete, IChangeQueueScope* scope) {
  HVX_LOCK_HELD(m_listLock);
  TraceShort(L"WorkChanges");
  bool found = false;
  for (Entry* entry : changes) {
    const int state = entry->GetChangeFlags();
    if (state == 0 || entry->IsQueued()) continue;
    found = true;
    if (held.count(entry) != 0) continue;
    if (entry->GetKind(state) != kind) continue;
    if (!executor.CanAccept(kind)) {
      incomplete = true;
      break;
    }
    if (scope != nullptr) scope->NoticeQueuedChange();
    TraceEntry(L"Executor change work", *entry);
    executor.Work(state, entry);
  }
  return found;
}

template <class FI>
void SyncList<FI>::UpdatePendingSize(const std::vector<Entry*>& changes) {
  const std::lock_guard lock(m_listLock);
  const std::lock_guard totals(m_totalsLock);
  m_pendingBytes = 0;
  for (const Entry* entry : changes) {
    if (entry->GetChangeFlags() != 0 && !entry->IsQueued()) m_pendingBytes += entry->GetSize();
  }
}

template <class FI>
void SyncList<FI>::SetQuietLimit(std::chrono::milliseconds limit, std::function<void(const std::wstring&)> onLimit) {
  const std::lock_guard lock(m_listLock);
  m_quiet.Keep(limit, std::move(onLimit));
}

template <class FI>
void SyncList<FI>::SetRetryPolicy(const RetryPolicy& policy) {
  const std::lock_guard lock(m_listLock);
  m_retries.SetPolicy(policy);
}

template <class FI>
void SyncList<FI>::RetryUnreachableNow() {
  const std::lock_guard lock(m_listLock);
  m_retries.UnreachableDueNow(Common::DateTimeToPtime(m_clock()));
}

template <class FI>
bool SyncList<FI>::LeaveAlone(const Entry& change) {
  const std::lock_guard lock(m_listLock);
  Entry* entry = Find(change.Current());
  if (entry == nullptr || !entry->Current().IsSameAs(change.Current())) return false;
  m_retries.Forget(entry);
  entry->SetChangeFlags(0);
  return m_leftAlone.insert_or_assign(entry, entry->Current()).second;
}

template <class FI>
std::int64_t SyncList<FI>::GetPendingBytes() {
  const std::lock_guard lock(m_totalsLock);
  return m_pendingBytes;
}

template <class FI>
bool SyncList<FI>::HasFailedChanges() {
  const std::lock_guard lock(m_listLock);
  return !m_retries.Empty();
}

template <class FI>
void SyncList<FI>::TakeBack(const Entry& change, const Common::DateTime& stateTime, bool unreachable) {
  const std::lock_guard lock(m_listLock);
  Entry* entry = Find(change.Current());
  if (entry == nullptr) return;
  m_underWayBelowGoneFolder.erase(entry);
  if (entry->GetChangeTime() == stateTime) entry->SetChangeFlags(0);
  // Tried again unless the item was observed changing since: the newer change is offered as it comes. The
  // executor cleared the state already, and an observation made while the change was queued that showed the
  // same state (a folder renamed, then moved aside under a conflict name) changed nothing of it: that state
  // is shown again, else the item rested here with its change never carried out.
  if (!entry->Current().IsSameAs(change.Current())) {
    if (entry->GetChangeFlags() == 0) entry->SetChangeFlags(entry->ComputeState());
    return;
  }
  // Offered again when due by every pass: a full pass need not compare the whole list for it meanwhile.
  entry->SettleUnchanged();
  m_retries.Failed(entry, unreachable, Common::DateTimeToPtime(m_clock()));
}

// Both sides' lists instantiate their members where they are defined.
template bool SyncList<LocalFileInfo>::DetectChanges(bool, bool, bool&, IChangeExecutor&, IChangeQueueScope*,
                                                     std::chrono::milliseconds);
template bool SyncList<LocalFileInfo>::WorkChanges(const std::vector<Entry*>&, const std::unordered_set<const Entry*>&,
                                                   IChangeExecutor&, int, bool&, IChangeQueueScope*);
template void SyncList<LocalFileInfo>::UpdatePendingSize(const std::vector<Entry*>&);
template void SyncList<LocalFileInfo>::SetQuietLimit(std::chrono::milliseconds,
                                                     std::function<void(const std::wstring&)>);
template void SyncList<LocalFileInfo>::SetRetryPolicy(const RetryPolicy&);
template void SyncList<LocalFileInfo>::RetryUnreachableNow();
template bool SyncList<LocalFileInfo>::LeaveAlone(const Entry&);
template std::int64_t SyncList<LocalFileInfo>::GetPendingBytes();
template bool SyncList<LocalFileInfo>::HasFailedChanges();
template void SyncList<LocalFileInfo>::TakeBack(const Entry&, const Common::DateTime&, bool);
template bool SyncList<RemoteFileInfo>::DetectChanges(bool, bool, bool&, IChangeExecutor&, IChangeQueueScope*,
                                                      std::chrono::milliseconds);
template bool SyncList<RemoteFileInfo>::WorkChanges(const std::vector<Entry*>&, const std::unordered_set<const Entry*>&,
                                                    IChangeExecutor&, int, bool&, IChangeQueueScope*);
template void SyncList<RemoteFileInfo>::UpdatePendingSize(const std::vector<Entry*>&);
template void SyncList<RemoteFileInfo>::SetQuietLimit(std::chrono::milliseconds,
                                                      std::function<void(const std::wstring&)>);
template void SyncList<RemoteFileInfo>::SetRetryPolicy(const RetryPolicy&);
template void SyncList<RemoteFileInfo>::RetryUnreachableNow();
template bool SyncList<RemoteFileInfo>::LeaveAlone(const Entry&);
template std::int64_t SyncList<RemoteFileInfo>::GetPendingBytes();
template bool SyncList<RemoteFileInfo>::HasFailedChanges();
template void SyncList<RemoteFileInfo>::TakeBack(const Entry&, const Common::DateTime&, bool);

}  // namespace HVXSync
