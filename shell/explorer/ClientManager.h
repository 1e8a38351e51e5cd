#pragma once
// The namespace extension's only link to the manager, one per process (Instance). Every operation of the
// folder tree that needs the service sends one request through a method here, which checks that the
// answer has the class the request expects and hands it back typed: an answer of another class is an
// ExInternalError (reason 6) that names the method, the manager's error answer an ExErrorResponse with its
// text, and no manager an ExPipe. The three queries (GetMirrorPath, CanCreateFilespace, LogEvent) never
// throw.
//
// Besides, the client keeps the process-wide state of the tree: the last login answer that said a member
// is logged in (copies of its texts for whoever asks), the folder views that are open (refreshed when the
// manager says the service changed, and after a log-off, when the product's node of every navigation tree
// of the process is collapsed as well), the drag ids, and the drop formats in the order they are tried.
//
// Every request has a limit (shell/com/RequestLimits.h) after which it fails with ExPipe reason 7: a few
// seconds for questions, longer for the service's work and listings, longest where the manager may ask its
// user first or transfers a file.
//
// Threads: every method may be called from any thread (shell threads, progress dialogs' workers, the
// listener); requests of different threads run at once on different connections. OnNotification runs on
// the listener thread. The destructor ends the requests in progress, stops and joins the listener and
// cuts short a wait for the manager.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ipc/PipeClient.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/MirrorMessages.h"
#include "ipc/messages/WebApiMessages.h"
#include "shell/com/NotificationListener.h"
#include "shell/com/RequestLimits.h"
#include "shell/explorer/DragDataRegistry.h"
#include "shell/explorer/DragDropFormat.h"
#include "shell/explorer/EntryLocation.h"
#include "shell/explorer/OpenFolderRegistry.h"

namespace NSEKit {
class CNSEFolder;
}

namespace Explorer {

// The bytes of a file's content as the manager streams them: the data pipe it created for this transfer,
// and the request connection, which stays reserved for this transfer until its final answer has been read
// and is then given back to `pool`. The file content stream of the tree reads it.
struct FileStreamConnection {
  std::unique_ptr<CNamedPipeConnector> dataPipe;
  std::shared_ptr<CHVXPipeClient> request;
  CHVXPipeClientPool* pool = nullptr;
  std::int64_t size = 0;
};

class CHVXClientManager final : public CHVXPipeClientManager, public CHVXPipeClientNotifications {
 public:
  // When another caller is starting the manager: how many waits at most, and how long each.
  static constexpr int kStartWaits = 100;
  static constexpr std::chrono::milliseconds kStartWait{250};
  // After starting the manager: how many times it is asked whether a member is logged in while it does not
  // answer yet, and the pause before each question.
  static constexpr int kLoginPolls = 40;
  static constexpr std::chrono::milliseconds kLoginPollPause{250};
  // How many questions in all once the started manager has answered that nobody is logged in: its user's
  // login may take as long as any request that asks its user first.
  static constexpr int kLoginWaitPolls = static_cast<int>(Com::kUserLimit / kLoginPollPause);
  // The issuer of the events this client puts into the manager's log.
  static constexpr wchar_t kLogIssuerName[] = L"HVXE extension";

  using FormatFactories = std::vector<std::shared_ptr<IDragDropFormatFactory>>;

  struct Options {
    // The user's manager pipe by default.
    std::wstring pipeName;
    // Starts the manager program (Com::StartManager by default).
    std::function<bool()> startManager;
    // Waits `pause`; false when the client is being destroyed meanwhile. By default a wait that the
    // destructor cuts short.
    std::function<bool(std::chrono::milliseconds pause)> pause;
    // The drop formats, in the order they are tried.
    FormatFactories formatFactories;
    std::chrono::milliseconds reconnectPause = CHVXPipeClientNotifications::kReconnectPause;
  };

  // The drop formats of the tree, in the order they are tried: the tree's entries, local files, virtual
  // files. The default client's.
  static FormatFactories DefaultFormatFactories();

  CHVXClientManager();
  explicit CHVXClientManager(Options options);
  ~CHVXClientManager() override;

  // The process's client, made on first use.
  static std::shared_ptr<CHVXClientManager> Instance();

