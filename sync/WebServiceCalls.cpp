/*
 * Turns each request to the service into one call object for the web API, and sorts the exceptions
 * of such calls into failure kinds. The request methods fill in the parameters, choose whether the
 * call gets a retry policy, and wrap it in an adapter that presents it as a ServiceCall. The
 * caller then works that object through Begin, End and Abort, which pass straight on to the
 * wrapped call, and reads the result from it. The single-file upload has its own adapter, because
 * it needs a client taken from the manager after login. Listing a tree, downloading one file and
 * the access check before an upload are retried; the other calls made through CreateAPIMethod get
 * no policy.
 */
#include "sync/WebServiceCalls.h"

#include <type_traits>
#include <utility>

#include "webapi/methods/AccountMethods.h"
#include "webapi/methods/ErrorIds.h"
#include "webapi/methods/FileMethods.h"
#include "webapi/methods/FolderMethods.h"
#include "webapi/methods/PutBigFile.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/CurlError.h"

namespace HVXSync {
namespace {

// Maps the service's error id to a kind by exact comparison with the table, first match first. An
// id that is present but not listed becomes kNamedError, so callers can tell it from an answer
// that named no error at all.
ServiceFailureKind KindOfErrorId(const std::string& errorId) {
  namespace Ids = HVXClient::ErrorIds;
  static const std::pair<const char*, ServiceFailureKind> kKinds[] = {
      {Ids::WRONG_PATH, ServiceFailureKind::kWrongPath},
      {Ids::FILE_DOES_NOT_EXIST, ServiceFailureKind::kFileMissing},
      {Ids::FOLDER_DOES_NOT_EXIST, ServiceFailureKind::kFolderMissing},
      {Ids::FILESPACE_DOES_NOT_EXIST, ServiceFailureKind::kFilespaceMissing},
      {Ids::ACCESS_TO_FILESPACE_DENIED, ServiceFailureKind::kFilespaceDenied},
      {Ids::FILE_ALREADY_EXIST, ServiceFailureKind::kFileExists},
      {Ids::FOLDER_ALREADY_EXIST, ServiceFailureKind::kFolderExists},
      {Ids::INVALID_OPERATION_FILE_IS_LOCKED, ServiceFailureKind::kLocked},
      {Ids::INVALID_DELETE_MODIFY_DATE, ServiceFailureKind::kChangedThere},
  };
  if (errorId.empty()) return ServiceFailureKind::kAnswerWithoutId;
  for (const auto& [id, kind] : kKinds) {
    if (errorId == id) return kind;
  }
  return ServiceFailureKind::kNamedError;
}

}  // namespace

// Tries the exception types in turn: an answer of the service, a transport failure, an expired
// login. Any other exception gives a default ServiceFailure, so callers must be ready for that
// value too.
ServiceFailure ServiceFailure::Of(const Common::Exception& failure) {
  if (const auto* answer = dynamic_cast<const HVXClient::ExAPIFailure*>(&failure)) {
    ServiceFailure result;
    result.kind = KindOfErrorId(answer->GetErrorId());
    const auto& data = answer->GetDataMap();
    // The entry id is optional in the answer's data; without it the field keeps its default and
    // the kind still holds.
    if (const auto found = data.find("entryId"); found != data.end()) result.entryId = found->second;
    return result;
  }
  if (const auto* transport = dynamic_cast<const HVXClient::ExCurl*>(&failure)) {
    // A refused proxy login counts as unreachable whatever the error number. The other reasons
    // that are not a transfer failure say nothing about the service and yield the default value,
    // so the number below is read for transfer failures alone.
    if (transport->GetReason() == HVXClient::ExCurl::kProxyLogin) return {ServiceFailureKind::kUnreachable, {}};
    if (transport->GetReason() != HVXClient::ExCurl::kTransfer) return {};
    // libcurl's proxy and host resolution, connection and time-out errors.
    const int error = transport->GetError();
    // For example 28, a time-out, gives kTransient, while 35, a failed TLS handshake, gives
    // kUnreachable.
    const bool passes = error == 5 || error == 6 || error == 7 || error == 28;
    return {passes ? ServiceFailureKind::kTransient : ServiceFailureKind::kUnreachable, {}};
  }
  if (dynamic_cast<const HVXClient::ExTicketExpired*>(&failure) != nullptr)
    return {ServiceFailureKind::kLoginExpired, {}};
  return {};
}

namespace {

using Api = HVXClient::API<wchar_t>;

// The Pick for calls whose answer is the entire result. It returns its argument by reference, so
// what it gives back lives just as long as the call's own result.
template <class Result>
const Result& Whole(const Result& result) {
  return result;
}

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
  // The reference points into the result held by m_call; a caller that outlives this object must
  // copy it or use TakeResult.
  const Result& GetResult() const override { return Pick(m_call->GetResult()); }
  // The call's whole result is given away; a part of it is copied.
  Result TakeResult() override {
    // The two tests must stay nested. Comparing Pick with Whole<Result> compiles only when both
    // function pointers have the same type, which the outer test ensures. A Pick that returns a
    // part, or another function of the same type, falls through to the copy.
    if constexpr (std::is_same_v<Result, typename Impl::Result>) {
      if constexpr (Pick == &Whole<Result>) return m_call->TakeResult();
    }
    return GetResult();
  }

