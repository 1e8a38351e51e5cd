#pragma once
// The download of a newer release's installer, on a worker thread of its own: from an https address only
// (certificates checked, as the transport always does), into a new private folder under the user's
// temporary folder, under a name made safe from the address's last path segment. The file is written
// under a partial name and takes its own only once the whole answer arrived with status 200; a failed or
// cancelled download leaves nothing behind. The file is never made executable: the caller hands it to the
// desktop's opener.
//
// Threads: the owner's thread makes, cancels, reads and destroys the download; the worker only writes the
// progress and the outcome (under a lock) and tells the owner through the two callbacks, which must only
// post (they run on the worker). Destroying a running download cancels it, joins the worker and deletes
// whatever it wrote.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "common/Operation.h"
#include "common/Threadable.h"
#include "webapi/transport/Settings.h"

namespace HVXUi {

// "Downloaded %d of %d KBs" with the amounts in KB when the total is known (above 0), else "Downloaded %d
// KBs". Amounts are 64-bit.
std::wstring FormatDownloadProgress(std::int64_t downloaded, std::int64_t total);

// The local file name for an installer address: the last segment of its path (no query, no fragment), with
// every character but ASCII letters, digits, ".", "-" and "_" replaced by "_", and a leading "." or "-" as
// well; empty when the path ends with "/" or the address is no URL (such a download fails).
std::wstring InstallerFileName(const std::wstring& address);

class InstallerDownload final : private Common::Threadable {
 public:
  struct State {
    std::int64_t total = 0;  // from Content-Length; 0 while unknown
    std::int64_t downloaded = 0;
    bool done = false;
    bool success = false;
    std::wstring error;  // the failure's text for the user
    std::wstring path;   // the installer, once it succeeded
  };

  // Starts the worker. `settings`: the transport's (with the trusted CA file); `onProgress` runs every 10 ms
  // while the transfer runs, `onDone` once at the end, both on the worker.
  InstallerDownload(std::wstring address, HVXClient::Settings settings, std::function<void()> onProgress,
                    std::function<void()> onDone);
  // Cancels, joins the worker, and deletes the file and its folder unless Keep was called.
  ~InstallerDownload() override;
  InstallerDownload(const InstallerDownload&) = delete;
  InstallerDownload& operator=(const InstallerDownload&) = delete;

  // The worker notices it within 10 ms. Any thread.
  void Cancel() { m_cancel = true; }
  bool IsCancelled() const { return m_cancel; }
  State GetState() const;
  // Waits for the worker's end. Owner's thread.
  void Join() { JoinThread(); }
  // Leaves the installer in place for the opener.
  void Keep() { m_keep = true; }

 private:
  void Run() override;
  void Download(std::wstring& target);
  void StoreProgress(const Common::Operation& request);
  void Remove();

  const std::wstring m_address;
  const HVXClient::Settings m_settings;
  const std::function<void()> m_onProgress;
  const std::function<void()> m_onDone;
  std::atomic<bool> m_cancel{false};
  bool m_keep = false;    // owner's thread
  std::wstring m_folder;  // the private folder; set by the worker before it begins, read after Join
  mutable std::mutex m_lock;
  State m_state;  // guarded by m_lock
};

}  // namespace HVXUi
