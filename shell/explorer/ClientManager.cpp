#include "shell/explorer/ClientManager.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "common/Exception.h"
#include "common/Invalidable.h"
#include "ipc/AppStrings.h"
#include "ipc/DesktopServices.h"
#include "ipc/NamedPipe.h"
#include "ipc/PipeNames.h"
#include "ipc/messages/MessageTypes.h"
#include "platform/CurrentProcess.h"
#include "platform/SystemError.h"
#include "shell/com/ManagerStart.h"
#include "shell/com/RequestLimits.h"
#include "shell/com/StartLock.h"
#include "shell/com/WindowRegistry.h"
#include "shell/explorer/ProductNodeCollapse.h"

namespace Explorer {

namespace {

constexpr int kUnexpectedAnswer = 6;
constexpr DWORD kStartInProgress = 183;  // the start lock is held by another caller
constexpr wchar_t kPipePrefix[] = L"\\\\.\\pipe\\";

// A data pipe name the manager may give: one of the user's own pipes (their folder is closed to everyone
// else), never the machine's service pipe or a name of another form.
bool IsUserDataPipeName(const std::wstring& name) {
  const std::wstring_view prefix(kPipePrefix);
  const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  return name.size() > prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), name.begin(),
                    [&lower](wchar_t a, wchar_t b) { return lower(a) == lower(b); }) &&
         !IsMachinePipeName(name);
}

// Opens the data pipe `name`, whose server must be the process `managerProcessId` of this user.
std::unique_ptr<CNamedPipeConnector> OpenDataPipe(const std::wstring& name, std::uint32_t managerProcessId) {
  if (!IsUserDataPipeName(name)) {
    throw ExPipe(ExPipe::kOpen, Platform::kErrorAccessDenied);
  }
  auto dataPipe = std::make_unique<CNamedPipeConnector>(name);
  const std::optional<CNamedPipeRW::Peer> peer = dataPipe->GetPeer();
  if (!peer || peer->userId != Platform::GetCurrentUserId() ||
      static_cast<std::uint32_t>(peer->processId) != managerProcessId) {
    throw ExPipe(ExPipe::kOpen, Platform::kErrorAccessDenied);
  }
  return dataPipe;
}

}  // namespace

CHVXClientManager::CHVXClientManager(Options options)
    : CHVXPipeClientManager(options.pipeName.empty() ? GetManagerPipeName() : options.pipeName, true),
      CHVXPipeClientNotifications(GetPipeName(), options.reconnectPause),
      m_options(std::move(options)) {
  Start();
}

CHVXClientManager::~CHVXClientManager() {
  // Nobody waits for an answer any more.
  CancelRequests();
  Stop();
  WaitForEnd();
  {
    std::lock_guard lock(m_stopLock);
    m_stopping = true;
  }
  m_stopRequested.notify_all();
}

// ---- requests ----

template <class Answer>
std::shared_ptr<Answer> CHVXClientManager::Request(const CHVXRequestBase& request, bool allowForeground,
                                                   const char* name, std::chrono::milliseconds limit) {
  std::shared_ptr<Answer> answer = std::dynamic_pointer_cast<Answer>(Send(request, allowForeground, limit));
  if (!answer) {
    throw ExInternalError(kUnexpectedAnswer, std::string(name));
  }
  return answer;
}

namespace {

// An answer that nobody is logged in and nobody can log in at this manager (it has no display and no
// terminal to ask on) ends the wait for a login at once, with the manager's text, which says how to log in.
void ThrowIfNobodyCanLogIn(const CHVXResIsLogged& state) {
  if (!state.m_logged && state.m_loginError.GetCode() == HVXClient::LoginError::kNobodyToAskCode) {
    const std::wstring& text = state.m_loginError.GetMessage();
    throw ExErrorResponse(text.empty() ? LoadAppString(kStrNobodyCanLogIn) : text);
  }
}

}  // namespace

bool CHVXClientManager::Login() {
  const std::shared_ptr<CHVXRequestBase> answer = Send(CHVXReqNoParams<PipeTag::LoginMethod>(), true, Com::kUserLimit);
  const auto* reply = dynamic_cast<const CHVXResIsLogged*>(answer.get());
  if (reply != nullptr && reply->m_logged) {
    KeepLoginReply(*reply);
    return true;
  }
  KeepLoginReply(std::nullopt);
  if (reply != nullptr) {
    ThrowIfNobodyCanLogIn(*reply);
  }
  return false;
}

