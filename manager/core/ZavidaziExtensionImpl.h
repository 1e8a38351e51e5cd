#pragma once
// The desktop manager's IHVXZavidaziExtension: each operation is a call through the manager's call
// wrappers (which wait for a login in progress and raise Common::ExAbort without a login), a request to
// the open-file cache, or a lookup in the listing caches (ListingCaches.h).
//
// Changes on the service (mkdir, del, ren, check-out ...) are counted calls: while they run they count in
// the manager's running calls, and a success empties the listing caches.
//
// Pages with the login ticket (file properties, a new filespace) reach the browser through a private
// page, never through a command line (BrowserHandOff.h).
//
// Threads: every operation runs on its caller's thread. The list windows' threads and the create-filespace
// workers have a lock each; the listing caches have their own locks. Shutdown (from the manager's
// destructor) ends the create-filespace workers, which call back into the manager.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "manager/core/HVXManagerForHVXE.h"
#include "manager/core/ListingCaches.h"
#include "manager/core/UserInterface.h"
#include "manager/core/ZavidaziExtension.h"

class CHVXManagerForHVXE::HVXZavidaziExtensionImpl final : public CHVXManagerForHVXE::Extension, private ListingSource {
 public:
  // `listWindowsEnd`: how long Stop waits for the list windows to close; `retryPause`: the pause before a
  // download to a file is sent again.
  HVXZavidaziExtensionImpl(CHVXManagerForHVXE& manager, std::chrono::milliseconds listWindowsEnd,
                           std::chrono::milliseconds retryPause);
  ~HVXZavidaziExtensionImpl() override;

  void Login(const std::wstring& memberId, const std::wstring& organization, const std::wstring& password,
             bool force) override;
  std::shared_ptr<IFolderChooserService::FilespacesListing> CreateGetFileSpaces(bool showAnonymous) override;
  std::shared_ptr<IFolderChooserService::FolderListing> CreateDir(const std::wstring& filespaceId,
                                                                  const std::wstring& path) override;
  HVXClient::Records::FilespaceList ListFileSpaces(bool showAnonymous) override;
  HVXClient::Records::DirEntryList ListDir(const std::wstring& filespaceId, const std::wstring& path) override;

  std::shared_ptr<CHVXRequestBase> GetFileSpaces(bool showAnonymous) override;
  std::shared_ptr<CHVXRequestBase> GetOrganizations() override;
  std::shared_ptr<CHVXRequestBase> Dir(const CHVXReqDir& request) override;
  std::shared_ptr<CHVXRequestBase> FastDir(const CHVXReqDir& request) override;
  std::shared_ptr<CHVXRequestBase> CheckPathExistence(const std::wstring& filespaceId, const std::wstring& path,
                                                      bool listingOnly) override;
  HVXClient::Records::DirLastChange GetDirLastChange(const std::wstring& filespaceId,
                                                     const std::wstring& path) override;
  HVXClient::Records::FileVersionList GetFileVersions(const std::wstring& filespaceId,
                                                      const std::wstring& path) override;
  HVXClient::Records::FileMetadata GetFileMetaData(const std::wstring& filespaceId, const std::wstring& path,
                                                   const std::wstring& path2) override;
  HVXClient::Records::DeletedEntryList GetDeletedEntries(const std::wstring& filespaceId, const std::wstring& path,
                                                         int kind, bool recursive) override;
  std::shared_ptr<Listing<HVXClient::Records::FileVersionList>> CreateGetFileVersions(
      const std::wstring& filespaceId, const std::wstring& path) override;
  std::shared_ptr<Listing<HVXClient::Records::DeletedEntryList>> CreateGetDeletedEntries(
      const std::wstring& filespaceId, const std::wstring& path, int kind, bool recursive) override;
  int GetResourceACLLevel(const std::wstring& resourceId, int resourceType) override;
  bool CanCreateFilespace() override;

  HVXClient::Records::CreatedEntryList MkDir(const std::wstring& filespaceId, const std::wstring& path) override;
  HVXClient::Records::DelOutcomeList Del(const std::wstring& filespaceId,
                                         const std::vector<std::wstring>& paths) override;
  void Checkout(const std::wstring& filespaceId, const std::wstring& path) override;
  void Checkin(const std::wstring& filespaceId, const std::wstring& path) override;
  void CancelCheckout(const std::wstring& filespaceId, const std::wstring& path) override;
  void Ren(const std::wstring& filespaceId, const std::wstring& path, const std::wstring& newName, bool replace,
           bool merge) override;
  HVXClient::Records::DirEntryList UndeleteEntry(const std::wstring& filespaceId, const std::wstring& path,
                                                 const std::wstring& deleteCookie, bool isFolder) override;
  void DeleteFileSpace(const std::wstring& filespaceId) override;

