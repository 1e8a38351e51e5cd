/*
 * Answers the requests that arrive on the manager's pipe. ProcessRequest tries three dispatchers
 * in turn: manager state and windows first, then calls to the extension, then transfers, which may
 * also need the connection. Each dispatcher is a chain of type tests that returns false for a
 * request it does not know, and a request without an answer after the last one ends as an
 * unknown-request error. Need raises the same error when a request wants the extension and there
 * is none. A failed login makes the second dispatcher run once more, while the third lets the
 * failure go on to the caller.
 */
#include "manager/core/PipeServerImpl.h"

#include <boost/any.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "common/TransferInfo.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/Edition.h"
#include "ipc/PipeClient.h"
#include "manager/core/ClientPaths.h"
#include "manager/core/PipeErrorBox.h"
#include "sync/RunningOperationLimit.h"
#include "usertext/ExceptionText.h"
#include "webapi/transport/ClientExceptions.h"

namespace {

using namespace PipeTag;

constexpr unsigned kStrUnknownRequest = 1045;
constexpr wchar_t kBatchDeletion[] = L"BatchDeletion";

[[noreturn]] void ThrowUnknownRequest() { throw ExError(LoadAppStringUtf8(kStrUnknownRequest)); }

// Gives null when the request is of another type, which is what the if chains below test. The
// template argument counts as part of the type: CHVXReqNoParams<IsLogged> and
// CHVXReqNoParams<LoginMethod> are unrelated classes, so the tag alone tells them apart.
template <class T>
const T* As(const CHVXRequestBase& request) {
  return dynamic_cast<const T*>(&request);
}

// The extension for a request that needs it; the server edition has none, and answers such requests as
// it answers any request it does not know.
IHVXZavidaziExtension& Need(const std::shared_ptr<IHVXZavidaziExtension>& extension) {
  if (!extension) {
    ThrowUnknownRequest();
  }
  return *extension;
}

// Serves both IsLogged and LoginMethod. The member's ids are filled whenever the manager has
// member information, whatever `logged` says, and are empty strings otherwise.
std::shared_ptr<CHVXRequestBase> LoginStateAnswer(CHVXManager& manager, bool logged) {
  // Nobody logged in, and nobody can be asked (no display, no terminal): a client that would wait for the
  // login hears at once that it will not come, and how to log in.
  HVXClient::LoginError error;
  if (!logged && !manager.CanAskForLogin()) {
    error = HVXClient::LoginError(LoadAppString(kStrNobodyCanLogIn), HVXClient::LoginError::kNobodyToAskCode);
  }
  std::shared_ptr<HVXClient::Records::MemberInformation> member;
  manager.GetMemberInfo(member);
  if (!member) {
    return std::make_shared<CHVXResIsLogged>(logged, L"", L"", L"", L"", std::move(error));
  }
  return std::make_shared<CHVXResIsLogged>(logged, member->memberId, member->orgId, member->orgShortname,
                                           member->orgTitle, std::move(error));
}

// The first running transfer of exactly this path. The client calls describe theirs as TransferInfo, the
// synchronizations' executors as TransferItem.
std::optional<Common::Observer::Stat> FindTransfer(CHVXManager& manager, const std::wstring& path) {
  std::vector<Common::Observer::Stat> transfers;
  manager.GetProgressInfo(transfers);
  for (const Common::Observer::Stat& transfer : transfers) {
    // The pointer form of any_cast gives null for another type instead of throwing, so both
    // descriptions can be tried on each transfer.
    const auto* info = boost::any_cast<HVXClient::TransferInfo>(&transfer.information);
    const auto* item = boost::any_cast<HVXSync::TransferItem>(&transfer.information);
    if ((info != nullptr && info->path == path) || (item != nullptr && item->path == path)) {
      return transfer;
    }
  }
  // No match is an ordinary result, since a transfer may end between the client's request and this
  // search; callers must test for it.
  return std::nullopt;
}

// Failures of the pipe go to the user in a box owned by the main window while there is one.
std::shared_ptr<PipeErrorPresenter> MakeErrorBox(const std::shared_ptr<CHVXManager>& manager) {
  // The presenter goes to the base class, which is destroyed after the m_manager member. The
  // callback therefore holds a weak pointer: it does not keep the manager alive, and once the
  // manager is gone it gives kNoWindow, on which Present returns false.
  return std::make_shared<PipeErrorBox>([weak = std::weak_ptr<CHVXManager>(manager)] {
    const std::shared_ptr<CHVXManager> manager = weak.lock();
    const std::shared_ptr<HVXUi::IMainForm> form = manager ? manager->GetMainForm() : nullptr;
    return form ? form->GetWindow() : kNoWindow;
  });
}

// The pipe client that waits for a job on its connection: gone once it closed the connection (the person
// gave the transfer up, or its process ended).
class ConnectionSender final : public IJobSender {
 public:
  // Keeps only a reference, so the sender must not outlive the connection.
  explicit ConnectionSender(CNamedPipeRW& connection) : m_connection(connection) {}
  bool WaitUntilGone(Platform::Event& jobEnded) override { return m_connection.WaitUntilPeerLeaves(jobEnded); }

