/*
 * Plays the sync service for tests: a pipe server passes requests to Answer, which looks up a
 * fault for the request's class, journals a copy through Record and lets Carry build the reply
 * from the state a test has set. Requests are told apart by their exact dynamic class, so Record
 * and Carry both have to know a class for it to be journaled whole and answered. State, faults,
 * journal and stop flag share one mutex, which is released during a delay and during shutdown.
 * State, faults and journal outlast Stop, so a restarted double goes on from them.
 */
#include "testing/servicedouble/QuillonServiceDouble.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "common/Text.h"
#include "ipc/PipeNames.h"
#include "ipc/messages/ResponseError.h"
#include "ipc/server/PipeServer.h"
#include "platform/NamedPipe.h"

namespace HvxTesting {

namespace {

// An answer that no request of the service pipe expects.
using WrongClass = CHVXResBool<PipeTag::CheckIsQuillonApplication>;

// Matches the exact dynamic class: an object of a class derived from `Request` gives null, unlike
// with dynamic_cast. Instances of one template with different tags are different classes here.
template <class Request>
const Request* As(const CHVXRequestBase& request) {
  return typeid(request) == typeid(Request) ? static_cast<const Request*>(&request) : nullptr;
}

// A copy of `request` as the first of `Classes` it is; other classes are copied as the root class.
template <class... Classes>
std::shared_ptr<const CHVXRequestBase> CopyOf(const CHVXRequestBase& request) {
  // The fold over || stops at the first class that matches, and the assignment inside it makes the
  // copy with that class's own type.
  std::shared_ptr<const CHVXRequestBase> copy;
  (void)((As<Classes>(request) != nullptr && (copy = std::make_shared<Classes>(*As<Classes>(request)))) || ...);
  // The fallback copy keeps just the root part, so its typeid is CHVXRequestBase and
  // Received<Request>() does not find it under its real class.
  return copy ? copy : std::make_shared<CHVXRequestBase>(request);
}

// "/a/b" -> ("/a", "b"); "/b" -> ("/", "b").
std::pair<std::wstring, std::wstring> SplitPath(const std::wstring& path) {
  // The split is at the last slash, so "/a/b/c" gives ("/a/b", "c"). A slash at index 0 is kept as
  // the parent "/", where substr(0, 0) would give an empty one.
  const std::size_t slash = path.find_last_of(L'/');
  // A bare name counts as a child of the root: "b" gives ("/", "b").
  if (slash == std::wstring::npos) {
    return {L"/", path};
  }
  return {slash == 0 ? std::wstring(L"/") : path.substr(0, slash), path.substr(slash + 1)};
}

// A folder made on the service shows in its parent's listing (when the parent is listed) with an empty
// listing of its own.
void MakeListedFolder(QuillonServiceDouble::State& state, const std::wstring& filespaceId, const std::wstring& path) {
  const auto [parent, name] = SplitPath(path);
  // An unlisted parent is left unlisted, so that a later CHVXReqDir for it still gets the error
  // answer; the new folder can be listed all the same.
  if (const auto listed = state.listings.find({filespaceId, parent}); listed != state.listings.end()) {
    HVXClient::Records::DirEntry folder;
    folder.type = HVXClient::Records::DirEntry::kFolder;
    folder.entryName = name;
    listed->second.entries.push_back(folder);
  }
  // emplace does nothing when the key exists, so a listing the test has already set for this path
  // keeps its entries.
  state.listings.emplace(std::make_pair(filespaceId, path), HVXClient::Records::DirEntryList());
}

// A folder moved on the service: renamed in its parent's listing, its own listing under the new path.
void MoveListedFolder(QuillonServiceDouble::State& state, const std::wstring& filespaceId, const std::wstring& from,
                      const std::wstring& to) {
  const auto [parent, name] = SplitPath(from);
  if (const auto listed = state.listings.find({filespaceId, parent}); listed != state.listings.end()) {
    for (HVXClient::Records::DirEntry& entry : listed->second.entries) {
      if (entry.entryName == name) {
        entry.entryName = SplitPath(to).second;
      }
    }
  }
  // A map key cannot be changed in place, so the node is taken out, given its new key and put
  // back, which moves the listing without copying it. For a folder without a listing the node is
  // empty and nothing happens.
  if (auto own = state.listings.extract({filespaceId, from})) {
    own.key() = {filespaceId, to};
    state.listings.insert(std::move(own));
  }
}

}  // namespace

// The pipe server of one run of the double (the base serves once).
class QuillonServiceDouble::Server final : public CHVXPipeServer {
 public:
  Server(QuillonServiceDouble& owner, std::wstring pipeName)
      : CHVXPipeServer(std::move(pipeName), std::make_shared<PlainPipeErrors>()), m_owner(owner) {}
  // Shutdown is called here, while this class's overrides and m_owner still exist; by the time the
  // base destructor runs, virtual calls no longer reach them.
  ~Server() override { Shutdown(); }

