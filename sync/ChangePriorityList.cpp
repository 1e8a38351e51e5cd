#include "sync/ChangePriorityList.h"

#include <algorithm>

#include "common/FileUtils.h"
#include "common/PathCompare.h"
#include "common/Text.h"
#include "sync/FileInfo.h"

namespace HVXSync::Impl2 {
namespace {

// The folders of a path: every non-empty prefix that ends just before a separator.
std::vector<std::wstring> FoldersOf(const std::wstring& path) {
  std::vector<std::wstring> folders;
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] == Common::kLocalSeparator) folders.push_back(path.substr(0, i));
  }
  return folders;
}

// Start and end events of a kind run one by one.
int StartEventOf(int kind) {
  switch (kind) {
    case kFileDeletion:
    case kFolderDeletion: return 30;
    case kFolderCreation: return 28;
    case kFolderRename:
    case kFileRename: return 32;
    default: return 0;
  }
}
int EndEventOf(int kind) { return kind == kFileTransfer ? 0 : StartEventOf(kind) + 1; }

// Path lengths in UTF-16 code units, as the service counts them.
std::size_t Utf16Length(const std::wstring& path) { return Common::ToUtf16(path).size(); }

}  // namespace

std::wstring ChangePathKey(const std::wstring& path) {
  std::wstring key = path;
  Common::ToLower(key);
  return key;
}

// --- one change

ChangeData::ChangeData(int side_, int flags_, IChangeExecutor::IChange* change_)
    : flags(flags_), side(side_), change(change_), copy(change_->Clone()) {}

void ChangeData::AddEvent(const CHVXReqLogEvent::Event& event) {
  events.push_back(event);
  state = kFinished;
}

std::wstring ChangeData::GetPath() const {
  std::wstring path = copy->GetPath();
  return path.empty() ? copy->GetOldPath() : path;
}

bool ChangeData::NeedsDownload(const std::wstring& localPath) const {
  try {
    return NeedsDownloadOver(LocalFileInfo::FromPath(localPath));
  } catch (const std::exception&) {
    return true;
  }
}

bool ChangeData::NeedsDownloadOver(const LocalFileInfo& file) const {
  // Only the service's file itself makes the download needless. A local file as the last synchronization
  // left it is replaced (even by an earlier one: an older version put back there); any other local file,
  // later or earlier, is kept beside the service's (FinishDownload moves it aside): a time alone never
  // tells which of two edits the user wants.
  return file.size != copy->GetSize() || file.mtime != copy->GetModifyTime();
}

// --- the list

ChangePriorityList::ChangePriorityList(int kind, std::set<IChangeExecutor::IChange*>* queued)
    : m_kind(kind), m_startEvent(StartEventOf(kind)), m_endEvent(EndEventOf(kind)), m_queued(queued) {}

bool ChangePriorityList::Add(int side, int flags, IChangeExecutor::IChange* change) {
  if (m_queued->count(change) != 0) return false;
  ChangeData record(side, flags, change);
  const std::wstring path = record.GetPath();
  const std::wstring key = ChangePathKey(path);
  if (m_paths.count(key) != 0) return false;

  record.admittedKey = key;
  ChangeData& added = m_records.emplace_back(std::move(record));
  change->SetQueued(true);
  ++m_count;
  m_queued->insert(change);
  m_paths.emplace(key, &added);
  for (const std::wstring& folder : FoldersOf(key)) m_folders[folder].insert(key);
  m_hasPaths.store(true, std::memory_order_release);
  return true;
}

int ChangePriorityList::TakePending(std::vector<ChangeData*>& out) {
  out.clear();
  out.reserve(m_count);
  std::int64_t bytes = 0;
  for (ChangeData& record : m_records) {
    if (record.state != ChangeData::kPending) continue;
    out.push_back(&record);
    if (m_kind != kFileTransfer) continue;
    bytes += record.copy->GetSize();
    const int taken = static_cast<int>(out.size());
    if (taken > kSliceMinimum && (bytes >= kSliceBytes || taken >= kSliceMaximum)) break;
  }
  if (IsSorted()) std::stable_sort(out.begin(), out.end(), RunsBefore);
  return m_count;
}

bool ChangePriorityList::RunsBefore(const ChangeData* a, const ChangeData* b) {
  switch (a->GetKind()) {
    case kFileDeletion:
    case kFolderDeletion: return Utf16Length(b->copy->GetOldPath()) < Utf16Length(a->copy->GetOldPath());
    case kFolderCreation:
    case kFolderRename:
    case kFileRename: return Utf16Length(a->copy->GetPath()) < Utf16Length(b->copy->GetPath());
    default: return false;
  }
}

