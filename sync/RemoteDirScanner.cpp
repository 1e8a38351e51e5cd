#include "sync/RemoteDirScanner.h"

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

Common::DateTime RemoteDirScanner::AskLastDirChange() {
  try {
    const auto call = m_client.GetDirLastChange(m_filespaceId, m_remoteRoot);
    Run(*call);
    return call->GetResult();
  } catch (const Common::ExAbort&) {
    throw;
  } catch (const Common::Exception&) {
    // Not known: the full listing tells.
    return Common::DateTime();
  }
}

bool RemoteDirScanner::Scan(std::vector<RemoteFileInfo>& list) {
  const Common::DateTime changed = AskLastDirChange();
  // A time the service does not know says nothing about the tree: only a known, equal time means unchanged.
  if (!changed.IsNull() && changed == GetLastDirChange()) return false;

  std::vector<TreeEntry> listing;
  std::vector<HVXClient::Records::UnreadEntry> passedOver;
  {
    auto call = m_client.ListTree(m_filespaceId, m_remoteRoot);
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
  if (m_refusedSink) {
    m_refusedSink(refused);
  } else {
    for (const RefusedEntry& entry : refused) {
      if (entry.top) WarnLeftOut(entry.path, entry.fault);
    }
  }
  // The rest of the tree's pages go back to the system before the records are sorted into the list, rather
  // than stay resident beside everything the preparation makes next.
  Platform::ReleaseFreeHeap();
  AppendRecords(list, records);
  SortById(list);

  if (!changed.IsNull()) {
    const std::lock_guard lock(m_mutex);
    m_lastDirChange = changed;
  }
  return true;
}

}  // namespace HVXSync
