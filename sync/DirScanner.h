#pragma once
// Directory scanners: each makes the complete list of file records of one source, sorted by record id
// (SortById), for the sync lists. The local scanner walks the mirror's local folder (LocalDirScanner.h),
// the remote scanner lists the filespace folder on the service (RemoteDirScanner.h), and the SQLite scanner
// reads the records the mirror database kept from the previous run.
//
// A scanner runs on its caller's thread; one scanner never scans on two threads at once.

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/SQLite.h"
#include "sync/Canceler.h"
#include "sync/FileInfo.h"
#include "sync/FileStore.h"

namespace HVXSync {

// The filter that decides whether a scanned record enters the list. `root` is the side's root (the local
// folder, or the remote folder's path); the record's path is still full when it is asked. Each sync list
// owns its filter; scanners keep a pointer to it.
template <class FI>
class IListConstructor {
 public:
  virtual bool Accept(const FI& record, const std::wstring& root) = 0;

 protected:
  ~IListConstructor() = default;
};

// The remote list's filter: every record.
class DefaultListConstructor final : public IListConstructor<RemoteFileInfo> {
 public:
  bool Accept(const RemoteFileInfo&, const std::wstring&) override { return true; }
};

template <class FI>
class DirScanner : public Cancelable {
 public:
  using Cancelable::Cancelable;
  virtual ~DirScanner() = default;

  // Appends the source's records to `list`, with paths relative to the side's root, and sorts it by id.
  // True when the list now holds the source; false only from the remote scanner, when the folder has not
  // changed since its last full listing (the list is then untouched).
  virtual bool Scan(std::vector<FI>& list) = 0;
  // The previous records of the side, handed over before the preparation's scan (the local scanner keeps
  // the spelling of a case pair they know).
  virtual void KnowPrevious(const std::vector<FI>& /*stored*/) {}
};

// The records stored in the mirror database for one side. A new database gets its table and gives an
// empty list. Cannot be canceled. SQL failures throw SQLite::Exception.
// Moves a scan's records to the end of the caller's list. An empty list takes them whole, so the records
// are never held twice.
template <class FI>
void AppendRecords(std::vector<FI>& list, std::vector<FI>& records) {
  if (list.empty()) {
    list.swap(records);
  } else {
    list.insert(list.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  }
  std::vector<FI>().swap(records);
}

template <class FI>
class SQLiteDirScanner final : public DirScanner<FI> {
 public:
  // `log` (may be null) hears of stored rows that load with a damaged field.
  explicit SQLiteDirScanner(std::shared_ptr<SQLite::Connection> database, Common::LogReceiver* log = nullptr)
      : DirScanner<FI>(nullptr), m_database(std::move(database)), m_log(log) {}

  bool Scan(std::vector<FI>& list) override {
    FileStore<FI> store(*m_database, m_log);
    store.CreateFileTable();
    store.LoadFileRows(list);
    // The text order of the stored ids is not the record order (local ids are signed numbers).
    SortById(list);
    return true;
  }

 private:
  const std::shared_ptr<SQLite::Connection> m_database;
  Common::LogReceiver* const m_log;
};

}  // namespace HVXSync
