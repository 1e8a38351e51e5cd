#include "ui/gtk/GtkPresenter.h"

#include <algorithm>
#include <utility>

#include "common/Text.h"
#include "ui/gtk/GtkThread.h"
#include "ui/gtk/IconPixbuf.h"
#include "ui/gtk/ShownControls.h"
#include "ui/kit/DialogUnits.h"
#include "ui/kit/Window.h"

namespace UiGtk {

namespace {

// Dialog units from the desktop's font: a quarter of its average character's width, an eighth of its height.
DialogUnits MeasureDialogUnits() {
  HVX_ON_GTK_THREAD();
  GtkWidget* label = gtk_label_new(nullptr);
  g_object_ref_sink(label);
  PangoFontMetrics* metrics = pango_context_get_metrics(gtk_widget_get_pango_context(label), nullptr, nullptr);
  const double width = static_cast<double>(pango_font_metrics_get_approximate_char_width(metrics)) / PANGO_SCALE;
  const double height =
      static_cast<double>(pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics)) /
      PANGO_SCALE;
  pango_font_metrics_unref(metrics);
  g_object_unref(label);
  DialogUnits units;
  if (width > 0 && height > 0) {
    units = {width / 4, height / 8};
  }
  return units;
}

// The look of the windows' controls: a button's text has the room a template gave it, as on the desktops
// the templates were written for, where a button's frame takes a few pixels only.
void UseWindowStyle() {
  HVX_ON_GTK_THREAD();
  GtkCssProvider* style = gtk_css_provider_new();
  // A list draws the frame of its focused row itself: the view's own frame of its cursor row is not shown.
  gtk_css_provider_load_from_data(style,
                                  ".hvx-window button { padding-left: 4px; padding-right: 4px; }\n"
                                  "treeview.hvx-list { outline-width: 0; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(style);
}

// What a person who closes the box without choosing answers: Cancel, else No, else OK.
int CloseAnswer(unsigned style) {
  switch (style & UiKit::kBoxButtons) {
    case UiKit::kBoxOk: return UiKit::kResultOk;
    case UiKit::kBoxYesNo: return UiKit::kResultNo;
    default: return UiKit::kResultCancel;
  }
}

GtkMessageType MessageTypeOf(unsigned style) {
  switch (style & 0xF0) {
    case 0x10: return GTK_MESSAGE_ERROR;
    case UiKit::kBoxIconQuestion: return GTK_MESSAGE_QUESTION;
    case UiKit::kBoxIconExclamation: return GTK_MESSAGE_WARNING;
    case 0x40: return GTK_MESSAGE_INFO;
    default: return GTK_MESSAGE_OTHER;
  }
}

// The desktop's picture of the box's kind, or null for a box without one.
const char* IconNameOf(unsigned style) {
  switch (MessageTypeOf(style)) {
    case GTK_MESSAGE_ERROR: return "dialog-error";
    case GTK_MESSAGE_QUESTION: return "dialog-question";
    case GTK_MESSAGE_WARNING: return "dialog-warning";
    case GTK_MESSAGE_INFO: return "dialog-information";
    default: return nullptr;
  }
}

std::vector<std::pair<const char*, int>> ButtonsOf(unsigned style) {
  switch (style & UiKit::kBoxButtons) {
    case UiKit::kBoxOkCancel: return {{"_OK", UiKit::kResultOk}, {"_Cancel", UiKit::kResultCancel}};
    case UiKit::kBoxYesNoCancel:
      return {{"_Yes", UiKit::kResultYes}, {"_No", UiKit::kResultNo}, {"_Cancel", UiKit::kResultCancel}};
    case UiKit::kBoxYesNo: return {{"_Yes", UiKit::kResultYes}, {"_No", UiKit::kResultNo}};
    default: return {{"_OK", UiKit::kResultOk}};
  }
}

}  // namespace

struct GtkPresenter::OpenBox {
  std::shared_ptr<UiKit::MessageBoxQuestion> question;
  GtkWidget* dialog = nullptr;
};

namespace {
// The presenter whose GTK thread WebKit took for its own (0: none yet), by presenter serial number.
std::atomic<std::uint64_t> g_webPagesOwner{0};
std::atomic<std::uint64_t> g_lastPresenterSerial{0};
}  // namespace

GtkPresenter::GtkPresenter(std::string webPageLibrary)
    : m_serial(g_lastPresenterSerial.fetch_add(1) + 1), m_webPageLibrary(std::move(webPageLibrary)) {}

std::unique_ptr<GtkPresenter> GtkPresenter::Start(std::string webPageLibrary) {
  std::unique_ptr<GtkPresenter> presenter(new GtkPresenter(std::move(webPageLibrary)));
  std::future<bool> started = presenter->m_started.get_future();
  presenter->Threadable::Start("hvx-gtk");
  if (!started.get()) {
    presenter->JoinThread();
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(presenter->m_lock);
    presenter->m_running = true;
  }
  return presenter;
}

GtkPresenter::~GtkPresenter() {
  bool running = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    running = m_running;
    m_stopping = true;
  }
  if (running) {
    Invoke(
        [this] {
          CloseEverything();
          gtk_main_quit();
        },
        true);
  }
  JoinThread();
}

