/*
 * Carries out the requests of the shell libraries on top of the desktop manager. Service
 * operations are built as web API calls by the manager, which either hands them back not begun or
 * runs them to their end on the caller's thread; directory and organization requests go through
 * the listing caches, which use this object as their source. Work on the open-file cache starts
 * under the manager's lock, and a request that finds no cache gets an empty or false answer
 * instead of an error. List windows run on threads of their own, recorded in a shared list that
 * can outlive this object, while the create-filespace pages run on workers joined by Shutdown.
 * Stop asks the windows to close and waits for a limited time; Shutdown, which the destructor also
 * runs, waits for the workers without a limit.
 */
#include "manager/core/ZavidaziExtensionImpl.h"

#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "common/DisplayText.h"
#include "common/File.h"
#include "common/FileUtils.h"
#include "common/TransferInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/PipeClient.h"
#include "ipc/ServiceAddress.h"
#include "manager/core/BrowserHandOff.h"
#include "platform/FileSystem.h"
#include "platform/SystemError.h"
#include "platform/ThreadName.h"
#include "webapi/methods/AccountMethods.h"
#include "webapi/methods/ErrorIds.h"
#include "webapi/methods/FileMethods.h"
#include "webapi/methods/FolderMethods.h"
#include "webapi/transport/ClientExceptions.h"

namespace {

using Api = HVXClient::API<wchar_t>;
using namespace std::chrono_literals;

// The most that StreamFromCache reads and writes in one step. With full reads, a file of 10000
// bytes goes out as blocks of 4096, 4096 and 1808 bytes.
constexpr std::size_t kStreamBlock = 4096;
// The pause between two looks at the list of open windows while Stop waits for them.
constexpr auto kListWindowPoll = 100ms;

// A null version stands for the current file. It becomes an absent parameter, so the service call
// names a version only when the caller gave one.
std::optional<Common::DateTime> VersionOrNone(const Common::DateTime& version) {
  return version.IsNull() ? std::nullopt : std::optional<Common::DateTime>(version);
}

// One trailing separator less, as the cache names a folder and the path without it alike.
std::wstring WithoutOneTrailingSeparator(std::wstring path) {
  // The check for an empty path must come first, since back() on an empty string is undefined.
  // "/docs/" becomes "/docs", "/docs//" becomes "/docs/", and "/" becomes the empty path, which
  // names the filespace itself.
  if (!path.empty() && (path.back() == L'/' || path.back() == L'\\')) {
    path.pop_back();
  }
  return path;
}

// A call as a listing (of the folder chooser, of a list window): the call itself answers for it, and its
// result is read once it ended.
template <class Impl>
class CallListing final : public IFolderChooserService::Listing<typename Impl::Result> {
 public:
  using Call = CHVXManagerForHVXE::Call<Impl>;
  explicit CallListing(std::shared_ptr<Call> call) : m_call(std::move(call)) {}

  // The inner call gets a router made from the caller's completion and this object, not the bare
  // completion, because the caller began the listing and does not know the call inside it.
  bool Begin(const std::shared_ptr<Common::Completion>& completion) override {
    return m_call->Begin(Common::CompletionRouter::Create(completion, this));
  }
  void End() override { m_call->End(); }
  void Abort() noexcept override { m_call->Abort(); }
  std::uint32_t GetId() const override { return m_call->GetId(); }
  Common::Progress GetProgress() const override { return m_call->GetProgress(); }
  std::wstring GetDescription() const override { return m_call->GetDescription(); }
  typename Impl::Result GetResult() const override { return m_call->GetResult(); }

 private:
  // Fixed at construction and used by the forwarding methods without a null check, so a listing
  // must be made around an existing call. Sharing it keeps the call alive as long as the listing.
  const std::shared_ptr<Call> m_call;
};

// The web API's kind of deleted entries for the pipe's: folders for CHVXReqGetDeletedEntries::kFolders, files
// for any other value.
int EntryKind(int kind) {
  return kind == CHVXReqGetDeletedEntries::kFolders ? Api::GetDeletedEntriesImpl::kFolders
                                                    : Api::GetDeletedEntriesImpl::kFiles;
}

}  // namespace

// Returns the implementation as the Extension type, so the manager's other code needs no knowledge
// of the class behind it. The extension works on the given manager, which has to outlive it.
std::shared_ptr<CHVXManagerForHVXE::Extension> CHVXManagerForHVXE::MakeExtension(
    CHVXManagerForHVXE& manager, std::chrono::milliseconds listWindowsEnd, std::chrono::milliseconds retryPause) {
  return std::make_shared<HVXZavidaziExtensionImpl>(manager, listWindowsEnd, retryPause);
}

