/*
 * Runs a list window whose rows come from operations executed one at a time, and keeps that window
 * apart from the threads that complete them. Refresh stops the earlier chain, stores new
 * operations in Chain and begins the first; StepCompletion ends each one and begins its successor,
 * or posts the outcome for WindowProc to act on. The generation number in Chain decides which
 * completions still count: StopChain raises it, and older ones then leave without a post. While
 * m_animationIndex is 0 or more, the list shows the animation row instead of records.
 */
#include "manager/ui/DlgBaseList.h"

#include <utility>

#include "common/Exception.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "manager/ui/ListSortKey.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/Resources.h"
#include "ui/kit/Styles.h"
#include "ui/kit/UserAgent.h"
#include "usertext/ExceptionText.h"

namespace HVXUi {

namespace {

constexpr unsigned kBoxIconError = 0x10;
constexpr UiKit::DialogRect kListPlace{7, 7, 386, 185};

}  // namespace

CBaseListColumn::CBaseListColumn(unsigned titleId, int width) : m_title(LoadAppString(titleId)), m_width(width) {}

int CBaseListColumn::GetSortType() const { return ManagerUi::kSortText; }

// ---- the chain of load operations ----

struct CHVXDlgBaseList::Chain {
  std::mutex lock;
  std::condition_variable idle;  // `running` became false
  // Guarded by lock.
  std::vector<std::shared_ptr<Common::Operation>> operations;
  // Index of the operation being run; it reaches operations.size() when the last one has ended.
  std::size_t cursor = 0;
  bool running = false;          // an operation is begun and its completion has not finished with the chain
  std::uint64_t generation = 0;  // each Refresh and the window's end make a new one
  std::weak_ptr<UiKit::Window> window;

