#pragma once
// The desktop edition's services for the shell libraries: listings, downloads and streams of files, file
// operations on the service, the open-file cache's paths, the service's web pages and the list windows.
// The pipe dispatcher calls it for the requests of the namespace and shell extensions; the desktop manager
// hands it out (IHVXManager::GetZavidaziExtension), the server edition has none.
//
// Each operation runs on its caller's thread and blocks it for as long as its service call or cache request
// takes. Failures of the service reach the caller as the web client's exceptions (HVXClient::ExLoginFailed
// among them, which the dispatcher answers by asking for a login); an operation that needs a login while
// none is in effect raises Common::ExAbort. Answers that are pipe messages are returned as such and sent
// unchanged; the others are the web API's result records.
//
// Paths: `filespaceId` and `path` name an entry of a filespace as the namespace extension sends them ("/"
// between components, the empty path for the filespace itself). The dispatcher has checked those that lead
// to local files (the mirror paths and the stream) and every local path before any of these is called.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/AsyncIo.h"
#include "common/DateTime.h"
#include "common/Observer.h"
#include "common/Operation.h"
#include "ipc/NamedPipe.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/MirrorMessages.h"
#include "ipc/messages/WebApiMessages.h"
#include "ipc/records/DeletedEntry.h"
#include "ipc/records/DirEntry.h"
#include "ipc/records/FileVersion.h"
#include "ipc/records/SmallResults.h"
#include "manager/core/FolderChooserService.h"
#include "webapi/methods/BatchCopyMove.h"
#include "webapi/methods/Upload.h"
#include "webapi/transport/RetryPolicy.h"

class IHVXZavidaziExtension {
 public:
  virtual ~IHVXZavidaziExtension() = default;

  // ---- the login dialog and the folder chooser ----

  // The credential login the login dialog runs; throws its failure. The password is the caller's to wipe.
  virtual void Login(const std::wstring& memberId, const std::wstring& organization, const std::wstring& password,
                     bool force) = 0;
  // The member's filespaces and a folder's listing ("/" for the filespace itself) as calls not begun; the
  // chooser runs them without blocking its window.
  virtual std::shared_ptr<IFolderChooserService::FilespacesListing> CreateGetFileSpaces(bool showAnonymous) = 0;
  virtual std::shared_ptr<IFolderChooserService::FolderListing> CreateDir(const std::wstring& filespaceId,
                                                                          const std::wstring& path) = 0;
  // The same run to their end, counted among the running calls; the failure is raised.
  virtual HVXClient::Records::FilespaceList ListFileSpaces(bool showAnonymous) = 0;
  virtual HVXClient::Records::DirEntryList ListDir(const std::wstring& filespaceId, const std::wstring& path) = 0;

  // ---- listings and filespaces ----

  // The filespace list: a CHVXResAPIMethod<PipeTag::GetFileSpacesMethod>.
  virtual std::shared_ptr<CHVXRequestBase> GetFileSpaces(bool showAnonymous) = 0;
  // The organizations: a CHVXResAPIMethod<PipeTag::GetOrganizationsMethod>.
  virtual std::shared_ptr<CHVXRequestBase> GetOrganizations() = 0;
  // The plain and the fast (recursive) listing: a CHVXResAPIMethod<PipeTag::DirMethod>.
  virtual std::shared_ptr<CHVXRequestBase> Dir(const CHVXReqDir& request) = 0;
  virtual std::shared_ptr<CHVXRequestBase> FastDir(const CHVXReqDir& request) = 0;
  // Whether the remote entry exists: a CHVXResBool<PipeTag::CheckPathExistence>.
  virtual std::shared_ptr<CHVXRequestBase> CheckPathExistence(const std::wstring& filespaceId, const std::wstring& path,
                                                              bool listingOnly) = 0;
  virtual HVXClient::Records::DirLastChange GetDirLastChange(const std::wstring& filespaceId,
                                                             const std::wstring& path) = 0;
  virtual HVXClient::Records::FileVersionList GetFileVersions(const std::wstring& filespaceId,
                                                              const std::wstring& path) = 0;
  virtual HVXClient::Records::FileMetadata GetFileMetaData(const std::wstring& filespaceId, const std::wstring& path,
                                                           const std::wstring& path2) = 0;
  // `kind`: CHVXReqGetDeletedEntries::kFolders for deleted folders, any other value for deleted files.
  virtual HVXClient::Records::DeletedEntryList GetDeletedEntries(const std::wstring& filespaceId,
                                                                 const std::wstring& path, int kind,
                                                                 bool recursive) = 0;
  // The same two listings as calls not begun, for the list windows: an abort ends such a call at once,
  // whatever the service does, so that a window that closes (or a manager that stops) need not wait for
  // the service's answer. Made on the calling thread, which waits for a login in progress (Common::ExAbort
  // without a login); the result is read once the call ended.
  template <class Result>
  using Listing = IFolderChooserService::Listing<Result>;
  virtual std::shared_ptr<Listing<HVXClient::Records::FileVersionList>> CreateGetFileVersions(
      const std::wstring& filespaceId, const std::wstring& path) = 0;
  virtual std::shared_ptr<Listing<HVXClient::Records::DeletedEntryList>> CreateGetDeletedEntries(
      const std::wstring& filespaceId, const std::wstring& path, int kind, bool recursive) = 0;
  // The access level of the member (0 none to 5 owner).
  virtual int GetResourceACLLevel(const std::wstring& resourceId, int resourceType) = 0;
  // The member may create filespaces; false while logged off.
  virtual bool CanCreateFilespace() = 0;

