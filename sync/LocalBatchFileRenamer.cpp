#include "sync/LocalBatchFileRenamer.h"

#include "common/Exception.h"
#include "common/FileUtils.h"
#include "common/Operation.h"
#include "common/PathCompare.h"
#include "sync/ConflictName.h"
#include "sync/LocalFileOperations.h"

namespace HVXSync {
namespace {

constexpr const wchar_t* kJournalTable = L"rename_entries";
constexpr DWORD kErrorAlreadyExists = 183;
constexpr int kConflictNameLimit = 10;

// Moves a file without replacing; throws Common::ExFileUtils (183 when the target is taken, 2 when no file
// stands at `from`).
void MoveWithoutReplace(const std::wstring& from, const std::wstring& to) {
  LocalRename rename(from, to, LocalRename::Kind::kFile);
  Common::RunSync(rename);
}

bool IsGone(const std::wstring& path) {
  try {
    return !Common::FileStatus(path).exists;
  } catch (const Common::ExFileUtils&) {
    return false;  // not known to be gone
  }
}

}  // namespace

// --- journal

void RenameJournal::CreateTable() {
  m_database.Exec(std::wstring(L"CREATE TABLE IF NOT EXISTS ") + kJournalTable +
                  L" ( \t\tfromPath TEXT NOT NULL, \t\ttoPath TEXT NOT NULL \t);");
}

void RenameJournal::Insert(const Entry& entry) {
  CreateTable();
  m_database.Exec(std::wstring(L"INSERT INTO ") + kJournalTable + L" (fromPath, toPath) VALUES(?, ?);",
                  {entry.fromPath, entry.toPath});
}

std::vector<RenameJournal::Entry> RenameJournal::ReadAll() {
  CreateTable();
  std::vector<Entry> entries;
  m_database.Exec(
      std::wstring(L"SELECT fromPath, toPath FROM ") + kJournalTable,
      [](void* userData, SQLite::RowDataSet& row) {
        static_cast<std::vector<Entry>*>(userData)->push_back({row.GetText16(0), row.GetText16(1)});
        return 0;
      },
      &entries);
  return entries;
}

void RenameJournal::Remove(const Entry& entry) {
  m_database.Exec(std::wstring(L"DELETE FROM ") + kJournalTable + L" WHERE fromPath=? AND toPath=?",
                  {entry.fromPath, entry.toPath});
}

// --- renamer

namespace Impl2 {

LocalBatchFileRenamer::LocalBatchFileRenamer(std::shared_ptr<SQLite::Connection> database)
    : m_database(std::move(database)) {}

void LocalBatchFileRenamer::Add(const std::wstring& from, const std::wstring& to, const ChangeData* change) {
  m_items.push_back({change, 0, from, to});
}

bool LocalBatchFileRenamer::IsRenamed(const ChangeData* change) const {
  for (const RenameItem& item : m_items) {
    if (item.change != change) continue;
    for (const RenameItem* step = &item;; step = &m_items[step->carriedOnBy]) {
      if ((step->flags & kRenamed) == 0) return false;
      if (step->carriedOnBy < 0) return true;
    }
  }
  return false;
}

std::optional<LocalFileInfo> LocalBatchFileRenamer::Moved(const ChangeData* change) const {
  if (!IsRenamed(change)) return std::nullopt;
  for (const RenameItem& item : m_items) {
    if (item.change == change) return item.moved;
  }
  return std::nullopt;
}

void LocalBatchFileRenamer::Execute() {
  RunPlainPass();
  RunParkingPass();
  UnparkStranded();
  ReplayJournal();
}

void LocalBatchFileRenamer::RunPlainPass() {
  for (RenameItem& item : m_items) {
    try {
      item.moved = LocalFileInfo::TryFromPath(item.from);
      MoveWithoutReplace(item.from, item.to);
      item.flags |= kRenamed;
    } catch (const Common::ExFileUtils& failure) {
      if (failure.GetError() == kErrorAlreadyExists) item.flags |= kTargetExisted;
    } catch (const Common::Exception&) {
      // Not blocked by another item: the executor runs it again on its own.
    }
  }
}

bool LocalBatchFileRenamer::IsSourceOfBlockedItem(const std::wstring& path) const {
  for (const RenameItem& item : m_items) {
    if ((item.flags & (kTargetExisted | kRenamed)) == kTargetExisted && Common::PathEqual()(item.from, path)) {
      return true;
    }
  }
  return false;
}

void LocalBatchFileRenamer::RunParkingPass() {
  // Indexes, not references: parking appends items.
  for (std::size_t i = 0; i < m_items.size();) {
    if ((m_items[i].flags & kTargetExisted) == 0 || (m_items[i].flags & kRenamed) != 0) {
      ++i;
      continue;
    }
    const RenameItem item = m_items[i];
    try {
      // A parked file was read before it was parked.
      if ((item.flags & kMovesParked) == 0) m_items[i].moved = LocalFileInfo::TryFromPath(item.from);
      MoveWithoutReplace(item.from, item.to);
      if ((item.flags & kMovesParked) != 0) {
        try {
          if (m_database) RenameJournal(*m_database).Remove({item.from, item.to});
        } catch (const SQLite::Exception&) {
          // The replay drops the row: its parked file is gone.
        }
      }
      m_items[i].flags |= kRenamed;
      ++i;
      continue;
    } catch (const Common::Exception&) {
    }
    if ((item.flags & kNoConflictName) != 0) {
      ++i;  // given up: the file stays where it is
      continue;
    }
    if (!IsSourceOfBlockedItem(item.to)) {
      ++i;  // held by an item that is not about to move
      continue;
    }
    std::wstring parked;
    m_items[i].flags |= kNoConflictName;
    if (!FindConflictName(item.to, parked, kConflictNameLimit)) continue;  // one more try, then given up
    // The row goes in before the file is parked, so that a parked file is never unknown to the journal.
    try {
      if (!m_database) return;
      RenameJournal(*m_database).Insert({parked, item.to});
    } catch (const SQLite::Exception&) {
      return;  // parking without a journal could strand the file under its conflict name
    }
    m_items[i].to = parked;
    m_items[i].carriedOnBy = static_cast<int>(m_items.size());
    m_items.push_back({nullptr, kTargetExisted | kNoConflictName | kMovesParked, parked, item.to});
  }
}

void LocalBatchFileRenamer::UnparkStranded() {
  for (RenameItem& parker : m_items) {
    if (parker.carriedOnBy < 0 || (parker.flags & kRenamed) == 0) continue;
    const RenameItem& onward = m_items[parker.carriedOnBy];
    if ((onward.flags & kRenamed) != 0) continue;
    try {
      MoveWithoutReplace(onward.from, parker.from);
    } catch (const Common::Exception&) {
      continue;  // its place is taken now: the journal takes it on when its target is free
    }
    parker.flags &= ~kRenamed;
    try {
      RenameJournal(*m_database).Remove({onward.from, onward.to});
    } catch (const SQLite::Exception&) {
      // The replay drops the row: its parked file is gone.
    }
  }
}

void LocalBatchFileRenamer::ReplayJournal() {
  if (!m_database) return;
  try {
    RenameJournal journal(*m_database);
    for (const RenameJournal::Entry& entry : journal.ReadAll()) {
      try {
        if (!IsGone(entry.fromPath)) MoveWithoutReplace(entry.fromPath, entry.toPath);
        journal.Remove(entry);
      } catch (const Common::Exception&) {
        // The target is still taken: a later replay tries again.
      } catch (const SQLite::Exception&) {
      }
    }
  } catch (const SQLite::Exception&) {
    // An unreadable journal is tried again at the next replay.
  }
}

void ReplayRenameJournal(SQLite::Connection& database) {
  // The renamer keeps a shared connection; this one stays the caller's.
  LocalBatchFileRenamer(std::shared_ptr<SQLite::Connection>(std::shared_ptr<void>(), &database)).ReplayJournal();
}

}  // namespace Impl2
}  // namespace HVXSync