// The caches receive this object while it is still being constructed. Members declared after
// m_caches do not exist yet at that moment, which matters when members are added or reordered.
CHVXManagerForHVXE::HVXZavidaziExtensionImpl::HVXZavidaziExtensionImpl(CHVXManagerForHVXE& manager,
                                                                       std::chrono::milliseconds listWindowsEnd,
                                                                       std::chrono::milliseconds retryPause)
    : m_manager(manager),
      m_listWindowsEnd(listWindowsEnd),
      m_retryPause(retryPause),
      m_caches(ListingCaches::Create(*this)) {}

// The workers use this object, and destroying a std::thread that is still joinable ends the
// process, so they are joined before the members go. List windows are not waited for here; their
// exit handlers hold the shared list instead of this object.
CHVXManagerForHVXE::HVXZavidaziExtensionImpl::~HVXZavidaziExtensionImpl() { Shutdown(); }

// --- The login dialog and the folder chooser.

void CHVXManagerForHVXE::HVXZavidaziExtensionImpl::Login(const std::wstring& memberId, const std::wstring& organization,
                                                         const std::wstring& password, bool force) {
  m_manager.Login(memberId, organization, password, force);
}

std::shared_ptr<IFolderChooserService::FilespacesListing>
CHVXManagerForHVXE::HVXZavidaziExtensionImpl::CreateGetFileSpaces(bool showAnonymous) {
  // CreateAPIMethod only builds the call. Nothing is sent until the holder of the listing calls
  // Begin, whereas ListFileSpaces below runs the same method to its end.
  return std::make_shared<CallListing<Api::GetFileSpacesImpl>>(
      m_manager.CreateAPIMethod<Api::GetFileSpacesImpl>({showAnonymous}));
}

std::shared_ptr<IFolderChooserService::FolderListing> CHVXManagerForHVXE::HVXZavidaziExtensionImpl::CreateDir(
    const std::wstring& filespaceId, const std::wstring& path) {
  return std::make_shared<CallListing<Api::DirImpl>>(
      m_manager.CreateAPIMethod<Api::DirImpl>(Api::DirImpl::Params(filespaceId, path)));
}

HVXClient::Records::FilespaceList CHVXManagerForHVXE::HVXZavidaziExtensionImpl::ListFileSpaces(bool showAnonymous) {
  // Uses the counted form, so a logoff that asks about running calls sees this one. GetFileSpaces
  // runs the same API method through RunAPIMethod and wraps the result as a pipe message.
  return m_manager.RunCountedAPIMethod<Api::GetFileSpacesImpl>({showAnonymous})->GetResult();
}

HVXClient::Records::DirEntryList CHVXManagerForHVXE::HVXZavidaziExtensionImpl::ListDir(const std::wstring& filespaceId,
                                                                                       const std::wstring& path) {
  return m_manager.RunCountedAPIMethod<Api::DirImpl>(Api::DirImpl::Params(filespaceId, path))->GetResult();
}

// --- Listings.

std::shared_ptr<CHVXRequestBase> CHVXManagerForHVXE::HVXZavidaziExtensionImpl::GetFileSpaces(bool showAnonymous) {
  return std::make_shared<CHVXResAPIMethod<PipeTag::GetFileSpacesMethod>>(
      m_manager.RunAPIMethod<Api::GetFileSpacesImpl>({showAnonymous})->GetResult());
}

std::shared_ptr<CHVXRequestBase> CHVXManagerForHVXE::HVXZavidaziExtensionImpl::GetOrganizations() {
  // Goes through the caches, while ListOrganizations below makes the service call itself. Calling
  // that one directly would bypass whatever the caches hold.
  return m_caches->GetOrganizations();
}

std::shared_ptr<CHVXRequestBase> CHVXManagerForHVXE::HVXZavidaziExtensionImpl::Dir(const CHVXReqDir& request) {
  return m_caches->Dir(request);
}

std::shared_ptr<CHVXRequestBase> CHVXManagerForHVXE::HVXZavidaziExtensionImpl::FastDir(const CHVXReqDir& request) {
  return m_caches->FastDir(request);
}

// Lists one folder through the open-file cache and copies nothing from the service itself. Without
// a cache the result is an empty list, which a caller cannot tell from an empty folder.
std::vector<HVXClient::Records::DirEntry> CHVXManagerForHVXE::HVXZavidaziExtensionImpl::ListFolder(
    const std::wstring& filespaceId, const std::wstring& path) {
  std::vector<HVXClient::Records::DirEntry> entries;
  std::unique_lock<std::mutex> lock(m_manager.GetLock());
  // The local shared pointer keeps the cache alive for the whole call, even if the manager drops
  // its own reference meanwhile.
  if (const std::shared_ptr<SimpleSync::SimpleSync> cache = GetCache(lock)) {
    // The cache gets the address of the lock and is thus able to release it during the call. State
    // of the manager read before this point must not be taken as still valid afterwards.
    cache->Dir(filespaceId, path, entries, false, &lock);
  }
  return entries;
}