 private:
  const std::shared_ptr<HVXClient::APIMethod<Impl, 2, 0>> m_call;
};

// The big-file upload seen as a service call.
class UploadCall final : public ServiceCall<std::vector<HVXClient::Records::CreatedEntry>> {
 public:
  // m_upload is built on a reference to *m_client, so m_client must stay declared before it:
  // members are initialized in declaration order, whatever the order written here.
  UploadCall(std::shared_ptr<HVXClient::Client> client, const Api::PutFileInformation& file)
      : m_client(std::move(client)), m_upload(*m_client, file) {}

  bool Begin(const std::shared_ptr<Common::Completion>& completion) override {
    return m_upload.Begin(Common::CompletionRouter::Create(completion, this));
  }
  void End() override { m_upload.End(); }
  void Abort() noexcept override { m_upload.Abort(); }
  std::uint32_t GetId() const override { return m_upload.GetId(); }
  Common::Progress GetProgress() const override { return m_upload.GetProgress(); }
  std::wstring GetDescription() const override { return m_upload.GetDescription(); }
  const std::vector<HVXClient::Records::CreatedEntry>& GetResult() const override { return m_upload.GetResult(); }

 private:
  const std::shared_ptr<HVXClient::Client> m_client;  // the lease: goes after the upload
  HVXClient::PutBigFile m_upload;
};

// Returns a reference to a field of the call's result, not to a temporary, as GetResult hands that
// reference on to its caller.
const Common::DateTime& LastChange(const HVXClient::Records::DirLastChange& result) {
  return result.lastUpdatedDateTime;
}

// `policy`: null for a call made once.
template <class Impl, class Result = typename Impl::Result>
std::unique_ptr<ServiceCall<Result>> MakeCall(HVXClient::IManagerLogin& manager, const typename Impl::Params& params,
                                              std::shared_ptr<HVXClient::IAPIMethodRetryPolicy> policy = nullptr) {
  using Call = WebServiceCall<Impl, Result, Whole<Result>>;
  // Serves the calls that answer with their whole result. A call that needs just a part, such as
  // GetDirLastChange, names its own Pick and builds the adapter itself.
  return std::make_unique<Call>(HVXClient::CreateAPIMethod<Impl>(manager, params, std::move(policy)));
}

// Turns the null time, which stands for "not given" in the requests, into an absent optional, so
// that no null time is passed on as if it were a real one.
std::optional<Common::DateTime> Given(const Common::DateTime& time) {
  if (time.IsNull()) return std::nullopt;
  return time;
}

// One file of a "putfile" call, replacing the file at its path.
// `localModifyTime`: the time the file has on this computer, for the service's record (null: none sent).
Api::PutFileInformation PutFileOf(const IServiceCalls::UploadRequest& request,
                                  const Common::DateTime& localModifyTime = Common::DateTime()) {
  // The version time and the local time are optional and go through Given; the request's
  // modifyTime is passed as it is, even when null.
  return Api::PutFileInformation(request.filespaceId, request.path, request.body, true, request.modifyTime,
                                 std::nullopt, Given(request.versionTime), std::nullopt, std::nullopt, L"",
                                 Given(localModifyTime));
}

}  // namespace