std::shared_ptr<CHVXResAPIMethod<PipeTag::GetFileSpacesMethod>> CHVXClientManager::GetFileSpaces(bool showPublic) {
  return Request<CHVXResAPIMethod<PipeTag::GetFileSpacesMethod>>(CHVXResBool<PipeTag::GetFileSpacesMethod>(showPublic),
                                                                 false, "GetFileSpaces", Com::kListingLimit);
}

std::shared_ptr<CHVXResAPIMethod<PipeTag::DirMethod>> CHVXClientManager::Dir(const std::wstring& filespaceId,
                                                                             const std::wstring& path, int mode) {
  return Request<CHVXResAPIMethod<PipeTag::DirMethod>>(CHVXReqDir(filespaceId, path, mode), false, "Dir",
                                                       Com::kListingLimit);
}

std::shared_ptr<CHVXResBool<PipeTag::CheckPathExistence>> CHVXClientManager::CheckPathExistence(
    const std::wstring& filespaceId, const std::wstring& path, bool isFile) {
  return Request<CHVXResBool<PipeTag::CheckPathExistence>>(CHVXReqCheckPathExistence(filespaceId, path, isFile), false,
                                                           "CheckPathExistence", Com::kServiceLimit);
}

std::shared_ptr<CHVXResGetFileVersions> CHVXClientManager::GetFileVersions(const std::wstring& filespaceId,
                                                                           const std::wstring& path) {
  return Request<CHVXResGetFileVersions>(CHVXReqFSpacePath<PipeTag::GetFileVersionsMethod>(filespaceId, path), false,
                                         "GetFileVersions", Com::kServiceLimit);
}

std::shared_ptr<CHVXResGetFileMetaData> CHVXClientManager::GetFileMetaData(const std::wstring& filespaceId,
                                                                           const std::wstring& path,
                                                                           const std::wstring& aspect) {
  return Request<CHVXResGetFileMetaData>(
      CHVXReqFSpacePathPath<PipeTag::GetFileMetaDataMethod>(filespaceId, path, aspect), false, "GetFileMetaData",
      Com::kServiceLimit);
}

std::shared_ptr<CHVXResGetProgressInfo> CHVXClientManager::GetProgressInfo(const std::wstring& filespaceId,
                                                                           const std::wstring& path) {
  return Request<CHVXResGetProgressInfo>(CHVXReqFSpacePath<PipeTag::GetProgressInfo>(filespaceId, path), false,
                                         "GetProgressInfo", Com::kQuestionLimit);
}

void CHVXClientManager::UploadFiles(TUploadData data) {
  // A sender that waits for the upload itself waits for the files' time, not only for the questions.
  const std::chrono::milliseconds limit = data.m_newFile ? Com::kTransferLimit : Com::kUserLimit;
  Request<CHVXResNoResult<PipeTag::UploadFiles>>(CHVXReqUploadFiles(std::move(data)), true, "UploadFiles", limit);
}

void CHVXClientManager::UploadFilesAndWait(TUploadData data, std::shared_ptr<CHVXPipeCanceller> cancel) {
  const CHVXReqUploadFiles request(std::move(data));
  std::shared_ptr<CHVXRequestBase> answer;
  try {
    // Never pooled: the connection ends with the upload, or with its cancel.
    CHVXPipeClient connection(GetPipeName(), 0, CNamedPipeRW::kInfiniteTimeout,
                              CHVXPipeClient::Clock::now() + Com::kServiceLimit, std::move(cancel));
    connection.SetDeadline(CHVXPipeClient::Clock::now() + Com::kTransferLimit);
    // The manager may ask its user about files that exist at the destination.
    GetDesktopServices()->AllowForeground(connection.GetServerProcessId());
    answer = connection.Exchange(request);
  } catch (const Common::ExInvalid&) {
    throw Common::ExAbort();
  }
  if (const auto* error = dynamic_cast<const CHVXResponseError*>(answer.get())) {
    throw ExErrorResponse(error->m_message, error->m_detail);
  }
  if (dynamic_cast<const CHVXResNoResult<PipeTag::UploadFiles>*>(answer.get()) == nullptr) {
    throw ExInternalError(kUnexpectedAnswer, std::string("UploadFiles"));
  }
}

void CHVXClientManager::CopyMove(TCopyMoveData data) {
  Request<CHVXResNoResult<PipeTag::CopyMove>>(CHVXReqCopyMove(std::move(data)), true, "CopyMove", Com::kUserLimit);
}

int CHVXClientManager::GetResourceACLLevel(const std::wstring& resourceId, int resourceKind) {
  return Request<CHVXResGetResourceACLLevel>(CHVXReqGetResourceACLLevel(resourceId, resourceKind), false,
                                             "GetResourceACLLevel", Com::kServiceLimit)
      ->m_level;
}