 private:
  CNamedPipeRW& m_connection;
};

// The arguments are evaluated before the answer is touched. When a call among them throws, as
// Need(extension).MirrorFile(...) may, the answer keeps its former value.
template <class Answer, class... Args>
void Set(std::shared_ptr<CHVXRequestBase>& answer, Args&&... args) {
  answer = std::make_shared<Answer>(std::forward<Args>(args)...);
}

}  // namespace

// The base class is initialised before the members, so MakeErrorBox still sees `manager` filled;
// only afterwards is it moved into m_manager.
CHVXPipeServerImpl::CHVXPipeServerImpl(std::wstring pipeName, std::shared_ptr<CHVXManager> manager,
                                       std::shared_ptr<ITransferJobStarter> jobs, Timing timing, Limits limits)
    : CHVXPipeServer(std::move(pipeName), MakeErrorBox(manager), timing, limits),
      m_manager(std::move(manager)),
      m_jobs(std::move(jobs)) {}

// Has to run here and not only in the base destructor: by then m_manager and m_jobs are gone, and
// virtual calls no longer reach the overrides of this class.
CHVXPipeServerImpl::~CHVXPipeServerImpl() { Shutdown(); }

void CHVXPipeServerImpl::Log(const CHVXReqLogEvent::Event& event) {
  // Without a log the event is dropped. The shared pointer keeps the log alive until Write
  // returns.
  if (const std::shared_ptr<LogManager> log = m_manager->GetLog()) {
    log->Write(*this, event);
  }
}

void CHVXPipeServerImpl::OnNotificationConnection(std::shared_ptr<CNamedPipeAcceptor> connection) {
  m_manager->AddNotificationClient(std::move(connection));
}

void CHVXPipeServerImpl::OnStopRequest() { m_manager->Shutdown(); }

