#pragma once
// The mirror's local folder as synchronization found it. A local folder that vanished (a disk unmounted, a
// network folder gone, the folder moved away or deleted) or that another folder took the place of (another
// file id: an empty mount point, a folder made anew) is no empty folder: read as the mirror's, it would make
// every synchronized item look deleted. The change processor and the local change detector look here before
// they trust what the local side shows, and report a lost folder with LostEvent; the mirror then stays in its
// error state, with nothing queued, until it is restarted. The folder's id is kept with the mirror's
// records, so a folder replaced while the mirror was stopped is found at the next start as well.

#include <mutex>
#include <optional>
#include <string>

#include "common/Exception.h"
#include "common/NtfsId.h"
#include "ipc/messages/LogEvent.h"

namespace HVXSync {

// The mirror's local folder is gone (Missing) or is another folder than the one synchronized (Replaced).
class ExLocalFolderLost final : public Common::ExceptionImpl<ExLocalFolderLost, Common::Exception> {
 public:
  enum Reason { Missing = 0, Replaced = 1 };
  ExLocalFolderLost(int reason, std::wstring path) : m_reason(reason), m_path(std::move(path)) {}
  int GetReason() const { return m_reason; }
  const std::wstring& GetPath() const { return m_path; }
  const char* what() const noexcept override { return "ExLocalFolderLost"; }

 private:
  int m_reason;
  std::wstring m_path;
};

class LocalRootGuard {
 public:
  // Takes the folder's file id now. When it cannot be read (the folder is missing), the first folder found
  // at the path later counts as the mirror's.
  explicit LocalRootGuard(std::wstring root);

  // The mirror's folder is the one with this id (kept with the mirror's records), whatever stands at the
  // path now.
  void Expect(const Common::NtfsId& id);

  // Nothing while the folder is in place; otherwise why it is not. Any thread: the id is taken once.
  std::optional<ExLocalFolderLost> Check();

  // The error event that reports the folder lost; the mirror keys on its exception.
  static CHVXReqLogEvent::Event LostEvent(const ExLocalFolderLost& lost);

  // The folder at `root` as the mirror's records in the database file `databasePath` know it, for an
  // opening that must not wait for its first synchronization to tell: nothing while it is the folder the
  // records were made in (or they keep no identity of it, or there are none yet); otherwise why it is not.
  // Reads through a connection of its own and never makes the database file.
  static std::optional<ExLocalFolderLost> CheckAgainstRecords(const std::wstring& root,
                                                              const std::wstring& databasePath);

 private:
  const std::wstring m_root;
  std::mutex m_mutex;
  Common::NtfsId m_id;  // guarded by m_mutex; null until known
};

}  // namespace HVXSync
