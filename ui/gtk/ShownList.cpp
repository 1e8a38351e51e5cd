#include "ui/gtk/ShownList.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "ui/gtk/DrawnOps.h"
#include "ui/gtk/GtkThread.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/ReportList.h"

namespace UiGtk {

namespace {

using UiKit::WindowSnapshot;

class ShownList;

// The cell renderer of a list's column: it paints the row's drawing where the column shows it.
struct DrawnCellRenderer {
  GtkCellRenderer parent;
  ShownList* list;
  int column;
  int pageRow;  // the row of the page, set before each use (SetPageRow)
};

struct DrawnCellRendererClass {
  GtkCellRendererClass parent;
};

G_DEFINE_TYPE(DrawnCellRenderer, drawn_cell_renderer, GTK_TYPE_CELL_RENDERER)

DrawnCellRenderer* AsDrawn(GtkCellRenderer* cell) { return reinterpret_cast<DrawnCellRenderer*>(cell); }

// Every text a cell draws, in reading order: texts drawn on one line (the same top) joined by two spaces,
// lines by a line break; what tests read of a cell. The same text drawn again in the same place (in
// another colour over another part) is read once.
std::wstring TextsOf(const UiKit::DrawnCell& cell) {
  std::vector<const UiKit::DrawOp*> texts;
  for (const UiKit::DrawOp& op : cell.ops) {
    const bool again = std::any_of(texts.begin(), texts.end(), [&](const UiKit::DrawOp* taken) {
      return taken->rect == op.rect && taken->text == op.text;
    });
    if (op.kind == UiKit::DrawOp::kText && !op.text.empty() && !again) texts.push_back(&op);
  }
  std::stable_sort(texts.begin(), texts.end(), [](const UiKit::DrawOp* a, const UiKit::DrawOp* b) {
    return a->rect.top != b->rect.top ? a->rect.top < b->rect.top : a->rect.left < b->rect.left;
  });
  std::wstring joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += texts[i]->rect.top == texts[i - 1]->rect.top ? L"  " : L"\n";
    joined += texts[i]->text;
  }
  return joined;
}

bool Underlined(const UiKit::DrawnCell& cell) {
  return std::any_of(cell.ops.begin(), cell.ops.end(), [](const UiKit::DrawOp& op) {
    return op.kind == UiKit::DrawOp::kText && !op.text.empty() && op.font.underline;
  });
}

// The first label's text below `widget`.
std::wstring LabelBelow(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) {
    return Common::FromUtf8(gtk_label_get_text(GTK_LABEL(widget)));
  }
  std::wstring found;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child && found.empty(); child = child->next) {
      found = LabelBelow(GTK_WIDGET(child->data));
    }
    g_list_free(children);
  }
  return found;
}

// The tip window the desktop shows over `toplevel` now, if one is mapped.
GtkWidget* TipWindowOnScreen(GtkWidget* toplevel) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item && !found; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_TOOLTIP && gtk_widget_get_mapped(GTK_WIDGET(window)) &&
        GTK_WIDGET(gtk_window_get_transient_for(window)) == toplevel) {
      found = GTK_WIDGET(window);
    }
  }
  g_list_free(windows);
  return found;
}

// The text of the tip window the desktop shows over `toplevel` now ("" when none is mapped).
std::wstring TipOnScreen(GtkWidget* toplevel) {
  GtkWidget* window = TipWindowOnScreen(toplevel);
  return window ? LabelBelow(window) : std::wstring();
}

// Where that tip window lies on the screen.
std::optional<ScreenRect> TipPlaceOnScreen(GtkWidget* toplevel) {
  GtkWidget* window = TipWindowOnScreen(toplevel);
  GdkWindow* shown = window ? gtk_widget_get_window(window) : nullptr;
  if (!shown) {
    return std::nullopt;
  }
  ScreenRect place;
  gdk_window_get_origin(shown, &place.x, &place.y);
  place.width = gdk_window_get_width(shown);
  place.height = gdk_window_get_height(shown);
  return place;
}

// One row of the page: what the list drew in each of its cells.
struct PageRow {
  int row = 0;
  int kitTop = 0;  // the row's top in the list's logical pixels
  std::vector<UiKit::DrawnCell> cells;
};

