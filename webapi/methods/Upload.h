#pragma once
// Copies local files and folder trees into a folder of a filespace as one operation. It scans the local
// items first (DirectoryScanner), then walks the tree depth-first: the listed files, then each listed
// folder (a folder's own files before its subfolders). For every file it checks the member's right to
// deposit there ("validateaccess", DEPOSITOR) and uploads it with PutBigFile; for every folder it makes
// the remote folder ("mkdir") before its contents; a folder that exists already is used as it is. One
// sub-operation runs at a time; access checks and transfers are begun through the observer, which hears
// their begin and outcome.
//
// Options (bits): kSkipExisting goes on past a file the service refuses as existing; kReplace replaces
// existing files; kMove deletes each local file once its upload succeeded, and each local folder all of
// whose files were uploaded.
//
// Failures end the whole upload with ExUpload (its reasons in JobExceptions.h); what was uploaded stays.
// An access check that fails without an error id of the service does not stop the file. A ticket that
// expires during a transfer sends that file again from its access check, at most kTicketRestarts times in
// a row. Abort (or the shutdown of the client's transport) aborts the running sub-operation and End
// throws Common::ExAbort.
//
// Threads: construct, Begin and End on the owner's thread; Abort, GetProgress and GetDescription from any
// thread. Sub-operations complete on the scanner's thread and the transport's. The owner's completion
// comes once, in mode 2, on the transport thread (on the scanner's thread when the scan ends the upload
// or the transport no longer runs), never inside a sub-operation's completion, so the receiver may
// destroy the upload there. Destroying a running upload aborts it and waits for its end, without
// delivering the completion; never do that on the transport thread. Destroy the upload before its
// client, or an ended one after it.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/File.h"
#include "common/Observer.h"
#include "common/Operation.h"
#include "webapi/methods/CompositeOperation.h"
#include "webapi/methods/DirectoryScanner.h"
#include "webapi/methods/PutBigFile.h"
#include "webapi/methods/ShutdownHook.h"
#include "webapi/transport/Client.h"
#include "webapi/transport/JobExceptions.h"

namespace HVXClient {

// The pauses of an upload, shortened by tests.
struct UploadTiming {
  std::chrono::milliseconds piecePause = PutBigFile::kPause;                     // before a piece is sent again
  std::chrono::milliseconds openRetryPause = DirectoryScanner::kOpenRetryPause;  // a listed file in use
};

class Upload final : public CompositeOperation {
 public:
  enum Option : int { kSkipExisting = 1, kReplace = 2, kMove = 4 };
  // The kinds of TransferInfo of the observed sub-operations.
  enum TransferKind : int { kFileTransfer = 1, kAccessCheck = 2 };
  static constexpr int kTicketRestarts = 3;

  // Files the caller holds open, by local path: a file's entry is dropped (closing it) once the file is
  // uploaded, before a move deletes it. The caller leaves the map alone while the upload runs.
  using OpenFiles = std::map<std::wstring, std::shared_ptr<Common::File>>;

  using Timing = UploadTiming;

  // `destinationPath` is used as given: end it with "/". Registers with the client's transport:
  // Common::ExAbort when it shuts down. `observer` may be null (sub-operations are then begun plainly).
  Upload(std::shared_ptr<Common::Observer> observer, Client& client, std::vector<std::wstring> items,
         std::wstring filespaceId, std::wstring destinationPath, int options,
         std::shared_ptr<OpenFiles> openFiles = nullptr, Timing timing = Timing());
  ~Upload() override;
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;

  // Starts the scan; false. A second call throws std::logic_error.
  bool Begin(const std::shared_ptr<Common::Completion>& completion) override;
  // Common::ExAbort after an abort, else the ExUpload that ended the upload.
  void End() override;
  void Abort() noexcept override;
  std::uint32_t GetId() const override { return m_id; }
  // (bytes of the files done + the running transfer's, total size of the scanned files); done is -1 while
  // the scan runs.
  Common::Progress GetProgress() const override;
  // "FsId=<filespace>, path=<destination>" and the scanner's description.
  std::wstring GetDescription() const override;

 private:
  struct FolderFrame {
    std::wstring localPath;   // ends with "/"; empty for the root
    std::wstring remotePath;  // ends with "/"
    std::wstring currentFile;
    const DirectoryScanner::FolderItem* folder = nullptr;
    std::size_t filePosition = 0;
    std::size_t subfolderPosition = 0;
    std::size_t filesDone = 0;
  };
  // The next sub-operation to start, decided under the mutex and started outside it.
  struct Step {
    enum Kind { kNone, kAccessCheck, kTransfer, kMkdir, kDeleteLocal, kFinish } kind = kNone;
    std::wstring localPath;
    std::wstring remotePath;
    const DirectoryScanner::FileItem* file = nullptr;
  };
  using Lock = std::unique_lock<std::mutex>;

  void OnScanComplete(DirectoryScanner* scanner, int mode);
  void OnAccessValidated(Common::Operation* call, int mode, std::unique_ptr<Common::Observer::Report> report);
  void OnFileComplete(Common::Operation* transfer, int mode, std::unique_ptr<Common::Observer::Report> report);
  void OnFolderCreated(Common::Operation* call, int mode);

  // Under the mutex: the step for the top frame's next file or folder.
  Step NextItem(Lock& lock);
  Step NextFolder(Lock& lock);
  Step FileStep(Step::Kind kind);
  // Outside the mutex: starts the step's sub-operation (or finishes).
  void Run(const Step& step);
  template <class Make>
  void StartSub(Make make, int kind, const Step& step);
  // Under the mutex: a failure that ends the upload.
  Step Fail(int reason, const std::wstring& path, const std::exception& failure);
  Step Abandon();  // aborted
  // Ends the running sub-operation: parks it, destroying the ones parked before outside the mutex.
  void Park(int mode);
  // Moving: deletes the uploaded file once its transfer is destroyed, then goes on.
  void DeleteAndGoOn(const std::wstring& path);
  void DeleteLocalFile(const std::wstring& path);
  void Finish();
  void LeaveRegistryAndDeliver();
  void OnShutdown();

  const std::shared_ptr<Common::Observer> m_observer;
  Client& m_client;
  const std::wstring m_filespaceId;
  const std::wstring m_destinationPath;
  const int m_options;
  const std::shared_ptr<OpenFiles> m_openFiles;
  const Timing m_timing;
  const std::uint32_t m_id = Common::NewOperationId();
  const std::shared_ptr<DirectoryScanner> m_scanner;
  ShutdownHook m_shutdownHook{[this] { OnShutdown(); }, m_id};

  mutable std::mutex m_mutex;
  // Guarded by m_mutex.
  std::vector<FolderFrame> m_stack;
  bool m_fileTransfer = false;
  std::int64_t m_bytesDone = -1;
  std::int64_t m_currentSize = 0;
  int m_ticketRestarts = 0;
  bool m_aborted = false;
  bool m_finishing = false;
  std::unique_ptr<ExUpload> m_error;
  std::shared_ptr<Common::Operation> m_current;
  std::shared_ptr<PutBigFile> m_transfer;  // the current sub-operation when it is a transfer
  EndedSubOperations m_ended;
  std::unique_ptr<Common::OperationRegistry::Registration> m_registration;
};

}  // namespace HVXClient