  // Under lock: the completion leaves the chain.
  void Leave() {
    // StopChain waits for this flag to turn false, so a chain that ended without passing here
    // would block it forever.
    running = false;
    idle.notify_all();
  }
  void PostToWindow(unsigned message, const std::wstring* text = nullptr) {
    // The strong reference is held just for the post; once the window object is gone, the message
    // is dropped.
    if (const std::shared_ptr<UiKit::Window> target = window.lock()) {
      if (text != nullptr) {
        target->PostText(message, *text);
      } else {
        target->Post({message, 0, 0});
      }
    }
  }
};

// The completion of each load operation: ends it and begins the next, or tells the window the chain ended.
// It runs on the thread that ends the operation (or inside Begin) and reaches the window only by posts.
class CHVXDlgBaseList::StepCompletion final : public Common::Completion,
                                              public std::enable_shared_from_this<StepCompletion> {
 public:
  StepCompletion(std::shared_ptr<Chain> chain, std::uint64_t generation)
      : m_chain(std::move(chain)), m_generation(generation) {}

  // Begins the chain's operation at the cursor.
  void BeginCurrent(const std::shared_ptr<Common::Operation>& operation) {
    // A step that cannot even begin is treated like one that ended in failure, so that `running`
    // does not stay true.
    try {
      operation->Begin(shared_from_this());
    } catch (const std::exception& failure) {
      Fail(ExceptionToUserText(failure));
    }
  }

  void OnComplete(Common::Operation* operation, int /*mode*/) override {
    {
      std::lock_guard<std::mutex> lock(m_chain->lock);
      // A completion made under generation 3 finds 4 here after a StopChain: its result is dropped
      // without calling End, and leaving the chain releases the waiting window.
      if (m_generation != m_chain->generation) {
        m_chain->Leave();
        return;
      }
    }
    // The outcome is read from how End returns: normally, and the chain moves on; with ExAbort,
    // and it ends without a text; with another exception, and the text goes to the window. ExAbort
    // has to be caught first to keep its silent path.
    try {
      operation->End();
    } catch (const Common::ExAbort&) {
      std::lock_guard<std::mutex> lock(m_chain->lock);
      if (m_generation == m_chain->generation) {
        m_chain->PostToWindow(kListLoadAbortedMessage);
      }
      m_chain->Leave();
      return;
    } catch (const std::exception& failure) {
      Fail(ExceptionToUserText(failure));
      return;
    }
    std::shared_ptr<Common::Operation> next;
    {
      std::lock_guard<std::mutex> lock(m_chain->lock);
      // Checked a second time because the lock was free during End, and StopChain may have raised
      // the generation meanwhile.
      if (m_generation != m_chain->generation) {
        m_chain->Leave();
        return;
      }
      // With two operations the first completion moves the cursor from 0 to 1 and takes the
      // second; the next one moves it to 2, which equals the size, and reports the end.
      if (++m_chain->cursor < m_chain->operations.size()) {
        next = m_chain->operations[m_chain->cursor];
      } else {
        m_chain->PostToWindow(kListLoadedMessage);
        m_chain->Leave();
        return;
      }
    }
    // Called without the lock: the operation may complete inside Begin, and OnComplete then takes
    // the same mutex, which is not recursive.
    BeginCurrent(next);
  }

 private:
  void Fail(const std::wstring& text) {
    std::lock_guard<std::mutex> lock(m_chain->lock);
    if (m_generation == m_chain->generation) {
      m_chain->PostToWindow(kListLoadFailedMessage, &text);
    }
    m_chain->Leave();
  }

  // This share keeps the mutex alive while a completion unlocks it: Leave frees StopChain, and
  // with it the window's destructor, before the lock guard is released.
  const std::shared_ptr<Chain> m_chain;
  const std::uint64_t m_generation;
};

// ---- the window ----

CHVXDlgBaseList::CHVXDlgBaseList(int templateId, IHVXManager& manager, Columns columns)
    : CResizableDialog(templateId),
      m_manager(manager),
      m_columns(std::move(columns)),
      m_chain(std::make_shared<Chain>()) {}

// Covers an object that got no destroy message; if the chain is already idle, the wait inside
// returns at once.
CHVXDlgBaseList::~CHVXDlgBaseList() { StopChain(); }

bool CHVXDlgBaseList::OnInitDialog() {
  CResizableDialog::OnInitDialog();
  {
    std::lock_guard<std::mutex> lock(m_chain->lock);
    // Not possible in the constructor, where weak_from_this is still empty. It has to be set
    // before Refresh, or the completions would have no window to post to.
    m_chain->window = weak_from_this();
  }
  SetIcon(GetApplicationIconId());
  SetText(GetTitle());

  m_list = GetDesktop().Create<ManagerUi::CHVXListCtrl>(shared_from_this(), kListWindowListId);
  // With kOwnerData the list holds no rows of its own: it is given a count and asks for cells
  // through kListCellInfoMessage.
  m_list->SetStyle(UiKit::Style::kChild | UiKit::Style::kVisible | UiKit::Style::kTabStop |
                   UiKit::ListStyle::kOwnerData);
  m_list->SetExStyle(UiKit::ListStyle::kFullRowSelect);
  const UiKit::PixelRect place = DialogToPixels(kListPlace);
  SetControlRect(kListWindowListId, place);
  m_list->SetClientSize(place.Width(), place.Height());
  m_list->Show(true);
  InsertColumns();

  AddAnchor(kListWindowListId, kAnchorStretchWidth | kAnchorStretchHeight);
  AddAnchor(kListWindowCloseId, kAnchorFollowRight | kAnchorFollowBottom);
  SaveMinimumSize();

  UiKit::ImageList images = m_list->GetImageList();
  // The frames go behind the images the list already has, so the old count is the index of the
  // first frame: with 2 images present, the 8 frames take 2 to 9.
  m_firstAnimationImage = static_cast<int>(images.icons.size());
  for (int frame = 0; frame < kLoadAnimationFrames; ++frame) {
    images.icons.push_back(kLoadAnimationFirstIcon + frame);
  }
  m_list->SetImageList(std::move(images));

  Refresh();
  AddAnchor(kListWindowActionId, kAnchorFollowRight | kAnchorFollowBottom);
  return true;
}

void CHVXDlgBaseList::InsertColumns() {
  for (std::size_t i = 0; i < m_columns.size(); ++i) {
    // The list's column number equals the position in m_columns; OnGetCellInfo relies on this when
    // it looks a column up by subItem.
    const int column = static_cast<int>(i);
    const IListColumn& source = *m_columns[i];
    m_list->InsertColumn(column, UiKit::ListColumn{source.GetTitle(), source.GetWidth(), UiKit::TextAlign::kLeft,
                                                   UiKit::SortArrow::kNone});
    m_list->AddSortColumn(column);
    m_list->SetColumnSort(column, ManagerUi::ColumnSortFlags::kSortable, source.GetSortType());
  }
}

// Runs on the window's thread. The old chain is stopped before BeginLoad, so operations of two
// loads never share the Chain. An exception on the way ends the window's thread: ExAbort without a
// word, others after an error box.
void CHVXDlgBaseList::Refresh() {
  try {
    m_list->DeleteAllItems();
    StopChain();
    std::vector<std::shared_ptr<Common::Operation>> operations = BeginLoad();
    std::shared_ptr<Common::Operation> first;
    std::shared_ptr<StepCompletion> completion;
    {
      std::lock_guard<std::mutex> lock(m_chain->lock);
      m_chain->operations = std::move(operations);
      m_chain->cursor = 0;
      if (!m_chain->operations.empty()) {
        first = m_chain->operations.front();
        completion = std::make_shared<StepCompletion>(m_chain, m_chain->generation);
        // Set before Begin: an operation that completes inside it clears the flag, and setting it
        // afterwards would leave it true with nothing running.
        m_chain->running = true;
      }
    }
    // The loading state is complete before the first operation begins; index 0 makes
    // UpdateItemCount ask for the single animation row.
    m_animationIndex = 0;
    EnableAction(false);
    SetTimer(kLoadAnimationTimer, std::chrono::milliseconds(kLoadAnimationPeriodMs));
    UpdateItemCount();
    if (first) {
      completion->BeginCurrent(first);
    } else {
      // An empty chain takes the same path as a finished one. The message is posted, so the
      // results are taken after Refresh has returned.
      Post({kListLoadedMessage, 0, 0});
    }
  } catch (const Common::ExAbort&) {
    EndThread();
  } catch (const std::exception& failure) {
    ShowError(ExceptionToUserText(failure));
    EndThread();
  }
}

void CHVXDlgBaseList::StopChain() {
  std::vector<std::shared_ptr<Common::Operation>> operations;
  {
    std::unique_lock<std::mutex> lock(m_chain->lock);
    // Raised before the abort, so that the completion the abort brings about already counts as
    // outdated and posts nothing.
    ++m_chain->generation;
    if (m_chain->running && m_chain->cursor < m_chain->operations.size()) {
      m_chain->operations[m_chain->cursor]->Abort();
    }
    // The wait gives up the lock, which lets the running completion in to leave the chain. A
    // completion must therefore not call StopChain, as it would wait for itself.
    m_chain->idle.wait(lock, [&] { return !m_chain->running; });
    operations.swap(m_chain->operations);
    m_chain->cursor = 0;
  }
  // Destroyed outside the lock: an operation may wait for its own thread here.
}

void CHVXDlgBaseList::OnListLoaded() {
  try {
    KillTimer(kLoadAnimationTimer);
    m_list->DeleteAllItems();
    // Leaves the loading state, so that UpdateItemCount below uses the number of records instead
    // of 1.
    m_animationIndex = -1;
    std::vector<std::shared_ptr<Common::Operation>> operations;
    {
      // The copied pointers keep the operations alive while TakeResults reads them without the
      // lock; StopChain then empties the chain's own list.
      std::lock_guard<std::mutex> lock(m_chain->lock);
      operations = m_chain->operations;
    }
    TakeResults(operations);
    StopChain();
    UpdateItemCount();
    EnableAction(true);
  } catch (const std::exception& failure) {
    ShowError(ExceptionToUserText(failure));
    EndThread();
  }
}

void CHVXDlgBaseList::UpdateItemCount() {
  m_list->SetItemCount(m_animationIndex >= 0 ? 1 : GetItemCount());
  // Between two frames the count stays 1, so it is the repaint that brings up the new image.
  m_list->Invalidate();
}

void CHVXDlgBaseList::EnableAction(bool enabled) {
  if (const std::shared_ptr<UiKit::Window> action = GetChild(kListWindowActionId)) {
    action->Enable(enabled);
  }
}

void CHVXDlgBaseList::OnGetCellInfo(ManagerUi::ListCellInfo& cell) {
  if (m_animationIndex >= 0) {
    cell.text.clear();
    cell.toolTip.clear();
    // With the first frame at image 2, frame 3 gives the first cell image 5.
    cell.image = cell.subItem == 0 ? m_firstAnimationImage + m_animationIndex : -1;
    return;
  }
  const auto column = static_cast<std::size_t>(cell.subItem);
  // A cell outside the columns or the present records is left as it came. The test must precede
  // the calls below, since a column may index its records unchecked.
  if (column >= m_columns.size() || cell.item < 0 || cell.item >= GetItemCount()) {
    return;
  }
  cell.text = m_columns[column]->GetText(cell.item);
  cell.toolTip = m_columns[column]->GetToolTip(cell.item);
}

bool CHVXDlgBaseList::GetSelectedRows() {
  m_selection = m_list->GetSelectedRows();
  return !m_selection.empty();
}

void CHVXDlgBaseList::OnContextMenu(std::intptr_t point) {
  if (UiKit::PointParamX(point) < 0 && UiKit::PointParamY(point) < 0) {
    // Asked from the keyboard: the menu opens at the focused row, and not without one.
    const int focused = m_list->GetFocusedRow();
    if (focused < 0 || !m_list->GetSubItemRect(focused, 0)) {
      return;
    }
  }
  // The rows are stored in m_selection before the menu opens, and the command chosen from it works
  // on that stored selection.
  if (!GetSelectedRows()) {
    return;
  }
  UiKit::Menu menu = UiKit::Menu::Load(GetDesktop().GetResources(), GetMenuId());
  std::optional<UiKit::Menu> popup = menu.GetSubMenu(0);
  if (!popup) {
    return;
  }
  UpdateMenu(*popup);
  UiKit::TrackPopupMenu(GetDesktop(), GetTopLevel(), *popup);
}

void CHVXDlgBaseList::ShowErrorAsync(const std::wstring& text) {
  const auto question = std::make_shared<UiKit::MessageBoxQuestion>(
      GetId(), text, GetDesktop().GetResources().ApplicationTitle(), UiKit::kBoxOk | kBoxIconError, GetOwnerQueue());
  GetDesktop().GetUserAgent().Ask(question);
}

void CHVXDlgBaseList::ShowError(const std::wstring& text) {
  UiKit::MessageBox(GetDesktop(), GetId(), text, GetDesktop().GetResources().ApplicationTitle(),
                    UiKit::kBoxOk | kBoxIconError);
}

// Only posts the quit message: the caller's remaining code still runs, and the thread ends when
// its message loop gets there.
void CHVXDlgBaseList::EndThread() { GetOwnerQueue()->PostThreadMessage({UiKit::kQuitMessage, 0, 0}); }

std::intptr_t CHVXDlgBaseList::WindowProc(const UiKit::Message& message) {
  switch (message.message) {
    case ManagerUi::kListCellInfoMessage:
      OnGetCellInfo(*reinterpret_cast<ManagerUi::ListCellInfo*>(message.lParam));
      return 0;
    case kListLoadedMessage: OnListLoaded(); return 0;
    case kListLoadFailedMessage: {
      KillTimer(kLoadAnimationTimer);
      ShowError(TakePostedText(message).value_or(std::wstring()));
      EndThread();
      return 0;
    }
    case kListLoadAbortedMessage:
      KillTimer(kLoadAnimationTimer);
      EndThread();
      return 0;
    case UiKit::kTimerMessage:
      // Frame 7 is followed by (7 + 1) % 8 = 0. A tick still queued after the load ended finds -1
      // and changes nothing.
      if (message.wParam == kLoadAnimationTimer && m_animationIndex >= 0) {
        m_animationIndex = (m_animationIndex + 1) % kLoadAnimationFrames;
        UpdateItemCount();
      }
      return 0;
    case UiKit::kCloseMessage: EndThread(); return 0;
    case UiKit::kDestroyMessage:
      // Nothing of the chain may run once the window is gone.
      StopChain();
      // Leaves the switch instead of returning, so that the base class handles the destruction
      // too.
      break;
    case UiKit::kContextMenuMessage: OnContextMenu(message.lParam); return 0;
    case UiKit::kNotifyMessage: {
      const auto& notification = *reinterpret_cast<const UiKit::Notification*>(message.lParam);
      if (notification.controlId == kListWindowListId && notification.code == UiKit::kListColumnClick) {
        m_list->SortByColumn(static_cast<const UiKit::ListColumnNotification&>(notification).column, true);
        return 0;
      }
      break;
    }
    case UiKit::kCommandMessage:
      if (UiKit::CommandId(message.wParam) == kListWindowCloseId) {
        EndThread();
        return 0;
      }
      break;
    default: break;
  }
  return CResizableDialog::WindowProc(message);
}

}  // namespace HVXUi