void CHVXClientManager::DeleteFileSpace(const std::wstring& filespaceId) {
  Request<CHVXResNoResult<PipeTag::DeleteFileSpaceMethod>>(CHVXReqDeleteFileSpace(filespaceId), false,
                                                           "DeleteFileSpace", Com::kServiceLimit);
}

void CHVXClientManager::CreateFilespace(const std::wstring& organizationId) {
  Request<CHVXResNoResult<PipeTag::SetFileSpaceMethod>>(CHVXReqCreateFilespace(organizationId), false,
                                                        "CreateFilespace", Com::kServiceLimit);
}

void CHVXClientManager::DoShowVersions(const std::wstring& filespaceId, const std::wstring& path,
                                       const std::wstring& displayName, const std::wstring& folderDisplayPath,
                                       const void* owner) {
  Request<CHVXResNoResult<PipeTag::ShowFileVersions>>(
      CHVXReqShowFileVersions(filespaceId, path, displayName, folderDisplayPath,
                              static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(owner))),
      false, "DoShowVersions", Com::kServiceLimit);
}

void CHVXClientManager::ShowFileProperties(const std::wstring& filespaceId, const std::wstring& path) {
  Request<CHVXResNoResult<PipeTag::ShowFileProperties>>(
      CHVXReqFSpacePath<PipeTag::ShowFileProperties>(filespaceId, path), false, "ShowFileProperties",
      Com::kServiceLimit);
}

void CHVXClientManager::Rename(const std::wstring& filespaceId, const std::wstring& oldPath,
                               const std::wstring& newPath) {
  // Its internal error names no method.
  Request<CHVXResNoResult<PipeTag::RenMethod>>(CHVXReqFSpacePathPath<PipeTag::RenMethod>(filespaceId, oldPath, newPath),
                                               false, "", Com::kServiceLimit);
}

void CHVXClientManager::DeleteEntries(const std::wstring& filespaceId, std::vector<std::wstring> paths) {
  Request<CHVXResNoResult<PipeTag::DelMethod>>(
      CHVXReqFSpaceMultiplePath<PipeTag::DelMethod>(filespaceId, std::move(paths)), false, "DeleteEntries",
      Com::kServiceLimit);
}

void CHVXClientManager::RefreshFolders(const std::wstring& filespaceId, const std::wstring& path) {
  // Its internal error names no method.
  Request<CHVXResNoResult<PipeTag::RefreshFolders>>(CHVXReqFSpacePath<PipeTag::RefreshFolders>(filespaceId, path),
                                                    false, "", Com::kQuestionLimit);
}

FileStreamConnection CHVXClientManager::GetFileStream(const std::wstring& filespaceId, const std::wstring& path,
                                                      std::int64_t size) {
  const CHVXReqGetFileStream request(filespaceId, path, size);
  // A connection of its own, not given back here: the transfer keeps it until its final answer is read.
  // Dropped (closed) when this throws.
  const CHVXPipeClient::Deadline deadline = CHVXPipeClient::Clock::now() + Com::kServiceLimit;
  std::shared_ptr<CHVXPipeClient> connection = GetPool().Acquire(deadline);
  connection->SetDeadline(deadline);
  const std::shared_ptr<CHVXRequestBase> answer = connection->Exchange(request);
  // The data and the final answer take the file's time: the stream limits its own waits.
  connection->SetDeadline(std::nullopt);
  if (const auto* error = dynamic_cast<const CHVXResponseError*>(answer.get())) {
    throw ExErrorResponse(error->m_message, error->m_detail);
  }
  const auto* begin = dynamic_cast<const CHVXResGetFileStreamBegin*>(answer.get());
  if (begin == nullptr) {
    throw ExInternalError(kUnexpectedAnswer, std::string("GetFileStream"));
  }
  FileStreamConnection stream;
  stream.dataPipe = OpenDataPipe(begin->m_pipeName, connection->GetServerProcessId());
  // A transfer takes the file's time, but a manager that sends nothing for this long has stopped sending.
  stream.dataPipe->SetReadTimeout(Com::kServiceLimit);
  stream.request = std::move(connection);
  stream.pool = &GetPool();
  stream.size = size;
  return stream;
}

void CHVXClientManager::CancelTransfer(const std::wstring& filespaceId, const std::wstring& path) {
  Request<CHVXResNoResult<PipeTag::CancelTransfer>>(CHVXReqFSpacePath<PipeTag::CancelTransfer>(filespaceId, path),
                                                    false, "CancelTransfer", Com::kQuestionLimit);
}

