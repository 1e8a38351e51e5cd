#pragma once
// The web service as the sync engine calls it. Each call is an operation on the manager's web client:
// the engine begins it (as a rule through RunCancelable, so that stopping a mirror ends its calls), and
// once it has ended without failure reads its result. A call fails with the web client's exceptions
// (an answer of the service, the transport, ...), which the engine reads through ServiceFailure::Of.
//
// The manager's implementation makes each call from the web client's method catalogue; tests give their
// own. The calls may be made from any thread of the engine.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/DateTime.h"
#include "common/Operation.h"
#include "common/ReadWrite.h"
#include "ipc/records/DirEntry.h"
#include "ipc/records/Filespace.h"
#include "ipc/records/SmallResults.h"
#include "webapi/methods/TreeListing.h"

namespace HVXSync {

// One call of the service whose answer is a Result.
template <class Result>
class ServiceCall : public Common::Operation {
 public:
  // The answer of a call that ended without failure; std::logic_error before that.
  virtual const Result& GetResult() const = 0;
  // The same answer for the caller to keep: a call that can give it away holds it no more (GetResult then
  // throws), one that cannot gives a copy. For answers too large to be held twice.
  virtual Result TakeResult() { return GetResult(); }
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
  // entries as the client's settings say), read by the FastDir parser: everything below the folder, flat,
  // each folder followed by what it holds, names relative to the folder ("Docs/a.txt" below "Docs"). Not
  // `recursive`: the folder's own entries alone. Made with the client's retry policy. A listing that does
  // not read, or that lacks the folder, fails the call.
  virtual std::unique_ptr<ServiceCall<HVXClient::Records::TreeListing>> ListTree(const std::wstring& filespaceId,
                                                                                 const std::wstring& path,
                                                                                 bool recursive) = 0;

  // The calls that carry changes out. The single transfers and the check before an upload are retried by
  // the web client (a download that breaks off goes on from the bytes its output holds, by a range request;
  // an upload sends a failed piece again); the others are made once, without retries (the change executor
  // tries the change again). An implementation that cannot make them fails them with ExInternalError
  // (reason 0).
  //
  // "del" of one entry, not recursively, which the service deletes only while it still has modifyTime.
  virtual std::unique_ptr<ServiceCall<HVXClient::Records::DelOutcomeList>> DeleteEntry(
      const std::wstring& filespaceId, const std::wstring& path, const Common::DateTime& modifyTime);
  // "mkdir" of one folder.
  virtual std::unique_ptr<ServiceCall<HVXClient::Records::CreatedEntryList>> MakeFolder(const std::wstring& filespaceId,
                                                                                        const std::wstring& path);
  // "ren" of one entry, without merging folders; `replace` lets it take the place of an entry at `to`.
  virtual std::unique_ptr<ServiceCall<HVXClient::Records::NoResult>> RenameEntry(const std::wstring& filespaceId,
                                                                                 const std::wstring& from,
                                                                                 const std::wstring& to, bool replace);
  // "dir" of `path` with aspects, not recursive: a folder's children, or a file itself.
  virtual std::unique_ptr<ServiceCall<HVXClient::Records::DirEntryList>> ListEntry(const std::wstring& filespaceId,
                                                                                   const std::wstring& path);
  // "validateaccess" of `path` at the access level `level` ("VIEWER", "DEPOSITOR", ...): fails when the
  // member lacks that access; answers with the listing of the path, as "dir" gives it. Retried at the level
  // "DEPOSITOR" (the check of a file before its upload), made once at any other.
  virtual std::unique_ptr<ServiceCall<std::vector<HVXClient::Records::DirEntry>>> ValidateAccess(
      const std::wstring& filespaceId, const std::wstring& path, const std::wstring& level);
  // "getfile" of one file, its bytes written to `output` (one that already holds bytes is continued).
  // Retried; a transfer that breaks off goes on from where `output` stands.
  virtual std::unique_ptr<ServiceCall<HVXClient::Records::NoResult>> Download(const std::wstring& filespaceId,
                                                                              const std::wstring& path,
                                                                              std::shared_ptr<Common::IWrite> output);
  // One file up, in pieces ("putfile"), replacing the file at the path; its answer names the entry first.
  struct UploadRequest {
    std::wstring filespaceId;
    std::wstring path;
    std::shared_ptr<Common::IReadWithSize> body;  // read from its start to its size
    Common::DateTime modifyTime;
    Common::DateTime versionTime;  // null: none sent
  };
  virtual std::unique_ptr<ServiceCall<std::vector<HVXClient::Records::CreatedEntry>>> Upload(
      const UploadRequest& request);
  // Several small files up in one "putfile" (the bodies are read when the call is made), each replacing
  // the file at its path, its modify time sent as its time on this computer as well; the answer names each
  // stored entry with its path as sent. A refusal ends the call; the files before it may be stored.
  virtual std::unique_ptr<ServiceCall<std::vector<HVXClient::Records::CreatedEntry>>> UploadFiles(
      const std::vector<UploadRequest>& requests);
  // Several files down in one "getfile": a zip archive of them, written to `output`, whose entries the
  // service names by the paths as sent. Made once: an archive that broke off cannot go on (the request is a
  // form post, and the service sends an archive whole).
  virtual std::unique_ptr<ServiceCall<HVXClient::Records::NoResult>> DownloadFiles(
      const std::wstring& filespaceId, const std::vector<std::wstring>& paths, std::shared_ptr<Common::IWrite> output);