class ShownList final : public ShownWindow {
 public:
  ShownList(std::weak_ptr<UiKit::Window> window, const WindowSnapshot& snapshot, double scale, double textScale)
      : ShownWindow(std::move(window), snapshot), m_scale(scale > 0 ? scale : 1), m_textScale(textScale) {
    SetWidget(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    // The view never scrolls its rows itself: it holds one page, and the scroll bar beside it spans the rows.
    // Columns wider than the view scroll across as a picture does.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_EXTERNAL);
    m_horizontal = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scrolled));
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
    m_store = gtk_list_store_new(1, G_TYPE_INT);
    m_view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(m_store));
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(m_view), FALSE);
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(m_view)), GTK_SELECTION_NONE);
    gtk_style_context_add_class(gtk_widget_get_style_context(m_view), "hvx-list");
    gtk_widget_add_events(m_view,
                          GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
    gtk_container_add(GTK_CONTAINER(scrolled), m_view);
    gtk_box_pack_start(GTK_BOX(Widget()), scrolled, TRUE, TRUE, 0);
    m_adjustment = gtk_adjustment_new(0, 0, 1, 1, 1, 1);
    m_scrollBar = gtk_scrollbar_new(GTK_ORIENTATION_VERTICAL, m_adjustment);
    gtk_box_pack_start(GTK_BOX(Widget()), m_scrollBar, FALSE, FALSE, 0);
    gtk_widget_show_all(Widget());
    Connect(m_view, "button-press-event", G_CALLBACK(&ShownList::OnButton));
    Connect(m_view, "key-press-event", G_CALLBACK(&ShownList::OnKey));
    Connect(m_view, "popup-menu", G_CALLBACK(&ShownList::OnPopupMenu));
    Connect(m_view, "motion-notify-event", G_CALLBACK(&ShownList::OnMotion));
    Connect(m_view, "leave-notify-event", G_CALLBACK(&ShownList::OnLeave));
    Connect(m_view, "scroll-event", G_CALLBACK(&ShownList::OnScroll));
    Connect(m_view, "size-allocate", G_CALLBACK(&ShownList::OnSize));
    Connect(m_view, "realize", G_CALLBACK(&ShownList::OnRealize));
    // The tip is asked for where the pointer rests, from the list's latest snapshot.
    gtk_widget_set_has_tooltip(m_view, TRUE);
    Connect(m_view, "query-tooltip", G_CALLBACK(&ShownList::OnQueryTooltip));
    Connect(m_adjustment, "value-changed", G_CALLBACK(&ShownList::OnScrollBar));
  }

  ~ShownList() override {
    for (GtkTreeViewColumn* column : m_columns) {
      g_signal_handlers_disconnect_by_data(column, this);
      g_object_unref(column);
    }
    for (GtkCellRenderer* renderer : m_renderers) {
      AsDrawn(renderer)->list = nullptr;
      g_object_unref(renderer);
    }
    g_object_unref(m_store);
    if (m_handCursor) {
      g_object_unref(m_handCursor);
    }
    if (m_font) {
      pango_font_description_free(m_font);
    }
  }

  GtkWidget* FocusWidget() const override { return m_view; }

  void Inspect(ShownState& state) const override {
    ShownWindow::Inspect(state);
    GdkWindow* bin = gtk_tree_view_get_bin_window(GTK_TREE_VIEW(m_view));
    state.handCursor = bin && m_handCursor && gdk_window_get_cursor(bin) == m_handCursor;
    state.toolTip = TipOnScreen(gtk_widget_get_toplevel(m_view));
    state.toolTipPlace = TipPlaceOnScreen(gtk_widget_get_toplevel(m_view));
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
    PangoFontDescription* font = ScaledFont(m_view, m_textScale);
    for (const PageRow& row : m_page) {
      state.pageRows.push_back(row.row);
      for (const UiKit::DrawnCell& cell : row.cells) {
        for (const UiKit::DrawOp& op : cell.ops) {
          const OpMapping mapping{0, 0, 0, 0, m_scale};
          if (TextIsCut(m_view, font, op, mapping.Map(op.rect).width)) {
            state.cutTexts.push_back(op.text);
          }
        }
      }
      std::vector<std::wstring> texts(m_columns.size());
      std::vector<bool> underlined(m_columns.size(), false);
      for (const UiKit::DrawnCell& cell : row.cells) {
        if (cell.column >= 0 && cell.column < static_cast<int>(m_columns.size())) {
          texts[static_cast<std::size_t>(cell.column)] = TextsOf(cell);
          underlined[static_cast<std::size_t>(cell.column)] = Underlined(cell);
        }
      }
      state.cells.push_back(std::move(texts));
      state.underlined.push_back(std::move(underlined));
    }
    pango_font_description_free(font);
    state.scrollUpper = static_cast<int>(gtk_adjustment_get_upper(m_adjustment));
    state.scrollValue = static_cast<int>(gtk_adjustment_get_value(m_adjustment));
    state.horizontalValue = static_cast<int>(gtk_adjustment_get_value(m_horizontal));
    state.horizontalLimit = static_cast<int>(
        std::max(0.0, gtk_adjustment_get_upper(m_horizontal) - gtk_adjustment_get_page_size(m_horizontal)));
  }

  bool LocateCell(int row, int column, ScreenRect& rect) const override {
    HVX_ON_GTK_THREAD();
    GdkRectangle area;
    if (column < 0 || column >= static_cast<int>(m_columns.size()) || !RowArea(row, column, area) ||
        !ScreenRectOf(m_view, rect)) {
      return false;
    }
    // The cell as the list laid it out (however much wider the view shows its last column), as far as the
    // view shows it.
    const int width = std::min(ColumnScreenWidth(column), area.width);
    const int left = std::max(area.x, 0);
    const int right = std::min(area.x + width, rect.width);
    if (right <= left) {
      return false;
    }
    rect = {rect.x + left, rect.y + area.y, right - left, area.height};
    return true;
  }

  bool LocateDrawn(int row, const std::function<bool(const UiKit::DrawOp&)>& match, ScreenRect& rect) const override {
    HVX_ON_GTK_THREAD();
    const auto found =
        std::find_if(m_page.begin(), m_page.end(), [row](const PageRow& shown) { return shown.row == row; });
    GdkRectangle area;
    ScreenRect view;
    if (found == m_page.end() || m_columns.empty() || !RowArea(row, 0, area) || !ScreenRectOf(m_view, view)) {
      return false;
    }
    const OpMapping mapping = MappingOf(*found, area, 0);
    for (const UiKit::DrawnCell& cell : found->cells) {
      for (const UiKit::DrawOp& op : cell.ops) {
        if (match(op)) {
          const GdkRectangle drawn = mapping.Map(op.rect);
          rect = {view.x + drawn.x, view.y + drawn.y, drawn.width, drawn.height};
          return true;
        }
      }
    }
    return false;
  }

  // Paints the drawing of page row `pageRow` where column `column` shows it: every cell's operations of
  // the row, laid out from the row's left, cut to the column's area.
  void RenderCell(cairo_t* cr, GtkWidget* widget, int column, int pageRow, const GdkRectangle& area) {
    HVX_ON_GTK_THREAD();
    if (pageRow < 0 || pageRow >= static_cast<int>(m_page.size()) || column < 0 ||
        column >= static_cast<int>(m_columns.size())) {
      return;
    }
    const PageRow& row = m_page[static_cast<std::size_t>(pageRow)];
    const OpMapping mapping = MappingOf(row, area, column);
    const std::shared_ptr<UiKit::Window> window = LockWindow();
    const UiKit::Resources* resources = window ? &window->GetDesktop().GetResources() : nullptr;
    if (!m_font) {
      m_font = ScaledFont(widget, m_textScale);
    }
    cairo_save(cr);
    gdk_cairo_rectangle(cr, &area);
    cairo_clip(cr);
    // The focused row's frame goes over the whole row, after every cell of it.
    std::vector<UiKit::DrawOp> frames;
    for (const UiKit::DrawnCell& cell : row.cells) {
      PaintOps(cr, widget, cell.ops, mapping, m_font, resources, m_icons, UiKit::DrawOp::kFocusRect);
      std::copy_if(cell.ops.begin(), cell.ops.end(), std::back_inserter(frames),
                   [](const UiKit::DrawOp& op) { return op.kind == UiKit::DrawOp::kFocusRect; });
    }
    PaintOps(cr, widget, frames, mapping, m_font, resources, m_icons);
    cairo_restore(cr);
  }

  int RowScreenHeight() const { return m_rowHeight; }
  int ColumnScreenWidth(int column) const {
    if (column < 0 || static_cast<std::size_t>(column) + 1 >= m_screenLefts.size()) {
      return 1;
    }
    return std::max(
        1, m_screenLefts[static_cast<std::size_t>(column) + 1] - m_screenLefts[static_cast<std::size_t>(column)]);
  }

 protected:
  void Apply(const WindowSnapshot& snapshot) override {
    GtkTreeView* view = GTK_TREE_VIEW(m_view);
    if (snapshot.columns.size() != m_columns.size()) {
      MakeColumns(snapshot.columns.size());
    }
    m_kitLefts.assign(1, 0);
    m_screenLefts.assign(1, 0);
    for (const UiKit::ListColumn& column : snapshot.columns) {
      m_kitLefts.push_back(m_kitLefts.back() + std::max(0, column.width));
      m_screenLefts.push_back(static_cast<int>(std::lround(m_kitLefts.back() * m_scale)));
    }
    for (std::size_t index = 0; index < m_columns.size(); ++index) {
      const UiKit::ListColumn& column = snapshot.columns[index];
      GtkTreeViewColumn* shown = m_columns[index];
      gtk_tree_view_column_set_title(shown, Common::ToUtf8(column.title).c_str());
      gtk_tree_view_column_set_fixed_width(shown, ColumnScreenWidth(static_cast<int>(index)));
      gtk_tree_view_column_set_sort_indicator(shown, column.arrow != UiKit::SortArrow::kNone);
      gtk_tree_view_column_set_sort_order(
          shown, column.arrow == UiKit::SortArrow::kDown ? GTK_SORT_DESCENDING : GTK_SORT_ASCENDING);
    }
    gtk_tree_view_set_headers_visible(view, (snapshot.style & UiKit::ListStyle::kNoColumnHeader) == 0);
    const GtkTreeViewGridLines lines = (snapshot.exStyle & UiKit::ListStyle::kGridLines)
                                           ? GTK_TREE_VIEW_GRID_LINES_BOTH
                                           : GTK_TREE_VIEW_GRID_LINES_NONE;
    // The lines take room in each row (the cells' heights): rows are measured again when they come or go.
    const bool linesChanged = lines != gtk_tree_view_get_grid_lines(view);
    gtk_tree_view_set_grid_lines(view, lines);
    m_kitHeader = snapshot.headerHeight;
    const int rowHeight = std::max(1, static_cast<int>(std::lround(std::max(snapshot.rowHeight, 1) * m_scale)));
    const bool remeasure = rowHeight != m_rowHeight || linesChanged;
    m_rowHeight = rowHeight;
    FillPage(snapshot, remeasure);
    const int page = std::max(1, snapshot.rowsPerPage);
    gtk_adjustment_configure(m_adjustment, snapshot.topIndex, 0, std::max(snapshot.rowCount, 1), 1, page,
                             std::min(page, std::max(snapshot.rowCount, 1)));
    gtk_widget_set_visible(m_scrollBar, snapshot.rowCount > snapshot.rowsPerPage);
    // Asked again only when it changed: asking shows a tip at the pointer, also one a click took away.
    if (snapshot.toolTip != m_tip) {
      m_tip = snapshot.toolTip;
      gtk_widget_trigger_tooltip_query(m_view);
    }
    m_cursor = snapshot.cursor;
    ShowCursor();
    gtk_widget_queue_draw(m_view);
    PostSize();
  }

 private:
  // The cursor the list asks for, over its rows (the view's bin window, which exists once it is realized).
  void ShowCursor() {
    GdkWindow* bin = gtk_tree_view_get_bin_window(GTK_TREE_VIEW(m_view));
    if (!bin) {
      return;
    }
    if (m_cursor == UiKit::Cursor::kHand && !m_handCursor) {
      m_handCursor = gdk_cursor_new_from_name(gdk_window_get_display(bin), "pointer");
      if (!m_handCursor) {
        m_handCursor = gdk_cursor_new_for_display(gdk_window_get_display(bin), GDK_HAND2);
      }
    }
    GdkCursor* wanted = m_cursor == UiKit::Cursor::kHand ? m_handCursor : nullptr;
    if (gdk_window_get_cursor(bin) != wanted) {
      gdk_window_set_cursor(bin, wanted);
    }
  }
  static void OnRealize(GtkWidget*, ShownList* self) {
    HVX_ON_GTK_THREAD();
    self->ShowCursor();
  }

  // The mapping of the row's logical pixels to the view's bin window, for the area where `column` shows it.
  OpMapping MappingOf(const PageRow& row, const GdkRectangle& area, int column) const {
    OpMapping mapping;
    mapping.screenX = area.x - m_screenLefts[static_cast<std::size_t>(column)];
    mapping.screenY = area.y;
    mapping.kitX = 0;
    mapping.kitY = row.kitTop;
    mapping.scale = m_scale;
    return mapping;
  }

  // The area of the page row showing list row `row` in `column`, in the view's widget coordinates (or its
  // bin window's, `bin`).
  bool RowArea(int row, int column, GdkRectangle& area, bool bin = false) const {
    const auto found =
        std::find_if(m_page.begin(), m_page.end(), [row](const PageRow& shown) { return shown.row == row; });
    if (found == m_page.end()) {
      return false;
    }
    GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<int>(found - m_page.begin()), -1);
    gtk_tree_view_get_background_area(GTK_TREE_VIEW(m_view), path, m_columns[static_cast<std::size_t>(column)], &area);
    gtk_tree_path_free(path);
    if (area.height <= 0) {
      return false;
    }
    if (!bin) {
      gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(m_view), area.x, area.y, &area.x, &area.y);
    }
    return true;
  }

  void MakeColumns(std::size_t count) {
    GtkTreeView* view = GTK_TREE_VIEW(m_view);
    for (GtkTreeViewColumn* column : m_columns) {
      g_signal_handlers_disconnect_by_data(column, this);
      gtk_tree_view_remove_column(view, column);
      g_object_unref(column);
    }
    for (GtkCellRenderer* renderer : m_renderers) {
      AsDrawn(renderer)->list = nullptr;
      g_object_unref(renderer);
    }
    m_columns.clear();
    m_renderers.clear();
    for (std::size_t index = 0; index < count; ++index) {
      GtkCellRenderer* renderer = GTK_CELL_RENDERER(g_object_new(drawn_cell_renderer_get_type(), nullptr));
      g_object_ref_sink(renderer);
      AsDrawn(renderer)->list = this;
      AsDrawn(renderer)->column = static_cast<int>(index);
      GtkTreeViewColumn* column = gtk_tree_view_column_new();
      gtk_tree_view_column_pack_start(column, renderer, TRUE);
      gtk_tree_view_column_set_cell_data_func(column, renderer, &ShownList::SetPageRow, nullptr, nullptr);
      gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
      gtk_tree_view_column_set_resizable(column, TRUE);
      gtk_tree_view_column_set_clickable(column, TRUE);
      g_object_set_data(G_OBJECT(column), "hvx-column", GINT_TO_POINTER(static_cast<int>(index)));
      gtk_tree_view_append_column(view, column);
      g_object_ref(column);  // ours until the list goes: the view drops its columns when it is destroyed
      g_signal_connect(column, "clicked", G_CALLBACK(&ShownList::OnHeaderClick), this);
      g_signal_connect(column, "notify::fixed-width", G_CALLBACK(&ShownList::OnColumnWidth), this);
      m_columns.push_back(column);
      m_renderers.push_back(renderer);
    }
  }

  void FillPage(const WindowSnapshot& snapshot, bool remeasure) {
    m_page.clear();
    for (const UiKit::DrawnCell& cell : snapshot.cells) {
      if (m_page.empty() || m_page.back().row != cell.row) {
        m_page.push_back({cell.row, cell.rect.top, {}});
      }
      m_page.back().cells.push_back(cell);
    }
    // The store holds the page's row numbers, 0 on; rows are measured again when their height changed.
    GtkTreeModel* model = GTK_TREE_MODEL(m_store);
    if (remeasure) {
      gtk_list_store_clear(m_store);
    }
    int held = gtk_tree_model_iter_n_children(model, nullptr);
    GtkTreeIter iter;
    while (held > static_cast<int>(m_page.size())) {
      gtk_tree_model_iter_nth_child(model, &iter, nullptr, --held);
      gtk_list_store_remove(m_store, &iter);
    }
    while (held < static_cast<int>(m_page.size())) {
      gtk_list_store_insert_with_values(m_store, &iter, held, 0, held, -1);
      ++held;
    }
  }

  // Tells the list the size it shows: its width, and the rows' area plus its own header, in logical
  // pixels; once per change.
  void PostSize() {
    if (!gtk_widget_get_realized(m_view)) {
      return;
    }
    GtkAllocation allocation;
    gtk_widget_get_allocation(m_view, &allocation);
    int header = 0;
    int unused = 0;
    gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(m_view), 0, 0, &unused, &header);
    const int width = static_cast<int>(std::lround(allocation.width / m_scale));
    const int height = static_cast<int>(std::lround(std::max(0, allocation.height - header) / m_scale)) + m_kitHeader;
    if (width != m_width || height != m_height) {
      m_width = width;
      m_height = height;
      PostInput({UiKit::kListSizeInput, static_cast<std::uintptr_t>(width), height});
    }
  }

  // The list's (row, column, x and y inside the cell) under a point of the view's rows; false on no row.
  bool CellAt(GdkWindow* window, double x, double y, int& row, int& column, int& inCellX, int& inCellY) const {
    GtkTreeView* view = GTK_TREE_VIEW(m_view);
    if (window != gtk_tree_view_get_bin_window(view)) {
      return false;  // the header
    }
    GtkTreePath* path = nullptr;
    GtkTreeViewColumn* shown = nullptr;
    int cellX = 0;
    int cellY = 0;
    if (!gtk_tree_view_get_path_at_pos(view, static_cast<int>(x), static_cast<int>(y), &path, &shown, &cellX, &cellY)) {
      return false;
    }
    const int index = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    if (!shown || index < 0 || index >= static_cast<int>(m_page.size())) {
      return false;
    }
    row = m_page[static_cast<std::size_t>(index)].row;
    column = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(shown), "hvx-column"));
    if (column < 0 || column >= static_cast<int>(m_columns.size())) {
      return false;
    }
    // The pixel's centre, in the list's logical pixels from the row's left and top.
    const double kitX = (m_screenLefts[static_cast<std::size_t>(column)] + cellX + 0.5) / m_scale;
    inCellX = static_cast<int>(std::floor(kitX)) - m_kitLefts[static_cast<std::size_t>(column)];
    inCellY = static_cast<int>(std::floor((cellY + 0.5) / m_scale));
    return true;
  }

  static void SetPageRow(GtkTreeViewColumn*, GtkCellRenderer* renderer, GtkTreeModel* model, GtkTreeIter* iter,
                         gpointer) {
    int pageRow = -1;
    gtk_tree_model_get(model, iter, 0, &pageRow, -1);
    AsDrawn(renderer)->pageRow = pageRow;
  }

  static gboolean OnButton(GtkWidget* widget, GdkEventButton* event, ShownList* self) {
    HVX_ON_GTK_THREAD();
    int row = 0;
    int column = 0;
    int x = 0;
    int y = 0;
    if (event->button == GDK_BUTTON_SECONDARY && event->type == GDK_BUTTON_PRESS) {
      if (self->CellAt(event->window, event->x, event->y, row, column, x, y)) {
        gtk_widget_grab_focus(widget);
        self->PostInput(UiKit::ListInputMessage(UiKit::kListContextMenuInput, row, column, x, y));
      }
      return TRUE;
    }
    if (event->button != 1 || (event->type != GDK_BUTTON_PRESS && event->type != GDK_2BUTTON_PRESS)) {
      return FALSE;
    }
    if (!self->CellAt(event->window, event->x, event->y, row, column, x, y)) {
      if (event->window != gtk_tree_view_get_bin_window(GTK_TREE_VIEW(widget))) {
        return FALSE;  // the header's
      }
      gtk_widget_grab_focus(widget);  // below the rows: the list takes the keys, nothing is selected
      return TRUE;
    }
    gtk_widget_grab_focus(widget);
    const unsigned input = event->type == GDK_2BUTTON_PRESS ? UiKit::kListDoubleClickInput : UiKit::kListClickInput;
    self->PostInput(UiKit::ListInputMessage(input, row, column, x, y));
    return TRUE;  // the list selects, not the view
  }

  // The menu key or Shift+F10: the list's parent opens its menu at the focused row.
  static gboolean OnPopupMenu(GtkWidget*, ShownList* self) {
    HVX_ON_GTK_THREAD();
    self->PostInput(UiKit::ListInputMessage(UiKit::kListContextMenuInput, -1, 0, 0));
    return TRUE;
  }

  static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, ShownList* self) {
    HVX_ON_GTK_THREAD();
    int row = -1;
    int column = -1;
    int x = 0;
    int y = 0;
    if (!self->CellAt(event->window, event->x, event->y, row, column, x, y)) {
      row = -1;
      column = -1;
    }
    if (row != -1 || self->m_hovering) {
      self->m_hovering = row != -1;
      self->PostInput(UiKit::ListInputMessage(UiKit::kListHoverInput, row, column, x, y));
    }
    return FALSE;
  }

  static gboolean OnLeave(GtkWidget*, GdkEventCrossing*, ShownList* self) {
    HVX_ON_GTK_THREAD();
    if (self->m_hovering) {
      self->m_hovering = false;
      self->PostInput(UiKit::ListInputMessage(UiKit::kListHoverInput, -1, -1, 0));
    }
    return FALSE;
  }

  // The keys of a list go to the list's thread; Left and Right scroll a wide list across. Enter, Escape and
  // Tab are the window's.
  static gboolean OnKey(GtkWidget*, GdkEventKey* event, ShownList* self) {
    HVX_ON_GTK_THREAD();
    std::uintptr_t key = 0;
    switch (event->keyval) {
      case GDK_KEY_Up:
      case GDK_KEY_KP_Up: key = UiKit::kKeyUp; break;
      case GDK_KEY_Down:
      case GDK_KEY_KP_Down: key = UiKit::kKeyDown; break;
      case GDK_KEY_Page_Up:
      case GDK_KEY_KP_Page_Up: key = UiKit::kKeyPageUp; break;
      case GDK_KEY_Page_Down:
      case GDK_KEY_KP_Page_Down: key = UiKit::kKeyPageDown; break;
      case GDK_KEY_Home:
      case GDK_KEY_KP_Home: key = UiKit::kKeyHome; break;
      case GDK_KEY_End:
      case GDK_KEY_KP_End: key = UiKit::kKeyEnd; break;
      case GDK_KEY_space:
      case GDK_KEY_KP_Space: key = UiKit::kKeySpace; break;
      case GDK_KEY_Left:
      case GDK_KEY_KP_Left: self->ScrollAcross(-1); return TRUE;
      case GDK_KEY_Right:
      case GDK_KEY_KP_Right: self->ScrollAcross(1); return TRUE;
      default: return FALSE;
    }
    std::intptr_t modifiers = 0;
    if (event->state & GDK_SHIFT_MASK) {
      modifiers |= UiKit::kKeyWithShift;
    }
    if (event->state & GDK_CONTROL_MASK) {
      modifiers |= UiKit::kKeyWithControl;
    }
    self->PostInput({UiKit::kListKeyInput, key, modifiers});
    return TRUE;
  }

  // Scrolls the view across by a tenth of what it shows, to the right for `steps` above 0.
  void ScrollAcross(double steps) {
    const double page = gtk_adjustment_get_page_size(m_horizontal);
    const double limit = std::max(0.0, gtk_adjustment_get_upper(m_horizontal) - page);
    const double step = std::max(page / 10, 10.0);
    gtk_adjustment_set_value(m_horizontal,
                             std::clamp(gtk_adjustment_get_value(m_horizontal) + steps * step, 0.0, limit));
  }

  static gboolean OnScroll(GtkWidget*, GdkEventScroll* event, ShownList* self) {
    HVX_ON_GTK_THREAD();
    double delta = 0;
    double across = 0;
    if (event->direction == GDK_SCROLL_UP) {
      delta = -3;
    } else if (event->direction == GDK_SCROLL_DOWN) {
      delta = 3;
    } else if (event->direction == GDK_SCROLL_LEFT) {
      across = -1;
    } else if (event->direction == GDK_SCROLL_RIGHT) {
      across = 1;
    } else if (event->direction == GDK_SCROLL_SMOOTH) {
      delta = event->delta_y * 3;
      across = event->delta_x;
    }
    if ((event->state & GDK_SHIFT_MASK) && across == 0) {
      std::swap(delta, across);  // Shift turns the wheel across
      across /= 3;
    }
    if (across != 0) {
      self->ScrollAcross(across);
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
    HVX_ON_GTK_THREAD();
    if (!self->Applying()) {
      const long value = std::lround(gtk_adjustment_get_value(adjustment));
      self->PostInput({UiKit::kListScrollInput, static_cast<std::uintptr_t>(std::max(0L, value)), 0});
    }
  }

  // The tip of the tool under the pointer, as the list named it last; none over the header, and none
  // while a message box stands over the list's window (the box is the person's business then).
  static gboolean OnQueryTooltip(GtkWidget* widget, gint x, gint y, gboolean keyboard, GtkTooltip* tooltip,
                                 ShownList* self) {
    HVX_ON_GTK_THREAD();
    int binX = 0;
    int binY = 0;
    gtk_tree_view_convert_widget_to_bin_window_coords(GTK_TREE_VIEW(widget), x, y, &binX, &binY);
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    if (keyboard || self->m_tip.empty() || binY < 0 || BoxStandsOver(toplevel)) {
      self->m_tipGiven.clear();
      return FALSE;
    }
    // The tool under the pointer changed while a tip shows. The toolkit would put the new text into the
    // tip window where it stands, as far from the pointer as the last tool was (a row's parts lie hundreds
    // of pixels apart): that tip goes first, and the new one comes up beside the pointer, at once, as
    // tips do when the pointer moves from one tool to the next.
    if (!self->m_tipGiven.empty() && self->m_tipGiven != self->m_tip && TipWindowOnScreen(toplevel)) {
      self->m_tipGiven.clear();
      g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          [](gpointer view) {
            gtk_widget_trigger_tooltip_query(GTK_WIDGET(view));
            return G_SOURCE_REMOVE;
          },
          g_object_ref(widget), g_object_unref);
      return FALSE;
    }
    self->m_tipGiven = self->m_tip;
    gtk_tooltip_set_text(tooltip, Common::ToUtf8(self->m_tip).c_str());
    return TRUE;
  }

  static bool BoxStandsOver(GtkWidget* toplevel) {
    bool found = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next) {
      GtkWidget* window = GTK_WIDGET(item->data);
      found = GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(window) &&
              GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(window))) == toplevel;
    }
    g_list_free(windows);
    return found;
  }

  static void OnSize(GtkWidget*, GdkRectangle*, ShownList* self) {
    HVX_ON_GTK_THREAD();
    self->PostSize();
  }

  static void OnHeaderClick(GtkTreeViewColumn* column, ShownList* self) {
    HVX_ON_GTK_THREAD();
    const int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(column), "hvx-column"));
    self->PostInput({UiKit::kHeaderClickInput, static_cast<std::uintptr_t>(index), 0});
  }

  // The person dragged a divider: the column's new width goes to the list, which may keep a minimum.
  static void OnColumnWidth(GtkTreeViewColumn* column, GParamSpec*, ShownList* self) {
    HVX_ON_GTK_THREAD();
    const int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(column), "hvx-column"));
    const int width = gtk_tree_view_column_get_fixed_width(column);
    if (self->Applying() || index < 0 || index >= static_cast<int>(self->m_columns.size()) || width <= 0 ||
        width == self->ColumnScreenWidth(index)) {
      return;
    }
    const int logical = std::max(1, static_cast<int>(std::lround(width / self->m_scale)));
    self->PostInput({UiKit::kHeaderDragInput, static_cast<std::uintptr_t>(index), logical});
  }

  const double m_scale;
  const double m_textScale;
  PangoFontDescription* m_font = nullptr;  // made at the first paint, from the view's font
  GtkWidget* m_view = nullptr;
  GtkWidget* m_scrollBar = nullptr;
  GtkAdjustment* m_adjustment = nullptr;
  GtkAdjustment* m_horizontal = nullptr;  // the view's own, across
  GtkListStore* m_store = nullptr;
  std::vector<GtkTreeViewColumn*> m_columns;
  std::vector<GtkCellRenderer*> m_renderers;
  std::vector<int> m_kitLefts{0};     // each column's left in logical pixels, and the right of the last
  std::vector<int> m_screenLefts{0};  // the same on the screen
  std::vector<PageRow> m_page;
  std::wstring m_tip;       // the list's tip as its latest snapshot names it
  std::wstring m_tipGiven;  // the tip given to the toolkit last, "" after it was given none
  UiKit::Cursor m_cursor = UiKit::Cursor::kArrow;
  GdkCursor* m_handCursor = nullptr;  // made when first asked for
  IconCache m_icons;
  int m_rowHeight = 1;  // on the screen
  int m_kitHeader = 0;
  int m_width = -1;
  int m_height = -1;
  bool m_hovering = false;
};