  // ---- requests ----
  // Asks the manager to log in (it may show its login dialog, so it may take the foreground). True, and
  // the answer kept, when a member is logged in; false, and nothing kept, otherwise. Throws what the
  // request throws (ExPipe when no manager answers), and ExErrorResponse with the manager's text when it
  // answers that nobody can log in at it.
  bool Login();
  // The member's filespaces; `showPublic` asks for public ones too.
  std::shared_ptr<CHVXResAPIMethod<PipeTag::GetFileSpacesMethod>> GetFileSpaces(bool showPublic);
  // A folder's listing; `mode` CHVXReqDir::kFastDir asks for the fast one.
  std::shared_ptr<CHVXResAPIMethod<PipeTag::DirMethod>> Dir(const std::wstring& filespaceId, const std::wstring& path,
                                                            int mode);
  std::shared_ptr<CHVXResBool<PipeTag::CheckPathExistence>> CheckPathExistence(const std::wstring& filespaceId,
                                                                               const std::wstring& path, bool isFile);
  std::shared_ptr<CHVXResGetFileVersions> GetFileVersions(const std::wstring& filespaceId, const std::wstring& path);
  std::shared_ptr<CHVXResGetFileMetaData> GetFileMetaData(const std::wstring& filespaceId, const std::wstring& path,
                                                          const std::wstring& aspect);
  std::shared_ptr<CHVXResGetProgressInfo> GetProgressInfo(const std::wstring& filespaceId, const std::wstring& path);
  // Hands local files to the manager's upload (it may show its window).
  void UploadFiles(TUploadData data);
  // Hands local files to the manager's upload and waits until they are on the service (`data` asks it to
  // wait), at most kTransferLimit. The request goes on a connection of its own, tied to `cancel`: its
  // CancelAll ends the connection, which the manager watches while a sender waits, so the manager gives the
  // upload up; this then throws Common::ExAbort. Other failures as UploadFiles' (the manager's error
  // answer says in its user's words how the upload failed).
  void UploadFilesAndWait(TUploadData data, std::shared_ptr<CHVXPipeCanceller> cancel);
  // Copies or moves entries inside the service (the manager may show its window).
  void CopyMove(TCopyMoveData data);
  // The member's access level to a resource (5 for an owner).
  int GetResourceACLLevel(const std::wstring& resourceId, int resourceKind);
  void DeleteFileSpace(const std::wstring& filespaceId);
  // The manager opens its page that creates a filespace in the organization.
  void CreateFilespace(const std::wstring& organizationId);
  // The manager opens its file-versions window, owned by `owner`.
  void DoShowVersions(const std::wstring& filespaceId, const std::wstring& path, const std::wstring& displayName,
                      const std::wstring& folderDisplayPath, const void* owner);
  // The manager opens the file's properties page in the default browser; the answer is not examined.
  void ShowFileProperties(const std::wstring& filespaceId, const std::wstring& path);
  // Renames or moves an entry within its filespace: `oldPath` becomes `newPath`.
  void Rename(const std::wstring& filespaceId, const std::wstring& oldPath, const std::wstring& newPath);
  // Deletes entries of a filespace, by their paths, in one request.
  void DeleteEntries(const std::wstring& filespaceId, std::vector<std::wstring> paths);
  // The manager tells every client to refresh its views (the paths are not read).
  void RefreshFolders(const std::wstring& filespaceId, const std::wstring& path);
  // Starts streaming a file's content: the request goes on a connection of its own, which stays out of
  // the pool while the transfer runs. Accepts only a data pipe of the user's own pipe folder whose server
  // is the manager's process (ExPipe reason 2, error 5 otherwise). On every failure the request connection
  // is closed. The request and its first answer take at most kServiceLimit; a read of the data pipe then
  // waits at most as long for bytes.
  FileStreamConnection GetFileStream(const std::wstring& filespaceId, const std::wstring& path, std::int64_t size);
  // Asks the manager to abort the transfer of a file (the download into the mirror that a progress dialog
  // shows); the request that waits for that transfer then ends with an error.
  void CancelTransfer(const std::wstring& filespaceId, const std::wstring& path);
  // Has the manager make a file available in its local mirror and returns the local path; waits until the
  // file is there (or the transfer failed or was cancelled, which throws).
  std::wstring MirrorFile(const std::wstring& filespaceId, const std::wstring& path);
  // The folder commands' requests; an answer of another class is an ExInternalError that names no method.
  // Creates the folder `path`.
  void MkDir(const std::wstring& filespaceId, const std::wstring& path);
  // Checks the file out, checks it in, cancels its check-out.
  void Checkout(const std::wstring& filespaceId, const std::wstring& path);
  void Checkin(const std::wstring& filespaceId, const std::wstring& path);
  void CancelCheckout(const std::wstring& filespaceId, const std::wstring& path);
  // The manager opens its window of the entries deleted from the folder `path`; `displayPath` is the
  // location it shows.
  void ShowDeletedFiles(const std::wstring& filespaceId, const std::wstring& path, const std::wstring& displayPath);