void ChangePriorityList::Unindex(const ChangeData& record) {
  m_queued->erase(record.change);
  m_paths.erase(record.admittedKey);
  for (const std::wstring& folder : FoldersOf(record.admittedKey)) {
    const auto found = m_folders.find(folder);
    if (found != m_folders.end()) found->second.erase(record.admittedKey);
  }
  m_hasPaths.store(!m_paths.empty(), std::memory_order_release);
}

void ChangePriorityList::RemoveFinished(IChangeExecutor::INotifyHandler& handler, const EntryAccess& access) {
  if (m_records.empty()) return;
  // The list counts a change until its results are told: one who sees it empty finds them handed over.
  int removed = 0;
  handler.BeginResults();
  for (auto record = m_records.begin(); record != m_records.end();) {
    if (record->state != ChangeData::kFinished && record->state != ChangeData::kCancelled) {
      ++record;
      continue;
    }
    Unindex(*record);
    IChangeExecutor::IChange* entry = record->change;
    // A change finished with nothing done for a path the item has left meanwhile (its folder was renamed
    // before it was ever synchronized) keeps its state: the next pass carries it out at the new path.
    const bool nothingDone = record->state == ChangeData::kFinished && record->events.empty();
    const bool keepsState = nothingDone && record->offeredAgain;
    const std::wstring copyPath = record->copy->GetPath();
    const auto release = [entry, nothingDone, keepsState, &copyPath] {
      if (!keepsState && (!nothingDone || entry->GetPath() == copyPath)) entry->SetChangeFlags(0);
      entry->SetQueued(false);
    };
    if (access) {
      access(record->side, release);
    } else {
      release();
    }
    ++removed;
    for (const CHVXReqLogEvent::Event& event : record->events) {
      handler.OnChangeDone(record->copy.get(), event, record->madeHere ? &*record->madeHere : nullptr);
    }
    if (record->contentsRead) handler.OnContentsRead(record->contentsRead->state, record->contentsRead->digest);
    record = m_records.erase(record);
  }
  handler.EndResults();
  m_count -= removed;
}

void ChangePriorityList::AdjustForRename(const ChangeData& renamed) {
  const std::wstring newPath = renamed.copy->GetPath();
  const std::wstring oldPath = renamed.copy->GetOldPath();
  for (ChangeData& record : m_records) {
    if (record.state != ChangeData::kPending || &record == &renamed) continue;
    // The item itself, changed on the other side where it stood: that change is carried out where it went,
    // else an edit would look for its file at the old path and find it gone.
    if (record.copy->FollowMove(newPath, oldPath)) continue;
    if (renamed.copy->IsDirectory() && record.copy->ReplacePathPrefix(newPath, oldPath) &&
        record.flags == kChangeRenamed && record.copy->GetPath() == record.copy->GetOldPath()) {
      record.state = ChangeData::kFinished;
    }
  }
}

int ChangePriorityList::PathState(const std::wstring& path) const {
  if (path.empty()) return m_paths.empty() ? 0 : 1;
  // Nothing queued, the common case of a question: no key to make.
  if (m_paths.empty() && m_folders.empty()) return 0;
  const std::wstring key = ChangePathKey(path);
  const auto record = m_paths.find(key);
  if (record != m_paths.end()) return record->second->state;
  const auto folder = m_folders.find(key);
  return folder != m_folders.end() && !folder->second.empty() ? 1 : 0;
}

bool ChangePriorityList::AnyStarted(int side, const std::function<bool(const ChangeData&)>& matches) const {
  return std::any_of(m_records.begin(), m_records.end(), [&](const ChangeData& record) {
    return record.side == side && record.state != ChangeData::kPending && record.state != ChangeData::kCancelled &&
           matches(record);
  });
}

bool ChangePriorityList::HoldsPath(int side, const std::wstring& path) const {
  const auto found = m_paths.find(ChangePathKey(path));
  return found != m_paths.end() && found->second->side == side && found->second->state != ChangeData::kCancelled;
}

std::int64_t ChangePriorityList::TotalSize() const {
  std::int64_t total = 0;
  for (const ChangeData& record : m_records) total += record.copy->GetSize();
  return total;
}

void ChangePriorityList::CancelPending() {
  for (ChangeData& record : m_records) {
    if (record.state == ChangeData::kPending) record.state = ChangeData::kCancelled;
  }
}

}  // namespace HVXSync::Impl2
