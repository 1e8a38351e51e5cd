#pragma once
// The web service as the sync engine calls it. Each call is an operation on the manager's web client:
// the engine begins it (as a rule through RunCancelable, so that stopping a mirror ends its calls), and
// once it has ended without failure reads its result. A call fails with the web client's exceptions
// (HVXClient::ExAPIFailure for an answer of the service, HVXClient::ExCurl for the transport, ...).
//
// The manager's implementation makes each call from the web client's method catalogue; tests give their
// own. The calls may be made from any thread of the engine.

#include <memory>
#include <string>

#include "common/DateTime.h"
#include "common/Operation.h"
#include "ipc/records/DirEntry.h"
#include "ipc/records/Filespace.h"

namespace HVXSync {

// One call of the service whose answer is a Result.
template <class Result>
class ServiceCall : public Common::Operation {
 public:
  // The answer of a call that ended without failure; std::logic_error before that.
  virtual const Result& GetResult() const = 0;
};

class IServiceCalls {
 public:
  // "getfilespace": the filespace record (its organization's display name, short name and title).
  virtual std::unique_ptr<ServiceCall<HVXClient::Records::Filespace>> GetFileSpace(const std::wstring& filespaceId) = 0;
  // "lastdirchange" of the folder `path` ("/" the filespace's root, "/Docs" below it): when anything in its
  // tree last changed, as the service says (its "lastUpdatedDateTime"). Made without retries: a failure only
  // costs the caller a full listing.
  virtual std::unique_ptr<ServiceCall<Common::DateTime>> GetDirLastChange(const std::wstring& filespaceId,
                                                                          const std::wstring& path) = 0;
  // "fastdir" of the folder `path`: its whole tree in one request (recursive, without aspects, hidden
  // entries as the client's settings say), read by the FastDir parser: the folder's children, each with its
  // own children, names relative to the folder ("Docs/a.txt" below "Docs"). Made with the client's retry
  // policy. A listing that does not read, or that lacks the folder, fails the call.
  virtual std::unique_ptr<ServiceCall<HVXClient::Records::DirEntryList>> ListTree(const std::wstring& filespaceId,
                                                                                  const std::wstring& path) = 0;

  virtual ~IServiceCalls() = default;
};

// Whether a failure of the service says for certain that a mirror's remote folder is gone or closed to
// the member (the filespace or folder does not exist, the path is wrong, access is denied). Every other
// failure (offline, a time-out, a transport error, a server error, a cancellation) may pass.
bool IsRemoteFolderGone(const Common::Exception& failure);

}  // namespace HVXSync
