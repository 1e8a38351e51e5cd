#pragma once
// "Uploading": a drop whose sender waits for the transfer (TUploadData's wait flag, which hvxshell's put
// sets) hands the files to the manager's upload and waits until they are on the service, while a timer
// shows the upload's progress (of its one file; a bar without a scale for several). Cancel is enabled at
// once: it ends the waiting request's connection, which the manager watches, so the manager gives the
// upload up as well; the dialog stays until the worker's request has returned, and then ends with
// IDCANCEL. A dialog that ends otherwise ends with IDOK.
//
// Threads: the dialog's calls run on the thread that shows it (Com::RunProgressDialog), the request on a
// worker thread of its own, which Run waits for.

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "ipc/PipeClient.h"
#include "ipc/records/TransferJobs.h"
#include "shell/com/UiService.h"
#include "shell/explorer/ClientManager.h"
#include "shell/explorer/ProgressDialogState.h"

namespace Explorer {

class CUploadProgressDialog final : public Com::ProgressDialog {
 public:
  CUploadProgressDialog(CHVXClientManager& client, TUploadData data);
  ~CUploadProgressDialog() override;
  CUploadProgressDialog(const CUploadProgressDialog&) = delete;
  CUploadProgressDialog& operator=(const CUploadProgressDialog&) = delete;

  // Shows the dialog until the upload is over. Throws the upload's failure: Common::ExAbort when it was
  // cancelled, the manager's error answer when it failed.
  void Run();

  // The product's name, " - ", "Uploading".
  std::wstring Title() const override;
  void OnInitDialog(Com::ProgressWindow& window) override;
  void OnTimer(Com::ProgressWindow& window) override;
  void OnCancel(Com::ProgressWindow& window) override;

 private:
  void Work();

  CHVXClientManager& m_client;
  const TUploadData m_data;
  // The service path of the one file uploaded, whose progress the bar shows; empty for several.
  const std::wstring m_watchedPath;
  const std::shared_ptr<CHVXPipeCanceller> m_cancel = std::make_shared<CHVXPipeCanceller>();
  int m_shift = -1;  // dialog thread only; -1 until the first answer that knows the total
  std::atomic<bool> m_cancelPressed{false};
  std::exception_ptr m_failure;  // written by the worker, read after it ended
  ProgressDialogState m_state;
  std::thread m_worker;
};

// Uploads `data` (a drop whose sender waits) under the dialog; throws as Run does.
void UploadWithProgress(CHVXClientManager& client, TUploadData data);

}  // namespace Explorer
