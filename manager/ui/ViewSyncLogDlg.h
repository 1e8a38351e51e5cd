#pragma once
// The Synchronization Log window (dialog 1069): the manager's in-memory log as a list, one row per line of
// a record, filtered by level (errors only, or everything) and by source (all, the messages shown to the
// person, or one issuer's information). It follows the log by polling it every 300 ms and adds only what
// is new; a search looks in the text column; "Copy Log" puts the diagnostic report with the whole log on
// the clipboard; "Clear log" empties the log after a question.
//
// The main window makes it once, shows it with ShowLog, and closing it only hides it. Everything runs on
// the window's thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manager/core/HVXManager.h"
#include "manager/ui/CustomizedListCtrl.h"
#include "manager/ui/ResizableDialog.h"
#include "manager/ui/SyncLogLine.h"

namespace HVXUi {

class CHVXViewSyncLogDlg final : public CResizableDialog {
 public:
  static constexpr int kTemplateId = 1069;
  static constexpr int kSearchId = 1039;
  static constexpr int kFindId = 1040;
  static constexpr int kSourceId = 1076;
  static constexpr int kListId = 1074;
  static constexpr int kCopyLogId = 1060;
  static constexpr int kClearLogId = 1062;
  static constexpr int kLevelId = 1075;
  static constexpr std::uintptr_t kPollTimer = 200;
  static constexpr std::chrono::milliseconds kPollPeriod{300};
  static constexpr int kMinimumColumnWidth = 50;
  // More new records than this are added while the list is hidden.
  static constexpr std::size_t kHiddenAddThreshold = 100;
  static constexpr std::size_t kMaxSearchLength = 260;
  // The issuer name of the error boxes the manager showed.
  static constexpr wchar_t kDisplayIssuer[] = L"HVXDisplay";

  // The columns of a row.
  enum Column : int { kColumnTime = 0, kColumnText = 1, kColumnDescription = 2, kColumnModule = 3 };
  enum LevelFilter : int { kErrorsOnly = 0, kAllActivity = 1 };
  enum SourceFilter : int { kAllSources = 0, kDisplayedMessages = 1, kFirstIssuerSource = 2 };

  // The text Copy Log puts on the clipboard, given the whole log text. Without one the log alone.
  using ReportBuilder = std::function<std::wstring(const std::wstring& logText)>;

  CHVXViewSyncLogDlg(IHVXManager& manager, ReportBuilder report = {});

  // --- The owning thread ---
  // Shows the window in front, puts the focus in the search text and reads the log again.
  void ShowLog();
  // Adds what the log holds beyond the lines already shown; reloads when the log changed in the middle.
  void Refresh();

  struct Row {
    std::wstring time;
    std::wstring text;
    std::wstring description;
    std::wstring module;
    int image = 0;
    friend bool operator==(const Row&, const Row&) = default;
  };
  const std::vector<Row>& GetRows() const { return m_rows; }
  const std::vector<std::wstring>& GetRememberedLines() const { return m_remembered; }
  std::shared_ptr<ManagerUi::CCustomizedListCtrl> GetList() const { return m_list; }
  // The image of a record's rows: 0 error, 1 warning, 2 information and debug.
  static int ImageOfLevel(int level);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  std::intptr_t WindowProc(const UiKit::Message& message) override;

 private:
  enum class Pass { kDone, kReload };

  Pass RefreshPass();
  // The log's oldest lines were dropped: the log now starts at lines[first]. A remembered line starts it
  // when everything remembered from there matches the log from there on (a line that only equals an
  // older one does not, so no line is taken twice); the remembered lines before it are dropped. False
  // when no remembered line fits.
  bool Realign(const std::vector<std::wstring>& lines, std::size_t first);
  void AddRecordRows(const SyncLogRecord& record);
  bool PassesFilters(const SyncLogRecord& record) const;
  void AddSource(const std::wstring& source);
  void Empty();
  void ReloadWithFilters();
  void OnSearchChanged();
  void OnFind();
  void OnCopyLog();
  void OnClearLog();
  void ShowError(const std::wstring& text);
  int SelectedRow() const;
  void SetRowCount();

  IHVXManager& m_manager;
  const ReportBuilder m_report;

  // The owning thread only.
  std::shared_ptr<ManagerUi::CCustomizedListCtrl> m_list;
  std::vector<Row> m_rows;
  std::vector<std::wstring> m_remembered;  // the log lines taken in, in log order
  std::vector<std::wstring> m_sources;     // the source combo's issuer entries, in the order met
  int m_levelIndex = kErrorsOnly;
  int m_sourceIndex = kAllSources;
  int m_lastFound = -1;
  bool m_visible = false;
  bool m_reloadOnShow = true;
};

}  // namespace HVXUi