WebPageEngine* GtkPresenter::WebPages() {
  std::call_once(m_webPagesLoad, [this] {
    // Where the engine is missing the program shows its pages another way; the loader's text says nothing
    // more to the person.
    std::string error;
    std::unique_ptr<WebPageEngine> engine = WebPageEngine::Load(m_webPageLibrary, error);
    // WebKit takes the first thread that uses it for its main thread, for the life of the process: only the
    // process's first presenter with an engine shows pages; one started after it ended (tests start several)
    // shows them another way.
    std::uint64_t owner = 0;
    if (engine && (g_webPagesOwner.compare_exchange_strong(owner, m_serial) || owner == m_serial)) {
      m_webPages = std::move(engine);
    }
  });
  return m_webPages.get();
}

void GtkPresenter::Run() {
  const GtkThreadScope gtkThread;
  if (!gtk_init_check(nullptr, nullptr)) {
    m_started.set_value(false);
    return;
  }
  m_units = MeasureDialogUnits();
  UseWindowStyle();
  m_scale = UiKit::DisplayScale(m_units.x);
  m_started.set_value(true);
  gtk_main();
  // Callbacks queued after the last turn would find the presenter gone; no more come once it stops.
  std::lock_guard<std::mutex> lock(m_lock);
  while (g_idle_remove_by_data(this)) {
  }
}

bool GtkPresenter::Invoke(std::function<void()> task, bool evenWhenStopping) {
  // The idle source is added under the lock, so that none comes after the GTK thread removed the last ones.
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_stopping && !evenWhenStopping) {
    return false;
  }
  m_tasks.push_back(std::move(task));
  if (!std::exchange(m_tasksQueued, true)) {
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkPresenter::OnTask, this, nullptr);
  }
  return true;
}

gboolean GtkPresenter::OnTask(gpointer data) {
  auto* self = static_cast<GtkPresenter*>(data);
  HVX_ON_GTK_THREAD();
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(self->m_lock);
    tasks.swap(self->m_tasks);
    self->m_tasksQueued = false;
  }
  for (const std::function<void()>& task : tasks) {
    task();
  }
  return G_SOURCE_REMOVE;
}

template <class T>
std::optional<T> GtkPresenter::AnswerOnGtkThread(std::function<std::optional<T>()> question) {
  auto promise = std::make_shared<std::promise<std::optional<T>>>();
  std::future<std::optional<T>> answer = promise->get_future();
  if (!Invoke([promise, question = std::move(question)] { promise->set_value(question()); })) {
    return std::nullopt;
  }
  return answer.get();
}

void GtkPresenter::OnWindowChanged(const std::shared_ptr<UiKit::Window>& window) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_stopping || !m_running) {
    return;
  }
  m_changed.emplace_back(window->GetId(), window);
  if (!std::exchange(m_flushQueued, true)) {
    // Below GTK's redraw: the screen is drawn between two rounds of snapshots however fast windows change.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &GtkPresenter::OnFlush, this, nullptr);
  }
}

