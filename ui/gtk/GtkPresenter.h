#pragma once
// The presenter of a desktop on the screen: one GTK 3 thread that shows every window's latest snapshot with
// native widgets (ShownWindow) and posts what the person does to the window's own thread. It is the
// desktop's user agent too: each message box is a window of its own, and the button the person clicks is
// the answer.
//
// Threads: GTK is called on the presenter's thread only, checked before every call (GtkThread.h). The
// presenter never waits for a window's thread: a window that changed is queued and one idle callback shows
// the latest snapshot of every queued window, which the kit hands over under the window's short state lock;
// however many changes come meanwhile, a window is shown once per turn of GTK's loop. Input is posted,
// never sent. No nested GTK loop runs and no dialog is run modally: every dialog and message box is a
// top-level window of its own, so that the modal dialogs of independent threads end in any order.
//
// One presenter at a time, since GTK's state is the process's; GTK opens its display once, so a presenter
// started after one that could not open it cannot either. The desktops it shows must be gone before it is.

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/Threadable.h"
#include "ui/gtk/ShownChooser.h"
#include "ui/gtk/ShownPopupMenu.h"
#include "ui/gtk/ShownWindow.h"
#include "ui/gtk/WebPageEngine.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/Presenter.h"
#include "ui/kit/UserAgent.h"

namespace UiGtk {

class GtkPresenter final : public UiKit::Presenter, public UiKit::UserAgent, private Common::Threadable {
 public:
  // Starts the GTK thread; null when GTK cannot open a display, where the program keeps to its terminal
  // interface. Web page controls are shown with the web engine in `webPageLibrary`, loaded when first
  // needed (WebPageEngine.h).
  static std::unique_ptr<GtkPresenter> Start(std::string webPageLibrary = WebPageEngine::kWebKitLibrary);
  // Closes every window shown and ends the GTK thread.
  ~GtkPresenter() override;

  // Any thread; return at once.
  void OnWindowChanged(const std::shared_ptr<UiKit::Window>& window) override;
  // Whether the web engine loads and this presenter may use it (WebKit stays with the first GTK thread that
  // used it: the process's first presenter with an engine); the first call loads it.
  bool CanShowWebPages() override { return WebPages() != nullptr; }
  void Ask(const std::shared_ptr<UiKit::MessageBoxQuestion>& question) override;
  void Withdraw(const std::shared_ptr<UiKit::MessageBoxQuestion>& question) override;
  void ShowMenu(const std::shared_ptr<UiKit::PopupMenuQuestion>& question) override;
  void WithdrawMenu(const std::shared_ptr<UiKit::PopupMenuQuestion>& question) override;
  void Choose(const std::shared_ptr<UiKit::ChooserQuestion>& question) override;
  void WithdrawChooser(const std::shared_ptr<UiKit::ChooserQuestion>& question) override;
  // Queues `task` for the GTK thread, for the presenter's parts that show more than windows (the tray);
  // false once the presenter is ending, when the task never runs. Any thread; returns at once.
  bool RunOnGtkThread(std::function<void()> task) { return Invoke(std::move(task)); }

  // --- For tests: answered by the GTK thread while the caller waits (never call it on a window's thread
  // whose window the answer needs; the GTK thread never waits for one, so any other thread is safe) ---
  // What the window's widget shows; nothing while the window is not shown.
  std::optional<ShownState> InspectForTest(UiKit::WindowId id);
  // Where the window or control is on the screen.
  std::optional<ScreenRect> LocateForTest(UiKit::WindowId id);
  // Where cell (row, column) of a list is on the screen, while the row is on the list's page.
  std::optional<ScreenRect> LocateCellForTest(UiKit::WindowId list, int row, int column);
  // Where the button with result `button` of the open message box titled `caption` is on the screen.
  std::optional<ScreenRect> LocateBoxButtonForTest(const std::wstring& caption, int button);
  // Where the first operation that `match` takes of what list `list` drew in row `row` lies on the screen, as
  // the screen shows it (`match` runs on the GTK thread).
  std::optional<ScreenRect> LocateDrawnForTest(UiKit::WindowId list, int row,
                                               std::function<bool(const UiKit::DrawOp&)> match);
  // Screen pixels per logical pixel of the windows' own geometry (UiKit::DisplayScale), and per dialog unit.
  double ScaleForTest() const { return m_scale.load(); }
  DialogUnits UnitsForTest() const { return m_units; }  // constant once started
  // Where a part of a window is on the screen (ShownWindow::LocatePart: a tree's item, a sheet's tab).
  std::optional<ScreenRect> LocatePartForTest(UiKit::WindowId id, std::uint64_t part);
  // Where the item of `command` of the open popup menu is on the screen.
  std::optional<ScreenRect> LocateMenuItemForTest(int command);
  // Where the button giving `response` (a GtkResponseType) of the open chooser titled `title` is.
  std::optional<ScreenRect> LocateChooserButtonForTest(const std::wstring& title, int response);
  // Snapshots shown so far.
  std::uint64_t SnapshotsShownForTest() const { return m_shown.load(); }

