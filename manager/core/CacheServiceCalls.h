#pragma once
// The open-file cache's calls of the web service, made on the login's web client from the method
// catalogue: listings ("dir", sent once), downloads ("getfile" with the client's retry policy), uploads (in
// pieces, "putfile") and new folders ("mkdir", sent once). The desktop manager gives the cache this
// service unless it was built with other cache work.
//
// Threads: the calls are made and used on the cache's worker. The service holds the login's client (its
// lease) for as long as the cache holds the service.

#include <memory>
#include <string>

#include "sync/simplesync/CacheService.h"

namespace HVXClient {
class Client;
}

class ClientCacheService final : public SimpleSync::CacheService {
 public:
  explicit ClientCacheService(std::shared_ptr<HVXClient::Client> client) : m_lease(std::move(client)) {}

  std::unique_ptr<HVXSync::ServiceCall<DirEntryList>> List(const std::wstring& filespaceId,
                                                           const std::wstring& path) override;
  std::unique_ptr<Common::Operation> GetFile(const std::wstring& filespaceId, const std::wstring& path,
                                             std::shared_ptr<Common::ResettableAsyncWrite> target) override;
  std::unique_ptr<Common::Operation> PutFile(const std::wstring& filespaceId, const std::wstring& path,
                                             std::shared_ptr<Common::AsyncRead> source, std::int64_t size,
                                             const Common::DateTime& modifyTime) override;
  std::unique_ptr<Common::Operation> MakeFolder(const std::wstring& filespaceId, const std::wstring& path) override;

 private:
  const std::shared_ptr<HVXClient::Client> m_lease;
  HVXClient::Client& m_client = *m_lease;
};