void CHVXPipeServerImpl::ProcessRequest(std::shared_ptr<CHVXRequestBase>& answer, const CHVXRequestBase& request,
                                        CNamedPipeRW& connection) {
  // Asked for every file a file manager shows: answered before anything else is looked at.
  if (const auto* inMirror = As<CHVXReqIsPathInMirror>(request)) {
    auto state = std::make_shared<CHVXResIsPathInMirror>();
    m_manager->IsPathInMirror(*state, inMirror->m_path);
    answer = std::move(state);
    return;
  }
  Extension extension;
  // Fetched once per request: the same extension serves all three dispatchers and the repeat after
  // a login, and this pointer keeps it alive until the request is done.
  m_manager->GetZavidaziExtension(extension);
  // Stands outside both try blocks, so an ExLoginFailed from a manager request goes to the caller
  // without a login request or a repeat.
  if (DispatchManagerRequest(answer, request, extension)) {
    return;
  }
  try {
    DispatchZavidaziRequest(answer, request, extension);
  } catch (const HVXClient::ExLoginFailed&) {
    // The service forgot the login: once the user logged in again, the request is tried once more.
    m_manager->RequestLogin(true);
    // The handler runs again from its start. A second ExLoginFailed leaves ProcessRequest, because
    // a catch block does not catch what is thrown inside it; so there is one repeat at most.
    DispatchZavidaziRequest(answer, request, extension);
  }
  // Tests the answer instead of the dispatcher's result, which also covers the repeat in the catch
  // block.
  if (!answer) {
    try {
      DispatchTransferRequest(answer, request, connection, extension);
    } catch (const HVXClient::ExLoginFailed&) {
      // Unlike above, the transfer is not repeated here: the login is requested and the same
      // failure goes on to the caller.
      m_manager->RequestLogin(false);
      throw;
    }
  }
  // Also reached when a transfer request was recognised but its job did not start, since such a
  // branch sets no answer.
  if (!answer) {
    ThrowUnknownRequest();
  }
}

