#pragma once
// The rows of the Synchronized Folders window: one 70-pixel row per synchronized folder with its picture,
// remote location, local path, status, next synchronization, a progress line, an automatic-sync check box,
// a progress bar, an animated icon while it transfers, and two links (the status link: "Sync now", "Stop
// sync" or "Resume sync"; and "Remove sync").
//
// The list owns no data: it asks its parent for the cells of a row (kListCellInfoMessage with a
// ListCellInfo, columns SyncFolderColumn) whenever it uses the row, and tells the parent what the person
// did (kListClickMessage, kListDoubleClickMessage with a SyncRowAction). It keeps one SyncFolderRowView per
// row, keyed by the folder's local path, with the texts last received, the state of the row's check box,
// progress bar and animation, and the rectangles its hit tests use. The views are made again whenever the
// row count changes.
//
// The check box, progress bar and animation are drawn into the row, so a click anywhere in a row, on row
// 100 as on row 0, is decided by the row's own rectangles.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "manager/ui/CustomizedListCtrl.h"
#include "manager/ui/HVXListCtrl.h"
#include "manager/ui/IconAnimation.h"

namespace ManagerUi {

// The cells the list asks its parent for.
enum SyncFolderColumn : int {
  kColumnLocalPath = 0,
  kColumnFilespace = 1,
  kColumnRemotePath = 3,
  kColumnLastUpdate = 4,
  kColumnAutomaticSync = 7,  // "1" or "0"
  kColumnNextSync = 8,
  kColumnProgress = 9,   // "total,done,speed,state"
  kColumnSyncMode = 10,  // "1" two-way, "2" one-way from the service, "3"
  kColumnMissing = 11,   // "1" when the folder's mirror does not run (status 5)
};

// What the person clicked in a row (the lParam of kListClickMessage and kListDoubleClickMessage).
struct SyncRowAction {
  int row = 0;
  int action = -1;
  bool valid = false;
  friend bool operator==(const SyncRowAction&, const SyncRowAction&) = default;
};

enum SyncRowActionCode : int {
  kActionNone = -1,         // elsewhere in the row
  kActionLocalPath = 0,     // the local path's text
  kActionRemove = 5,        // the remove link
  kActionStatusLink = 6,    // the status link
  kActionAutoSyncOff = 10,  // the check box, now cleared
  kActionAutoSyncOn = 11,   // the check box, now checked
};

// A row's progress as cell 9 carries it: a missing number reads as 0. kResuming is the window's own: a
// resume it asked for runs.
struct SyncRowProgress {
  enum State : int { kIdle = 0, kSynchronizing = 1, kTransferring = 2, kStopRequested = 3, kResuming = 4 };
  std::int64_t total = 0;
  std::int64_t done = 0;
  std::int64_t speed = 0;  // bytes per second
  int state = kIdle;

  static SyncRowProgress Parse(const std::wstring& text);
  // done × 100 / total, 0 without a total above 0, at most 100.
  int Percent() const;
  friend bool operator==(const SyncRowProgress&, const SyncRowProgress&) = default;
};

// Where the parts of a row lie, relative to its top left corner, for a row `width` pixels wide.
struct SyncRowLayout {
  // The system's check mark, in pixels.
  static constexpr int kCheckSize = 13;
  static constexpr int kPictureWidth = 70;
  static constexpr int kPictureHeight = 60;
  static constexpr int kAnimationSize = 32;

  UiKit::PixelRect checkBox;
  UiKit::PixelRect picture;
  UiKit::PixelRect location;
  UiKit::PixelRect localPath;
  UiKit::PixelRect status;
  UiKit::PixelRect nextSync;
  UiKit::PixelRect progressLine;
  UiKit::PixelRect animation;
  UiKit::PixelRect progressBar;
  UiKit::PixelRect statusLink;  // the label's place; a row without a label keeps a 20 × 20 square
  UiKit::PixelRect removeLink;

