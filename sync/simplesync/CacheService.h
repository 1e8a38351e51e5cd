#pragma once
// The web service as the open-file cache calls it: listings of a file or folder, downloads and uploads of
// one file, and new folders.
// Each call is an operation on the manager's web client; the cache begins it on its worker with a completion
// that posts the outcome to its queue, and once it has ended without failure reads its result. Calls fail
// with the web client's exceptions (HVXClient::ExAPIFailure for an answer of the service, HVXClient::ExCurl
// for the transport, Common::ExAbort when aborted). The manager's implementation makes each call from the web
// client's method catalogue; tests give their own.

#include <cstdint>
#include <memory>
#include <string>

#include "common/AsyncIo.h"
#include "common/DateTime.h"
#include "common/Operation.h"
#include "ipc/records/DirEntry.h"
#include "sync/ServiceCalls.h"

namespace SimpleSync {

class CacheService {
 public:
  using DirEntryList = HVXClient::Records::DirEntryList;

  virtual ~CacheService() = default;

  // "dir" of `path`, not recursive, asking for aspects, sent once (no retry policy): for a file the file's
  // own entry, for a folder (its path ends in "/") the folder's children.
  virtual std::unique_ptr<HVXSync::ServiceCall<DirEntryList>> List(const std::wstring& filespaceId,
                                                                   const std::wstring& path) = 0;
  // "getfile" of the file at `path`, its bytes written into `target`, with the client's retry policy for one
  // call.
  virtual std::unique_ptr<Common::Operation> GetFile(const std::wstring& filespaceId, const std::wstring& path,
                                                     std::shared_ptr<Common::ResettableAsyncWrite> target) = 0;
  // "putfile" of a whole file to `path`, replacing what is there: `size` bytes read from `source`, stored
  // with `modifyTime`; large files go in pieces (the client's chunked uploader).
  virtual std::unique_ptr<Common::Operation> PutFile(const std::wstring& filespaceId, const std::wstring& path,
                                                     std::shared_ptr<Common::AsyncRead> source, std::int64_t size,
                                                     const Common::DateTime& modifyTime) = 0;
  // "mkdir" of one folder, sent once.
  virtual std::unique_ptr<Common::Operation> MakeFolder(const std::wstring& filespaceId, const std::wstring& path) = 0;
};

}  // namespace SimpleSync