void drawn_cell_renderer_render(GtkCellRenderer* cell, cairo_t* cr, GtkWidget* widget, const GdkRectangle* background,
                                const GdkRectangle*, GtkCellRendererState) {
  DrawnCellRenderer* drawn = AsDrawn(cell);
  if (drawn->list) {
    drawn->list->RenderCell(cr, widget, drawn->column, drawn->pageRow, *background);
  }
}

void drawn_cell_renderer_get_preferred_width(GtkCellRenderer* cell, GtkWidget*, gint* minimum, gint* natural) {
  DrawnCellRenderer* drawn = AsDrawn(cell);
  const int width = drawn->list ? drawn->list->ColumnScreenWidth(drawn->column) : 1;
  if (minimum) {
    *minimum = 1;
  }
  if (natural) {
    *natural = width;
  }
}

// As tall as the list's row, less what the view adds to each row: its gap between rows and, with lines
// between the rows, a line's width. Rows any taller than the list's own would let the view show fewer rows
// than the list pages by, and the last row of the list's page (where it keeps its selected row) would
// show in part only.
void drawn_cell_renderer_get_preferred_height(GtkCellRenderer* cell, GtkWidget* widget, gint* minimum, gint* natural) {
  DrawnCellRenderer* drawn = AsDrawn(cell);
  int separator = 0;
  int line = 0;
  if (GTK_IS_TREE_VIEW(widget)) {
    gtk_widget_style_get(widget, "vertical-separator", &separator, "grid-line-width", &line, nullptr);
    const GtkTreeViewGridLines lines = gtk_tree_view_get_grid_lines(GTK_TREE_VIEW(widget));
    if (lines != GTK_TREE_VIEW_GRID_LINES_HORIZONTAL && lines != GTK_TREE_VIEW_GRID_LINES_BOTH) {
      line = 0;
    }
  }
  const int height = std::max(1, (drawn->list ? drawn->list->RowScreenHeight() : 1) - separator - line);
  if (minimum) {
    *minimum = height;
  }
  if (natural) {
    *natural = height;
  }
}