// Handles what the manager answers itself and the extension's path and window calls. The tests are
// tried in order and the first match wins. Requests that only have an effect get a
// CHVXResNoResult, set after the call, so an exception leaves no success answer behind.
bool CHVXPipeServerImpl::DispatchManagerRequest(std::shared_ptr<CHVXRequestBase>& answer,
                                                const CHVXRequestBase& request, const Extension& extension) {
  CHVXManager& manager = *m_manager;
  if (As<CHVXReqNoParams<IsLogged>>(request)) {
    answer = LoginStateAnswer(manager, manager.IsLogged());
  } else if (const auto* canSync = As<CHVXReqCanSync>(request)) {
    answer = manager.CanSync(canSync->m_path);
  } else if (As<CHVXReqNoParams<LoginMethod>>(request)) {
    // Login is called only when nobody is logged in, as || stops at the first true value. IsLogged
    // above reports the state without trying to log in.
    const bool logged = manager.IsLogged() || manager.Login();
    answer = LoginStateAnswer(manager, logged);
  } else if (const auto* mirrorFile = As<CHVXReqFSpacePath<MirrorFile>>(request)) {
    // The check comes before the extension sees the path. Its result is not used, so it can refuse
    // only by throwing, which ends the request here.
    ClientPaths::CheckRemotePath(mirrorFile->m_filespaceId, mirrorFile->m_path);
    Set<CHVXResPath<MirrorFile>>(answer, Need(extension).MirrorFile(mirrorFile->m_filespaceId, mirrorFile->m_path));
  } else if (const auto* mirrorPath = As<CHVXReqFSpacePath<GetMirrorPath>>(request)) {
    ClientPaths::CheckRemotePath(mirrorPath->m_filespaceId, mirrorPath->m_path);
    Set<CHVXResPath<GetMirrorPath>>(answer,
                                    Need(extension).GetMirrorPath(mirrorPath->m_filespaceId, mirrorPath->m_path));
  } else if (As<CHVXReqGetMirrorDir>(request)) {
    Set<CHVXResPath<GetMirrorDir>>(answer, Need(extension).GetMirrorDir());
  } else if (const auto* create = As<CHVXReqGetCreateMirrorPath>(request)) {
    ClientPaths::CheckRemotePath(create->m_filespaceId, create->m_path);
    Set<CHVXResPath<GetCreateMirrorPath>>(
        answer, Need(extension).GetCreateMirrorPath(create->m_filespaceId, create->m_path, create->m_mode));
  } else if (const auto* temp = As<CHVXReqFSpacePathPath<GetTempFilePath>>(request)) {
    // Refuses names that would leave the temporary folder.
    Set<CHVXResPath<GetTempFilePath>>(answer, MakeTempFilePath(temp->m_filespaceId, temp->m_path, temp->m_path2));
  } else if (const auto* properties = As<CHVXReqFSpacePath<ShowFileProperties>>(request)) {
    Need(extension).ShowFileProperties(properties->m_filespaceId, properties->m_path);
    Set<CHVXResNoResult<ShowFileProperties>>(answer);
  } else if (const auto* createFilespace = As<CHVXReqCreateFilespace>(request)) {
    Need(extension).CreateFilespace(createFilespace->m_orgId);
    Set<CHVXResNoResult<SetFileSpaceMethod>>(answer);
  } else if (As<CHVXReqFSpacePath<RefreshFolders>>(request)) {
    // The notice carries no filespace or path, although the request has both: every client is told
    // to refresh in general.
    manager.NotifyClients(std::make_shared<CHVXReqNotifyRefresh>());
    Set<CHVXResNoResult<RefreshFolders>>(answer);
  } else if (const auto* remove = As<CHVXReqRemoveMirror>(request)) {
    manager.RemoveMirror(remove->m_path);
    Set<CHVXResNoResult<RemoveMirror>>(answer);
  } else if (const auto* add = As<CHVXReqAddMirror>(request)) {
    // The folder becomes a mirror the engine writes into.
    ClientPaths::CheckLocalPath(add->m_path);
    manager.AddMirror(add->m_path, add->m_mode);
    Set<CHVXResNoResult<AddMirror>>(answer);
  } else if (const auto* deleted = As<CHVXReqFSpacePathPath<ShowDeletedFiles>>(request)) {
    Need(extension).ShowDeletedFiles(*deleted);
    Set<CHVXResNoResult<ShowDeletedFiles>>(answer);
  } else if (const auto* versions = As<CHVXReqShowFileVersions>(request)) {
    Need(extension).ShowFileVersions(*versions);
    Set<CHVXResNoResult<ShowFileVersions>>(answer);
  } else if (As<CHVXReqCanCreateFilespace>(request)) {
    Set<CHVXResBool<CanCreateFilespace>>(answer, Need(extension).CanCreateFilespace());
  } else if (const auto* progress = As<CHVXReqFSpacePath<GetProgressInfo>>(request)) {
    const std::optional<Common::Observer::Stat> transfer = FindTransfer(manager, progress->m_path);
    // Having no such transfer is an answer and not a failure: the client gets false with a default
    // Progress.
    Set<CHVXResGetProgressInfo>(answer, transfer.has_value(), transfer ? transfer->progress : Common::Progress{});
  } else if (const auto* cancel = As<CHVXReqFSpacePath<CancelTransfer>>(request)) {
    // A transfer that has already ended is no error; nothing is cancelled and the client gets the
    // same answer.
    if (const std::optional<Common::Observer::Stat> transfer = FindTransfer(manager, cancel->m_path)) {
      manager.CancelTransfer(static_cast<int>(transfer->id));
    }
    Set<CHVXResNoResult<CancelTransfer>>(answer);
  } else if (As<CHVXReqNoParams<CheckIsCurrentOrganizationReadOnly>>(request)) {
    Set<CHVXResBool<CheckIsCurrentOrganizationReadOnly>>(answer, manager.IsCurrentOrganizationReadOnly());
  } else if (As<CHVXReqNoParams<CheckIsQuillonApplication>>(request)) {
    Set<CHVXResBool<CheckIsQuillonApplication>>(answer, IsQuillonEdition());
  } else {
    // A new request type needs its branch above this point; without one it falls through to the
    // next dispatcher.
    return false;
  }
  return true;
}