std::wstring CHVXClientManager::MirrorFile(const std::wstring& filespaceId, const std::wstring& path) {
  return Request<CHVXResPath<PipeTag::MirrorFile>>(CHVXReqFSpacePath<PipeTag::MirrorFile>(filespaceId, path), false,
                                                   "MirrorFile", Com::kTransferLimit)
      ->m_path;
}

void CHVXClientManager::MkDir(const std::wstring& filespaceId, const std::wstring& path) {
  Request<CHVXResNoResult<PipeTag::MkDirMethod>>(CHVXReqFSpacePath<PipeTag::MkDirMethod>(filespaceId, path), false, "",
                                                 Com::kServiceLimit);
}

void CHVXClientManager::Checkout(const std::wstring& filespaceId, const std::wstring& path) {
  Request<CHVXResNoResult<PipeTag::CheckoutMethod>>(CHVXReqFSpacePath<PipeTag::CheckoutMethod>(filespaceId, path),
                                                    false, "", Com::kServiceLimit);
}

void CHVXClientManager::Checkin(const std::wstring& filespaceId, const std::wstring& path) {
  Request<CHVXResNoResult<PipeTag::CheckinMethod>>(CHVXReqFSpacePath<PipeTag::CheckinMethod>(filespaceId, path), false,
                                                   "", Com::kServiceLimit);
}

void CHVXClientManager::CancelCheckout(const std::wstring& filespaceId, const std::wstring& path) {
  Request<CHVXResNoResult<PipeTag::CancelCheckoutMethod>>(
      CHVXReqFSpacePath<PipeTag::CancelCheckoutMethod>(filespaceId, path), false, "", Com::kServiceLimit);
}

void CHVXClientManager::ShowDeletedFiles(const std::wstring& filespaceId, const std::wstring& path,
                                         const std::wstring& displayPath) {
  Request<CHVXResNoResult<PipeTag::ShowDeletedFiles>>(
      CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>(filespaceId, path, displayPath), false, "", Com::kServiceLimit);
}

// ---- queries ----

std::wstring CHVXClientManager::GetMirrorPath(const EntryLocation& location) {
  try {
    const auto answer = Send(CHVXReqFSpacePath<PipeTag::GetMirrorPath>(location.filespaceId, location.GetFullPath()),
                             false, Com::kQuestionLimit);
    if (const auto* path = dynamic_cast<const CHVXResPath<PipeTag::GetMirrorPath>*>(answer.get())) {
      return path->m_path;
    }
  } catch (const std::exception&) {
  }
  return {};
}

bool CHVXClientManager::CanCreateFilespace() {
  try {
    const auto answer = Send(CHVXReqCanCreateFilespace(), false, Com::kQuestionLimit);
    if (const auto* flag = dynamic_cast<const CHVXResBool<PipeTag::CanCreateFilespace>*>(answer.get())) {
      return flag->m_value;
    }
  } catch (const std::exception&) {
  }
  return false;
}

void CHVXClientManager::LogEvent(const CHVXReqLogEvent::Event& event) {
  try {
    Send(CHVXReqLogEvent(event, kLogIssuerName, std::wstring()), false, Com::kQuestionLimit);
  } catch (const std::exception&) {
    // The log is a courtesy: a failure to reach it is no failure of the caller.
  }
}

// ---- the manager and its login ----

bool CHVXClientManager::EnsureManagerRunning(int depth) {
  const std::wstring productName = LoadAppString(kStrProductName);
  std::unique_ptr<Com::StartLock> startLock;
  // Another caller is starting the manager: wait for it to finish, then look again. (A lock that cannot
  // be had for another reason, a foreign file at its place, does not keep the tree from its manager.)
  for (; Com::StartLock::TryTake(productName, startLock) == kStartInProgress; ++depth) {
    if (depth >= kStartWaits || !Pause(kStartWait)) {
      return false;
    }
  }
  // A quick question first: a manager that does not answer it in time is hung, and is not waited for as
  // long as its login may take (ExPipe reason 7 passes on).
  try {
    std::shared_ptr<CHVXRequestBase> state;
    try {
      state = Send(CHVXReqNoParams<PipeTag::IsLogged>(), false, Com::kQuestionLimit);
    } catch (const ExErrorResponse&) {
      // A manager that does not take the question: the login's answer tells.
    }
    if (const auto* logged = dynamic_cast<const CHVXResIsLogged*>(state.get())) {
      if (logged->m_logged) {
        KeepLoginReply(*logged);
        return true;
      }
      ThrowIfNobodyCanLogIn(*logged);
    }
    return Login();
  } catch (const ExPipe& failure) {
    if (failure.GetReason() != ExPipe::kOpen) {
      throw;
    }
    // No manager runs: start it below, still holding the start lock.
  }
  return StartManagerAndWaitForLogin();
}