void drawn_cell_renderer_get_preferred_height_for_width(GtkCellRenderer* cell, GtkWidget* widget, gint, gint* minimum,
                                                        gint* natural) {
  drawn_cell_renderer_get_preferred_height(cell, widget, minimum, natural);
}

void drawn_cell_renderer_init(DrawnCellRenderer* cell) {
  cell->list = nullptr;
  cell->column = 0;
  cell->pageRow = -1;
  gtk_cell_renderer_set_padding(GTK_CELL_RENDERER(cell), 0, 0);
}

void drawn_cell_renderer_class_init(DrawnCellRendererClass* klass) {
  GtkCellRendererClass* renderer = GTK_CELL_RENDERER_CLASS(klass);
  renderer->render = &drawn_cell_renderer_render;
  renderer->get_preferred_width = &drawn_cell_renderer_get_preferred_width;
  renderer->get_preferred_height = &drawn_cell_renderer_get_preferred_height;
  renderer->get_preferred_height_for_width = &drawn_cell_renderer_get_preferred_height_for_width;
}

}  // namespace

std::unique_ptr<ShownWindow> MakeShownList(std::weak_ptr<UiKit::Window> window, const WindowSnapshot& snapshot,
                                           double scale, double textScale) {
  return std::make_unique<ShownList>(std::move(window), snapshot, scale, textScale);
}

}  // namespace UiGtk
