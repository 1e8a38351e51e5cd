#include "ui/gtk/ShownList.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/Text.h"
#include "ui/gtk/GtkThread.h"
#include "ui/kit/ReportList.h"

namespace UiGtk {

namespace {

using UiKit::WindowSnapshot;

// The model's columns for each of the list's columns.
enum CellField : int { kText, kForeground, kBackground, kUnderline, kWeight, kFieldCount };

// What a cell's drawing comes to in a tree view's cell: its text, colours and font.
struct CellLook {
  std::string text;
  std::string foreground;
  std::string background;
  bool underline = false;
  bool bold = false;
};

// Every text a cell draws, in reading order: texts drawn on one line (the same top) joined by two spaces,
// lines by a line break, so an owner-drawn row of several texts (a synchronized folder's location, path,
// status and links) shows all of them.
std::string TextsOf(const UiKit::DrawnCell& cell) {
  std::vector<const UiKit::DrawOp*> texts;
  for (const UiKit::DrawOp& op : cell.ops) {
    if (op.kind == UiKit::DrawOp::kText && !op.text.empty()) texts.push_back(&op);
  }
  std::stable_sort(texts.begin(), texts.end(), [](const UiKit::DrawOp* a, const UiKit::DrawOp* b) {
    return a->rect.top != b->rect.top ? a->rect.top < b->rect.top : a->rect.left < b->rect.left;
  });
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += texts[i]->rect.top == texts[i - 1]->rect.top ? "  " : "\n";
    joined += Common::ToUtf8(texts[i]->text);
  }
  return joined;
}

CellLook LookOf(const UiKit::DrawnCell& cell) {
  CellLook look;
  bool styled = false;
  for (const UiKit::DrawOp& op : cell.ops) {
    switch (op.kind) {
      case UiKit::DrawOp::kFill:
        if (op.colour != UiKit::kNoColour && look.background.empty()) {
          look.background = ColourName(op.colour);
        }
        break;
      case UiKit::DrawOp::kText:
        if (!styled) {
          // The first text gives the cell its colour and font.
          styled = true;
          look.foreground = op.colour == UiKit::kNoColour ? std::string() : ColourName(op.colour);
          look.underline = op.font.underline;
          look.bold = op.font.bold;
          if (op.back != UiKit::kNoColour && look.background.empty()) {
            look.background = ColourName(op.back);
          }
        }
        break;
      default: break;
    }
  }
  look.text = TextsOf(cell);
  if (look.text.empty()) {
    for (const UiKit::DrawOp& op : cell.ops) {
      if (op.kind == UiKit::DrawOp::kProgress) {
        look.text = std::to_string(static_cast<int>(std::lround(std::clamp(op.fraction, 0.0, 1.0) * 100))) + "%";
        break;
      }
    }
  }
  return look;
}

class ShownList final : public ShownWindow {
 public:
  ShownList(std::weak_ptr<UiKit::Window> window, const WindowSnapshot& snapshot)
      : ShownWindow(std::move(window), snapshot) {
    SetWidget(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    // The view never scrolls itself: it holds one page, and the scroll bar beside it spans the rows.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_EXTERNAL, GTK_POLICY_EXTERNAL);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
    m_view = gtk_tree_view_new();
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(m_view), FALSE);
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(m_view)), GTK_SELECTION_NONE);
    gtk_widget_add_events(m_view,
                          GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
    gtk_container_add(GTK_CONTAINER(scrolled), m_view);
    gtk_box_pack_start(GTK_BOX(Widget()), scrolled, TRUE, TRUE, 0);
    m_adjustment = gtk_adjustment_new(0, 0, 1, 1, 1, 1);
    m_scrollBar = gtk_scrollbar_new(GTK_ORIENTATION_VERTICAL, m_adjustment);
    gtk_box_pack_start(GTK_BOX(Widget()), m_scrollBar, FALSE, FALSE, 0);
    gtk_widget_show_all(Widget());
    Connect(m_view, "button-press-event", G_CALLBACK(&ShownList::OnButton));
    Connect(m_view, "popup-menu", G_CALLBACK(&ShownList::OnPopupMenu));
    Connect(m_view, "motion-notify-event", G_CALLBACK(&ShownList::OnMotion));
    Connect(m_view, "leave-notify-event", G_CALLBACK(&ShownList::OnLeave));
    Connect(m_view, "scroll-event", G_CALLBACK(&ShownList::OnScroll));
    Connect(m_view, "size-allocate", G_CALLBACK(&ShownList::OnSize));
    Connect(m_adjustment, "value-changed", G_CALLBACK(&ShownList::OnScrollBar));
  }

