/*
 * Runs a blocking upload on a worker thread while a modal dialog shows how far it has come.
 * OnInitDialog starts the worker, which leaves a close request in the shared state when the upload
 * returns; until then OnTimer polls the manager for the watched file. Run joins the worker before
 * it reads the failure, and rethrows it on the caller's thread.
 */
#include "shell/explorer/UploadProgressDialog.h"

#include <exception>
#include <utility>

#include "common/Exception.h"
#include "ipc/AppStrings.h"
#include "shell/com/ModuleLock.h"
#include "shell/explorer/DownloadProgressDialog.h"

namespace Explorer {

namespace {

constexpr unsigned kStrUploading = 1041;  // "Uploading"

std::wstring LastComponent(const std::wstring& path) {
  std::wstring trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == L'/') {
    trimmed.pop_back();
  }
  // "a/b/" is trimmed and gives "b". Without a slash, npos + 1 wraps to 0 and the whole text is
  // kept.
  return trimmed.substr(trimmed.rfind(L'/') + 1);
}

// The service path the manager's upload gives the one file of `data` (its transfer's path), or nothing.
std::wstring WatchedPath(const TUploadData& data) {
  if (data.m_files.size() != 1) {
    return {};
  }
  std::wstring folder = data.m_folderPath;
  if (folder.empty() || folder.back() != L'/') {
    folder += L'/';
  }
  return folder + LastComponent(data.m_files.front());
}

}  // namespace

CUploadProgressDialog::CUploadProgressDialog(CHVXClientManager& client, TUploadData data)
    : m_client(client), m_data(std::move(data)), m_watchedPath(WatchedPath(m_data)) {}

CUploadProgressDialog::~CUploadProgressDialog() {
  // Destroying a joinable std::thread terminates the process, so this covers an exception that
  // leaves Run before its own join.
  if (m_worker.joinable()) {
    m_worker.join();
  }
}

void CUploadProgressDialog::Run() {
  Com::RunProgressDialog(*this);
  if (m_worker.joinable()) {
    m_worker.join();
  }
  if (m_failure) {
    std::rethrow_exception(m_failure);
  }
}

std::wstring CUploadProgressDialog::Title() const {
  return LoadAppString(kStrProductName) + L" - " + LoadAppString(kStrUploading);
}

void CUploadProgressDialog::OnInitDialog(Com::ProgressWindow& window) {
  // A repeated call must not start a second upload; assigning to a joinable thread would also
  // terminate.
  if (m_worker.joinable()) {
    return;
  }
  const std::wstring what = m_data.m_files.size() == 1 ? LastComponent(m_data.m_files.front())
                                                       : std::to_wstring(m_data.m_files.size()) + L" items";
  window.SetStatus(FormatAppString(kStrUploadingTo, {what, m_data.m_location}));
  window.SetRange(0, 0);
  window.SetPosition(0);
  window.EnableCancel(true);
  Com::LockModule();  // the library stays while its worker runs
  m_worker = std::thread([this] {
    Work();
    Com::UnlockModule();
  });
}

void CUploadProgressDialog::OnTimer(Com::ProgressWindow& window) {
  if (m_state.ApplyTo(window) || m_watchedPath.empty()) {
    return;
  }
  Common::Progress progress;
  try {
    progress = m_client.GetProgressInfo(m_data.m_filespaceId, m_watchedPath)->m_progress;
  } catch (const std::exception&) {
    return;  // no answer this time: the bar stays as it is
  }
  if (progress.done < 0 || progress.total < 0) {
    return;
  }
  // The shift is fixed once so that range and positions share one scale: with a shift of 2, a
  // total of 1000 gives range 250 and 400 done gives position 100.
  if (m_shift < 0) {
    m_shift = CHVXDlgProgress::ScaleShift(progress.total);
    window.SetRange(0, progress.total >> m_shift);
  }
  window.SetPosition(progress.done >> m_shift);
}

void CUploadProgressDialog::OnCancel(Com::ProgressWindow&) {
  // Set before the request is cut off, so the worker it wakes already sees the flag in Work.
  m_cancelPressed.store(true);
  m_cancel->CancelAll();
}

void CUploadProgressDialog::Work() {
  try {
    m_client.UploadFilesAndWait(m_data, m_cancel);
  } catch (...) {
    // An exception leaving the thread's function would terminate the process.
    m_failure = std::current_exception();
  }
  m_state.RequestClose(m_cancelPressed.load() ? Com::IDCANCEL : Com::IDOK);
}

void UploadWithProgress(CHVXClientManager& client, TUploadData data) {
  CUploadProgressDialog(client, std::move(data)).Run();
}

}  // namespace Explorer