ListingSource::TreeListing CHVXManagerForHVXE::HVXZavidaziExtensionImpl::CreateTreeListing(const CHVXReqDir& request) {
  // The folder's tree as the plain listing gives it, gone down to its end: every entry with all the
  // service says of it (type, size, dates, members, check-out), which a view of the tree shows. The FastDir
  // form keeps only names, times and sizes.
  const auto call = m_manager.CreateAPIMethod<Api::DirImpl>(
      Api::DirImpl::Params(request.m_filespaceId, request.m_path, true, Api::DirImpl::kJsonListing));
  // Read only inside the call's own completion, while it lives.
  Call<Api::DirImpl>* const listing = call.get();
  // The returned pair holds the call, not begun, beside a function that reads its entries. Only
  // the first part owns the call; the function has a bare pointer, so keeping the function alone
  // does not keep the call alive.
  return {call, [listing] { return listing->GetResult().entries; }};
}

// Blocks until the service has answered and raises its failure. It does not touch the caches, so
// they can use it as their source without coming back to themselves.
HVXClient::Records::OrganizationList CHVXManagerForHVXE::HVXZavidaziExtensionImpl::ListOrganizations() {
  return m_manager.RunAPIMethod<Api::GetOrganizationsImpl>({})->GetResult();
}

// Existence is deduced from a listing: one that succeeds proves the entry is there, and one
// particular failure proves it is not. Without a cache the answer is false and no request is made.
std::shared_ptr<CHVXRequestBase> CHVXManagerForHVXE::HVXZavidaziExtensionImpl::CheckPathExistence(
    const std::wstring& filespaceId, const std::wstring& path, bool listingOnly) {
  bool exists = false;
  std::unique_lock<std::mutex> lock(m_manager.GetLock());
  if (const std::shared_ptr<SimpleSync::SimpleSync> cache = GetCache(lock)) {
    // Dir needs somewhere to put the entries; only its success or failure counts here, so they are
    // thrown away.
    std::vector<HVXClient::Records::DirEntry> scratch;
    try {
      cache->Dir(filespaceId, path, scratch, listingOnly, &lock);
      exists = true;
    } catch (const HVXClient::ExAPIFailure& failure) {
      // Both conditions must hold for "does not exist". Status 500 with another error id, or this
      // id with another status, is passed on, so a service in trouble is not reported to the shell
      // as a missing file.
      if (failure.GetStatusCode() != 500 || failure.GetErrorId() != HVXClient::ErrorIds::FILE_DOES_NOT_EXIST) {
        throw;
      }
    }
  }
  return std::make_shared<CHVXResBool<PipeTag::CheckPathExistence>>(exists);
}

HVXClient::Records::DirLastChange CHVXManagerForHVXE::HVXZavidaziExtensionImpl::GetDirLastChange(
    const std::wstring& filespaceId, const std::wstring& path) {
  return m_manager.RunAPIMethod<Api::GetDirLastChangeImpl>({filespaceId, path})->GetResult();
}

HVXClient::Records::FileVersionList CHVXManagerForHVXE::HVXZavidaziExtensionImpl::GetFileVersions(
    const std::wstring& filespaceId, const std::wstring& path) {
  return m_manager.RunAPIMethod<Api::GetFileVersionsImpl>({filespaceId, path})->GetResult();
}

HVXClient::Records::FileMetadata CHVXManagerForHVXE::HVXZavidaziExtensionImpl::GetFileMetaData(
    const std::wstring& filespaceId, const std::wstring& path, const std::wstring& path2) {
  return m_manager.RunAPIMethod<Api::GetFileMetaDataImpl>({filespaceId, path, path2})->GetResult();
}

HVXClient::Records::DeletedEntryList CHVXManagerForHVXE::HVXZavidaziExtensionImpl::GetDeletedEntries(
    const std::wstring& filespaceId, const std::wstring& path, int kind, bool recursive) {
  // EntryKind has to translate the value first, because the pipe message and the web API each
  // define their own constants for folders and files.
  return m_manager.RunAPIMethod<Api::GetDeletedEntriesImpl>({filespaceId, path, EntryKind(kind), recursive})
      ->GetResult();
}

std::shared_ptr<IHVXZavidaziExtension::Listing<HVXClient::Records::FileVersionList>>
CHVXManagerForHVXE::HVXZavidaziExtensionImpl::CreateGetFileVersions(const std::wstring& filespaceId,
                                                                    const std::wstring& path) {
  // Wraps the call not begun, so a list window can abort it. GetFileVersions runs the same API
  // method but holds its caller until the answer is there.
  return std::make_shared<CallListing<Api::GetFileVersionsImpl>>(
      m_manager.CreateAPIMethod<Api::GetFileVersionsImpl>({filespaceId, path}));
}