// Every branch goes through Need, so without an extension each request known here ends as an
// unknown request. ProcessRequest may call this twice with the same arguments. The answer is
// written only after the extension's call returned, so a failed first try leaves it empty for the
// second.
bool CHVXPipeServerImpl::DispatchZavidaziRequest(std::shared_ptr<CHVXRequestBase>& answer,
                                                 const CHVXRequestBase& request, const Extension& extension) {
  // CHVXResBool serves as a request here: its one value is the flag handed to GetFileSpaces.
  if (const auto* filespaces = As<CHVXResBool<GetFileSpacesMethod>>(request)) {
    answer = Need(extension).GetFileSpaces(filespaces->m_value);
  } else if (As<CHVXReqNoParams<GetOrganizationsMethod>>(request)) {
    answer = Need(extension).GetOrganizations();
  } else if (const auto* lastChange = As<CHVXReqFSpacePath<GetDirLastChangeMethod>>(request)) {
    Set<CHVXResAPIMethod<GetDirLastChangeMethod>>(
        answer, Need(extension).GetDirLastChange(lastChange->m_filespaceId, lastChange->m_path));
  } else if (const auto* dir = As<CHVXReqDir>(request)) {
    // Only kFastDir selects FastDir; any other mode is answered by Dir.
    answer = dir->m_mode == CHVXReqDir::kFastDir ? Need(extension).FastDir(*dir) : Need(extension).Dir(*dir);
  } else if (const auto* existence = As<CHVXReqCheckPathExistence>(request)) {
    answer = Need(extension).CheckPathExistence(existence->m_filespaceId, existence->m_path, existence->m_isFile);
  } else if (const auto* mkdir = As<CHVXReqFSpacePath<MkDirMethod>>(request)) {
    Need(extension).MkDir(mkdir->m_filespaceId, mkdir->m_path);
    Set<CHVXResNoResult<MkDirMethod>>(answer);
  } else if (const auto* del = As<CHVXReqFSpaceMultiplePath<DelMethod>>(request)) {
    IHVXZavidaziExtension& ext = Need(extension);
    // With the feature all paths go out in one call, otherwise each path gets a call with a list
    // of one. Three paths then make three calls; when the second throws, the first has already
    // been carried out and the third is not tried in that pass. The success answer is set only
    // after the last call.
    if (m_manager->HasFeature(kBatchDeletion)) {
      ext.Del(del->m_filespaceId, del->m_paths);
    } else {
      for (const std::wstring& path : del->m_paths) {
        ext.Del(del->m_filespaceId, {path});
      }
    }
    Set<CHVXResNoResult<DelMethod>>(answer);
  } else if (const auto* checkout = As<CHVXReqFSpacePath<CheckoutMethod>>(request)) {
    Need(extension).Checkout(checkout->m_filespaceId, checkout->m_path);
    Set<CHVXResNoResult<CheckoutMethod>>(answer);
  } else if (const auto* checkin = As<CHVXReqFSpacePath<CheckinMethod>>(request)) {
    Need(extension).Checkin(checkin->m_filespaceId, checkin->m_path);
    Set<CHVXResNoResult<CheckinMethod>>(answer);
  } else if (const auto* cancelCheckout = As<CHVXReqFSpacePath<CancelCheckoutMethod>>(request)) {
    Need(extension).CancelCheckout(cancelCheckout->m_filespaceId, cancelCheckout->m_path);
    Set<CHVXResNoResult<CancelCheckoutMethod>>(answer);
  } else if (const auto* ren = As<CHVXReqFSpacePathPath<RenMethod>>(request)) {
    Need(extension).Ren(ren->m_filespaceId, ren->m_path, ren->m_path2, false, false);
    Set<CHVXResNoResult<RenMethod>>(answer);
  } else if (const auto* versions = As<CHVXReqFSpacePath<GetFileVersionsMethod>>(request)) {
    Set<CHVXResGetFileVersions>(answer, Need(extension).GetFileVersions(versions->m_filespaceId, versions->m_path));
  } else if (const auto* metadata = As<CHVXReqFSpacePathPath<GetFileMetaDataMethod>>(request)) {
    Set<CHVXResGetFileMetaData>(
        answer, Need(extension).GetFileMetaData(metadata->m_filespaceId, metadata->m_path, metadata->m_path2));
  } else if (const auto* deleted = As<CHVXReqGetDeletedEntries>(request)) {
    Set<CHVXResGetDeletedEntries>(
        answer, Need(extension).GetDeletedEntries(deleted->m_filespaceId, deleted->m_path, deleted->m_kind, false));
  } else if (const auto* undelete = As<CHVXReqUndeleteEntry>(request)) {
    Set<CHVXResUndeleteEntry>(answer, Need(extension).UndeleteEntry(undelete->m_filespaceId, undelete->m_path,
                                                                    undelete->m_path2, undelete->m_isFolder));
  } else if (const auto* level = As<CHVXReqGetResourceACLLevel>(request)) {
    Set<CHVXResGetResourceACLLevel>(answer,
                                    Need(extension).GetResourceACLLevel(level->m_resourceId, level->m_resourceType));
  } else if (const auto* deleteFilespace = As<CHVXReqDeleteFileSpace>(request)) {
    Need(extension).DeleteFileSpace(deleteFilespace->m_filespaceId);
    Set<CHVXResNoResult<DeleteFileSpaceMethod>>(answer);
  } else {
    return false;
  }
  return true;
}

