#pragma once
// The remote scanner: every file and folder below the mirror's filespace folder, as remote records.
//
// It asks the service first when the folder's tree last changed ("lastdirchange"): a time equal to the one
// seen at the last full listing means nothing changed, and the scan ends there, one small request for the
// whole tree. Otherwise it lists the whole tree in one "fastdir" request and keeps the new time. A failing
// "lastdirchange" (other than a cancellation) only costs the full listing; a failing listing fails the scan.
//
// An entry whose name this side cannot take (ServiceNames.h: a control character) is left out with all it
// holds: the local side would never see it again once it was there. So is an entry the listing holds in a
// form that cannot be read (a name broken by a line break), when its line gives its id: it is still on the
// service, and must not pass for gone. Each listing hands what it left out to the refused-entries sink; a
// scanner without one warns of each such name once.
//
// Threads: Scan on one thread at a time (the caller's); GetLastDirChange from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "sync/DirScanner.h"
#include "sync/LogReceiver.h"
#include "sync/ServiceCalls.h"
#include "sync/ServiceNames.h"
#include "sync/SyncSettings.h"

namespace HVXSync {

// An entry of a listing left out for its name, or for the name of a folder above it.
struct RefusedEntry {
  std::wstring id;
  std::wstring path;  // as the service names it, below the scanner's folder
  bool isDirectory = false;
  // Refused for its own name; the entries below it come after it with this false.
  bool top = false;
  NameFault fault = NameFault::kNone;
};

class RemoteDirScanner final : public DirScanner<RemoteFileInfo> {
 public:
  using RefusedSink = std::function<void(const std::vector<RefusedEntry>&)>;

  // `filter` (the remote list's; null accepts all), `client` and `log` (may be null) must outlive the scanner.
  // `lastDirChange` is the time kept in the mirror's configuration (not set before the first full listing); `timing`
  // gives how the service calls are waited for.
  RemoteDirScanner(std::shared_ptr<const ICanceler> canceler, IListConstructor<RemoteFileInfo>* filter,
                   IServiceCalls& client, std::wstring filespaceId, std::wstring remoteRoot,
                   Common::DateTime lastDirChange, EngineTiming timing, Common::LogReceiver* log = nullptr);

  // False when the tree is unchanged (the list untouched). A failed listing raises the call's failure
  // (Common::ExAbort when the canceler stopped it) and leaves the list untouched.
  bool Scan(std::vector<RemoteFileInfo>& list) override;

  // The time of the last full listing; not set before one.
  Common::DateTime GetLastDirChange() const;

  // Gets the entries each full listing left out (called on the scanning thread, before Scan returns), in
  // place of the scanner's own warnings. Set before the first Scan.
  void SetRefusedSink(RefusedSink sink) { m_refusedSink = std::move(sink); }

 private:
  // The service's time of the tree's last change; not set when the call failed.
  Common::DateTime AskLastDirChange();
  // Warns of an entry left out, once.
  void WarnLeftOut(const std::wstring& path, NameFault fault);
  // Runs a call to its end, stopped by the canceler.
  void Run(Common::Operation& call);

  IListConstructor<RemoteFileInfo>* const m_filter;
  IServiceCalls& m_client;
  const std::wstring m_filespaceId;
  const std::wstring m_remoteRoot;
  const EngineTiming m_timing;
  Common::LogReceiver* const m_log;
  std::set<std::wstring> m_warned;  // entries left out and warned of; used by Scan alone
  RefusedSink m_refusedSink;

  mutable std::mutex m_mutex;
  // Guarded by m_mutex.
  Common::DateTime m_lastDirChange;
};

}  // namespace HVXSync