gboolean GtkPresenter::OnFlush(gpointer data) {
  static_cast<GtkPresenter*>(data)->Flush();
  return G_SOURCE_REMOVE;
}

void GtkPresenter::Flush() {
  HVX_ON_GTK_THREAD();
  std::vector<std::pair<UiKit::WindowId, std::weak_ptr<UiKit::Window>>> changed;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    changed.swap(m_changed);
    m_flushQueued = false;
  }
  for (const auto& [id, weak] : changed) {
    if (const std::shared_ptr<UiKit::Window> window = weak.lock()) {
      ShowSnapshot(window);
    } else {
      Remove(id);  // gone before its last snapshot was taken
    }
  }
  for (auto& [id, shown] : m_windows) {
    if (!shown->placed) {
      Place(*shown);
    }
  }
  for (auto& [id, shown] : m_windows) {
    shown->Reveal();
  }
  ShowFocus();
}

void GtkPresenter::ShowSnapshot(const std::shared_ptr<UiKit::Window>& window) {
  const std::shared_ptr<const UiKit::WindowSnapshot> snapshot = window->TakeSnapshot();
  m_shown.fetch_add(1, std::memory_order_relaxed);
  if (snapshot->destroyed) {
    Remove(snapshot->id);
    return;
  }
  auto found = m_windows.find(snapshot->id);
  if (found != m_windows.end() && !found->second->Fits(*snapshot)) {
    m_windows.erase(found);
    found = m_windows.end();
  }
  if (found == m_windows.end()) {
    if (snapshot->className == L"WebPage") {
      m_webPagesShown = WebPages();
    }
    found = m_windows.emplace(snapshot->id, MakeShownWindow(window, *snapshot, m_units, m_webPagesShown)).first;
  }
  ShownWindow& shown = *found->second;
  const bool moved = shown.placed && shown.Last().rect != snapshot->rect;
  shown.Show(snapshot);
  if (moved || !shown.placed) {
    Place(shown);
  }
}

void GtkPresenter::Place(ShownWindow& shown) {
  HVX_ON_GTK_THREAD();
  const auto parent = m_windows.find(shown.ParentId());
  if (parent == m_windows.end()) {
    return;
  }
  const UiKit::DialogRect& rect = shown.Last().rect;
  const int x = static_cast<int>(rect.x * m_units.x);
  const int y = static_cast<int>(rect.y * m_units.y);
  if (rect.cx > 0 && rect.cy > 0) {
    gtk_widget_set_size_request(shown.Widget(), static_cast<int>(rect.cx * m_units.x),
                                static_cast<int>(rect.cy * m_units.y));
  }
  if (parent->second->PlaceChild(shown, x, y)) {
    shown.placed = true;
  }
}

void GtkPresenter::ShowFocus() {
  HVX_ON_GTK_THREAD();
  for (const auto& [id, shown] : m_windows) {
    if (shown->ParentId() != UiKit::kNoWindowId) {
      continue;
    }
    const UiKit::WindowId wanted = shown->Last().focus;
    const auto control = m_windows.find(wanted);
    if (m_focus[id] == wanted || control == m_windows.end() || !control->second->placed) {
      continue;
    }
    // A field that has the focus already keeps it as it is: taking it again would select what the person
    // has typed so far, and the next key would replace it.
    if (!gtk_widget_is_focus(control->second->FocusWidget())) {
      gtk_widget_grab_focus(control->second->FocusWidget());
    }
    m_focus[id] = wanted;
  }
}

void GtkPresenter::Remove(UiKit::WindowId id) {
  HVX_ON_GTK_THREAD();
  std::vector<UiKit::WindowId> children;
  for (const auto& [childId, shown] : m_windows) {
    if (shown->ParentId() == id) {
      children.push_back(childId);
    }
  }
  for (const UiKit::WindowId child : children) {
    Remove(child);
  }
  m_windows.erase(id);
  m_focus.erase(id);
}

