#pragma once
// The mirror database connection as the parts of a mirror's engine reach it: the change processor may
// replace the connection (a database of an old format is made anew), and every user takes the current one
// for each piece of work.

#include <memory>
#include <mutex>
#include <utility>

#include "common/SQLite.h"

namespace HVXSync {

class DatabaseHolder {
 public:
  explicit DatabaseHolder(std::shared_ptr<SQLite::Connection> connection = nullptr)
      : m_connection(std::move(connection)) {}

  std::shared_ptr<SQLite::Connection> Get() const {
    const std::lock_guard lock(m_mutex);
    return m_connection;
  }
  void Replace(std::shared_ptr<SQLite::Connection> connection) {
    const std::lock_guard lock(m_mutex);
    m_connection = std::move(connection);
  }

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<SQLite::Connection> m_connection;  // guarded by m_mutex
};

}  // namespace HVXSync