  std::shared_ptr<CHVXRequestBase> GetFile(const CHVXReqGetFile& request) override;
  void GetFileStream(const CHVXReqGetFileStream& request, CNamedPipeRW& dataPipe) override;
  std::shared_ptr<Common::Operation> CreateGetFile(
      const std::wstring& filespaceId, const std::wstring& path, std::shared_ptr<Common::AsyncWrite> target,
      const Common::DateTime& version, std::shared_ptr<HVXClient::IAPIMethodRetryPolicy> retryPolicy) override;
  std::shared_ptr<Common::Observer> GetObserver() override;

  std::shared_ptr<Common::Operation> CreateUpload(std::vector<std::wstring> paths, const std::wstring& filespaceId,
                                                  const std::wstring& folderPath, int options,
                                                  std::shared_ptr<HVXClient::Upload::OpenFiles> openFiles) override;
  std::shared_ptr<Common::Operation> CreateBatchCopyMove(
      int mode, const std::wstring& sourceFilespaceId, const std::wstring& sourcePath,
      std::vector<HVXClient::BatchCopyMoveEntryName> entries, const std::wstring& destinationFilespaceId,
      const std::wstring& destinationPath,
      std::shared_ptr<HVXClient::BatchCopyMove<wchar_t>::EventHandler> handler) override;
  std::atomic<int>* GetRunningCallCounter() override { return m_manager.GetRunningCallCounter(); }

  std::wstring GetMirrorDir() override;
  std::wstring GetMirrorPath(const std::wstring& filespaceId, const std::wstring& path) override;
  std::wstring GetCreateMirrorPath(const std::wstring& filespaceId, const std::wstring& path, int kind) override;
  std::wstring MirrorFile(const std::wstring& filespaceId, const std::wstring& path) override;

  void ShowFileProperties(const std::wstring& filespaceId, const std::wstring& path) override;
  void CreateFilespace(const std::wstring& orgId) override;
  void ShowDeletedFiles(const CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>& request) override;
  void ShowFileVersions(const CHVXReqShowFileVersions& request) override;

  // Downloads the file (or the version `version` names) into `localPath`: replacing what is there when
  // `overwrite`, else failing with Common::ExFile before anything is asked of the service. Listed as a
  // transfer while it runs. With `readOnly` the file is made read-only afterwards. Retried by the client's
  // retry policy: a download that breaks off goes on from where the file stands, by a range request.
  void DownloadFile(const std::wstring& localPath, bool overwrite, const std::wstring& filespaceId,
                    const std::wstring& path, const Common::DateTime& version, std::int64_t size, bool readOnly);
  // Whether the open-file cache holds the file current; false without a cache.
  bool CheckMirrorFile(const std::wstring& filespaceId, const std::wstring& path);
  void InvalidateDirCache() override { m_caches->Invalidate(); }
  // Called by a list window's thread as it ends.
  void OnListThreadExit(HVXUi::IListWindowThread* thread);
  // Closes the list windows (waiting at most listWindowsEnd) and aborts the background fast listing.
  void Stop() override;
  // Ends the background fast listing and waits for the create-filespace workers (after the manager's stop,
  // which closes the pages they show).
  void Shutdown() override;

 private:
  // Tells the user that the interface has no window for what was asked: says `text` and throws it as the
  // request's error answer.
  [[noreturn]] void RefuseListWindow(const std::wstring& text);
  // ListingSource.
  std::vector<HVXClient::Records::DirEntry> ListFolder(const std::wstring& filespaceId,
                                                       const std::wstring& path) override;
  TreeListing CreateTreeListing(const CHVXReqDir& request) override;
  HVXClient::Records::OrganizationList ListOrganizations() override;

  // The open-file cache of the login, or null.
  std::shared_ptr<SimpleSync::SimpleSync> GetCache(const std::unique_lock<std::mutex>& managerLock);
  // Writes the cached file to the pipe; `sent` counts the bytes written.
  void StreamFromCache(const std::wstring& filespaceId, const std::wstring& path, CNamedPipeRW& dataPipe,
                       std::uint64_t& sent);
  void StreamFromService(const CHVXReqGetFileStream& request, CNamedPipeRW& dataPipe);
  // A service page with the login ticket among its parameters.
  std::wstring BuildTicketUrl(const std::wstring& page, std::map<std::wstring, std::wstring> parameters);
  void StartListWindow(std::shared_ptr<HVXUi::IListWindowThread> thread);
  HVXUi::IUserInterface::ListThreadExit ExitHandler();

  CHVXManagerForHVXE& m_manager;
  const std::chrono::milliseconds m_listWindowsEnd;
  const std::chrono::milliseconds m_retryPause;
  const std::shared_ptr<ListingCaches> m_caches;

  // The running list windows' threads. Shared with their exit handlers: a window that ends after the
  // manager has gone finds its list still there.
  struct ListThreads {
    std::mutex lock;
    std::set<std::shared_ptr<HVXUi::IListWindowThread>> threads;  // guarded by lock
    void Forget(HVXUi::IListWindowThread* thread);
  };
  const std::shared_ptr<ListThreads> m_listThreads = std::make_shared<ListThreads>();

  std::mutex m_workersLock;
  std::vector<std::thread> m_createFilespaceWorkers;  // guarded by m_workersLock
};
