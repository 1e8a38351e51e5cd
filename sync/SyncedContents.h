#pragma once
// What the mirror database keeps beside the local records (table "local_contents" of db.dat, keyed as
// "local_files" is, by the file id's text): for each local item of the last synchronization, the change
// time its inode showed then (LocalFileInfo::changeTime), and, when the engine read the bytes it
// synchronized, their digest (Common::ContentDigest).
//
// A file whose size and modification time are still those of its last synchronization may hold other
// contents all the same (a copy put back from a backup with its old time, `cp -p`, `rsync -t`, `touch -r`,
// two saves of one size within one second): its change time tells that it may have changed, and its
// contents, compared with the digest kept here, decide. A digest holds only for the change time stored with
// it: a row written with another change time loses its digest (the contents are no longer known), and a
// digest is sealed onto a row only for the change time the contents were read at.
//
// The table is this store's own: the rows of "local_files" keep their columns and stored form. A database
// made before the table was kept has no rows in it; its items have no known change time (0), which the
// records take from the first look at them.
//
// Works on the mirror's connection, serialized by its lock as FileStore is. SQL failures throw
// SQLite::Exception.

#include <cstdint>
#include <map>
#include <optional>

#include "common/ContentDigest.h"
#include "common/NtfsId.h"
#include "common/SQLite.h"
#include "sync/FileInfo.h"

namespace HVXSync {

class SyncedContents {
 public:
  // One row: the change time the item showed when it was synchronized, and the digest of its contents then
  // (none when they were not read).
  struct Row {
    std::int64_t changeTime = 0;
    std::optional<Common::ContentDigest::Value> digest;
  };

  explicit SyncedContents(SQLite::Connection& database) : m_database(database) {}

  // Creates the table unless it exists.
  void CreateTable();
  // The change times of every row, by file id.
  std::map<Common::NtfsId, std::int64_t> LoadChangeTimes();
  // The row of the record's id; none when there is none.
  std::optional<Row> Find(const LocalFileInfo& record);

  // The record is stored as synchronized: its row takes its change time, and keeps its digest only when the
  // change time is the one it had. A record of no known change time (0) leaves no row.
  void Follow(const LocalFileInfo& record);
  // The row of the record's id goes.
  void Forget(const LocalFileInfo& record);
  // The digest of the contents read while the item showed the record's change time: kept, when the row of
  // the record's id has that change time (the record was stored as synchronized); otherwise nothing. True
  // when it was kept.
  bool Seal(const LocalFileInfo& record, const Common::ContentDigest::Value& digest);

 private:
  SQLite::Connection& m_database;
};

}  // namespace HVXSync