// Returning true means that the request was recognised, not that it has an answer: an upload or
// copy whose job did not start leaves the answer empty. ProcessRequest therefore looks at the
// answer and ignores this result.
bool CHVXPipeServerImpl::DispatchTransferRequest(std::shared_ptr<CHVXRequestBase>& answer,
                                                 const CHVXRequestBase& request, CNamedPipeRW& connection,
                                                 const Extension& extension) {
  if (const auto* upload = As<CHVXReqUploadFiles>(request)) {
    // Called only for its check; the reference is not used. Without an extension the request ends
    // here, before a path is checked or a job starts.
    Need(extension);
    try {
      // A false result sets no answer. Only ExErrorResponse becomes an error answer here; other
      // exceptions, such as those of the path checks, pass on to ProcessRequest.
      if (StartUpload(upload->m_data, connection)) {
        Set<CHVXResNoResult<UploadFiles>>(answer);
      }
    } catch (const ExErrorResponse& failure) {
      // A job its sender waited for failed: the text is in the user's words already.
      Set<CHVXResponseError>(answer, failure.GetMessage());
    }
  } else if (const auto* stream = As<CHVXReqGetFileStream>(request)) {
    StreamFile(answer, *stream, connection, Need(extension));
  } else if (const auto* versionStream = As<CHVXReqGetFileVersionStream>(request)) {
    StreamFileVersion(answer, *versionStream, connection, Need(extension));
  } else if (const auto* getFile = As<CHVXReqGetFile>(request)) {
    IHVXZavidaziExtension& ext = Need(extension);
    // The download creates or overwrites this file.
    ClientPaths::CheckLocalPath(getFile->m_localPath);
    answer = ext.GetFile(*getFile);
  } else if (const auto* copyMove = As<CHVXReqCopyMove>(request)) {
    Need(extension);
    // m_jobs may be null, so it is tested first. No starter and a starter that returns false end
    // alike, with the answer left empty.
    if (m_jobs && m_jobs->StartCopyMove(copyMove->m_data)) {
      Set<CHVXResNoResult<CopyMove>>(answer);
    }
  } else if (const auto* logEvent = As<CHVXReqLogEvent>(request)) {
    // Logged under the client's own name, not the pipe server's.
    m_manager->LogEvent(Common::LogIssuerInformation(logEvent->m_issuerName, logEvent->m_issuerInstance),
                        logEvent->m_event);
    Set<CHVXResLogEvent>(answer);
  } else {
    return false;
  }
  return true;
}