std::shared_ptr<IHVXZavidaziExtension::Listing<HVXClient::Records::DeletedEntryList>>
CHVXManagerForHVXE::HVXZavidaziExtensionImpl::CreateGetDeletedEntries(const std::wstring& filespaceId,
                                                                      const std::wstring& path, int kind,
                                                                      bool recursive) {
  return std::make_shared<CallListing<Api::GetDeletedEntriesImpl>>(
      m_manager.CreateAPIMethod<Api::GetDeletedEntriesImpl>({filespaceId, path, EntryKind(kind), recursive}));
}

int CHVXManagerForHVXE::HVXZavidaziExtensionImpl::GetResourceACLLevel(const std::wstring& resourceId,
                                                                      int resourceType) {
  return m_manager.RunCountedAPIMethod<Api::GetResourceACLLevelImpl>({resourceId, std::nullopt, resourceType})
      ->GetResult();
}

// Answers from the member record the manager holds, without a service call. The record is tested
// before its flag is read, both under the manager's lock, so a logoff cannot remove it between the
// two steps.
bool CHVXManagerForHVXE::HVXZavidaziExtensionImpl::CanCreateFilespace() {
  std::lock_guard<std::mutex> lock(m_manager.GetLock());
  return m_manager.m_member && m_manager.m_member->fileSpaceCreator;
}

// --- Changes on the service.

HVXClient::Records::CreatedEntryList CHVXManagerForHVXE::HVXZavidaziExtensionImpl::MkDir(
    const std::wstring& filespaceId, const std::wstring& path) {
  // The API method takes a list of paths; this operation sends a list of one, and the answer is a
  // list too.
  return m_manager.RunCountedAPIMethod<Api::MkDirImpl>({filespaceId, {path}})->GetResult();
}

HVXClient::Records::DelOutcomeList CHVXManagerForHVXE::HVXZavidaziExtensionImpl::Del(
    const std::wstring& filespaceId, const std::vector<std::wstring>& paths) {
  return m_manager.RunCountedAPIMethod<Api::DelImpl>({true, filespaceId, paths, {}})->GetResult();
}

// Nothing is returned, so an exception is the only sign of failure. The same holds for Checkin,
// CancelCheckout, Ren and DeleteFileSpace, and a caller that swallows the exception would take the
// change as done.
void CHVXManagerForHVXE::HVXZavidaziExtensionImpl::Checkout(const std::wstring& filespaceId, const std::wstring& path) {
  m_manager.RunCountedAPIMethod<Api::CheckoutImpl>({filespaceId, path});
}

void CHVXManagerForHVXE::HVXZavidaziExtensionImpl::Checkin(const std::wstring& filespaceId, const std::wstring& path) {
  m_manager.RunCountedAPIMethod<Api::CheckinImpl>({filespaceId, path});
}

void CHVXManagerForHVXE::HVXZavidaziExtensionImpl::CancelCheckout(const std::wstring& filespaceId,
                                                                  const std::wstring& path) {
  m_manager.RunCountedAPIMethod<Api::CancelCheckoutImpl>({filespaceId, path});
}

void CHVXManagerForHVXE::HVXZavidaziExtensionImpl::Ren(const std::wstring& filespaceId, const std::wstring& path,
                                                       const std::wstring& newName, bool replace, bool merge) {
  // The method accepts a list of path and name pairs; one pair is sent, so a failure concerns
  // exactly this entry.
  m_manager.RunCountedAPIMethod<Api::RenImpl>({filespaceId, std::nullopt, {{path, newName}}, replace, merge});
}

HVXClient::Records::DirEntryList CHVXManagerForHVXE::HVXZavidaziExtensionImpl::UndeleteEntry(
    const std::wstring& filespaceId, const std::wstring& path, const std::wstring& deleteCookie, bool isFolder) {
  return m_manager.RunCountedAPIMethod<Api::UndeleteEntryImpl>({filespaceId, path, deleteCookie, isFolder})
      ->GetResult();
}

void CHVXManagerForHVXE::HVXZavidaziExtensionImpl::DeleteFileSpace(const std::wstring& filespaceId) {
  m_manager.RunCountedAPIMethod<Api::DeleteFileSpaceImpl>({filespaceId});
}

// --- Files.