// Asked for anew by each call that is to be retried, with the pause this object was set up with.
std::shared_ptr<HVXClient::IAPIMethodRetryPolicy> WebServiceCalls::Retried() const {
  return HVXClient::MakeRetryPolicy(m_retryPause);
}

std::unique_ptr<ServiceCall<HVXClient::Records::Filespace>> WebServiceCalls::GetFileSpace(
    const std::wstring& filespaceId) {
  using Call = WebServiceCall<Api::GetFileSpaceImpl, HVXClient::Records::Filespace, Whole>;
  return std::make_unique<Call>(HVXClient::CreateAPIMethod<Api::GetFileSpaceImpl>(m_manager, {filespaceId}, nullptr));
}

std::unique_ptr<ServiceCall<Common::DateTime>> WebServiceCalls::GetDirLastChange(const std::wstring& filespaceId,
                                                                                 const std::wstring& path) {
  using Call = WebServiceCall<Api::GetDirLastChangeImpl, Common::DateTime, LastChange>;
  // LastChange picks the time out of the larger answer, so TakeResult copies it here instead of
  // moving the result out.
  return std::make_unique<Call>(
      HVXClient::CreateAPIMethod<Api::GetDirLastChangeImpl>(m_manager, {filespaceId, path}, nullptr));
}

std::unique_ptr<ServiceCall<HVXClient::Records::TreeListing>> WebServiceCalls::ListTree(const std::wstring& filespaceId,
                                                                                        const std::wstring& path,
                                                                                        bool recursive) {
  using Call = WebServiceCall<Api::ListTreeImpl, HVXClient::Records::TreeListing, Whole>;
  // Reading a listing changes nothing at the service, so repeating it after a failure is harmless;
  // the calls below that delete, create or rename are made without a policy.
  return std::make_unique<Call>(
      HVXClient::CreateAPIMethod<Api::ListTreeImpl>(m_manager, {filespaceId, path, recursive}, Retried()));
}

std::unique_ptr<ServiceCall<HVXClient::Records::DelOutcomeList>> WebServiceCalls::DeleteEntry(
    const std::wstring& filespaceId, const std::wstring& path, const Common::DateTime& modifyTime) {
  // The same API method as DeleteEntries, with a list of one path.
  return MakeCall<Api::DelImpl>(m_manager, {false, filespaceId, {path}, modifyTime});
}

std::unique_ptr<ServiceCall<HVXClient::Records::CreatedEntryList>> WebServiceCalls::MakeFolder(
    const std::wstring& filespaceId, const std::wstring& path) {
  return MakeCall<Api::MkDirImpl>(m_manager, {filespaceId, {path}});
}

std::unique_ptr<ServiceCall<HVXClient::Records::NoResult>> WebServiceCalls::RenameEntry(const std::wstring& filespaceId,
                                                                                        const std::wstring& from,
                                                                                        const std::wstring& to,
                                                                                        bool replace) {
  // Filled field by field because merge is left at its default here, whereas RenameEntries sets
  // it, and replace, to false explicitly.
  Api::RenImpl::Params params;
  params.filespaceId = filespaceId;
  params.pairs = {{from, to}};
  params.replace = replace;
  return MakeCall<Api::RenImpl>(m_manager, params);
}

std::unique_ptr<ServiceCall<HVXClient::Records::DirEntryList>> WebServiceCalls::ListEntry(
    const std::wstring& filespaceId, const std::wstring& path) {
  return MakeCall<Api::DirImpl>(m_manager, Api::DirImpl::Params(filespaceId, path, false));
}

// The level is compared exactly, case included: "DEPOSITOR" gets the retry policy, and every other
// text is sent once.
std::unique_ptr<ServiceCall<std::vector<HVXClient::Records::DirEntry>>> WebServiceCalls::ValidateAccess(
    const std::wstring& filespaceId, const std::wstring& path, const std::wstring& level) {
  // The check of a file before its upload is retried; the check of a mirror's folder as it is prepared
  // ("VIEWER") is made once.
  return MakeCall<Api::ValidateAccessImpl>(m_manager, {filespaceId, path, level},
                                           level == L"DEPOSITOR" ? Retried() : nullptr);
}

