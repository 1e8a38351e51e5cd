#include "sync/RemoteDirScanner.h"

#include <algorithm>

#include "common/Exception.h"
#include "common/VisibleText.h"
#include "platform/Heap.h"
#include "sync/ServiceNames.h"

namespace HVXSync {
namespace {

using HVXClient::Records::TreeEntry;

// The canceler of a scanner made without one.
class NeverCanceled final : public ICanceler {
 public:
  bool IsCanceled() const override { return false; }
};

}  // namespace

RemoteDirScanner::RemoteDirScanner(std::shared_ptr<const ICanceler> canceler, IListConstructor<RemoteFileInfo>* filter,
                                   IServiceCalls& client, std::wstring filespaceId, std::wstring remoteRoot,
                                   Common::DateTime lastDirChange, EngineTiming timing, Common::LogReceiver* log)
    : DirScanner(std::move(canceler)),
      m_filter(filter),
      m_client(client),
      m_filespaceId(std::move(filespaceId)),
      m_remoteRoot(std::move(remoteRoot)),
      m_timing(timing),
      m_log(log),
      m_lastDirChange(lastDirChange) {}

Common::DateTime RemoteDirScanner::GetLastDirChange() const {
  const std::lock_guard lock(m_mutex);
  return m_lastDirChange;
}

void RemoteDirScanner::Run(Common::Operation& call) {
  static const NeverCanceled never;
  RunCancelable(call, GetCanceler() ? *GetCanceler() : never, m_timing.cancelableWait, m_timing.cancelPoll);
}

void RemoteDirScanner::WarnLeftOut(const std::wstring& path, NameFault fault) {
  if (m_log == nullptr || !m_warned.insert(path).second) return;
  // The text quotes the name as it shows, whatever it holds.
  m_log->Receive(CHVXReqLogEvent::Event(
      1, CHVXReqLogEvent::Event::Warning, path, std::wstring(),
      L"\"" + Common::VisibleText(path) + L"\" on the service is not synchronized: " + NameFaultText(fault) + L"."));
}

// Raised where only the full listing can tell: its handling of names this side refuses and of entries
// that cannot be read needs the whole tree.
class RemoteDirScanner::PartNotListed final : public std::exception {
 public:
  const char* what() const noexcept override { return "the changed part of the tree cannot be listed alone"; }
};

Common::DateTime RemoteDirScanner::AskLastDirChange(const std::wstring& path) {
  try {
    const auto call = m_client.GetDirLastChange(m_filespaceId, path.empty() ? m_remoteRoot : ServicePath(path));
    Run(*call);
    return call->GetResult();
  } catch (const Common::ExAbort&) {
    throw;
  } catch (const Common::Exception&) {
    // Not known: a listing tells.
    return Common::DateTime();
  }
}

void RemoteDirScanner::SetLastDirChange(const Common::DateTime& changed) {
  if (changed.IsNull()) return;
  const std::lock_guard lock(m_mutex);
  m_lastDirChange = changed;
}

void RemoteDirScanner::ForgetLastLook() {
  m_foldersKnown = false;
  const std::lock_guard lock(m_mutex);
  m_lastDirChange = m_lastDirChangeBeforeLook;
}

bool RemoteDirScanner::Scan(std::vector<RemoteFileInfo>& list) {
  const Common::DateTime changed = AskLastDirChange();
  // A time the service does not know says nothing about the tree: only a known, equal time means unchanged.
  if (!changed.IsNull() && changed == GetLastDirChange()) return false;
  ListWhole(list);
  SetLastDirChange(changed);
  return true;
}

RemoteChanges RemoteDirScanner::ScanChanges() {
  RemoteChanges changes;
  const Common::DateTime changed = AskLastDirChange();
  const Common::DateTime since = GetLastDirChange();
  m_lastDirChangeBeforeLook = since;
  if (!changed.IsNull() && changed == since) return changes;
  if (!changed.IsNull() && !since.IsNull() && m_foldersKnown) {
    try {
      ListChangedPart(since, changes);
      SortById(changes.records);
      changes.kind = RemoteChanges::Kind::kPart;
      SetLastDirChange(changed);
      return changes;
    } catch (const PartNotListed&) {
    } catch (const Common::ExAbort&) {
      throw;
    } catch (const Common::Exception&) {
      // A folder that went or was replaced between the questions and its listing, say: the full listing
      // shows the tree as it is.
    }
    changes = RemoteChanges();
  }
  changes.kind = RemoteChanges::Kind::kWhole;
  ListWhole(changes.records);
  SetLastDirChange(changed);
  return changes;
}

std::wstring RemoteDirScanner::ServicePath(const std::wstring& folder) const {
  if (folder.empty()) return m_remoteRoot;
  // The filespace's root itself: the relative path is the service's.
  return m_remoteRoot == L"/" ? folder : m_remoteRoot + folder;
}

std::vector<RemoteDirScanner::KnownFolders::const_iterator> RemoteDirScanner::KnownFoldersIn(
    const std::wstring& folder) const {
  std::vector<KnownFolders::const_iterator> found;
  const std::wstring first = folder + L"/";
  // Every path that begins with "folder/" lies between it and "folder0" ('0' follows '/').
  const auto last = m_folders.lower_bound(folder + L"0");
  for (auto it = m_folders.lower_bound(first); it != last; ++it) {
    if (it->first.find(L'/', first.size()) == std::wstring::npos) found.push_back(it);
  }
  return found;
}

void RemoteDirScanner::KnowFolders(const std::vector<RemoteFileInfo>& records,
                                   const std::set<std::wstring, std::less<>>* counted) {
  std::set<std::wstring, std::less<>> added;  // a part's folders new to the known ones, counted anew
  for (const RemoteFileInfo& record : records) {
    if (!record.isDirectory) continue;
    KnownFolder& known = m_folders[record.path];
    if (counted != nullptr && (known.id != record.remoteId || known.entries == 0)) added.insert(record.path);
    if (known.id != record.remoteId) known = KnownFolder{record.remoteId, 0};
  }
  const bool rootCounted = counted == nullptr || counted->contains(std::wstring());
  for (const RemoteFileInfo& record : records) {
    if (rootCounted) ++m_rootEntries;
    // Each folder above the record holds it in its tree.
    std::wstring_view path(record.path);
    for (std::size_t slash = path.rfind(L'/'); slash != 0 && slash != std::wstring_view::npos;
         slash = path.rfind(L'/')) {
      path = path.substr(0, slash);
      if (counted != nullptr && !counted->contains(path) && !added.contains(path)) continue;
      const auto known = m_folders.find(path);
      if (known != m_folders.end()) ++known->second.entries;
    }
  }
}

void RemoteDirScanner::TellRefused(const std::vector<RefusedEntry>& refused) {
  if (m_refusedSink) {
    m_refusedSink(refused);
  } else {
    for (const RefusedEntry& entry : refused) {
      if (entry.top) WarnLeftOut(entry.path, entry.fault);
    }
  }
}

void RemoteDirScanner::ListWhole(std::vector<RemoteFileInfo>& list) {
  std::vector<TreeEntry> listing;
  std::vector<HVXClient::Records::UnreadEntry> passedOver;
  {
    auto call = m_client.ListTree(m_filespaceId, m_remoteRoot, true);
    Run(*call);
    // The listing leaves the call, which goes at once with the answer's bytes.
    auto result = call->TakeResult();
    listing = std::move(result.entries);
    passedOver = std::move(result.passedOver);
  }
  std::vector<RemoteFileInfo> records;
  // Made at its size: a list that grows holds up to twice its records, and both copies while it moves.
  records.reserve(listing.size());
  std::vector<RefusedEntry> refused;
  TakeEntries(listing, records, refused);
  // Entries the listing holds but that could not be read (a name broken by a line break) are still on the
  // service: taken for gone, a synchronized one would be deleted here with all it holds. One whose line
  // gives its id is refused as a name this side cannot take, so its item is let go of here. One without
  // an id cannot be told apart from anything; it leaves a trace: one warning each in the scanner's life,
  // naming it as far as the listing gives it.
  std::wstring unreadFolder;  // the path of the last unread folder, with its "/"; empty when none
  for (HVXClient::Records::UnreadEntry& unread : passedOver) {
    if (!unread.entryId.empty()) {
      const bool below = !unreadFolder.empty() && unread.path.starts_with(unreadFolder);
      if (!below) unreadFolder.clear();
      if (unread.folder && !below) unreadFolder = unread.path.ends_with(L'/') ? unread.path : unread.path + L'/';
      std::wstring path = std::move(unread.path);
      if (path.size() > 1 && path.back() == L'/') path.pop_back();
      const NameFault fault = FindNameFault(path);
      refused.push_back({std::move(unread.entryId), std::move(path), unread.folder, !below,
                         fault == NameFault::kNone ? NameFault::kUnreadable : fault});
      continue;
    }
    if (m_log == nullptr || !m_warned.insert(L"\n" + unread.path).second) continue;
    m_log->Receive(CHVXReqLogEvent::Event(
        1, CHVXReqLogEvent::Event::Warning, unread.path, std::wstring(),
        L"An entry of the service's listing of \"" + Common::VisibleText(m_remoteRoot) +
            L"\" cannot be read and is left out: \"" + Common::VisibleText(unread.path) + L"\"."));
  }
  TellRefused(refused);
  // The rest of the tree's pages go back to the system before the records are sorted into the list, rather
  // than stay resident beside everything the preparation makes next.
  Platform::ReleaseFreeHeap();
  m_folders.clear();
  m_rootEntries = 0;
  KnowFolders(records, nullptr);
  m_foldersKnown = true;
  AppendRecords(list, records);
  SortById(list);
}

void RemoteDirScanner::TakeEntries(std::vector<TreeEntry>& listing, std::vector<RemoteFileInfo>& records,
                                   std::vector<RefusedEntry>& refused) {
  // The listing was made on the transport's thread, in a part of the heap that this thread's records cannot
  // use unless the program keeps one heap (Platform::ShareOneHeap): what its entries held goes back to the
  // system every so often, so the listing shrinks as the records grow instead of the two standing whole side
  // by side.
  std::size_t convertedSinceRelease = 0;
  const auto released = [&convertedSinceRelease] {
    constexpr std::size_t kEntriesPerRelease = 16384;
    if (++convertedSinceRelease < kEntriesPerRelease) return;
    convertedSinceRelease = 0;
    Platform::ReleaseFreeHeap();
  };
  // In the listing's order, each folder followed by what it holds; a folder the filter refuses still gives
  // its accepted entries. A folder whose name is left out leaves out all it holds, for its own fault. Each
  // entry's texts are let go once it is taken.
  std::wstring refusedFolder;  // the name of the folder left out, with a "/" behind; empty when none
  NameFault refusedFault = NameFault::kNone;
  for (TreeEntry& entry : listing) {
    const bool belowRefused = !refusedFolder.empty() && entry.name.starts_with(refusedFolder);
    if (!belowRefused) refusedFolder.clear();
    const NameFault fault = belowRefused ? refusedFault : FindNameFault(entry.name);
    if (fault != NameFault::kNone) {
      refused.push_back({entry.entryId, m_remoteRoot + L"/" + entry.name, entry.folder, !belowRefused, fault});
      if (!belowRefused && entry.folder) {
        refusedFolder = entry.name + L"/";
        refusedFault = fault;
      }
    } else {
      RemoteFileInfo record = RemoteFileInfo::FromTreeEntry(entry, m_remoteRoot);
      if (m_filter == nullptr || m_filter->Accept(record, m_remoteRoot)) {
        // Relative at once: the list keeps the record for long, and not the room of its full path.
        record.MakeRelative(m_filespaceId, m_remoteRoot);
        records.push_back(std::move(record));
      }
    }
    entry = TreeEntry();
    released();
  }
  std::vector<TreeEntry>().swap(listing);
}

void RemoteDirScanner::ListFolder(const std::wstring& folder, bool recursive, std::vector<RemoteFileInfo>& records,
                                  std::vector<RefusedEntry>& refused) {
  std::vector<TreeEntry> listing;
  {
    auto call = m_client.ListTree(m_filespaceId, ServicePath(folder), recursive);
    Run(*call);
    auto result = call->TakeResult();
    if (!result.passedOver.empty()) throw PartNotListed();
    listing = std::move(result.entries);
  }
  // The names below the scanner's folder, as the full listing gives them.
  if (!folder.empty()) {
    const std::wstring prefix = folder.substr(1) + L"/";
    for (TreeEntry& entry : listing) entry.name.insert(0, prefix);
  }
  const std::size_t before = refused.size();
  TakeEntries(listing, records, refused);
  // A folder left out for its name leaves out all it holds, which a folder's own entries do not show.
  if (!recursive && std::any_of(refused.begin() + static_cast<std::ptrdiff_t>(before), refused.end(),
                                [](const RefusedEntry& entry) { return entry.isDirectory; })) {
    throw PartNotListed();
  }
}

void RemoteDirScanner::ListChangedPart(const Common::DateTime& since, RemoteChanges& changes) {
  std::vector<RemoteFileInfo>& records = changes.records;
  std::vector<RefusedEntry> refused;
  std::vector<std::wstring> gone;  // known folders that went, with all they held
  std::vector<std::wstring> changed{std::wstring()};
  while (!changed.empty()) {
    const std::wstring folder = std::move(changed.back());
    changed.pop_back();
    const std::vector<KnownFolders::const_iterator> known = KnownFoldersIn(folder);
    std::size_t entries = m_rootEntries;
    if (!folder.empty()) {
      const auto self = m_folders.find(folder);
      entries = self != m_folders.end() ? self->second.entries : 0;
    }
    // Many folders with little in them: one listing of the tree costs less than a question for each.
    if (known.size() * kEntriesPerQuestion > entries) {
      ListFolder(folder, true, records, refused);
      changes.listedTrees.insert(folder);
      continue;
    }
    const std::size_t first = records.size();
    ListFolder(folder, false, records, refused);
    changes.listedFolders.insert(folder);
    std::set<std::wstring> present;
    const std::size_t listed = records.size();
    for (std::size_t i = first; i < listed; ++i) {
      if (!records[i].isDirectory) continue;
      // Copied: the listings below may move the records.
      const std::wstring path = records[i].path;
      const std::wstring id = records[i].remoteId;
      const auto before = m_folders.find(path);
      if (before == m_folders.end() || before->second.id != id) {
        // New here, or another folder in the place of one: nothing of its tree is known.
        ListFolder(path, true, records, refused);
        changes.listedTrees.insert(path);
        continue;
      }
      present.insert(path);
      // Stamped before the last look began: nothing below it changed since. One stamped at the very time
      // the last look saw may hold a change made after it within the same millisecond; a time not known is
      // a change too.
      const Common::DateTime stamp = AskLastDirChange(path);
      if (stamp.IsNull() || !(stamp < since)) changed.push_back(path);
    }
    for (const auto& it : known) {
      if (!present.contains(it->first) && !changes.listedTrees.contains(it->first)) gone.push_back(it->first);
    }
  }
  // The known folders follow what the look found.
  const auto forget = [this](const std::wstring& folder) {
    m_folders.erase(m_folders.lower_bound(folder + L"/"), m_folders.lower_bound(folder + L"0"));
  };
  for (const std::wstring& folder : gone) {
    forget(folder);
    m_folders.erase(folder);
    changes.listedTrees.insert(folder);
  }
  for (const std::wstring& tree : changes.listedTrees) {
    forget(tree);
    if (tree.empty()) m_rootEntries = 0;
    const auto self = m_folders.find(tree);
    if (self != m_folders.end()) self->second.entries = 0;
  }
  KnowFolders(records, &changes.listedTrees);
  TellRefused(refused);
}

bool RemoteChanges::Covers(const std::wstring& path) const {
  std::wstring_view folder(path);
  for (bool direct = true;; direct = false) {
    const std::size_t slash = folder.rfind(L'/');
    if (slash == std::wstring_view::npos) return false;
    folder = folder.substr(0, slash);
    if (direct && listedFolders.contains(folder)) return true;
    if (listedTrees.contains(folder)) return true;
    if (folder.empty()) return false;
  }
}

}  // namespace HVXSync