void GtkPresenter::Ask(const std::shared_ptr<UiKit::MessageBoxQuestion>& question) {
  if (!Invoke([this, question] { OpenMessageBox(question); })) {
    question->Answer(CloseAnswer(question->GetStyle()));
  }
}

void GtkPresenter::Withdraw(const std::shared_ptr<UiKit::MessageBoxQuestion>& question) {
  Invoke([this, key = question.get()] { CloseMessageBox(key); });
}

void GtkPresenter::OpenMessageBox(const std::shared_ptr<UiKit::MessageBoxQuestion>& question) {
  HVX_ON_GTK_THREAD();
  if (question->IsWithdrawn() || question->GetAnswer()) {
    return;
  }
  GtkWindow* owner = ShownTopLevelOf(question->GetOwner());
  const std::string text = Common::ToUtf8(question->GetText());
  // Its own top-level, never run modally: boxes and dialogs of other threads go on meanwhile.
  GtkWidget* dialog = gtk_message_dialog_new(owner, GtkDialogFlags{}, MessageTypeOf(question->GetStyle()),
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), Common::ToUtf8(question->GetCaption()).c_str());
  // The program's icon in the title bar, as its windows have it: without one the desktop shows a stranger's.
  if (const std::optional<UiKit::IconRecipe>& icon = question->GetWindowIcon()) {
    if (GdkPixbuf* picture = DrawRecipePixbuf(*icon, kWindowIconSize)) {
      gtk_window_set_icon(GTK_WINDOW(dialog), picture);
      g_object_unref(picture);
    }
  }
  gtk_window_set_position(GTK_WINDOW(dialog), owner ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  // The box's picture beside its text, as the desktop's boxes have it (a message dialog of this GTK shows
  // none by itself), in the row that holds the text.
  if (const char* icon = IconNameOf(question->GetStyle())) {
    GtkWidget* row = gtk_widget_get_parent(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog)));
    if (GTK_IS_BOX(row)) {
      GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
      gtk_widget_set_valign(image, GTK_ALIGN_START);
      gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
      gtk_box_reorder_child(GTK_BOX(row), image, 0);
      gtk_widget_show(image);
    }
  }
  const auto buttons = ButtonsOf(question->GetStyle());
  for (const auto& [label, result] : buttons) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), label, result);
  }
  // Buttons of their own size at the box's lower right, not one stretched across the whole box.
  GtkWidget* buttonRow =
      gtk_widget_get_parent(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), buttons.front().second));
  if (GTK_IS_BUTTON_BOX(buttonRow)) {
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttonRow), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(buttonRow), 6);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), buttons.front().second);
  g_signal_connect(dialog, "response", G_CALLBACK(&GtkPresenter::OnBoxResponse), this);
  m_boxes.push_back(std::make_unique<OpenBox>(OpenBox{question, dialog}));
  gtk_widget_show(dialog);
  // A tip shown over the owner goes: the lists give none while a box stands over their window.
  gtk_tooltip_trigger_tooltip_query(gtk_widget_get_display(dialog));
}

void GtkPresenter::OnBoxResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* self = static_cast<GtkPresenter*>(data);
  HVX_ON_GTK_THREAD();
  const auto found = std::find_if(self->m_boxes.begin(), self->m_boxes.end(),
                                  [dialog](const auto& box) { return box->dialog == GTK_WIDGET(dialog); });
  if (found == self->m_boxes.end()) {
    return;
  }
  const std::shared_ptr<UiKit::MessageBoxQuestion> question = (*found)->question;
  self->m_boxes.erase(found);
  question->Answer(response > 0 ? response : CloseAnswer(question->GetStyle()));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void GtkPresenter::CloseMessageBox(const UiKit::MessageBoxQuestion* question) {
  HVX_ON_GTK_THREAD();
  const auto found = std::find_if(m_boxes.begin(), m_boxes.end(),
                                  [question](const auto& box) { return box->question.get() == question; });
  if (found != m_boxes.end()) {
    GtkWidget* dialog = (*found)->dialog;
    m_boxes.erase(found);
    gtk_widget_destroy(dialog);
  }
}