std::shared_ptr<CHVXRequestBase> CHVXManagerForHVXE::HVXZavidaziExtensionImpl::GetFile(const CHVXReqGetFile& request) {
  // An older version is kept as it was: read-only.
  DownloadFile(request.m_localPath, true, request.m_filespaceId, request.m_path, request.m_version, request.m_size,
               !request.m_version.IsNull());
  // Reached only when the download, and for an older version the read-only mark, succeeded.
  // Failures leave as exceptions, so this answer needs no error field.
  return std::make_shared<CHVXResNoResult<PipeTag::GetFileMethod>>();
}

// Blocks until the file has arrived at localPath. The steps depend on their order: the file is
// opened for the call to write into, the transfer runs, and only then may the file become
// read-only.
void CHVXManagerForHVXE::HVXZavidaziExtensionImpl::DownloadFile(const std::wstring& localPath, bool overwrite,
                                                                const std::wstring& filespaceId,
                                                                const std::wstring& path,
                                                                const Common::DateTime& version, std::int64_t size,
                                                                bool readOnly) {
  // The target is opened before the service is asked. CreateAlways empties an existing file at
  // this point, while CreateNew refuses one. Overlapped mode is there for the asynchronous writes
  // made through CreateAsyncWrite, and read sharing lets other programs open the file during the
  // transfer.
  Common::File file(localPath, Common::File::WriteAccess | Common::File::ShareRead | Common::File::OverlappedIo |
                                   (overwrite ? Common::File::CreateAlways : Common::File::CreateNew));
  const auto call = m_manager.CreateAPIMethod<Api::GetFileImpl>(
      {filespaceId, {path}, VersionOrNone(version), nullptr, file.CreateAsyncWrite()},
      HVXClient::MakeRetryPolicy(m_retryPause));
  // Running under the manager's observer makes the download appear among the user's transfers. The
  // size goes only into the description of the transfer here; it does not limit what is written.
  Common::Observer::RunSync(m_manager.m_observer, *call, HVXClient::TransferInfo(0, path, size));
  if (readOnly) {
    const DWORD attributes = Common::FileUtils::GetAttributes(localPath);
    // A file that is already read-only is left alone. Otherwise the flag is added to the
    // attributes just read, so the others, such as hidden, stay as they were.
    if ((attributes & Platform::kFileAttributeReadOnly) == 0) {
      if (const DWORD error =
              Platform::CurrentFileSystem().SetFileAttributes(localPath, attributes | Platform::kFileAttributeReadOnly);
          error != Platform::kErrorSuccess) {
        // The contents are complete by now, yet the caller gets a failure, because an older
        // version must not pass as an editable file. The file itself stays on the disk.
        throw Common::ExFileUtils(Common::ExFileUtils::SetAttributes, localPath, std::wstring(), error);
      }
    }
  }
}

// Tries the open-file cache first and turns to the service when the cache has no current copy or
// fails before the first byte is out. An exception from CheckMirrorFile itself is outside the try
// block and reaches the caller directly.
void CHVXManagerForHVXE::HVXZavidaziExtensionImpl::GetFileStream(const CHVXReqGetFileStream& request,
                                                                 CNamedPipeRW& dataPipe) {
  if (CheckMirrorFile(request.m_filespaceId, request.m_path)) {
    // Passed by reference so that the count survives an exception from StreamFromCache; a return
    // value would be lost with it.
    std::uint64_t sent = 0;
    try {
      StreamFromCache(request.m_filespaceId, request.m_path, dataPipe, sent);
      return;
    } catch (const std::runtime_error&) {
      // The service's copy would follow the bytes already sent: the reader would get a corrupt file.
      if (sent != 0) {
        // If reading fails after two full blocks, sent is 8192 and the failure goes to the caller.
        // If the local file cannot even be opened, sent is still 0 and the service delivers the
        // whole file.
        throw;
      }
    }
  }
  StreamFromService(request, dataPipe);
}

void CHVXManagerForHVXE::HVXZavidaziExtensionImpl::StreamFromCache(const std::wstring& filespaceId,
                                                                   const std::wstring& path, CNamedPipeRW& dataPipe,
                                                                   std::uint64_t& sent) {
  Common::File file(GetMirrorPath(filespaceId, path), Common::File::ReadAccess);
  char block[kStreamBlock];
  for (;;) {
    const std::size_t read = file.Read(block, sizeof block);
    // Zero bytes mean the end of the file. An empty file ends here at once without a write, which
    // is a success and does not lead to the service.
    if (read == 0) {
      return;
    }
    dataPipe.Write(block, read);
    // Advanced only after Write has returned, so it counts blocks handed over completely.
    sent += read;
  }
}