  static SyncRowLayout Compute(int width, bool statusLabelEmpty);
};

// The texts and state of one row.
struct SyncFolderRowView {
  std::wstring localPath;
  std::wstring location;  // filespace name ":" remote path
  std::wstring lastUpdate;
  std::wstring nextSync;
  SyncRowProgress progress;
  int syncMode = 0;
  bool missing = false;
  bool connected = true;
  bool checked = false;  // automatic synchronization
  std::wstring linkLabel;
  std::wstring linkToolTip;
  // The drawn children: the check box shows unless the folder is missing; the animation and the progress
  // bar only while the row is in view (the bar only while it transfers and connected).
  bool checkBoxShown = false;
  bool animationShown = false;
  bool progressBarShown = false;
  // Its icons chosen by the sync mode when the view is made; it turns while the folder transfers.
  std::optional<HVXUi::CIconAnimation> animation;
  SyncRowLayout layout;

  // The status link's label and tip for the row's state.
  void UpdateLinkTexts();
  void ShowControls(bool visible);
  // The status text: "No Connection", "Syncing", "Transferring", "Stop syncing", "Resuming" or none.
  std::wstring StatusText() const;
  // The line under the status: the transfer's remaining time and amounts, else the last synchronization.
  std::wstring ProgressLine() const;
};

class CSyncFoldersListCtrl final : public CCustomizedListCtrl {
 public:
  static constexpr int kRowHeight = 70;
  static constexpr int kMinimumColumnWidth = 50;
  static constexpr std::uintptr_t kAnimationTimer = 1;
  static constexpr std::chrono::milliseconds kAnimationPeriod{200};
  static constexpr int kPictureBitmap = 1090;
  static constexpr std::size_t kMaxToolTip = 80;

  CSyncFoldersListCtrl();

  // --- The owning thread only ---
  // After the parent made the list: rows of 70 pixels without a header, drawn by the list, and the
  // animation's timer.
  void Initialize();
  // The parent set a new row count or new states: the views are made again when the count changed, and the
  // rows are drawn again.
  void RedrawRows(int first, int last);
  // The row's view, brought up to date from the parent's cells (made when the row has none).
  const SyncFolderRowView& GetRowView(int row);
  // What a point of the client area hits: the row, with the action of the part hit.
  std::optional<SyncRowAction> HitTestRow(int x, int y);
  // The tip of the part under a point ("" for none).
  std::wstring GetToolTipAt(int x, int y);
  std::size_t GetRowViewCount() const { return m_views.size(); }

 protected:
  void DrawCell(UiKit::Surface& surface, const CellState& cell) override;
  int ToolHitTest(int x, int y) const override;
  std::wstring GetToolTipText(int tool) override;
  UiKit::ListDisplayInfo AskParent(int row, int column) override;
  // Space on a row: selects it and turns its automatic-sync box, as a click on the box does.
  void OnSpace(int row, std::intptr_t modifiers) override;
  std::intptr_t DefaultProc(const UiKit::Message& message) override;

 private:
  // The part of a row under a row-relative point: 1 status link, 2 remove link, 3 local path, 4
  // location, 5 check box; 0 none.
  static int PartAt(const SyncFolderRowView& view, int x, int y);
  std::wstring AskCell(int row, int column);
  void DrawRow(UiKit::Surface& surface, int row, const UiKit::PixelRect& rect, bool selected);
  void OnCheckBox(int row, SyncFolderRowView& view);
  void OnAnimationTick();
  SyncFolderRowView* ViewOfRow(int row);

  // The owning thread.
  std::map<std::wstring, SyncFolderRowView> m_views;
  std::map<int, std::wstring> m_rowPaths;  // which view each row used last
  int m_cachedCount = 0;
  bool m_connected = true;
  ListCellInfo m_cell;
  std::optional<std::pair<int, int>> m_mouse;
};

}  // namespace ManagerUi
