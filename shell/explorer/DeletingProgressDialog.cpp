/*
 * Runs the deletion on a worker thread while a modal dialog polls it. OnInitDialog starts the
 * worker; Work gathers the paths, sends the request and then notifies item by item. The worker
 * never touches the window: it writes to m_state, which OnTimer applies on the dialog's thread,
 * while m_cancelled carries Cancel the other way. The close request that ends Work lets DoModal
 * return.
 */
#include "shell/explorer/DeletingProgressDialog.h"

#include <exception>

#include "ipc/AppStrings.h"
#include "shell/com/ModuleLock.h"

namespace Explorer {

namespace {
constexpr unsigned kStrFilesDeleted = 2101;  // "%d of %d files deleted"
constexpr unsigned kStrPreparing = 2102;     // "Preparing: %d of %d, please wait..."
constexpr unsigned kStrDeletingWait = 2103;  // "Deleting, please wait..."
constexpr wchar_t kCaption[] = L"Deleting...";
}  // namespace

HVXDlgDeletingProgress::HVXDlgDeletingProgress(CHVXClientManager& client) : m_client(client) {}

HVXDlgDeletingProgress::~HVXDlgDeletingProgress() {
  if (m_worker.joinable()) {
    m_worker.join();
  }
}

int HVXDlgDeletingProgress::DoModal() {
  const int result = Com::RunProgressDialog(*this);
  // The worker asks for the close before it has quite finished, so it may still be running when
  // the dialog returns.
  if (m_worker.joinable()) {
    m_worker.join();
  }
  return result;
}

std::wstring HVXDlgDeletingProgress::Title() const { return kCaption; }

void HVXDlgDeletingProgress::OnInitDialog(Com::ProgressWindow& window) {
  // Assigning to a std::thread that is still joinable would terminate the process.
  if (m_worker.joinable()) {
    return;
  }
  window.SetStatus(LoadAppString(kStrDeletingWait));
  window.SetRange(0, 0);
  window.SetPosition(0);
  window.EnableCancel(true);
  Com::LockModule();  // the library stays while its worker runs
  m_worker = std::thread([this] {
    Work();
    Com::UnlockModule();
  });
}

void HVXDlgDeletingProgress::OnTimer(Com::ProgressWindow& window) { m_state.ApplyTo(window); }

void HVXDlgDeletingProgress::OnCancel(Com::ProgressWindow&) { m_cancelled.store(true); }

void HVXDlgDeletingProgress::Work() {
  try {
    if (const auto gathered = Gather()) {
      m_client.DeleteEntries(gathered->first, gathered->second);
      const std::wstring total = std::to_wstring(m_items.size());
      std::size_t count = 0;
      for (const DeletionItem& item : m_items) {
        if (item.notifyRemoved) {
          item.notifyRemoved();
        }
        ++count;
        m_state.SetPosition(static_cast<std::int64_t>(count));
        m_state.SetStatus(FormatAppString(kStrFilesDeleted, {std::to_wstring(count), total}));
      }
    }
  } catch (const std::exception&) {
    // Nothing is shown: the items stay where they were and the dialog closes.
  }
  // Outside the try block, so that a failed or cancelled run closes the dialog too.
  m_state.RequestClose();
}

std::optional<std::pair<std::wstring, std::vector<std::wstring>>> HVXDlgDeletingProgress::Gather() {
  const std::wstring total = std::to_wstring(m_items.size());
  m_state.SetRange(static_cast<std::int64_t>(m_items.size()));
  std::wstring filespaceId;
  std::vector<std::wstring> paths;
  for (const DeletionItem& item : m_items) {
    if (m_cancelled.load()) {
      break;
    }
    const std::optional<EntryLocation> location = item.locate ? item.locate() : std::nullopt;
    if (!location) {
      return std::nullopt;  // not an entry of the service: delete nothing of the selection
    }
    paths.push_back(location->GetFullPath());
    // The request takes one filespace id and the last item's is kept, so the selection has to lie
    // in one filespace.
    filespaceId = location->filespaceId;
    m_state.SetPosition(static_cast<std::int64_t>(paths.size()));
    m_state.SetStatus(FormatAppString(kStrPreparing, {std::to_wstring(paths.size()), total}));
  }
  // Asked again because Cancel may come during the last item; after this point it no longer has an
  // effect.
  if (m_cancelled.load() || paths.empty()) {
    return std::nullopt;
  }
  return std::make_pair(std::move(filespaceId), std::move(paths));
}

}  // namespace Explorer