  ~ShownList() override {
    for (GtkTreeViewColumn* column : m_columns) {
      g_signal_handlers_disconnect_by_data(column, this);
      g_object_unref(column);
    }
    if (m_store) {
      g_object_unref(m_store);
    }
  }

  GtkWidget* FocusWidget() const override { return m_view; }

  void Inspect(ShownState& state) const override {
    ShownWindow::Inspect(state);
    for (GtkTreeViewColumn* column : m_columns) {
      state.columns.push_back(Common::FromUtf8(gtk_tree_view_column_get_title(column)));
      if (!gtk_tree_view_column_get_sort_indicator(column)) {
        state.arrows.push_back(UiKit::SortArrow::kNone);
      } else {
        state.arrows.push_back(gtk_tree_view_column_get_sort_order(column) == GTK_SORT_ASCENDING
                                   ? UiKit::SortArrow::kUp
                                   : UiKit::SortArrow::kDown);
      }
    }
    state.pageRows = m_pageRows;
    GtkTreeModel* model = GTK_TREE_MODEL(m_store);
    GtkTreeIter iter;
    for (bool more = model && gtk_tree_model_get_iter_first(model, &iter); more;
         more = gtk_tree_model_iter_next(model, &iter)) {
      std::vector<std::wstring> texts;
      std::vector<bool> underlined;
      for (std::size_t column = 0; column < m_columns.size(); ++column) {
        gchar* text = nullptr;
        int underline = 0;
        gtk_tree_model_get(model, &iter, Field(column, kText), &text, Field(column, kUnderline), &underline, -1);
        texts.push_back(text ? Common::FromUtf8(text) : std::wstring());
        underlined.push_back(underline != PANGO_UNDERLINE_NONE);
        g_free(text);
      }
      state.cells.push_back(std::move(texts));
      state.underlined.push_back(std::move(underlined));
    }
    state.scrollUpper = static_cast<int>(gtk_adjustment_get_upper(m_adjustment));
    state.scrollValue = static_cast<int>(gtk_adjustment_get_value(m_adjustment));
  }

