#include "shell/explorer/DownloadProgressDialog.h"

#include <bit>
#include <exception>

#include "common/Exception.h"
#include "ipc/AppStrings.h"
#include "shell/com/ModuleLock.h"

namespace Explorer {

namespace {
constexpr unsigned kStrDownloadingTo = 2056;  // "Downloading file %s to the local mirror"
constexpr wchar_t kCaption[] = L"Downloading";
}  // namespace

int CHVXDlgProgress::ScaleShift(std::int64_t total) {
  const int bits = total <= 0 ? 0 : std::bit_width(static_cast<std::uint64_t>(total));
  return bits > kBarBits ? bits - kBarBits : 0;
}

CHVXDlgProgress::CHVXDlgProgress(CHVXClientManager& client) : m_client(client) {}

CHVXDlgProgress::~CHVXDlgProgress() {
  if (m_worker.joinable()) {
    m_worker.join();
  }
}

void CHVXDlgProgress::SetItem(const std::wstring& filespaceId, const std::wstring& path) {
  m_filespaceId = filespaceId;
  m_path = path;
  m_status = FormatAppString(kStrDownloadingTo, {path});
}

int CHVXDlgProgress::DoModal() {
  const int result = Com::RunProgressDialog(*this);
  if (m_worker.joinable()) {
    m_worker.join();
  }
  return result;
}

std::wstring CHVXDlgProgress::Title() const { return LoadAppString(kStrProductName) + L" - " + kCaption; }

void CHVXDlgProgress::OnInitDialog(Com::ProgressWindow& window) {
  if (m_worker.joinable()) {
    return;
  }
  window.SetStatus(m_status);
  window.SetRange(0, 0);
  window.SetPosition(0);
  window.EnableCancel(false);
  Com::LockModule();  // the library stays while its worker runs
  m_worker = std::thread([this] {
    Work();
    Com::UnlockModule();
  });
}

void CHVXDlgProgress::OnTimer(Com::ProgressWindow& window) {
  if (m_state.ApplyTo(window)) {
    return;
  }
  Common::Progress progress;
  try {
    progress = m_client.GetProgressInfo(m_filespaceId, m_path)->m_progress;
  } catch (const std::exception&) {
    return;  // no answer this time (the manager gone, an error answer): the bar stays as it is
  }
  if (progress.done < 0 || progress.total < 0) {
    return;
  }
  if (m_shift < 0) {
    m_shift = ScaleShift(progress.total);
    window.SetRange(0, progress.total >> m_shift);
    window.EnableCancel(true);
  }
  window.SetPosition(progress.done >> m_shift);
}

void CHVXDlgProgress::OnCancel(Com::ProgressWindow&) {
  try {
    m_client.CancelTransfer(m_filespaceId, m_path);
    m_cancelled.store(true);
  } catch (const std::exception&) {
    // The transfer goes on; the dialog stays until the worker's request returns, and Cancel may be pressed again.
  }
}

void CHVXDlgProgress::Work() {
  try {
    m_resultPath = m_client.MirrorFile(m_filespaceId, m_path);
  } catch (const std::exception&) {
    m_resultPath.clear();  // failed or cancelled: the caller sees no path
  }
  m_state.RequestClose(m_resultPath.empty() && m_cancelled.load() ? Com::IDCANCEL : Com::IDOK);
}

std::wstring MirrorFileWithProgress(CHVXClientManager& client, const EntryLocation& location, bool* cancelled) {
  CHVXDlgProgress dialog(client);
  dialog.SetItem(location.filespaceId, location.GetFullPath());
  const int result = dialog.DoModal();
  if (cancelled != nullptr) {
    *cancelled = result == Com::IDCANCEL;
  }
  if (dialog.GetResultPath().empty()) {
    throw Common::ExAbort();
  }
  return dialog.GetResultPath();
}

}  // namespace Explorer