// Checks every path before the job starts, so one refused path stops the whole job: with three
// files of which the last is refused, the first two are not touched either. Returns whether the
// job was started; a null m_jobs gives false.
bool CHVXPipeServerImpl::StartUpload(const TUploadData& job, CNamedPipeRW& connection) {
  // The job reads (and for a move deletes) these files, and deletes the staging folder with all it holds.
  // A move deletes only what lies in the user's own folders.
  for (const std::wstring& file : job.m_files) {
    if (job.m_move) {
      ClientPaths::CheckInsideUserFolders(file);
    } else {
      ClientPaths::CheckLocalPath(file);
    }
  }
  // An empty staging folder means that there is none to delete, so there is nothing to check.
  if (!job.m_stagingFolder.empty()) {
    ClientPaths::CheckInsideFolder(job.m_stagingFolder, GetTempFolder());
  }
  // A new file is uploaded before the answer goes, for as long as its sender waits on the connection.
  ConnectionSender sender(connection);
  // `sender` lives in this stack frame, so its address goes out only with m_newFile, when the job
  // is waited for before this call returns. Any other job may run on after the return and gets
  // null.
  return m_jobs && m_jobs->StartUpload(job, job.m_newFile, job.m_newFile ? &sender : nullptr);
}

// Sends the contents over a separate data pipe, while the outcome, success or error text, becomes
// the answer to the request.
void CHVXPipeServerImpl::StreamFile(std::shared_ptr<CHVXRequestBase>& answer, const CHVXReqGetFileStream& request,
                                    CNamedPipeRW& connection, IHVXZavidaziExtension& extension) {
  // The contents may come from the open-file cache.
  ClientPaths::CheckRemotePath(request.m_filespaceId, request.m_path);
  // Carries the text out of the callback. It has a value only when GetFileStream threw, so even an
  // empty text still counts as a failure. The callback must have run before StreamOverDataPipe
  // returns, because it writes this local by reference and the value is read right after.
  std::optional<std::wstring> failure;
  StreamOverDataPipe(connection, [&](CNamedPipeRW& dataPipe) {
    // Caught inside the callback, so a Common::Exception does not pass through StreamOverDataPipe
    // or reach ProcessRequest. Exceptions of other types do.
    try {
      extension.GetFileStream(request, dataPipe);
    } catch (const Common::Exception& e) {
      failure = ExceptionToUserText(e);
    }
  });
  if (failure) {
    Set<CHVXResponseError>(answer, *failure);
  } else {
    Set<CHVXResNoResult<GetFileMethod>>(answer);
  }
}

// Catches nothing, unlike StreamFile: an exception passes on to ProcessRequest, which requests a
// login if it is an ExLoginFailed, and no answer is set.
void CHVXPipeServerImpl::StreamFileVersion(std::shared_ptr<CHVXRequestBase>& answer,
                                           const CHVXReqGetFileVersionStream& request, CNamedPipeRW& connection,
                                           IHVXZavidaziExtension& extension) {
  StreamOverDataPipe(connection, [&](CNamedPipeRW& dataPipe) {
    // The download writes straight into the data pipe, a reference that is good only inside the
    // callback; it therefore runs synchronously and ends before the callback returns. The
    // TransferInfo given to the observer carries the request's path, the field by which
    // FindTransfer looks transfers up.
    const std::shared_ptr<Common::Operation> download =
        extension.CreateGetFile(request.m_filespaceId, request.m_path, dataPipe.CreateAsyncWrite(), request.m_version,
                                HVXClient::MakeRetryPolicy());
    // Listed in the transfer status window while it runs.
    Common::Observer::RunSync(extension.GetObserver(), *download,
                              HVXClient::TransferInfo(0, request.m_path, request.m_size));
  });
  // The same answer type as StreamFile gives, so the client reads one kind of success for both
  // streams.
  Set<CHVXResNoResult<GetFileMethod>>(answer);
}
