#pragma once
// The base of the list windows (the deleted entries of a folder, the versions of a file): a resizable
// window around a virtual, sortable list whose records come from a chain of service calls run one after
// the other while the list shows a loading animation.
//
// Loading: Refresh empties the list, builds the chain (BeginLoad) and begins its first operation; each
// operation's completion begins the next one, and once the last one ended the window takes the results over
// on its own thread (kListLoadedMessage, TakeResults). A failure ends the window after one error box; an
// abort ends it silently. While loading the list has one row whose first cell shows the animation.
//
// Threads: the window belongs to its list thread (ListWindowThread.h). The completions run on the threads
// that end the operations and reach the window only by posted messages; the chain itself is guarded by a
// lock, so that the window's end can abort it and wait for the running operation: a completion that comes
// after the window ended touches nothing of it.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Operation.h"
#include "manager/core/HVXManager.h"
#include "manager/ui/HVXListCtrl.h"
#include "manager/ui/ResizableDialog.h"
#include "ui/kit/Menu.h"

namespace HVXUi {

// One column of a list window: its header and the cells it makes from a record (data row).
class IListColumn {
 public:
  virtual ~IListColumn() = default;
  virtual std::wstring GetTitle() const = 0;
  virtual int GetWidth() const = 0;
  virtual std::wstring GetText(int row) const = 0;
  virtual std::wstring GetToolTip(int row) const = 0;
  // A ManagerUi::ListSortKind.
  virtual int GetSortType() const = 0;
};

// A column whose title is a string of the catalogue; no tips, sorted as text.
class CBaseListColumn : public IListColumn {
 public:
  CBaseListColumn(unsigned titleId, int width);
  std::wstring GetTitle() const override { return m_title; }
  int GetWidth() const override { return m_width; }
  std::wstring GetToolTip(int /*row*/) const override { return {}; }
  int GetSortType() const override;

 private:
  const std::wstring m_title;
  const int m_width;
};

// The list windows' own messages and ids.
enum ListWindowId : int {
  kListWindowListId = 1055,
  kListWindowActionId = 1060,
  kListWindowCloseId = 8,
};
enum ListWindowMessage : unsigned {
  kListLoadedMessage = 32782,       // the chain has ended: take the results
  kListLoadFailedMessage = 32783,   // the chain failed: show the failure (posted text) and end
  kListLoadAbortedMessage = 32784,  // the chain was aborted: end without a word
};
inline constexpr std::uintptr_t kLoadAnimationTimer = 1;
inline constexpr int kLoadAnimationPeriodMs = 100;
inline constexpr int kLoadAnimationFrames = 8;
// The icons of the animation frames, in order (the frame strip of bitmap 1116).
inline constexpr int kLoadAnimationFirstIcon = 11160;

class CHVXDlgBaseList : public CResizableDialog {
 public:
  using Columns = std::vector<std::shared_ptr<IListColumn>>;

  CHVXDlgBaseList(int templateId, IHVXManager& manager, Columns columns);
  ~CHVXDlgBaseList() override;

  // --- The window's thread ---
  ManagerUi::CHVXListCtrl& GetList() { return *m_list; }
  // -1 when not loading, else the frame shown now.
  int GetAnimationIndex() const { return m_animationIndex; }
  int GetFirstAnimationImage() const { return m_firstAnimationImage; }
  // Empties the list and loads it again.
  void Refresh();

 protected:
  virtual std::wstring GetTitle() = 0;
  virtual int GetItemCount() = 0;
  virtual int GetMenuId() = 0;
  // Makes the load operations, not begun, in the order they run.
  virtual std::vector<std::shared_ptr<Common::Operation>> BeginLoad() = 0;
  // Takes the results of the ended chain over into the window's records.
  virtual void TakeResults(const std::vector<std::shared_ptr<Common::Operation>>& operations) = 0;
  virtual void EnableAction(bool enabled);
  virtual void UpdateMenu(UiKit::Menu& /*menu*/) {}

  bool OnInitDialog() override;
  std::intptr_t WindowProc(const UiKit::Message& message) override;
  // Escape and Enter end the window's thread, as the close box does.
  void OnOK() override { EndThread(); }
  void OnCancel() override { EndThread(); }

  IHVXManager& GetManager() const { return m_manager; }
  // Fills the selection with the selected display rows in the list's order; whether there is one.
  bool GetSelectedRows();
  const std::vector<int>& GetSelection() const { return m_selection; }
  void ClearSelection() { m_selection.clear(); }
  // A message box that does not wait for the person, owned by the window.
  void ShowErrorAsync(const std::wstring& text);
  // A message box owned by the window; returns once the person closed it.
  void ShowError(const std::wstring& text);
  // Ends the window's thread.
  void EndThread();

 private:
  // What the completions share with the window; outlives neither, guarded by its lock.
  struct Chain;
  class StepCompletion;

  void InsertColumns();
  void UpdateItemCount();
  void OnListLoaded();
  void OnGetCellInfo(ManagerUi::ListCellInfo& cell);
  void OnContextMenu(std::intptr_t point);
  // Aborts the running chain and waits until no completion of it runs any more.
  void StopChain();

  IHVXManager& m_manager;
  const Columns m_columns;
  std::shared_ptr<ManagerUi::CHVXListCtrl> m_list;
  std::vector<int> m_selection;
  int m_animationIndex = -1;
  int m_firstAnimationImage = 0;
  const std::shared_ptr<Chain> m_chain;
};

}  // namespace HVXUi
