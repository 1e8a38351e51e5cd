#pragma once
// The transfer status list of the transfer status window (control 1003): one row per running transfer of
// the manager's web client and one per group of engine steps under way ("Sync started", "Deleting", ...),
// each with its name, size, a drawn progress bar with its text, and a "Cancel" link that cancels the
// transfer.
//
// CHVXStatusListCtrl is the control: it keeps the rows' texts and item data, draws the cells, animates the
// status rows' bar and decides what a press and a release of the mouse hit. CHVXTransferStatusList is the
// row model the form keeps in step with the running transfers on each tick of its refresh timer, and the
// counters of the status rows that the log events move.
//
// The owning thread only.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Observer.h"
#include "common/TransferInfo.h"
#include "manager/core/HVXManager.h"
#include "manager/ui/CustomizedListCtrl.h"
#include "manager/ui/MainFormParts.h"
#include "manager/ui/MouseMessages.h"

namespace HVXUi {

class CHVXMainForm;
struct TrayStatus;

// The item data of a row: the low byte holds the percentage.
namespace StatusRowData {
inline constexpr std::uint32_t kPercentMask = 0xFF;
inline constexpr std::uint32_t kDownload = 0x100;
inline constexpr std::uint32_t kFinishing = 0x1000;  // an upload that is finishing
inline constexpr std::uint32_t kStatusRow = 0xC0000000;
// Any item data from here on is a status row.
inline constexpr std::uint32_t kStatusRowFloor = 0x40000000;

// The item data for a row of `kind` (0 download, 1 upload, 2 a status row); the percentage is clamped to
// 0..100.
std::uint32_t Make(int kind, int percent, bool finishing);
inline bool IsStatusRow(std::uint32_t data) { return data >= kStatusRowFloor; }
}  // namespace StatusRowData

// A row's percentage (-1 for a status row) and whether an upload is finishing.
struct RowPercent {
  int percent = 0;
  bool finishing = false;
  friend bool operator==(const RowPercent&, const RowPercent&) = default;
};
RowPercent ComputeRowPercent(const HVXClient::TransferInfo& transfer, std::int64_t done);

// The progress bar's text for a row's item data.
std::wstring GetStatusText(std::uint32_t itemData);

class CHVXStatusListCtrl final : public ManagerUi::CCustomizedListCtrl {
 public:
  static constexpr int kMinimumColumnWidth = 50;
  static constexpr int kRowHeight = 20;
  static constexpr std::uintptr_t kAnimationTimer = 1;
  static constexpr std::chrono::milliseconds kAnimationPeriod{100};
  static constexpr int kImageBitmap = 1047;
  // Sent to the owner when the person clicks a row's Cancel link; lParam: the row.
  static constexpr unsigned kCancelRowMessage = 32776;
  // The mouse moved over the list: lParam the point, as for the buttons (MakePointParam).
  static constexpr unsigned kMouseMoveMessage = 0x0200;

  CHVXStatusListCtrl();

  // After the form placed the list: the columns for its client width, the row height, the animation.
  void Setup();
  // Column widths for a client width: "File", "Size", "Status" and the link's column.
  static std::array<int, 4> ColumnWidths(int clientWidth);

  void AddRow(int row, const std::wstring& name);
  void DeleteRow(int row);
  void SetRowProgress(int row, std::int64_t size, int kind, int percent, bool finishing);
  std::uint32_t GetItemData(int row) const;

  // Where a row's Cancel link is: the size of the drawn text centred in the row's link cell; nothing for a
  // row that is not in view.
  std::optional<UiKit::PixelRect> GetLinkRect(int row) const;
  // The row whose link a point is on, among the rows in view that show a link; -1 for none.
  int LinkHitTest(int x, int y) const;
  int GetPressedRow() const { return m_pressedRow; }
  bool IsHandCursor() const { return m_handCursor; }
  int GetPhase() const { return m_phase; }

 protected:
  void DrawCell(UiKit::Surface& surface, const CellState& cell) override;
  UiKit::ListDisplayInfo AskParent(int row, int column) override;
  std::intptr_t DefaultProc(const UiKit::Message& message) override;

 private:
  struct Row {
    std::wstring name;
    std::wstring size;
    std::uint32_t data = 0;
  };

  void OnButtonDown(int x, int y);
  void OnMouseMove(int x, int y);
  void OnButtonUp(int x, int y);
  // The rows the link hit test looks at: the visible ones.
  std::pair<int, int> VisibleRows() const;

  std::vector<Row> m_rows;
  std::array<std::wstring, 4> m_statusTexts;
  std::wstring m_cancelText;
  int m_linkWidth = 0;
  int m_linkHeight = 0;
  int m_pressedRow = -1;
  int m_phase = 0;
  bool m_handCursor = false;
};

// The rows of the form's status list, by the running transfers and the engine's log events.
class CHVXTransferStatusList final : public ITransferStatusList {
 public:
  // One row's record: the operation id and the transfer it shows; a status row's id is its start event
  // code, and its counter of steps under way is kept in the progress's total.
  struct Entry {
    std::uint32_t id = 0;
    HVXClient::TransferInfo transfer;
    Common::Progress progress;
  };

  // Makes control 1003 on the form. `status` gives the connected flag.
  CHVXTransferStatusList(CHVXMainForm& form, IHVXManager& manager, std::shared_ptr<const TrayStatus> status);

  void Setup() override;
  void CountStatusEvent(const CHVXReqLogEvent::Event& event) override;
  TransferActivity Refresh() override;
  // Nothing for a status row: its id is an event code, not a transfer.
  std::optional<int> GetRowOperationId(std::size_t row) const override;

  const std::vector<Entry>& GetRecords() const { return m_records; }
  const std::vector<Entry>& GetStatusRows() const { return m_statusRows; }
  CHVXStatusListCtrl& GetControl() const { return *m_control; }

 private:
  std::vector<Entry> CollectOperations();
  void RemoveStaleRows(const std::vector<Entry>& entries, bool connected);
  int FindRow(const Entry& entry) const;
  bool RowMatches(int row, const Entry& entry) const;
  void ShowRowProgress(int row, const HVXClient::TransferInfo& transfer, std::int64_t done);

  IHVXManager& m_manager;
  const std::shared_ptr<const TrayStatus> m_status;
  std::shared_ptr<CHVXStatusListCtrl> m_control;
  std::vector<Entry> m_records;
  std::vector<Entry> m_statusRows;
};

}  // namespace HVXUi