  // The batch calls of the change executor, each made once, without retries (the executor carries out
  // what a failed call left undone one change at a time). Paths are full remote paths. An implementation
  // that cannot make them fails them with ExInternalError (reason 0).
  //
  // "mkdir" of every folder in `paths`: the folders made, each with its entry id and its path as the
  // service writes it (ending in "/").
  virtual std::unique_ptr<ServiceCall<HVXClient::Records::CreatedEntryList>> MakeFolders(
      const std::wstring& filespaceId, const std::vector<std::wstring>& paths);
  // "del" of every entry in `paths`, in order, not recursively, each only while it still has `modifyTime`
  // (null: no date): a folder that is not empty stays, and so does anything the service refuses; the
  // outcome tells each path.
  virtual std::unique_ptr<ServiceCall<HVXClient::Records::DelOutcomeList>> DeleteEntries(
      const std::wstring& filespaceId, const std::vector<std::wstring>& paths, const Common::DateTime& modifyTime);
  // "ren" of every pair (path, new path), in order, never replacing or merging: a new path that is taken
  // fails the call (the pairs before it are renamed).
  virtual std::unique_ptr<ServiceCall<HVXClient::Records::NoResult>> RenameEntries(
      const std::wstring& filespaceId, const std::vector<std::pair<std::wstring, std::wstring>>& pairs);

  virtual ~IServiceCalls() = default;
};

// What a failed call means to the engine. The web client's failures are told apart here once
// (WebServiceCalls.cpp), so the engine decides on these kinds and never on the client's exception types.
enum class ServiceFailureKind {
  kOther,             // not the service's answer, nor the service out of reach (a file error, a cancellation)
  kTransient,         // the network failed in a way that passes: the proxy or the host cannot be resolved,
                      // the connection cannot be made, or the transfer timed out
  kUnreachable,       // any other failed transfer, or a proxy that refused the login: nothing gets through
  kLoginExpired,      // the login ticket is no longer accepted
  kAnswerWithoutId,   // the service failed the call without naming an error (an HTTP status, no success)
  kNamedError,        // the service named an error that none of the kinds below is
  kWrongPath,         // the path (or a folder on it) is not there
  kFileMissing,       // no file at the path
  kFolderMissing,     // no folder at the path
  kFilespaceMissing,  // the filespace is not there
  kFilespaceDenied,   // the member may not enter the filespace
  kFileExists,        // a file holds the name; its entry id comes with it when the service names it
  kFolderExists,      // a folder holds the name; its entry id comes with it when the service names it
  kLocked,            // the file is locked on the service
  kChangedThere,      // a deletion refused: the file changed on the service since the time given
};

struct ServiceFailure {
  ServiceFailureKind kind = ServiceFailureKind::kOther;
  std::wstring entryId;  // the entry the service names in its answer; empty when it names none

  // The kind of `failure`, thrown by a service call (or anything else, which is kOther).
  static ServiceFailure Of(const Common::Exception& failure);
  bool Is(ServiceFailureKind other) const { return kind == other; }
};

// Whether a failure of the service says for certain that a mirror's remote folder is gone or closed to
// the member (the filespace or folder does not exist, the path is wrong, access is denied). Every other
// failure (offline, a time-out, a transport error, a server error, a cancellation) may pass.
bool IsRemoteFolderGone(const Common::Exception& failure);

}  // namespace HVXSync