  // ---- changes on the service ----

  virtual HVXClient::Records::CreatedEntryList MkDir(const std::wstring& filespaceId, const std::wstring& path) = 0;
  // One "del" call with every path of the list.
  virtual HVXClient::Records::DelOutcomeList Del(const std::wstring& filespaceId,
                                                 const std::vector<std::wstring>& paths) = 0;
  virtual void Checkout(const std::wstring& filespaceId, const std::wstring& path) = 0;
  virtual void Checkin(const std::wstring& filespaceId, const std::wstring& path) = 0;
  virtual void CancelCheckout(const std::wstring& filespaceId, const std::wstring& path) = 0;
  virtual void Ren(const std::wstring& filespaceId, const std::wstring& path, const std::wstring& newName, bool replace,
                   bool merge) = 0;
  virtual HVXClient::Records::DirEntryList UndeleteEntry(const std::wstring& filespaceId, const std::wstring& path,
                                                         const std::wstring& deleteCookie, bool isFolder) = 0;
  virtual void DeleteFileSpace(const std::wstring& filespaceId) = 0;

  // ---- files ----

  // Downloads the file (or the version the request names) to the request's local path: a
  // CHVXResNoResult<PipeTag::GetFileMethod>.
  virtual std::shared_ptr<CHVXRequestBase> GetFile(const CHVXReqGetFile& request) = 0;
  // Writes the file's contents to the data pipe: from the open-file cache when it holds the file current,
  // else from the service.
  virtual void GetFileStream(const CHVXReqGetFileStream& request, CNamedPipeRW& dataPipe) = 0;
  // The download of a file (or of the version `version` names) into `target`, not begun.
  virtual std::shared_ptr<Common::Operation> CreateGetFile(
      const std::wstring& filespaceId, const std::wstring& path, std::shared_ptr<Common::AsyncWrite> target,
      const Common::DateTime& version, std::shared_ptr<HVXClient::IAPIMethodRetryPolicy> retryPolicy) = 0;
  // The observer of the user's transfers (the transfer status window lists what runs under it).
  virtual std::shared_ptr<Common::Observer> GetObserver() = 0;

  // ---- the transfer jobs ----

  // The upload of local files and folders into `folderPath` (ending with "/") of the filespace, under the
  // observer, not begun. `options`: HVXClient::Upload::Option bits.
  virtual std::shared_ptr<Common::Operation> CreateUpload(std::vector<std::wstring> paths,
                                                          const std::wstring& filespaceId,
                                                          const std::wstring& folderPath, int options,
                                                          std::shared_ptr<HVXClient::Upload::OpenFiles> openFiles) = 0;
  // The copy or move (`mode`: HVXClient::BatchCopyMove<wchar_t>::Mode) of entries between two folders
  // (each ending with "/"), not begun; `handler` answers the conflicts.
  virtual std::shared_ptr<Common::Operation> CreateBatchCopyMove(
      int mode, const std::wstring& sourceFilespaceId, const std::wstring& sourcePath,
      std::vector<HVXClient::BatchCopyMoveEntryName> entries, const std::wstring& destinationFilespaceId,
      const std::wstring& destinationPath,
      std::shared_ptr<HVXClient::BatchCopyMove<wchar_t>::EventHandler> handler) = 0;
  // The count of the calls and transfer jobs in progress, which a logoff asks about; changed only by
  // atomic increments and decrements, and alive as long as the extension.
  virtual std::atomic<int>* GetRunningCallCounter() = 0;

  // ---- the open-file cache ----

  // The cache's root folder; empty without a cache.
  virtual std::wstring GetMirrorDir() = 0;
  // The local path of the remote entry in the cache; empty without a cache.
  virtual std::wstring GetMirrorPath(const std::wstring& filespaceId, const std::wstring& path) = 0;
  // Creates the entry's placeholder (`kind` 0 a file, 1 a folder), then its local path.
  virtual std::wstring GetCreateMirrorPath(const std::wstring& filespaceId, const std::wstring& path, int kind) = 0;
  // Makes the file current in the cache, then its local path.
  virtual std::wstring MirrorFile(const std::wstring& filespaceId, const std::wstring& path) = 0;

  // ---- windows and pages ----

  virtual void ShowFileProperties(const std::wstring& filespaceId, const std::wstring& path) = 0;
  virtual void CreateFilespace(const std::wstring& orgId) = 0;
  // Start a list window and return without waiting for it.
  virtual void ShowDeletedFiles(const CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>& request) = 0;
  virtual void ShowFileVersions(const CHVXReqShowFileVersions& request) = 0;
};
