#pragma once
// Local renames found on the service, carried out as one batch. Two renames of a batch may block each
// other: a swap (a to b, b to a) or a chain (a to b, b to c) whose later link has not run yet. After a
// plain pass, a second pass parks a blocked file under a conflict name of its target, lets the others
// move, and then moves the parked file to its target.
//
// This system has no transacted moves, so every parked file is written to a journal in the mirror
// database ("rename_entries" in db.dat) before it is parked and taken out after its final move. A journal
// row left by a process that died in between is replayed after every batch and whenever the mirror
// database is opened, so a parked file still reaches its target.
//
// Moves never replace an item, and reuse a case variant of the target's folders (LocalRename).
//
// A renamer lives for one batch (or one replay) on one thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/SQLite.h"
#include "sync/FileInfo.h"

namespace HVXSync {

// The journal table "rename_entries" of the mirror database: one row (parked path, final target) per
// parked file. Failures throw SQLite::Exception.
class RenameJournal {
 public:
  struct Entry {
    std::wstring fromPath;  // where the file is parked
    std::wstring toPath;    // where it belongs
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  explicit RenameJournal(SQLite::Connection& database) : m_database(database) {}

  // Both create the table first unless it exists.
  void Insert(const Entry& entry);
  std::vector<Entry> ReadAll();
  // Removes the rows equal to the entry.
  void Remove(const Entry& entry);

 private:
  void CreateTable();

  SQLite::Connection& m_database;
};

namespace Impl2 {

class ChangeData;

class LocalBatchFileRenamer {
 public:
  // `database` holds the journal; without one no file is ever parked (blocked renames are given up).
  explicit LocalBatchFileRenamer(std::shared_ptr<SQLite::Connection> database);

  // Plans the move of `from` to `to` (full local paths) for the change (may be null).
  void Add(const std::wstring& from, const std::wstring& to, const ChangeData* change);
  int Count() const { return static_cast<int>(m_items.size()); }
  // Carries out every planned rename it can, then replays the journal. Never throws: a rename that could
  // not be done leaves its file where it was, and IsRenamed tells it.
  void Execute();
  // Whether the first rename planned for the change was done: its file is at its target (not under a
  // conflict name on the way there). False for a change without one.
  bool IsRenamed(const ChangeData* change) const;
  // The item the change's rename moved, as read just before its first move; none unless IsRenamed. Once at
  // its new name the user may change it at once, and what stands there by the time the rename is recorded
  // need not be what was moved.
  std::optional<LocalFileInfo> Moved(const ChangeData* change) const;
  // Moves every journaled file to its target, where that target is free, and drops its row. A row whose
  // parked file is gone is dropped as well: nothing can ever come of it, and a later file that happened
  // to get its name must not be moved. Other rows stay for a later replay. Never throws.
  void ReplayJournal();

 private:
  enum ItemFlag : int {
    kRenamed = 1,
    kTargetExisted = 2,   // blocked in the plain pass: the second pass deals with it
    kNoConflictName = 4,  // not to be parked again
    kMovesParked = 8,     // moves a parked file to its target; journaled
  };

  struct RenameItem {
    const ChangeData* change;
    int flags;
    std::wstring from;
    std::wstring to;
    int carriedOnBy = -1;                  // a parked item: the index of the item that moves it on to its target
    std::optional<LocalFileInfo> moved{};  // read before its first move
  };

  void RunPlainPass();
  void RunParkingPass();
  // Moves every parked file whose final move failed back to where it came from, so that nothing stays
  // under a conflict name; a file that cannot go back stays in the journal.
  void UnparkStranded();
  // Whether an item still to be moved in the second pass starts at `path` (compared without case).
  bool IsSourceOfBlockedItem(const std::wstring& path) const;

  std::shared_ptr<SQLite::Connection> m_database;
  std::vector<RenameItem> m_items;  // in insertion order; grows while the second pass runs
};

// What the change processor runs right after it opens the mirror database: moves every file a batch left
// parked (a process that died in the middle) to its target. Never throws.
void ReplayRenameJournal(SQLite::Connection& database);

}  // namespace Impl2
}  // namespace HVXSync
