#include "sync/WebServiceCalls.h"

#include "webapi/methods/FolderMethods.h"

namespace HVXSync {
namespace {

using Api = HVXClient::API<wchar_t>;

// One web API call of Impl seen as a service call whose answer is a part of the call's result (Pick).
template <class Impl, class Result, const Result& (*Pick)(const typename Impl::Result&)>
class WebServiceCall final : public ServiceCall<Result> {
 public:
  explicit WebServiceCall(std::shared_ptr<HVXClient::APIMethod<Impl, 2, 0>> call) : m_call(std::move(call)) {}

  bool Begin(const std::shared_ptr<Common::Completion>& completion) override {
    return m_call->Begin(Common::CompletionRouter::Create(completion, this));
  }
  void End() override { m_call->End(); }
  void Abort() noexcept override { m_call->Abort(); }
  std::uint32_t GetId() const override { return m_call->GetId(); }
  Common::Progress GetProgress() const override { return m_call->GetProgress(); }
  std::wstring GetDescription() const override { return m_call->GetDescription(); }
  const Result& GetResult() const override { return Pick(m_call->GetResult()); }

 private:
  const std::shared_ptr<HVXClient::APIMethod<Impl, 2, 0>> m_call;
};

template <class Result>
const Result& Whole(const Result& result) {
  return result;
}

const Common::DateTime& LastChange(const HVXClient::Records::DirLastChange& result) {
  return result.lastUpdatedDateTime;
}

}  // namespace

std::unique_ptr<ServiceCall<HVXClient::Records::Filespace>> WebServiceCalls::GetFileSpace(
    const std::wstring& filespaceId) {
  using Call = WebServiceCall<Api::GetFileSpaceImpl, HVXClient::Records::Filespace, Whole>;
  return std::make_unique<Call>(HVXClient::CreateAPIMethod<Api::GetFileSpaceImpl>(m_manager, {filespaceId}, nullptr));
}

std::unique_ptr<ServiceCall<Common::DateTime>> WebServiceCalls::GetDirLastChange(const std::wstring& filespaceId,
                                                                                 const std::wstring& path) {
  using Call = WebServiceCall<Api::GetDirLastChangeImpl, Common::DateTime, LastChange>;
  return std::make_unique<Call>(
      HVXClient::CreateAPIMethod<Api::GetDirLastChangeImpl>(m_manager, {filespaceId, path}, nullptr));
}

std::unique_ptr<ServiceCall<HVXClient::Records::DirEntryList>> WebServiceCalls::ListTree(
    const std::wstring& filespaceId, const std::wstring& path) {
  using Call = WebServiceCall<Api::DirImpl, HVXClient::Records::DirEntryList, Whole>;
  const Api::DirImpl::Params params(filespaceId, path, true, false, Api::DirImpl::kFastDirListing);
  return std::make_unique<Call>(
      HVXClient::CreateAPIMethod<Api::DirImpl>(m_manager, params, HVXClient::MakeRetryPolicy()));
}

}  // namespace HVXSync
