#pragma once
// The Synchronized Folders window (dialog 1053): one row per synchronized folder of the logged-in member,
// drawn by CSyncFoldersListCtrl, which asks this window for the cells of a row and reports what the
// person clicked. From here a folder is synchronized now, stopped, resumed, switched between automatic and
// manual synchronization, removed (no file is deleted), or opened in the desktop's file manager.
//
// The rows are read anew from the manager on every refresh (kRefreshMessage, which the main form posts
// every two seconds), unless the window is minimized. A row keeps its mirror alive until the next reload.
//
// The window runs on the manager's user-interface thread; every handler runs there. The rows lock is
// never held while a question or the removal's confirmation is open: refreshes keep arriving during their
// modal loops, on the same thread, and take the lock themselves. A restart of a folder ("Resume sync", and
// "Stop sync" once the changes are being carried out) runs on a thread of its own (MirrorRestarts), since
// it waits for the engine; the folder's row shows it while it runs, and a resume that the folder refused
// (gone, or another folder in its place) is told in a box with the words of the log.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "manager/core/HVXManager.h"
#include "manager/ui/MirrorRestarts.h"
#include "manager/ui/ResizableDialog.h"
#include "manager/ui/SyncFoldersListCtrl.h"
#include "sync/IMirror.h"
#include "ui/kit/Launcher.h"

namespace HVXUi {

class CSyncListDialog final : public CResizableDialog {
 public:
  static constexpr int kTemplateId = 1053;
  static constexpr int kListId = 1020;
  static constexpr int kViewLogId = 1019;
  static constexpr int kTransferStatusId = 1018;
  static constexpr unsigned kRefreshMessage = 32778;
  // Posted by a restart's thread once the restart is over.
  static constexpr unsigned kRestartEndedMessage = 32787;

  // What the two buttons open: the Synchronization Log window and the Transfer Status window.
  struct Neighbours {
    std::function<void()> showLog;
    std::function<void()> showStatus;
  };

  CSyncListDialog(IHVXManager& manager, UiKit::Launcher& launcher, Neighbours neighbours);
  // Waits for the restarts still running.
  ~CSyncListDialog() override;

  // --- The owning thread ---
  std::size_t GetRowCount() const;
  std::shared_ptr<ManagerUi::CSyncFoldersListCtrl> GetList() const { return m_list; }

  // The row's "last update" text: string 1012 with the time since the last synchronization and its date
  // in local time; empty for a mirror that never synchronized.
  static std::wstring FormatLastUpdate(const Common::DateTime& lastSyncUtc, const Common::DateTime& nowUtc);
  // "Next Sync: Manually" when nothing is planned (a zero wait), else "Next Sync: " and the wait.
  static std::wstring FormatNextSync(std::chrono::milliseconds wait);
  // Cell 9: total bytes, done bytes, speed, state.
  static std::wstring FormatProgress(const HVXSync::IMirror::ProgressInfo& progress);

 protected:
  bool OnInitDialog() override;
  std::intptr_t WindowProc(const UiKit::Message& message) override;

 private:
  struct SyncListRow {
    std::wstring localPath;
    std::wstring organizationName;
    std::wstring filespaceName;
    std::wstring remotePath;
    std::wstring lastUpdate;
    std::shared_ptr<HVXSync::IMirror> mirror;
  };

  void InsertColumns();
  bool ReloadRows();
  void UpdateList();
  void OnGetCellInfo(ManagerUi::ListCellInfo& cell);
  void OnRowAction(const ManagerUi::SyncRowAction& action);
  void OnStatusLink(const std::shared_ptr<HVXSync::IMirror>& mirror);
  void OnRowDoubleClick(const ManagerUi::SyncRowAction& action);
  void OnRefresh();
  // Starts the restart of `mirror` and shows it in the folder's row.
  void StartRestart(const std::shared_ptr<HVXSync::IMirror>& mirror, MirrorRestarts::Kind kind);
  void OnRestartEnded();
  // The progress cell (9) and the missing cell (11) of a row, with a restart that runs for it shown.
  std::wstring ProgressCell(HVXSync::IMirror& mirror) const;

  IHVXManager& m_manager;
  UiKit::Launcher& m_launcher;
  const Neighbours m_neighbours;

  std::shared_ptr<ManagerUi::CSyncFoldersListCtrl> m_list;
  mutable std::mutex m_rowsLock;
  std::vector<SyncListRow> m_rows;  // guarded by m_rowsLock
  // Made with the window; gone (its restarts waited for) first when the window goes.
  std::unique_ptr<MirrorRestarts> m_restarts;
};

}  // namespace HVXUi