// Sends the current version, as no version is named. Unlike DownloadFile it passes no retry
// policy: bytes already written to a pipe cannot be taken back, whereas a file can be written
// anew.
void CHVXManagerForHVXE::HVXZavidaziExtensionImpl::StreamFromService(const CHVXReqGetFileStream& request,
                                                                     CNamedPipeRW& dataPipe) {
  const auto call = m_manager.CreateAPIMethod<Api::GetFileImpl>(
      {request.m_filespaceId, {request.m_path}, std::nullopt, nullptr, dataPipe.CreateAsyncWrite()});
  Common::Observer::RunSync(m_manager.m_observer, *call, HVXClient::TransferInfo(0, request.m_path, request.m_size));
}

// Builds the download and leaves the rest to the caller: beginning it, choosing the retry policy,
// and placing it under the observer from GetObserver if it is to be listed among the transfers.
std::shared_ptr<Common::Operation> CHVXManagerForHVXE::HVXZavidaziExtensionImpl::CreateGetFile(
    const std::wstring& filespaceId, const std::wstring& path, std::shared_ptr<Common::AsyncWrite> target,
    const Common::DateTime& version, std::shared_ptr<HVXClient::IAPIMethodRetryPolicy> retryPolicy) {
  return m_manager.CreateAPIMethod<Api::GetFileImpl>(
      {filespaceId, {path}, VersionOrNone(version), nullptr, std::move(target)}, std::move(retryPolicy));
}

std::shared_ptr<Common::Observer> CHVXManagerForHVXE::HVXZavidaziExtensionImpl::GetObserver() {
  return m_manager.m_observer;
}

// --- The transfer jobs.

std::shared_ptr<Common::Operation> CHVXManagerForHVXE::HVXZavidaziExtensionImpl::CreateUpload(
    std::vector<std::wstring> paths, const std::wstring& filespaceId, const std::wstring& folderPath, int options,
    std::shared_ptr<HVXClient::Upload::OpenFiles> openFiles) {
  const std::shared_ptr<Common::Observer> observer = m_manager.m_observer;
  // The function captures the parameters by reference and moves paths and openFiles out of them.
  // It is therefore good for one invocation, and only while CreateUpload is still running; it must
  // not be stored.
  return m_manager.CreateJobOperation([&](HVXClient::Client& client) {
    return std::make_shared<HVXClient::Upload>(observer, client, std::move(paths), filespaceId, folderPath, options,
                                               std::move(openFiles));
  });
}

std::shared_ptr<Common::Operation> CHVXManagerForHVXE::HVXZavidaziExtensionImpl::CreateBatchCopyMove(
    int mode, const std::wstring& sourceFilespaceId, const std::wstring& sourcePath,
    std::vector<HVXClient::BatchCopyMoveEntryName> entries, const std::wstring& destinationFilespaceId,
    const std::wstring& destinationPath, std::shared_ptr<HVXClient::BatchCopyMove<wchar_t>::EventHandler> handler) {
  // The same rule applies as in CreateUpload: one invocation, before this method returns, since
  // entries and handler are moved away. The operation is not given the observer, which the upload
  // does receive.
  return m_manager.CreateJobOperation([&](HVXClient::Client& client) {
    return std::make_shared<HVXClient::BatchCopyMove<wchar_t>>(client, mode, sourceFilespaceId, sourcePath,
                                                               std::move(entries), destinationFilespaceId,
                                                               destinationPath, std::move(handler));
  });
}

// --- The open-file cache.

std::shared_ptr<SimpleSync::SimpleSync> CHVXManagerForHVXE::HVXZavidaziExtensionImpl::GetCache(
    const std::unique_lock<std::mutex>& /*managerLock*/) {
  // The parameter is not read; it makes callers show that they hold a lock before they touch the
  // manager's pointer. The result is a shared copy that stays usable after the lock is released,
  // and it is null when there is no cache.
  return m_manager.m_cache;
}

// Tells GetFileStream whether the local copy may be sent. It passes true as the last argument
// where MirrorFile passes false, and without a cache it yields false before anything is called.
bool CHVXManagerForHVXE::HVXZavidaziExtensionImpl::CheckMirrorFile(const std::wstring& filespaceId,
                                                                   const std::wstring& path) {
  std::unique_lock<std::mutex> lock(m_manager.GetLock());
  const std::shared_ptr<SimpleSync::SimpleSync> cache = GetCache(lock);
  return cache && cache->MirrorFile(filespaceId, path, &lock, true);
}

std::wstring CHVXManagerForHVXE::HVXZavidaziExtensionImpl::GetMirrorDir() {
  std::unique_lock<std::mutex> lock(m_manager.GetLock());
  const std::shared_ptr<SimpleSync::SimpleSync> cache = GetCache(lock);
  return cache ? cache->GetCacheRoot() : std::wstring();
}