bool CHVXClientManager::StartManagerAndWaitForLogin() {
  const bool started = m_options.startManager ? m_options.startManager() : Com::StartManager();
  if (!started) {
    return false;
  }
  // A started manager is given kLoginPolls to serve its pipe; once it answers that nobody is logged in, it is
  // asking its user (its login dialog), who gets as long as any login may take.
  int polls = kLoginPolls;
  for (int poll = 0; poll < polls; ++poll) {
    if (!Pause(kLoginPollPause)) {
      return false;
    }
    std::shared_ptr<CHVXRequestBase> state;
    try {
      state = Send(CHVXReqNoParams<PipeTag::IsLogged>(), false, Com::kQuestionLimit);
    } catch (const ExPipe& failure) {
      // A manager that lets a question's limit pass is hung, as a running one would be: asking again would
      // only wait another limit each time.
      if (failure.GetReason() == ExPipe::kTimeout) {
        throw;
      }
      continue;  // not serving its pipe yet
    } catch (const ExErrorResponse&) {
      continue;
    }
    if (const auto* logged = dynamic_cast<const CHVXResIsLogged*>(state.get())) {
      if (logged->m_logged) {
        KeepLoginReply(*logged);
        return true;
      }
      ThrowIfNobodyCanLogIn(*logged);
      polls = kLoginWaitPolls;
    }
  }
  return false;
}

bool CHVXClientManager::Pause(std::chrono::milliseconds pause) {
  if (m_options.pause) {
    return m_options.pause(pause);
  }
  std::unique_lock lock(m_stopLock);
  return !m_stopRequested.wait_for(lock, pause, [this] { return m_stopping; });
}

void CHVXClientManager::KeepLoginReply(std::optional<CHVXResIsLogged> reply) {
  std::lock_guard lock(m_loginLock);
  m_loginReply = std::move(reply);
}

std::optional<CHVXResIsLogged> CHVXClientManager::GetLoginReply() const {
  std::lock_guard lock(m_loginLock);
  return m_loginReply;
}

std::wstring CHVXClientManager::GetLoggedMember() const {
  std::lock_guard lock(m_loginLock);
  return m_loginReply ? m_loginReply->m_memberId : std::wstring();
}

std::wstring CHVXClientManager::GetCurrentOrganizationId() const {
  std::lock_guard lock(m_loginLock);
  return m_loginReply ? m_loginReply->m_orgId : std::wstring();
}

std::wstring CHVXClientManager::GetCurrentOrganizationShortName() const {
  std::lock_guard lock(m_loginLock);
  return m_loginReply ? m_loginReply->m_orgShortname : std::wstring();
}

std::wstring CHVXClientManager::GetCurrentOrganizationTitle() const {
  std::lock_guard lock(m_loginLock);
  return m_loginReply ? m_loginReply->m_orgTitle : std::wstring();
}

// ---- process-wide state of the tree ----

void CHVXClientManager::RegisterFolder(NSEKit::CNSEFolder* folder) { m_openFolders.Register(folder); }

void CHVXClientManager::UnregisterFolder(NSEKit::CNSEFolder* folder) { m_openFolders.Unregister(folder); }

void CHVXClientManager::RefreshAllFolders() { m_openFolders.RefreshAll(); }

void CHVXClientManager::OnLogoff() {
  // The kept login answer stays: the next listing asks for the login again.
  RefreshAllFolders();
  CollapseProductNodes(Com::ProcessWindows(), LoadAppString(kStrProductName));
}

std::unique_ptr<IDragDropFormat> CHVXClientManager::FindDragDropFormat(Com::IDataObject* data) {
  for (const auto& factory : m_options.formatFactories) {
    if (factory->Accepts(data)) {
      return factory->Create(data);
    }
  }
  return nullptr;
}

void CHVXClientManager::OnNotification(const CHVXRequestBase& notification) {
  if (dynamic_cast<const CHVXReqNotifyRefresh*>(&notification) != nullptr) {
    RefreshAllFolders();
  } else if (dynamic_cast<const CHVXReqNotifyLogoff*>(&notification) != nullptr) {
    OnLogoff();
  }
}

}  // namespace Explorer