  std::wstring GetName() const override { return L"QuillonServiceDouble"; }
  std::wstring GetInformation() const override { return {}; }
  void Log(const CHVXReqLogEvent::Event&) override {}
  void ProcessRequest(std::shared_ptr<CHVXRequestBase>& answer, const CHVXRequestBase& request,
                      CNamedPipeRW& connection) override {
    bool close = false;
    // Answer runs without a lock held by the caller and takes m_lock itself where needed. A null
    // answer comes together with `close` set.
    answer = m_owner.Answer(request, close);
    if (close) {
      connection.Close();
    }
  }
  void OnNotificationConnection(std::shared_ptr<CNamedPipeAcceptor>) override {}
  void OnStopRequest() override {}
  void OnError(const std::runtime_error&) override {}

 private:
  QuillonServiceDouble& m_owner;
};

QuillonServiceDouble::QuillonServiceDouble(std::wstring pipeName) : m_pipeName(std::move(pipeName)) {}

QuillonServiceDouble::~QuillonServiceDouble() { Stop(); }

void QuillonServiceDouble::Start() {
  // Ends a run still in progress: assigning a new thread to m_serving while the old one is
  // joinable would terminate the process.
  Stop();
  {
    std::lock_guard lock(m_lock);
    // Stop has left the flag set; without this reset a delay fault would give up at once and close
    // the connection.
    m_stopping = false;
  }
  m_server = std::make_unique<Server>(*this, m_pipeName);
  // The thread holds a plain pointer to the server, so m_server must not be reset before the
  // thread is joined; Stop keeps that order.
  m_serving = std::thread([server = m_server.get()] { server->Run(); });
  // Clients can connect once the socket file is there.
  const Platform::PipeScope scope =
      IsMachinePipeName(m_pipeName) ? Platform::PipeScope::kMachine : Platform::PipeScope::kUser;
  std::wstring path;
  // 2000 tries with 5 ms between them wait at least 10 seconds before Start gives up.
  for (int tries = 0; tries < 2000; ++tries) {
    struct stat st {};
    // The file has to be a socket; a missing path or a file of another kind leads to another try.
    if (Platform::GetPipeSocketPath(m_pipeName, path, scope) == 0 && ::stat(Common::ToUtf8(path).c_str(), &st) == 0 &&
        S_ISSOCK(st.st_mode)) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Joins the serving thread before the throw, so a failed Start leaves no run behind.
  Stop();
  throw std::runtime_error("The service double could not serve its pipe");
}

// Also works on a double that was never started or is stopped already: the server is null and the
// thread not joinable, so just the flag is set.
void QuillonServiceDouble::Stop() {
  {
    // The flag changes under the lock so that Sleep cannot miss the wake-up between testing it and
    // starting to wait. The lock is released before the join below, because requests still being
    // served need it to finish.
    std::lock_guard lock(m_lock);
    m_stopping = true;
  }
  m_stopped.notify_all();
  if (m_server) {
    m_server->Shutdown();
  }
  if (m_serving.joinable()) {
    m_serving.join();
  }
  m_server.reset();
}

// `change` runs with m_lock held, and the mutex is not recursive: it must use the State it is
// given and not call the double's other members, such as GetState or Journal.
void QuillonServiceDouble::Update(const std::function<void(State&)>& change) {
  std::lock_guard lock(m_lock);
  change(m_state);
}

QuillonServiceDouble::State QuillonServiceDouble::GetState() const {
  std::lock_guard lock(m_lock);
  return m_state;
}

// A class has one fault at a time, the latest one set. Requests do not use it up.
void QuillonServiceDouble::SetFault(std::type_index requestClass, Fault fault) {
  std::lock_guard lock(m_lock);
  m_faults.insert_or_assign(requestClass, std::move(fault));
}

void QuillonServiceDouble::ClearFaults() {
  std::lock_guard lock(m_lock);
  m_faults.clear();
}

// The list is copied but the requests are shared, so a caller's result stays valid after
// ClearJournal.
std::vector<std::shared_ptr<const CHVXRequestBase>> QuillonServiceDouble::Journal() const {
  std::lock_guard lock(m_lock);
  return m_journal;
}

void QuillonServiceDouble::ClearJournal() {
  std::lock_guard lock(m_lock);
  m_journal.clear();
}

bool QuillonServiceDouble::Sleep(std::chrono::milliseconds delay) {
  std::unique_lock lock(m_lock);
  // wait_for returns the flag's value: false after the full delay, true once Stop has set it,
  // hence the negation. The lock is released while waiting, so other requests and Update go on.
  return !m_stopped.wait_for(lock, delay, [this] { return m_stopping; });
}

// The order of the steps decides what each fault leaves behind: closing before reading comes ahead
// of the journal, an error answer comes after the journal but ahead of Carry, and the remaining
// faults act around Carry.
std::shared_ptr<CHVXRequestBase> QuillonServiceDouble::Answer(const CHVXRequestBase& request, bool& close) {
  std::optional<Fault> fault;
  {
    std::lock_guard lock(m_lock);
    if (const auto found = m_faults.find(std::type_index(typeid(request))); found != m_faults.end()) {
      // Copied, so that SetFault or ClearFaults during a delay does not change how this request
      // ends.
      fault = found->second;
    }
  }
  if (fault && fault->kind == FaultKind::kCloseBeforeReading) {
    close = true;
    return nullptr;
  }
  Record(request);
  if (fault && fault->kind == FaultKind::kErrorAnswer) {
    return std::make_shared<CHVXResponseError>(fault->text);
  }
  // When Stop cuts the delay short, the request is in the journal but not carried out. After a
  // full delay, Carry answers from the state as it is then, including changes made meanwhile.
  if (fault && fault->kind == FaultKind::kDelay && !Sleep(fault->delay)) {
    close = true;
    return nullptr;
  }
  std::shared_ptr<CHVXRequestBase> answer = Carry(request);
  if (fault && fault->kind == FaultKind::kCloseAfterReading) {
    close = true;
    return nullptr;
  }
  // The request has taken effect by now: with this fault on CHVXReqMirrorAdd the folder is in the
  // state, although the client gets an answer it cannot use.
  if (fault && fault->kind == FaultKind::kWrongClass) {
    return std::make_shared<WrongClass>(true);
  }
  return answer;
}

void QuillonServiceDouble::Record(const CHVXRequestBase& request) {
  std::shared_ptr<const CHVXRequestBase> copy;
  if (const auto* serverId = As<CHVXReqCreateServerId>(request)) {
    // The password is replaced in a copy; the request being answered stays as it came.
    auto masked = std::make_shared<CHVXReqCreateServerId>(*serverId);
    masked->m_password = kMasked;
    copy = std::move(masked);
  } else {
    using namespace PipeTag;
    // A request class newly handled in Carry has to be added here too, or the journal keeps just
    // its root part. CHVXReqCreateServerId is absent because the branch above copies it.
    copy = CopyOf<CHVXReqNoParams<IsLogged>, CHVXReqNoParams<LoginMethod>, CHVXReqNoParams<LogoffMethod>,
                  CHVXReqMirrorOperation, CHVXReqMirrorAdd, CHVXReqMirrorGetList, CHVXReqExtractSyncStatistic,
                  CHVXReqMirrorGetPathState, CHVXReqLogEvent, CHVXReqClearLog, CHVXReqNoParams<CHVXReqServiceLog>,
                  CHVXReqGetObserverStats, CHVXReqAbortOperation, CHVXResBool<GetFileSpacesMethod>, CHVXReqDir,
                  CHVXReqFSpacePath<MkDirMethod>, CHVXReqFSpacePathPath<RenMethod>, CHVXReqNoParams<GetMemberMethod>,
                  CHVXReqGetOrganization, CHVXReqNoParams<GetFeaturesMethod>,
                  CHVXReqNoParams<GetApplicationInformationMethod>, CHVXReqHvxManagerRunning>(request);
  }
  // Copying needs no shared data, so the lock covers just the append.
  std::lock_guard lock(m_lock);
  m_journal.push_back(std::move(copy));
}

std::shared_ptr<CHVXRequestBase> QuillonServiceDouble::Carry(const CHVXRequestBase& request) {
  using namespace PipeTag;
  // Held to the end of the method, so a request sees and changes the state as one step with
  // respect to Update, GetState and other requests.
  std::lock_guard lock(m_lock);
  State& state = m_state;
  // Compares the local path exactly, with no normalizing, and gives the first match, or end() for
  // an unknown folder.
  const auto mirror = [&state](const std::wstring& path) {
    return std::find_if(state.mirrors.begin(), state.mirrors.end(),
                        [&path](const CHXVRequestMirrorInformation& m) { return m.m_localPath == path; });
  };

  if (As<CHVXReqNoParams<IsLogged>>(request)) {
    return std::make_shared<CHVXResIsLogged>(state.loginState);
  }
  if (As<CHVXReqNoParams<LoginMethod>>(request)) {
    // A refused login is answered with loginResult but leaves loginState alone, so a member logged
    // in before stays so.
    if (state.loginResult.m_logged) {
      state.loginState = state.loginResult;
    }
    return std::make_shared<CHVXResIsLogged>(state.loginResult);
  }
  if (As<CHVXReqNoParams<LogoffMethod>>(request)) {
    state.loginState = CHVXResIsLogged();
    return std::make_shared<CHVXResNoResult<LogoffMethod>>();
  }
  if (const auto* operation = As<CHVXReqMirrorOperation>(request)) {
    const auto found = mirror(operation->m_path);
    if (found == state.mirrors.end()) {
      return std::make_shared<CHVXResponseError>(L"No synchronized folder " + operation->m_path);
    }
    if (operation->m_operation == CHVXReqMirrorOperation::kAutomaticSyncOn ||
        operation->m_operation == CHVXReqMirrorOperation::kAutomaticSyncOff) {
      found->m_isAutomaticSync = operation->m_operation == CHVXReqMirrorOperation::kAutomaticSyncOn;
    }
    // Built after the flag change, so that it shows the new value, and before the erase below,
    // which makes `found` invalid.
    auto answer = std::make_shared<CHVXResMirrorOperation>(*found);
    if (operation->m_operation == CHVXReqMirrorOperation::kRemove) {
      answer->m_info.m_status = 7;
      state.mirrors.erase(found);
    }
    return answer;
  }
  if (const auto* add = As<CHVXReqMirrorAdd>(request)) {
    CHXVRequestMirrorInformation added;
    // Nothing in the double runs a synchronization, so a folder keeps this status until a test
    // changes it through Update.
    added.m_status = 1;
    added.m_localPath = add->m_localPath;
    added.m_filespaceId = add->m_filespaceId;
    added.m_remotePath = add->m_remotePath;
    added.m_nameOrg = add->m_nameOrg;
    added.m_nameFilespace = add->m_nameFilespace;
    added.m_titleFilespace = add->m_titleFilespace;
    added.m_syncMode = add->m_syncMode;
    added.m_isAutomaticSync = add->m_isAutomaticSync;
    added.m_secondsToNextSync = CHXVRequestMirrorInformation::kNoSyncPlanned;
    state.mirrors.push_back(added);
    return std::make_shared<CHVXResMirrorOperation>(added);
  }
  if (As<CHVXReqMirrorGetList>(request)) {
    return std::make_shared<CHVXResMirrorGetList>(state.mirrors);
  }
  if (const auto* extract = As<CHVXReqExtractSyncStatistic>(request)) {
    const auto found = mirror(extract->m_path);
    if (found == state.mirrors.end()) {
      return std::make_shared<CHVXResponseError>(L"No synchronized folder " + extract->m_path);
    }
    // The answer is made before the reset, so it carries the figures gathered so far, and the next
    // request starts from zero.
    auto answer = std::make_shared<CHVXResExtractSyncStatistic>(found->m_statistic);
    if (extract->m_flag) {
      found->m_statistic = HVXSync::TransferStatistic{};
    }
    return answer;
  }
  if (const auto* pathState = As<CHVXReqMirrorGetPathState>(request)) {
    // Uses find, not operator[], so that asking for an unknown pair does not add it to the state.
    const auto found = state.pathStates.find({pathState->m_path, pathState->m_path2});
    return std::make_shared<CHVXResMirrorGetPathState>(found == state.pathStates.end() ? 0 : found->second);
  }
  if (As<CHVXReqLogEvent>(request)) {
    return std::make_shared<CHVXResLogEvent>();
  }
  if (As<CHVXReqClearLog>(request)) {
    state.serviceLog.clear();
    return std::make_shared<CHVXResNoResult<ClearLog>>();
  }
  if (As<CHVXReqNoParams<CHVXReqServiceLog>>(request)) {
    return std::make_shared<CHVXResServiceLogEvents>(state.serviceLog);
  }
  if (As<CHVXReqGetObserverStats>(request)) {
    return std::make_shared<CHVXResGetObserverStats>(state.operations);
  }
  if (const auto* abort = As<CHVXReqAbortOperation>(request)) {
    // An id that matches no operation removes nothing and is acknowledged in the same way.
    state.operations.remove_if([abort](const CHVXResGetObserverStats::Stat& s) { return s.m_id == abort->m_id; });
    return std::make_shared<CHVXResNoResult<AbortOperation>>();
  }
  // Despite its name, this class is the request here; the tag sets it apart from WrongClass, which
  // uses the same template.
  if (As<CHVXResBool<GetFileSpacesMethod>>(request)) {
    return std::make_shared<CHVXResAPIMethod<GetFileSpacesMethod>>(state.filespaces);
  }
  if (const auto* dir = As<CHVXReqDir>(request)) {
    // A folder has to have a listing of its own; being an entry in its parent's listing is not
    // enough. An existing empty listing is answered as a success.
    const auto found = state.listings.find({dir->m_filespaceId, dir->m_path});
    if (found == state.listings.end()) {
      return std::make_shared<CHVXResponseError>(L"No such folder: " + dir->m_path);
    }
    return std::make_shared<CHVXResAPIMethod<DirMethod>>(found->second);
  }
  if (const auto* mkdir = As<CHVXReqFSpacePath<MkDirMethod>>(request)) {
    // With "/a" listed, making "/a/b" adds the entry "b" to it and an empty listing for "/a/b", so
    // a following CHVXReqDir for either path succeeds.
    MakeListedFolder(state, mkdir->m_filespaceId, mkdir->m_path);
    return std::make_shared<CHVXResNoResult<MkDirMethod>>();
  }
  if (const auto* ren = As<CHVXReqFSpacePathPath<RenMethod>>(request)) {
    // Renaming "/a/b" to "/a/c" turns the entry "b" of "/a" into "c" and moves the listing from
    // "/a/b" to "/a/c", so the old path is then refused. Unlisted paths change nothing but are
    // acknowledged too.
    MoveListedFolder(state, ren->m_filespaceId, ren->m_path, ren->m_path2);
    return std::make_shared<CHVXResNoResult<RenMethod>>();
  }
  if (As<CHVXReqNoParams<GetMemberMethod>>(request)) {
    return std::make_shared<CHVXResAPIMethod<GetMemberMethod>>(state.member);
  }
  if (const auto* organization = As<CHVXReqGetOrganization>(request)) {
    const auto found = state.organizations.find(organization->m_orgId);
    if (found == state.organizations.end()) {
      return std::make_shared<CHVXResponseError>(L"No such organization: " + organization->m_orgId);
    }
    return std::make_shared<CHVXResAPIMethod<GetOrganizationMethod>>(found->second);
  }
  if (As<CHVXReqNoParams<GetFeaturesMethod>>(request)) {
    return std::make_shared<CHVXResAPIMethod<GetFeaturesMethod>>(state.features);
  }
  if (As<CHVXReqNoParams<GetApplicationInformationMethod>>(request)) {
    return std::make_shared<CHVXResAPIMethod<GetApplicationInformationMethod>>(state.application);
  }
  // This request and the next are acknowledged with no change to the state; a test sees them
  // through the journal.
  if (As<CHVXReqCreateServerId>(request)) {
    return std::make_shared<CHVXResNoResult<CreateServerId>>();
  }
  if (As<CHVXReqHvxManagerRunning>(request)) {
    return std::make_shared<CHVXResNoResult<HvxManagerRunning>>();
  }
  // Reached when no branch matched the exact class. The client gets a regular answer and the
  // connection stays open.
  return std::make_shared<CHVXResponseError>(L"Unknown request");
}

}  // namespace HvxTesting