 private:
  struct OpenBox;

  explicit GtkPresenter(std::string webPageLibrary);
  void Run() override;
  // The web engine, loaded on the first call; null where it cannot be loaded. Any thread.
  WebPageEngine* WebPages();
  // Queues `task` for the GTK thread; false once the thread is ending (`evenWhenStopping`: the last tasks).
  bool Invoke(std::function<void()> task, bool evenWhenStopping = false);
  // Runs `question` on the GTK thread and waits for its answer.
  template <class T>
  std::optional<T> AnswerOnGtkThread(std::function<std::optional<T>()> question);
  // The idle callback: shows the latest snapshot of every window queued.
  void Flush();
  void ShowSnapshot(const std::shared_ptr<UiKit::Window>& window);
  // Takes away the widget of a window and those of its children.
  void Remove(UiKit::WindowId id);
  void Place(ShownWindow& shown);
  void ShowFocus();
  void OpenMessageBox(const std::shared_ptr<UiKit::MessageBoxQuestion>& question);
  void CloseMessageBox(const UiKit::MessageBoxQuestion* question);
  void OpenMenu(const std::shared_ptr<UiKit::PopupMenuQuestion>& question);
  void CloseMenu(const UiKit::PopupMenuQuestion* question);
  void OpenChooser(const std::shared_ptr<UiKit::ChooserQuestion>& question);
  void CloseChooser(const UiKit::ChooserQuestion* question);
  // The shown top-level window of `owner`, or null.
  GtkWindow* ShownTopLevelOf(UiKit::WindowId owner) const;
  void CloseEverything();
  static gboolean OnFlush(gpointer self);
  static gboolean OnTask(gpointer self);
  static void OnBoxResponse(GtkDialog* dialog, gint response, gpointer self);

  std::promise<bool> m_started;

  const std::uint64_t m_serial;  // numbers the process's presenters from 1
  const std::string m_webPageLibrary;
  std::once_flag m_webPagesLoad;
  std::unique_ptr<WebPageEngine> m_webPages;  // set once, under m_webPagesLoad

  mutable std::mutex m_lock;
  // Guarded by m_lock.
  bool m_running = false;  // GTK started and its loop runs until the destructor
  bool m_stopping = false;
  bool m_flushQueued = false;
  std::vector<std::pair<UiKit::WindowId, std::weak_ptr<UiKit::Window>>> m_changed;
  std::vector<std::function<void()>> m_tasks;
  bool m_tasksQueued = false;

  // Set by the GTK thread before it reports its start, constant after.
  DialogUnits m_units;
  // GTK thread only.
  std::map<UiKit::WindowId, std::unique_ptr<ShownWindow>> m_windows;
  std::map<UiKit::WindowId, UiKit::WindowId> m_focus;  // top-level -> control shown with the focus
  std::vector<std::unique_ptr<OpenBox>> m_boxes;
  std::vector<std::unique_ptr<ShownPopupMenu>> m_menus;
  std::vector<std::unique_ptr<ShownChooser>> m_choosers;
  WebPageEngine* m_webPagesShown = nullptr;  // the engine once a page was shown

  std::atomic<std::uint64_t> m_shown{0};
  std::atomic<double> m_scale{1};
};

}  // namespace UiGtk
