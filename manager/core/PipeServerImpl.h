#pragma once
// The manager's pipe server: decides what each request of the shell libraries, the stop tool and the
// server edition's clients does, and which answer goes back. The answers come from the manager, from the
// desktop edition's extension (IHVXZavidaziExtension) and from the transfer job threads.
//
// Requests are matched by class in a fixed order: first those of the manager itself (login state,
// synchronized folders, temporary and cache paths, transfers), then those the extension answers from the
// service (a failed login there asks for a login and tries once more), then the transfers and the log
// event (a failed login there asks for a login and fails). A request no one handles, and in the server
// edition every request that needs the extension, fails with "Unknown request".
//
// Every path a client sends that names a local file (temporary-file names, cache paths, download targets,
// the files and staging folder of an upload) is checked before anything is touched (ClientPaths.h); the
// staging folder, which the upload deletes afterwards, must lie inside the manager's temporary folder.
//
// Threads: ProcessRequest runs on the connection threads of the base, several at once; the object holds
// no state of its own but the manager and the job starter.

#include <memory>
#include <string>

#include "ipc/server/PipeServer.h"
#include "manager/core/CHVXManager.h"
#include "manager/core/TransferJobStarter.h"
#include "manager/core/ZavidaziExtension.h"

// A failure of the manager that carries only its text (UTF-8).
class ExError final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CHVXPipeServerImpl final : public CHVXPipeServer {
 public:
  // `jobs` starts the upload and copy/move jobs; without it those requests fail as unknown.
  CHVXPipeServerImpl(std::wstring pipeName, std::shared_ptr<CHVXManager> manager,
                     std::shared_ptr<ITransferJobStarter> jobs, Timing timing = {}, Limits limits = {});
  ~CHVXPipeServerImpl() override;

  std::wstring GetName() const override { return L"PipeServer"; }
  std::wstring GetInformation() const override { return GetPipeName(); }
  void Log(const CHVXReqLogEvent::Event& event) override;
  void ProcessRequest(std::shared_ptr<CHVXRequestBase>& answer, const CHVXRequestBase& request,
                      CNamedPipeRW& connection) override;
  void OnNotificationConnection(std::shared_ptr<CNamedPipeAcceptor> connection) override;
  void OnStopRequest() override;

 private:
  using Extension = std::shared_ptr<IHVXZavidaziExtension>;

  // The requests of the manager itself; false when the request is none of them.
  bool DispatchManagerRequest(std::shared_ptr<CHVXRequestBase>& answer, const CHVXRequestBase& request,
                              const Extension& extension);
  // The requests the extension answers from the service.
  bool DispatchZavidaziRequest(std::shared_ptr<CHVXRequestBase>& answer, const CHVXRequestBase& request,
                               const Extension& extension);
  // The transfers and the log event.
  bool DispatchTransferRequest(std::shared_ptr<CHVXRequestBase>& answer, const CHVXRequestBase& request,
                               CNamedPipeRW& connection, const Extension& extension);

  void StreamFile(std::shared_ptr<CHVXRequestBase>& answer, const CHVXReqGetFileStream& request,
                  CNamedPipeRW& connection, IHVXZavidaziExtension& extension);
  void StreamFileVersion(std::shared_ptr<CHVXRequestBase>& answer, const CHVXReqGetFileVersionStream& request,
                         CNamedPipeRW& connection, IHVXZavidaziExtension& extension);
  // Starts the upload; one whose sender waits runs here, watched through `connection`: given up once its
  // sender has gone.
  bool StartUpload(const TUploadData& job, CNamedPipeRW& connection);

  const std::shared_ptr<CHVXManager> m_manager;
  const std::shared_ptr<ITransferJobStarter> m_jobs;
};