std::wstring CHVXManagerForHVXE::HVXZavidaziExtensionImpl::GetMirrorPath(const std::wstring& filespaceId,
                                                                         const std::wstring& path) {
  std::unique_lock<std::mutex> lock(m_manager.GetLock());
  const std::shared_ptr<SimpleSync::SimpleSync> cache = GetCache(lock);
  // Trimming makes "/docs/" and "/docs" lead to the same local path. Callers must be ready for the
  // empty string, which means that no cache exists.
  return cache ? cache->GetMirrorPath(filespaceId, WithoutOneTrailingSeparator(path)) : std::wstring();
}

std::wstring CHVXManagerForHVXE::HVXZavidaziExtensionImpl::GetCreateMirrorPath(const std::wstring& filespaceId,
                                                                               const std::wstring& path, int kind) {
  std::unique_lock<std::mutex> lock(m_manager.GetLock());
  const std::shared_ptr<SimpleSync::SimpleSync> cache = GetCache(lock);
  if (!cache) {
    return std::wstring();
  }
  // Trimmed once and used for both calls below, so the path returned is that of the placeholder
  // just created.
  const std::wstring entry = WithoutOneTrailingSeparator(path);
  cache->CreateMirrorStub(filespaceId, entry, kind, nullptr);
  return cache->GetMirrorPath(filespaceId, entry);
}

std::wstring CHVXManagerForHVXE::HVXZavidaziExtensionImpl::MirrorFile(const std::wstring& filespaceId,
                                                                      const std::wstring& path) {
  std::unique_lock<std::mutex> lock(m_manager.GetLock());
  const std::shared_ptr<SimpleSync::SimpleSync> cache = GetCache(lock);
  if (!cache) {
    return std::wstring();
  }
  // The file is brought up to date before its path is given out, so the caller does not open a
  // stale copy. The lock is lent to the cache for this, so the local reference to the cache is
  // needed afterwards.
  cache->MirrorFile(filespaceId, path, &lock, false);
  return cache->GetMirrorPath(filespaceId, path);
}

// --- Pages and windows.

std::wstring CHVXManagerForHVXE::HVXZavidaziExtensionImpl::BuildTicketUrl(
    const std::wstring& page, std::map<std::wstring, std::wstring> parameters) {
  // The shared pointer is held until the end of the method because login below is a bare pointer
  // obtained from this client.
  const std::shared_ptr<HVXClient::Client> client = m_manager.TakeClientForCall();
  HVXClient::LoginOnce* const login = client->GetLogin();
  // A client without a login has no ticket to offer, so the operation is aborted before a page
  // address is built.
  if (login == nullptr) {
    throw Common::ExAbort();
  }
  // The map is the method's own copy, so the caller's is not changed. An entry named "ticket" that
  // the caller supplied would be replaced.
  parameters[L"ticket"] = login->GetTicket();
  return BuildQueryUrl(GetServiceUrl(), page, parameters);
}

void CHVXManagerForHVXE::HVXZavidaziExtensionImpl::ShowFileProperties(const std::wstring& filespaceId,
                                                                      const std::wstring& path) {
  OpenUrlThroughPrivatePage(BuildTicketUrl(L"filepreview.php", {{L"filespaceid", filespaceId}, {L"path", path}}));
}

void CHVXManagerForHVXE::HVXZavidaziExtensionImpl::CreateFilespace(const std::wstring& orgId) {
  // Built on the calling thread on purpose of order: a missing login raises here, where the
  // requester still receives it, and no worker is started.
  std::wstring url = BuildTicketUrl(L"createfilespace.php", {{L"orgID", orgId}});
  // Guards the vector against Shutdown, which empties it under the same lock.
  std::lock_guard<std::mutex> lock(m_workersLock);
  // The worker uses this object and owns its copy of the address. It stays in the vector after it
  // has finished, until Shutdown joins it.
  m_createFilespaceWorkers.emplace_back([this, url = std::move(url)] {
    Platform::SetCurrentThreadName("create-filespace");
    // An exception that leaves a thread's function ends the process, so a failure of the page must
    // be caught inside the worker.
    try {
      m_manager.GetUserInterface().RunCreateFilespace(url);
    } catch (const std::exception&) {
      // The page could not show; the folders are refreshed all the same.
    }
    m_manager.NotifyClients(std::make_shared<CHVXReqNotifyRefresh>());
  });
}

HVXUi::IUserInterface::ListThreadExit CHVXManagerForHVXE::HVXZavidaziExtensionImpl::ExitHandler() {
  // The handler holds the shared list and not this object. A window that Stop gave up on may close
  // after the extension is gone, and its exit then still finds a valid list and lock.
  return [threads = m_listThreads](HVXUi::IListWindowThread* thread) { threads->Forget(thread); };
}

