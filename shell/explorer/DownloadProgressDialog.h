#pragma once
// "Downloading": has the manager make one file of the service available in the local mirror and keeps the
// local path it answers, while a timer shows the transfer's progress.
//
// The bar's scale is fixed at the first progress answer that knows the total (answers with a negative count
// know nothing yet and change nothing): values are shifted right far enough that the total fits in 20 bits.
// Cancel stays disabled until that first answer; then it asks the manager to abort the transfer, and the
// dialog stays until the worker's request has returned (then ending with IDCANCEL when it made nothing
// available, else IDOK). A progress or cancel request that fails changes nothing: the dialog stays until
// its worker ends.
//
// Threads: the dialog's calls run on the thread that shows it (Com::RunProgressDialog), the download on a
// worker thread of its own, which the destructor waits for.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "shell/com/UiService.h"
#include "shell/explorer/ClientManager.h"
#include "shell/explorer/ProgressDialogState.h"

namespace Explorer {

class CHVXDlgProgress final : public Com::ProgressDialog {
 public:
  // The bar never counts above 2^kBarBits - 1.
  static constexpr int kBarBits = 20;
  // How many low bits of a progress value are dropped for a transfer of `total` bytes.
  static int ScaleShift(std::int64_t total);

  explicit CHVXDlgProgress(CHVXClientManager& client);
  ~CHVXDlgProgress() override;
  CHVXDlgProgress(const CHVXDlgProgress&) = delete;
  CHVXDlgProgress& operator=(const CHVXDlgProgress&) = delete;

  // The file to download: its filespace and its full path. Before DoModal.
  void SetItem(const std::wstring& filespaceId, const std::wstring& path);
  // Shows the dialog until the worker is done.
  int DoModal();
  // The local path of the file; empty when it was not made available (failed or cancelled).
  const std::wstring& GetResultPath() const { return m_resultPath; }

  // The product's name, " - ", "Downloading".
  std::wstring Title() const override;
  void OnInitDialog(Com::ProgressWindow& window) override;
  void OnTimer(Com::ProgressWindow& window) override;
  void OnCancel(Com::ProgressWindow& window) override;

 private:
  void Work();

  CHVXClientManager& m_client;
  std::wstring m_status;
  std::wstring m_filespaceId;
  std::wstring m_path;
  int m_shift = -1;                      // dialog thread only; -1 until the first answer that knows the total
  std::wstring m_resultPath;             // written by the worker, read after it ended
  std::atomic<bool> m_cancelled{false};  // the manager was asked to abort the transfer
  ProgressDialogState m_state;
  std::thread m_worker;
};

// Downloads the entry at `location` into the local mirror with the dialog and returns its local path.
// Throws Common::ExAbort when the download was cancelled or failed; `cancelled`, when given, is set when
// the dialog's Cancel ended it.
std::wstring MirrorFileWithProgress(CHVXClientManager& client, const EntryLocation& location,
                                    bool* cancelled = nullptr);

}  // namespace Explorer