GtkWindow* GtkPresenter::ShownTopLevelOf(UiKit::WindowId owner) const {
  HVX_ON_GTK_THREAD();
  const auto found = m_windows.find(owner);
  if (found == m_windows.end() || found->second->ParentId() != UiKit::kNoWindowId) {
    return nullptr;
  }
  return GTK_WINDOW(found->second->Widget());
}

void GtkPresenter::ShowMenu(const std::shared_ptr<UiKit::PopupMenuQuestion>& question) {
  if (!Invoke([this, question] { OpenMenu(question); })) {
    question->Answer(0);
  }
}

void GtkPresenter::WithdrawMenu(const std::shared_ptr<UiKit::PopupMenuQuestion>& question) {
  Invoke([this, key = question.get()] { CloseMenu(key); });
}

void GtkPresenter::OpenMenu(const std::shared_ptr<UiKit::PopupMenuQuestion>& question) {
  HVX_ON_GTK_THREAD();
  if (!question->GetPendingAnswer().IsOpen()) {
    return;
  }
  // A menu that closes answers nothing picked a turn later, after GTK activated the item picked if any.
  auto menu = std::make_unique<ShownPopupMenu>(question, [this, key = question.get()] {
    if (!Invoke([this, key] { CloseMenu(key); }, true)) {
      CloseMenu(key);
    }
  });
  // At the mouse, over the owner when it is on the screen; else over the whole screen (the owner of a
  // tray's menu is a hidden window).
  GtkWindow* owner = ShownTopLevelOf(question->GetOwner());
  GdkWindow* over = owner && gtk_widget_get_mapped(GTK_WIDGET(owner)) ? gtk_widget_get_window(GTK_WIDGET(owner))
                                                                      : gdk_get_default_root_window();
  if (!menu->Popup(over)) {
    question->Answer(0);  // another program holds the mouse: the menu cannot open
    return;
  }
  m_menus.push_back(std::move(menu));
}

void GtkPresenter::CloseMenu(const UiKit::PopupMenuQuestion* question) {
  HVX_ON_GTK_THREAD();
  const auto found = std::find_if(m_menus.begin(), m_menus.end(),
                                  [question](const auto& menu) { return menu->Question().get() == question; });
  if (found != m_menus.end()) {
    std::unique_ptr<ShownPopupMenu> menu = std::move(*found);
    m_menus.erase(found);
    menu->Question()->Answer(0);  // the command picked answered first, if there was one
  }
}

void GtkPresenter::Choose(const std::shared_ptr<UiKit::ChooserQuestion>& question) {
  if (!Invoke([this, question] { OpenChooser(question); })) {
    question->Cancel();
  }
}

void GtkPresenter::WithdrawChooser(const std::shared_ptr<UiKit::ChooserQuestion>& question) {
  Invoke([this, key = question.get()] { CloseChooser(key); });
}

void GtkPresenter::OpenChooser(const std::shared_ptr<UiKit::ChooserQuestion>& question) {
  HVX_ON_GTK_THREAD();
  if (!question->GetPendingAnswer().IsOpen()) {
    return;
  }
  m_choosers.push_back(std::make_unique<ShownChooser>(question, ShownTopLevelOf(question->GetOwner()),
                                                      [this, key = question.get()] { CloseChooser(key); }));
}

void GtkPresenter::CloseChooser(const UiKit::ChooserQuestion* question) {
  HVX_ON_GTK_THREAD();
  const auto found = std::find_if(m_choosers.begin(), m_choosers.end(),
                                  [question](const auto& chooser) { return chooser->Question().get() == question; });
  if (found != m_choosers.end()) {
    std::unique_ptr<ShownChooser> chooser = std::move(*found);
    m_choosers.erase(found);
    chooser->Question()->Cancel();  // the path chosen answered first, if there was one
  }
}

void GtkPresenter::CloseEverything() {
  HVX_ON_GTK_THREAD();
  while (!m_menus.empty()) {
    CloseMenu(m_menus.back()->Question().get());
  }
  while (!m_choosers.empty()) {
    CloseChooser(m_choosers.back()->Question().get());
  }
  while (!m_boxes.empty()) {
    const std::shared_ptr<UiKit::MessageBoxQuestion> question = m_boxes.back()->question;
    CloseMessageBox(question.get());
    question->Answer(CloseAnswer(question->GetStyle()));
  }
  m_windows.clear();
  m_focus.clear();
  if (m_webPagesShown) {
    m_webPagesShown->EndViews();
  }
}

