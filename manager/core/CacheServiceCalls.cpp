/*
 * Builds the web service operations that the open-file cache runs: list, download, upload and make
 * folder. Each method makes a new operation object on the login's client and hands its ownership
 * to the caller, who drives it. The operations are given the client as a plain pointer or
 * reference, so the service, whose lease keeps the client alive, should outlast them. Listings
 * need the adapter ListCall because the cache expects a ServiceCall with a typed result.
 */
#include "manager/core/CacheServiceCalls.h"

#include <optional>
#include <utility>

#include "webapi/methods/FileMethods.h"
#include "webapi/methods/FolderMethods.h"
#include "webapi/methods/PutBigFile.h"
#include "webapi/transport/RetryPolicy.h"

namespace {

using Api = HVXClient::API<wchar_t>;
using HVXClient::Client;

// A listing call seen as the service call the cache reads its entries from.
class ListCall final : public HVXSync::ServiceCall<HVXClient::Records::DirEntryList> {
 public:
  ListCall(Client& client, const Api::DirImpl::Params& params) : m_call(&client, params) {}

  bool Begin(const std::shared_ptr<Common::Completion>& completion) override {
    // The router gets this object along with the completion, since the caller knows the ListCall
    // and not the call inside it.
    return m_call.Begin(Common::CompletionRouter::Create(completion, this));
  }
  void End() override { m_call.End(); }
  void Abort() noexcept override { m_call.Abort(); }
  std::uint32_t GetId() const override { return m_call.GetId(); }
  Common::Progress GetProgress() const override { return m_call.GetProgress(); }
  std::wstring GetDescription() const override { return m_call.GetDescription(); }
  // Refers to the listing inside m_call, so read it before TakeResult moves it out, and do not
  // keep the reference longer than this object.
  const HVXClient::Records::DirEntryList& GetResult() const override { return m_call.GetResult(); }
  // A large folder's listing leaves the call instead of being copied.
  HVXClient::Records::DirEntryList TakeResult() override { return m_call.TakeResult(); }

 private:
  HVXClient::APIMethod<Api::DirImpl, Client::kTicketAndRelogin> m_call;
};

}  // namespace

std::unique_ptr<HVXSync::ServiceCall<ClientCacheService::DirEntryList>> ClientCacheService::List(
    const std::wstring& filespaceId, const std::wstring& path) {
  return std::make_unique<ListCall>(m_client, Api::DirImpl::Params(filespaceId, path));
}

std::unique_ptr<Common::Operation> ClientCacheService::GetFile(const std::wstring& filespaceId,
                                                               const std::wstring& path,
                                                               std::shared_ptr<Common::ResettableAsyncWrite> target) {
  // A retry policy is passed here, while List and MakeFolder pass none. The caller's share of the
  // target moves into the call's parameters.
  return std::make_unique<HVXClient::APIMethod<Api::GetFileImpl, Client::kTicketAndRelogin>>(
      &m_client, Api::GetFileImpl::Params{filespaceId, {path}, std::nullopt, nullptr, std::move(target)},
      HVXClient::MakeRetryPolicy());
}

std::unique_ptr<Common::Operation> ClientCacheService::PutFile(const std::wstring& filespaceId,
                                                               const std::wstring& path,
                                                               std::shared_ptr<Common::AsyncRead> source,
                                                               std::int64_t size, const Common::DateTime& modifyTime) {
  // Nothing is read from source here; size and modifyTime go on just as the caller gave them.
  const Api::PutFileInformation file(filespaceId, path, std::move(source), size, true, modifyTime, std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt, std::wstring(), std::nullopt);
  return std::make_unique<HVXClient::PutBigFile>(m_client, file);
}

std::unique_ptr<Common::Operation> ClientCacheService::MakeFolder(const std::wstring& filespaceId,
                                                                  const std::wstring& path) {
  return std::make_unique<HVXClient::APIMethod<Api::MkDirImpl, Client::kTicketAndRelogin>>(
      &m_client, Api::MkDirImpl::Params{filespaceId, {path}});
}
