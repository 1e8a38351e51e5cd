/*
 * Stores, for each local file id, one row with the change time last synchronized and perhaps a
 * content digest, each method running at most one SQL statement. Follow inserts or refreshes the
 * row, and Seal can then put a digest on it. Seal updates without inserting, so it keeps nothing
 * unless Follow has stored the same change time first. Find and LoadChangeTimes read the rows back
 * through the callbacks below, which fill the caller's variable through the untyped userData
 * pointer. A record with a null id reads and changes nothing.
 */
#include "sync/SyncedContents.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/Exception.h"

namespace HVXSync {
namespace {

constexpr const wchar_t* kCreate =
    L"CREATE TABLE IF NOT EXISTS local_contents(id TEXT PRIMARY KEY, ctime INTEGER NOT NULL, digest BLOB) WITHOUT "
    L"ROWID;";
constexpr const wchar_t* kSelectAll = L"SELECT id, ctime FROM local_contents;";
constexpr const wchar_t* kSelectById = L"SELECT ctime, digest FROM local_contents WHERE id = ?;";
// The digest stays only with the change time it was read at.
constexpr const wchar_t* kFollow =
    L"INSERT INTO local_contents(id, ctime, digest) VALUES(?, ?, NULL) ON CONFLICT(id) DO UPDATE SET "
    L"digest = CASE WHEN local_contents.ctime = excluded.ctime THEN local_contents.digest ELSE NULL END, "
    L"ctime = excluded.ctime;";
constexpr const wchar_t* kForget = L"DELETE FROM local_contents WHERE id = ?;";
// RETURNING yields a row when the update matched one, which is how Seal learns that the digest was
// kept.
constexpr const wchar_t* kSeal = L"UPDATE local_contents SET digest = ? WHERE id = ? AND ctime = ? RETURNING id;";

int AddChangeTime(void* userData, SQLite::RowDataSet& row) {
  auto& times = *static_cast<std::map<Common::NtfsId, std::int64_t>*>(userData);
  try {
    times[Common::NtfsId::FromText(row.GetText16(0))] = row.GetInt64(1);
  } catch (const Common::Exception&) {
    // A damaged id names no record: its item has no known change time.
  }
  return 0;
}

// Only a blob of exactly the digest's size is accepted. A NULL or a blob of another length leaves
// the digest empty, while the change time is still reported.
int ReadRow(void* userData, SQLite::RowDataSet& row) {
  auto& found = *static_cast<std::optional<SyncedContents::Row>*>(userData);
  found.emplace();
  found->changeTime = row.GetInt64(0);
  Common::ContentDigest::Value digest{};
  if (row.GetColumnType(1) == SQLite::ColumnBlob && row.GetBytes(1) == static_cast<int>(digest.size())) {
    const auto* bytes = static_cast<const std::uint8_t*>(row.GetBlob(1));
    std::copy(bytes, bytes + digest.size(), digest.begin());
    found->digest = digest;
  }
  return 1;
}

int NoteRow(void* userData, SQLite::RowDataSet&) {
  *static_cast<bool*>(userData) = true;
  return 0;
}

}  // namespace

void SyncedContents::CreateTable() { m_database.Exec(kCreate); }

std::map<Common::NtfsId, std::int64_t> SyncedContents::LoadChangeTimes() {
  std::map<Common::NtfsId, std::int64_t> times;
  m_database.Exec(kSelectAll, SQLite::Parameters(), &AddChangeTime, &times);
  return times;
}

std::optional<SyncedContents::Row> SyncedContents::Find(const LocalFileInfo& record) {
  std::optional<Row> found;
  if (record.localId.IsNull()) return found;
  m_database.Exec(kSelectById, {record.localId.ToText()}, &ReadRow, &found);
  return found;
}

void SyncedContents::Follow(const LocalFileInfo& record) {
  if (record.localId.IsNull()) return;
  // Change time 0 means unknown. Dropping the row keeps an earlier change time and digest from
  // being taken for those of this record.
  if (record.changeTime == 0) {
    Forget(record);
    return;
  }
  // With a row of change time 100 and a digest, following a record of 100 keeps the digest;
  // following one of 101 stores 101 and clears it.
  m_database.Exec(kFollow, {record.localId.ToText(), std::int64_t{record.changeTime}});
}

void SyncedContents::Forget(const LocalFileInfo& record) {
  if (record.localId.IsNull()) return;
  m_database.Exec(kForget, {record.localId.ToText()});
}

bool SyncedContents::Seal(const LocalFileInfo& record, const Common::ContentDigest::Value& digest) {
  // Follow leaves no row for change time 0, so there would be nothing to seal.
  if (record.localId.IsNull() || record.changeTime == 0) return false;
  bool sealed = false;
  m_database.Exec(kSeal,
                  {std::vector<unsigned char>(digest.begin(), digest.end()), record.localId.ToText(),
                   std::int64_t{record.changeTime}},
                  &NoteRow, &sealed);
  return sealed;
}

}  // namespace HVXSync