void CHVXManagerForHVXE::HVXZavidaziExtensionImpl::ShowDeletedFiles(
    const CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>& request) {
  std::shared_ptr<HVXUi::IListWindowThread> thread =
      m_manager.GetUserInterface().CreateDeletedFilesThread(request, ExitHandler());
  // RefuseListWindow always throws, so StartListWindow below is reached only with a thread.
  if (!thread) {
    RefuseListWindow(FormatAppString(kStrNoDeletedFilesWindow, {request.m_path}));
  }
  StartListWindow(std::move(thread));
}

void CHVXManagerForHVXE::HVXZavidaziExtensionImpl::ShowFileVersions(const CHVXReqShowFileVersions& request) {
  std::shared_ptr<HVXUi::IListWindowThread> thread =
      m_manager.GetUserInterface().CreateFileVersionsThread(request, ExitHandler());
  if (!thread) {
    RefuseListWindow(FormatAppString(kStrNoFileVersionsWindow, {request.m_fileName}));
  }
  StartListWindow(std::move(thread));
}

void CHVXManagerForHVXE::HVXZavidaziExtensionImpl::RefuseListWindow(const std::wstring& text) {
  // An interface without windows (the manager runs on a terminal): said there, as its other dialogs say
  // what they would show, and answered to the shell that asked, which shows it too.
  m_manager.GetUserInterface().MessageBox(kNoWindow, text, LoadAppString(kStrProductName), HVXUi::kMbOk);
  // The exception ends the request and carries the same text to the shell. The message box must
  // come first, as nothing after the throw would run.
  throw ExErrorResponse(text);
}

void CHVXManagerForHVXE::HVXZavidaziExtensionImpl::StartListWindow(std::shared_ptr<HVXUi::IListWindowThread> thread) {
  if (!thread) {
    return;
  }
  {
    // The thread is recorded before it is resumed. In the opposite order a window that ends at
    // once would call Forget before the insertion, and its entry would remain and make Stop wait
    // for its full limit.
    std::lock_guard<std::mutex> lock(m_listThreads->lock);
    m_listThreads->threads.insert(thread);
  }
  // Resumed after the lock is released, because the exit handler takes the same lock.
  thread->Resume();
}

void CHVXManagerForHVXE::HVXZavidaziExtensionImpl::OnListThreadExit(HVXUi::IListWindowThread* thread) {
  m_listThreads->Forget(thread);
}

void CHVXManagerForHVXE::HVXZavidaziExtensionImpl::ListThreads::Forget(HVXUi::IListWindowThread* thread) {
  // Released after the lock.
  std::shared_ptr<HVXUi::IListWindowThread> forgotten;
  // Declared after the pointer above and therefore destroyed before it, so the last reference to a
  // thread object is dropped without the lock. Swapping the two declarations would run its
  // destructor while the lock is held.
  std::lock_guard<std::mutex> guard(lock);
  for (auto it = threads.begin(); it != threads.end(); ++it) {
    // Compared by address. A thread that is not in the list is ignored, so a second notice for the
    // same window does no harm.
    if (it->get() == thread) {
      forgotten = *it;
      threads.erase(it);
      // Needed for more than speed: erase has made the iterator invalid, so the loop must not
      // advance it.
      break;
    }
  }
}

// Closes the list windows first and stops the caches last. The create-filespace workers are not
// touched; Shutdown waits for them.
void CHVXManagerForHVXE::HVXZavidaziExtensionImpl::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_listThreads->lock);
    for (const auto& thread : m_listThreads->threads) {
      // Only a request: the entry disappears when the window's thread ends and its exit handler
      // calls Forget.
      thread->Post({HVXUi::kQuit, 0, 0});
    }
  }
  // A window that does not close is left behind after the limit: the stop goes on.
  for (auto waited = 0ms; waited < m_listWindowsEnd; waited += kListWindowPoll) {
    {
      std::lock_guard<std::mutex> lock(m_listThreads->lock);
      if (m_listThreads->threads.empty()) {
        break;
      }
    }
    // The sleep is outside the inner block, so the lock is free and closing windows can remove
    // themselves. With a limit of 250 ms the list is checked at about 0, 100 and 200 ms and the
    // wait ends after about 300; a limit of 0 skips the wait.
    std::this_thread::sleep_for(kListWindowPoll);
  }
  m_caches->Stop();
}

// May run more than once: a later call finds the vector empty and has no thread left to join.
// Since it waits for the create-filespace pages, it returns only when the user interface has
// finished with them.
void CHVXManagerForHVXE::HVXZavidaziExtensionImpl::Shutdown() {
  m_caches->Stop();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(m_workersLock);
    // The threads are taken out under the lock and joined without it, so a slow page does not
    // block others that need the lock. A worker added after the swap is not covered by this call.
    workers.swap(m_createFilespaceWorkers);
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
}