  bool LocateCell(int row, int column, ScreenRect& rect) const override {
    CheckGtkThread("ShownList::LocateCell");
    const auto found = std::find(m_pageRows.begin(), m_pageRows.end(), row);
    if (found == m_pageRows.end() || column < 0 || column >= static_cast<int>(m_columns.size()) ||
        !ScreenRectOf(m_view, rect)) {
      return false;
    }
    GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<int>(found - m_pageRows.begin()), -1);
    GdkRectangle cell;
    gtk_tree_view_get_cell_area(GTK_TREE_VIEW(m_view), path, m_columns[column], &cell);
    gtk_tree_path_free(path);
    int x = 0;
    int y = 0;
    gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(m_view), cell.x, cell.y, &x, &y);
    rect = {rect.x + x, rect.y + y, cell.width, cell.height};
    return true;
  }

 protected:
  void Apply(const WindowSnapshot& snapshot) override {
    GtkTreeView* view = GTK_TREE_VIEW(m_view);
    if (snapshot.columns.size() != m_columns.size()) {
      MakeColumns(snapshot.columns.size());
    }
    for (std::size_t index = 0; index < m_columns.size(); ++index) {
      const UiKit::ListColumn& column = snapshot.columns[index];
      GtkTreeViewColumn* shown = m_columns[index];
      gtk_tree_view_column_set_title(shown, Common::ToUtf8(column.title).c_str());
      gtk_tree_view_column_set_fixed_width(shown, std::max(1, column.width));
      gtk_tree_view_column_set_sort_indicator(shown, column.arrow != UiKit::SortArrow::kNone);
      gtk_tree_view_column_set_sort_order(
          shown, column.arrow == UiKit::SortArrow::kDown ? GTK_SORT_DESCENDING : GTK_SORT_ASCENDING);
      const float align = column.align == UiKit::TextAlign::kRight    ? 1.0F
                          : column.align == UiKit::TextAlign::kCenter ? 0.5F
                                                                      : 0.0F;
      g_object_set(m_renderers[index], "xalign", align, "height", snapshot.rowHeight > 0 ? snapshot.rowHeight : -1,
                   nullptr);
    }
    gtk_tree_view_set_headers_visible(view, (snapshot.style & UiKit::ListStyle::kNoColumnHeader) == 0);
    FillPage(snapshot);
    const int page = std::max(1, snapshot.rowsPerPage);
    gtk_adjustment_configure(m_adjustment, snapshot.topIndex, 0, std::max(snapshot.rowCount, 1), 1, page,
                             std::min(page, std::max(snapshot.rowCount, 1)));
    gtk_widget_set_visible(m_scrollBar, snapshot.rowCount > snapshot.rowsPerPage);
    gtk_widget_set_tooltip_text(m_view, snapshot.toolTip.empty() ? nullptr : Common::ToUtf8(snapshot.toolTip).c_str());
  }

 private:
  static int Field(std::size_t column, CellField field) { return static_cast<int>(column) * kFieldCount + field; }

  void MakeColumns(std::size_t count) {
    GtkTreeView* view = GTK_TREE_VIEW(m_view);
    for (GtkTreeViewColumn* column : m_columns) {
      g_signal_handlers_disconnect_by_data(column, this);
      gtk_tree_view_remove_column(view, column);
      g_object_unref(column);
    }
    m_columns.clear();
    m_renderers.clear();
    std::vector<GType> types;
    for (std::size_t column = 0; column < count; ++column) {
      types.insert(types.end(), {G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT, G_TYPE_INT});
    }
    if (m_store) {
      g_object_unref(m_store);
    }
    m_store = gtk_list_store_newv(static_cast<gint>(types.size()), types.data());
    gtk_tree_view_set_model(view, GTK_TREE_MODEL(m_store));
    for (std::size_t index = 0; index < count; ++index) {
      GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
      g_object_set(renderer, "ypad", 0, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
      GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes(
          "", renderer, "text", Field(index, kText), "foreground", Field(index, kForeground), "cell-background",
          Field(index, kBackground), "underline", Field(index, kUnderline), "weight", Field(index, kWeight), nullptr);
      gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
      gtk_tree_view_column_set_resizable(column, TRUE);
      gtk_tree_view_column_set_clickable(column, TRUE);
      g_object_set_data(G_OBJECT(column), "hvx-column", GINT_TO_POINTER(static_cast<int>(index)));
      gtk_tree_view_append_column(view, column);
      g_object_ref(column);  // ours until the list goes: the view drops its columns when it is destroyed
      g_signal_connect(column, "clicked", G_CALLBACK(&ShownList::OnHeaderClick), this);
      g_signal_connect(column, "notify::width", G_CALLBACK(&ShownList::OnColumnWidth), this);
      m_columns.push_back(column);
      m_renderers.push_back(renderer);
    }
  }

  void FillPage(const WindowSnapshot& snapshot) {
    m_pageRows.clear();
    if (!m_store) {
      return;  // no columns yet
    }
    gtk_list_store_clear(m_store);
    GtkTreeIter iter;
    for (const UiKit::DrawnCell& cell : snapshot.cells) {
      if (cell.column < 0 || cell.column >= static_cast<int>(m_columns.size())) {
        continue;
      }
      if (m_pageRows.empty() || m_pageRows.back() != cell.row) {
        m_pageRows.push_back(cell.row);
        gtk_list_store_append(m_store, &iter);
      }
      const CellLook look = LookOf(cell);
      const std::size_t column = static_cast<std::size_t>(cell.column);
      gtk_list_store_set(m_store, &iter, Field(column, kText), look.text.c_str(), Field(column, kForeground),
                         look.foreground.empty() ? nullptr : look.foreground.c_str(), Field(column, kBackground),
                         look.background.empty() ? nullptr : look.background.c_str(), Field(column, kUnderline),
                         look.underline ? PANGO_UNDERLINE_SINGLE : PANGO_UNDERLINE_NONE, Field(column, kWeight),
                         look.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL, -1);
    }
  }

  // The list's (row, column, x inside the cell) under a point of the view's rows; false on no row.
  bool CellAt(GdkWindow* window, double x, double y, int& row, int& column, int& inCell) const {
    GtkTreeView* view = GTK_TREE_VIEW(m_view);
    if (window != gtk_tree_view_get_bin_window(view)) {
      return false;  // the header
    }
    GtkTreePath* path = nullptr;
    GtkTreeViewColumn* shown = nullptr;
    int cellX = 0;
    if (!gtk_tree_view_get_path_at_pos(view, static_cast<int>(x), static_cast<int>(y), &path, &shown, &cellX,
                                       nullptr)) {
      return false;
    }
    const int index = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    if (!shown || index < 0 || index >= static_cast<int>(m_pageRows.size())) {
      return false;
    }
    row = m_pageRows[index];
    column = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(shown), "hvx-column"));
    inCell = cellX;
    return true;
  }

  static gboolean OnButton(GtkWidget* widget, GdkEventButton* event, ShownList* self) {
    CheckGtkThread("ShownList::OnButton");
    if (event->button == GDK_BUTTON_SECONDARY && event->type == GDK_BUTTON_PRESS) {
      int row = 0;
      int column = 0;
      int inCell = 0;
      if (self->CellAt(event->window, event->x, event->y, row, column, inCell)) {
        gtk_widget_grab_focus(widget);
        self->PostInput(UiKit::ListInputMessage(UiKit::kListContextMenuInput, row, column, inCell));
      }
      return TRUE;
    }
    if (event->button != 1 || (event->type != GDK_BUTTON_PRESS && event->type != GDK_2BUTTON_PRESS)) {
      return FALSE;
    }
    int row = 0;
    int column = 0;
    int inCell = 0;
    if (!self->CellAt(event->window, event->x, event->y, row, column, inCell)) {
      return event->window == gtk_tree_view_get_bin_window(GTK_TREE_VIEW(widget));
    }
    gtk_widget_grab_focus(widget);
    const unsigned input = event->type == GDK_2BUTTON_PRESS ? UiKit::kListDoubleClickInput : UiKit::kListClickInput;
    self->PostInput(UiKit::ListInputMessage(input, row, column, inCell));
    return TRUE;  // the list selects, not the view
  }

  // The menu key or Shift+F10: the list's parent opens its menu at the focused row.
  static gboolean OnPopupMenu(GtkWidget*, ShownList* self) {
    CheckGtkThread("ShownList::OnPopupMenu");
    self->PostInput(UiKit::ListInputMessage(UiKit::kListContextMenuInput, -1, 0, 0));
    return TRUE;
  }

  static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, ShownList* self) {
    CheckGtkThread("ShownList::OnMotion");
    int row = -1;
    int column = -1;
    int inCell = 0;
    if (!self->CellAt(event->window, event->x, event->y, row, column, inCell)) {
      row = -1;
      column = -1;
    }
    if (row != -1 || self->m_hovering) {
      self->m_hovering = row != -1;
      self->PostInput(UiKit::ListInputMessage(UiKit::kListHoverInput, row, column, inCell));
    }
    return FALSE;
  }

  static gboolean OnLeave(GtkWidget*, GdkEventCrossing*, ShownList* self) {
    CheckGtkThread("ShownList::OnLeave");
    if (self->m_hovering) {
      self->m_hovering = false;
      self->PostInput(UiKit::ListInputMessage(UiKit::kListHoverInput, -1, -1, 0));
    }
    return FALSE;
  }

  static gboolean OnScroll(GtkWidget*, GdkEventScroll* event, ShownList* self) {
    CheckGtkThread("ShownList::OnScroll");
    double delta = 0;
    if (event->direction == GDK_SCROLL_UP) {
      delta = -3;
    } else if (event->direction == GDK_SCROLL_DOWN) {
      delta = 3;
    } else if (event->direction == GDK_SCROLL_SMOOTH) {
      delta = event->delta_y * 3;
    }
    if (delta != 0) {
      GtkAdjustment* adjustment = self->m_adjustment;
      const double top = gtk_adjustment_get_upper(adjustment) - gtk_adjustment_get_page_size(adjustment);
      const double value = std::clamp(gtk_adjustment_get_value(adjustment) + delta, 0.0, std::max(0.0, top));
      self->PostInput({UiKit::kListScrollInput, static_cast<std::uintptr_t>(std::lround(value)), 0});
    }
    return TRUE;
  }

  static void OnScrollBar(GtkAdjustment* adjustment, ShownList* self) {
    CheckGtkThread("ShownList::OnScrollBar");
    if (!self->Applying()) {
      const long value = std::lround(gtk_adjustment_get_value(adjustment));
      self->PostInput({UiKit::kListScrollInput, static_cast<std::uintptr_t>(std::max(0L, value)), 0});
    }
  }

  static void OnSize(GtkWidget*, GdkRectangle* allocation, ShownList* self) {
    CheckGtkThread("ShownList::OnSize");
    if (allocation->width != self->m_width || allocation->height != self->m_height) {
      self->m_width = allocation->width;
      self->m_height = allocation->height;
      self->PostInput({UiKit::kListSizeInput, static_cast<std::uintptr_t>(allocation->width), allocation->height});
    }
  }

  static void OnHeaderClick(GtkTreeViewColumn* column, ShownList* self) {
    CheckGtkThread("ShownList::OnHeaderClick");
    const int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(column), "hvx-column"));
    self->PostInput({UiKit::kHeaderClickInput, static_cast<std::uintptr_t>(index), 0});
  }

  // The person dragged a divider: the column's new width goes to the list, which may keep a minimum.
  static void OnColumnWidth(GtkTreeViewColumn* column, GParamSpec*, ShownList* self) {
    CheckGtkThread("ShownList::OnColumnWidth");
    const int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(column), "hvx-column"));
    const int width = gtk_tree_view_column_get_width(column);
    const auto& columns = self->Last().columns;
    if (self->Applying() || index >= static_cast<int>(columns.size()) || width <= 0 || width == columns[index].width ||
        width == gtk_tree_view_column_get_fixed_width(column)) {
      return;
    }
    self->PostInput({UiKit::kHeaderDragInput, static_cast<std::uintptr_t>(index), width});
  }

  GtkWidget* m_view = nullptr;
  GtkWidget* m_scrollBar = nullptr;
  GtkAdjustment* m_adjustment = nullptr;
  GtkListStore* m_store = nullptr;
  std::vector<GtkTreeViewColumn*> m_columns;
  std::vector<GtkCellRenderer*> m_renderers;
  std::vector<int> m_pageRows;
  int m_width = -1;
  int m_height = -1;
  bool m_hovering = false;
};

}  // namespace

std::unique_ptr<ShownWindow> MakeShownList(std::weak_ptr<UiKit::Window> window, const WindowSnapshot& snapshot) {
  return std::make_unique<ShownList>(std::move(window), snapshot);
}

}  // namespace UiGtk
