#pragma once
// The sync engine's service calls made on the manager's web client: each call is a web API call created
// through the manager's call factory (so it waits for a login in progress, and fails with Common::ExAbort
// when the manager is not logged in), with automatic re-login. The listing of a whole tree, the download of
// one file and the check of a file before its upload carry the client's retry policy; the other calls none.
//
// Threads: the calls may be made from any thread; each call is then used as ServiceCalls.h says.

#include <chrono>
#include <memory>
#include <string>

#include "sync/ServiceCalls.h"
#include "webapi/methods/CallFactory.h"
#include "webapi/transport/RetryPolicy.h"

namespace HVXSync {

class WebServiceCalls final : public IServiceCalls {
 public:
  // `manager` holds the client; it must outlive every call made here. `retryPause`: the pause of the retry
  // policies before a download is sent again.
  explicit WebServiceCalls(HVXClient::IManagerLogin& manager,
                           std::chrono::milliseconds retryPause = HVXClient::ApiMethod2RetryPolicy::kDefaultPause)
      : m_manager(manager), m_retryPause(retryPause) {}

  // Without retries: the filespace's names are refreshed again later.
  std::unique_ptr<ServiceCall<HVXClient::Records::Filespace>> GetFileSpace(const std::wstring& filespaceId) override;
  std::unique_ptr<ServiceCall<Common::DateTime>> GetDirLastChange(const std::wstring& filespaceId,
                                                                  const std::wstring& path) override;
  std::unique_ptr<ServiceCall<HVXClient::Records::TreeListing>> ListTree(const std::wstring& filespaceId,
                                                                         const std::wstring& path,
                                                                         bool recursive) override;
  std::unique_ptr<ServiceCall<HVXClient::Records::CreatedEntryList>> MakeFolders(
      const std::wstring& filespaceId, const std::vector<std::wstring>& paths) override;
  std::unique_ptr<ServiceCall<HVXClient::Records::DelOutcomeList>> DeleteEntries(
      const std::wstring& filespaceId, const std::vector<std::wstring>& paths,
      const Common::DateTime& modifyTime) override;
  std::unique_ptr<ServiceCall<HVXClient::Records::NoResult>> RenameEntries(
      const std::wstring& filespaceId, const std::vector<std::pair<std::wstring, std::wstring>>& pairs) override;

  std::unique_ptr<ServiceCall<HVXClient::Records::DelOutcomeList>> DeleteEntry(
      const std::wstring& filespaceId, const std::wstring& path, const Common::DateTime& modifyTime) override;
  std::unique_ptr<ServiceCall<HVXClient::Records::CreatedEntryList>> MakeFolder(const std::wstring& filespaceId,
                                                                                const std::wstring& path) override;
  std::unique_ptr<ServiceCall<HVXClient::Records::NoResult>> RenameEntry(const std::wstring& filespaceId,
                                                                         const std::wstring& from,
                                                                         const std::wstring& to, bool replace) override;
  std::unique_ptr<ServiceCall<HVXClient::Records::DirEntryList>> ListEntry(const std::wstring& filespaceId,
                                                                           const std::wstring& path) override;
  std::unique_ptr<ServiceCall<std::vector<HVXClient::Records::DirEntry>>> ValidateAccess(
      const std::wstring& filespaceId, const std::wstring& path, const std::wstring& level) override;
  std::unique_ptr<ServiceCall<HVXClient::Records::NoResult>> Download(const std::wstring& filespaceId,
                                                                      const std::wstring& path,
                                                                      std::shared_ptr<Common::IWrite> output) override;
  std::unique_ptr<ServiceCall<std::vector<HVXClient::Records::CreatedEntry>>> Upload(
      const UploadRequest& request) override;
  std::unique_ptr<ServiceCall<std::vector<HVXClient::Records::CreatedEntry>>> UploadFiles(
      const std::vector<UploadRequest>& requests) override;
  std::unique_ptr<ServiceCall<HVXClient::Records::NoResult>> DownloadFiles(
      const std::wstring& filespaceId, const std::vector<std::wstring>& paths,
      std::shared_ptr<Common::IWrite> output) override;

 private:
  // A new retry policy for one call.
  std::shared_ptr<HVXClient::IAPIMethodRetryPolicy> Retried() const;

  HVXClient::IManagerLogin& m_manager;
  const std::chrono::milliseconds m_retryPause;
};

}  // namespace HVXSync