std::optional<ShownState> GtkPresenter::InspectForTest(UiKit::WindowId id) {
  return AnswerOnGtkThread<ShownState>([this, id]() -> std::optional<ShownState> {
    const auto found = m_windows.find(id);
    if (found == m_windows.end()) {
      return std::nullopt;
    }
    ShownState state;
    found->second->Inspect(state);
    return state;
  });
}

std::optional<ScreenRect> GtkPresenter::LocateForTest(UiKit::WindowId id) {
  return AnswerOnGtkThread<ScreenRect>([this, id]() -> std::optional<ScreenRect> {
    const auto found = m_windows.find(id);
    ScreenRect rect;
    if (found == m_windows.end() || !ScreenRectOf(found->second->Widget(), rect)) {
      return std::nullopt;
    }
    return rect;
  });
}

std::optional<ScreenRect> GtkPresenter::LocateCellForTest(UiKit::WindowId list, int row, int column) {
  return AnswerOnGtkThread<ScreenRect>([this, list, row, column]() -> std::optional<ScreenRect> {
    const auto found = m_windows.find(list);
    ScreenRect rect;
    if (found == m_windows.end() || !found->second->LocateCell(row, column, rect)) {
      return std::nullopt;
    }
    return rect;
  });
}

std::optional<ScreenRect> GtkPresenter::LocateDrawnForTest(UiKit::WindowId list, int row,
                                                           std::function<bool(const UiKit::DrawOp&)> match) {
  return AnswerOnGtkThread<ScreenRect>([this, list, row, match = std::move(match)]() -> std::optional<ScreenRect> {
    const auto found = m_windows.find(list);
    ScreenRect rect;
    if (found == m_windows.end() || !found->second->LocateDrawn(row, match, rect)) {
      return std::nullopt;
    }
    return rect;
  });
}

std::optional<ScreenRect> GtkPresenter::LocatePartForTest(UiKit::WindowId id, std::uint64_t part) {
  return AnswerOnGtkThread<ScreenRect>([this, id, part]() -> std::optional<ScreenRect> {
    const auto found = m_windows.find(id);
    ScreenRect rect;
    if (found == m_windows.end() || !found->second->LocatePart(part, rect)) {
      return std::nullopt;
    }
    return rect;
  });
}

std::optional<ScreenRect> GtkPresenter::LocateMenuItemForTest(int command) {
  return AnswerOnGtkThread<ScreenRect>([this, command]() -> std::optional<ScreenRect> {
    ScreenRect rect;
    for (const auto& menu : m_menus) {
      if (menu->LocateItem(command, rect)) {
        return rect;
      }
    }
    return std::nullopt;
  });
}

std::optional<ScreenRect> GtkPresenter::LocateChooserButtonForTest(const std::wstring& title, int response) {
  return AnswerOnGtkThread<ScreenRect>([this, title, response]() -> std::optional<ScreenRect> {
    ScreenRect rect;
    for (const auto& chooser : m_choosers) {
      if (chooser->Question()->GetTitle() == title && chooser->LocateButton(response, rect)) {
        return rect;
      }
    }
    return std::nullopt;
  });
}

std::optional<ScreenRect> GtkPresenter::LocateBoxButtonForTest(const std::wstring& caption, int button) {
  return AnswerOnGtkThread<ScreenRect>([this, caption, button]() -> std::optional<ScreenRect> {
    for (const auto& box : m_boxes) {
      if (box->question->GetCaption() != caption) {
        continue;
      }
      GtkWidget* widget = gtk_dialog_get_widget_for_response(GTK_DIALOG(box->dialog), button);
      ScreenRect rect;
      if (widget && ScreenRectOf(widget, rect)) {
        return rect;
      }
    }
    return std::nullopt;
  });
}

}  // namespace UiGtk