std::unique_ptr<ServiceCall<HVXClient::Records::NoResult>> WebServiceCalls::Download(
    const std::wstring& filespaceId, const std::wstring& path, std::shared_ptr<Common::IWrite> output) {
  // One path per call, unlike DownloadFiles, which is what makes a retry possible here. The output
  // is moved into the parameters, so the call shares its ownership with whoever else holds the
  // stream.
  Api::GetFileImpl::Params params;
  params.filespaceId = filespaceId;
  params.paths = {path};
  params.outputStream = std::move(output);
  return MakeCall<Api::GetFileImpl>(m_manager, params, Retried());
}

std::unique_ptr<ServiceCall<std::vector<HVXClient::Records::CreatedEntry>>> WebServiceCalls::Upload(
    const UploadRequest& request) {
  const Api::PutFileInformation file = PutFileOf(request);
  // The manager's lock is taken before the wait for the login and held until the upload object
  // exists, so the client is fetched under the same lock that the login was confirmed under. When
  // the wait fails, ExAbort is thrown from this method itself, before there is a call to begin.
  // The upload object shares ownership of the client and so keeps it alive after the lock is
  // released.
  std::unique_lock lock(m_manager.GetManagerLock());
  if (!m_manager.WaitLogin(lock)) throw Common::ExAbort();
  return std::make_unique<UploadCall>(m_manager.GetClient(), file);
}

std::unique_ptr<ServiceCall<std::vector<HVXClient::Records::CreatedEntry>>> WebServiceCalls::UploadFiles(
    const std::vector<UploadRequest>& requests) {
  Api::PutFileImpl::Params params;
  // Here modifyTime is given twice, also as the file's local time, while Upload sends no local
  // time. A null modifyTime leaves the local time out.
  for (const UploadRequest& request : requests) params.files.push_back(PutFileOf(request, request.modifyTime));
  return MakeCall<Api::PutFileImpl>(m_manager, params);
}

std::unique_ptr<ServiceCall<HVXClient::Records::NoResult>> WebServiceCalls::DownloadFiles(
    const std::wstring& filespaceId, const std::vector<std::wstring>& paths, std::shared_ptr<Common::IWrite> output) {
  Api::GetFileImpl::Params params;
  params.filespaceId = filespaceId;
  params.paths = paths;
  params.outputStream = std::move(output);
  // Made once: an archive that broke off cannot go on (a form post carries no range, and the service sends
  // an archive whole), and a re-send from the start would append to what the output holds. The executor
  // then downloads the files one at a time, each of which goes on where it broke off.
  return MakeCall<Api::GetFileImpl>(m_manager, params);
}

std::unique_ptr<ServiceCall<HVXClient::Records::CreatedEntryList>> WebServiceCalls::MakeFolders(
    const std::wstring& filespaceId, const std::vector<std::wstring>& paths) {
  // All folders go into one request in the order given; MakeFolder is the same call with one path.
  return MakeCall<Api::MkDirImpl>(m_manager, {filespaceId, paths});
}

std::unique_ptr<ServiceCall<HVXClient::Records::DelOutcomeList>> WebServiceCalls::DeleteEntries(
    const std::wstring& filespaceId, const std::vector<std::wstring>& paths, const Common::DateTime& modifyTime) {
  // The one modifyTime goes with the whole list, so paths that need different times must be
  // deleted in separate calls.
  return MakeCall<Api::DelImpl>(m_manager, {false, filespaceId, paths, modifyTime});
}

std::unique_ptr<ServiceCall<HVXClient::Records::NoResult>> WebServiceCalls::RenameEntries(
    const std::wstring& filespaceId, const std::vector<std::pair<std::wstring, std::wstring>>& pairs) {
  Api::RenImpl::Params params;
  params.filespaceId = filespaceId;
  // The pairs keep their order: {"a", "b"} followed by {"c", "d"} asks for a to become b, then
  // lists c to d. With replace false, unlike RenameEntry, the caller has no way to ask for an
  // existing target to be replaced.
  for (const auto& [path, newPath] : pairs) params.pairs.push_back({path, newPath});
  params.replace = false;
  params.merge = false;
  return MakeCall<Api::RenImpl>(m_manager, params);
}

}  // namespace HVXSync