  // ---- queries that never throw ----
  // The local path of the entry's copy in the manager's mirror; empty on any failure.
  std::wstring GetMirrorPath(const EntryLocation& location);
  // Whether the member may create filespaces; false on any failure.
  bool CanCreateFilespace();
  // Puts `event` into the manager's log; every failure is swallowed.
  void LogEvent(const CHVXReqLogEvent::Event& event);

  // ---- the manager and its login ----
  // Makes sure a manager runs with a member logged in before the tree lists anything. One caller at a time
  // (of every thread and process of the user) starts it: a caller that finds the start lock taken waits
  // kStartWait and tries again, at most kStartWaits times (false after the last, counted from `depth`).
  // The holder asks whether a member is logged in (a question, kQuestionLimit) and logs in when none is;
  // when no manager runs (its pipe cannot be opened) it starts one and asks it, kLoginPollPause apart,
  // whether a member is logged in: kLoginPolls times while it does not serve its pipe, kLoginWaitPolls
  // times in all once it has answered that nobody is logged in (false when it cannot be started or never
  // says yes). A manager that answers that nobody can log in at it (it has neither a display nor a terminal
  // to ask on) ends the wait at once: ExErrorResponse with its text, which says how to log in. Failures
  // other than no manager (an error answer, a missing installation folder, a manager that does not answer
  // a question in time, the started one too) pass on.
  bool EnsureManagerRunning(int depth = 0);

  // Copies of the texts of the kept login answer; empty when none is kept.
  std::wstring GetLoggedMember() const;
  std::wstring GetCurrentOrganizationId() const;
  std::wstring GetCurrentOrganizationShortName() const;
  std::wstring GetCurrentOrganizationTitle() const;
  // A copy of the kept login answer, if any.
  std::optional<CHVXResIsLogged> GetLoginReply() const;

  // ---- process-wide state of the tree ----
  void RegisterFolder(NSEKit::CNSEFolder* folder);
  void UnregisterFolder(NSEKit::CNSEFolder* folder);
  // Refreshes every open folder view.
  void RefreshAllFolders();
  // Refreshes every open view and collapses the product's node in the navigation trees of this process.
  void OnLogoff();
  DragDataRegistry& DragIds() { return m_dragIds; }
  // The format of the first factory that accepts `data`, or null when none does.
  std::unique_ptr<IDragDropFormat> FindDragDropFormat(Com::IDataObject* data);

 protected:
  void OnNotification(const CHVXRequestBase& notification) override;

 private:
  // Sends `request` and returns its answer as `Answer`; ExInternalError(6, `name`) for another class.
  template <class Answer>
  std::shared_ptr<Answer> Request(const CHVXRequestBase& request, bool allowForeground, const char* name,
                                  std::chrono::milliseconds limit);
  bool Pause(std::chrono::milliseconds pause);
  // Starts the manager and polls its login state; the start lock is held meanwhile.
  bool StartManagerAndWaitForLogin();
  void KeepLoginReply(std::optional<CHVXResIsLogged> reply);

  const Options m_options;

  DragDataRegistry m_dragIds;
  OpenFolderRegistry m_openFolders;

  mutable std::mutex m_loginLock;
  std::optional<CHVXResIsLogged> m_loginReply;  // guarded by m_loginLock

  std::mutex m_stopLock;
  std::condition_variable m_stopRequested;
  bool m_stopping = false;  // guarded by m_stopLock
};

}  // namespace Explorer
