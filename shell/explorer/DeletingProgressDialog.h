#pragma once
// "Deleting...": deletes the entries selected in a folder view with one request to the manager while the
// dialog shows how far it got, then tells the shell that the items are gone.
//
// The worker first gathers the entries' paths ("Preparing: 1 of 3, please wait..."), stopping at Cancel or
// at an item that is no folder or file of the service (nothing is deleted then); sends one delete request
// for all paths; and after it succeeded reports each item removed ("2 of 3 files deleted"). No failure is
// shown: a failed request leaves the items in place. The dialog always ends with IDOK once the worker is
// done; Cancel only stops the gathering.
//
// Threads: the dialog's calls run on the thread that shows it (Com::RunProgressDialog), the work on a
// worker thread of its own, which the destructor waits for.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/com/UiService.h"
#include "shell/explorer/ClientManager.h"
#include "shell/explorer/EntryLocation.h"
#include "shell/explorer/ProgressDialogState.h"

namespace Explorer {

// One item of the selection, as the dialog needs it.
struct DeletionItem {
  // The entry a folder or file item stands for; nothing for an item of another kind. Asked on the worker.
  std::function<std::optional<EntryLocation>()> locate;
  // Tells the shell the item is gone (a removal notice for a folder or a file). Called on the worker.
  std::function<void()> notifyRemoved;
};

class HVXDlgDeletingProgress final : public Com::ProgressDialog {
 public:
  explicit HVXDlgDeletingProgress(CHVXClientManager& client);
  ~HVXDlgDeletingProgress() override;
  HVXDlgDeletingProgress(const HVXDlgDeletingProgress&) = delete;
  HVXDlgDeletingProgress& operator=(const HVXDlgDeletingProgress&) = delete;

  // The selection, in the view's order. Before DoModal.
  void SetItems(std::vector<DeletionItem> items) { m_items = std::move(items); }
  // Shows the dialog until the worker is done; the result says nothing.
  int DoModal();

  std::wstring Title() const override;
  void OnInitDialog(Com::ProgressWindow& window) override;
  void OnTimer(Com::ProgressWindow& window) override;
  void OnCancel(Com::ProgressWindow& window) override;

 private:
  void Work();
  // The paths of the selection and the filespace they lie in; nothing when Cancel was pressed or an item
  // is not an entry of the service.
  std::optional<std::pair<std::wstring, std::vector<std::wstring>>> Gather();

  CHVXClientManager& m_client;
  std::vector<DeletionItem> m_items;
  ProgressDialogState m_state;
  std::atomic<bool> m_cancelled{false};
  std::thread m_worker;
};

}  // namespace Explorer
