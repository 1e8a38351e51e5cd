/*
 * Shows a tree as a GtkTreeView inside a scrolled window and reports what the person does to the
 * tree's window. Show calls Apply, which refills the store when the items differ from the last
 * ones, then sets expansion, selection, the label edit and the tip, in that order. The signal
 * handlers look at Applying() to tell changes made by Apply, which go through, from those the
 * person starts, which are refused or passed on as posted inputs. m_iters links both ways of
 * working: it finds the row of an item id, and is valid only until the next refill.
 */
#include "ui/gtk/ShownTree.h"

#include <algorithm>
#include <map>

#include "common/Text.h"
#include "ui/gtk/GtkThread.h"
#include "ui/gtk/IconPixbuf.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/TreeView.h"

namespace UiGtk {

namespace {

using UiKit::TreeNodeSnapshot;
using UiKit::WindowSnapshot;

// The store's columns. The order must match the types given to gtk_tree_store_new, and kFieldCount
// must stay last because it is passed there as the number of columns.
enum Field : int { kItem, kText, kIcon, kFieldCount };

constexpr int kItemIconSize = 16;

// What the store holds of an item: all but whether it is expanded, which the view shows.
bool SameItems(const std::vector<TreeNodeSnapshot>& a, const std::vector<TreeNodeSnapshot>& b) {
  // With both ends given, std::equal also compares the lengths, so an item added or removed at the
  // end counts as a difference.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TreeNodeSnapshot& x, const TreeNodeSnapshot& y) {
    return x.item == y.item && x.parent == y.parent && x.text == y.text && x.icon == y.icon &&
           x.hasChildren == y.hasChildren;
  });
}

// Whether the event GTK handles now is a key the person pressed (GTK also moves the cursor when the view
// takes the focus, which selects nothing here; clicks are taken where they land).
bool IsKeyPress() {
  // GTK hands out a copy of the event, which has to be freed, or null when no event is being
  // handled, for instance when the change comes from a snapshot.
  GdkEvent* event = gtk_get_current_event();
  if (!event) {
    return false;
  }
  const GdkEventType type = event->type;
  gdk_event_free(event);
  return type == GDK_KEY_PRESS;
}

class ShownTree final : public ShownWindow {
 public:
  ShownTree(std::weak_ptr<UiKit::Window> window, const WindowSnapshot& snapshot)
      : ShownWindow(std::move(window), snapshot) {
    // The scrolled window is the outer widget; SetWidget has to come first because the lines below
    // reach it through Widget().
    SetWidget(gtk_scrolled_window_new(nullptr, nullptr));
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(Widget()), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(Widget()), GTK_SHADOW_IN);
    m_store = gtk_tree_store_new(kFieldCount, G_TYPE_UINT64, G_TYPE_STRING, GDK_TYPE_PIXBUF);
    m_view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(m_store));
    GtkTreeView* view = GTK_TREE_VIEW(m_view);
    gtk_tree_view_set_headers_visible(view, FALSE);
    gtk_tree_view_set_enable_search(view, FALSE);
    // Without this flag GTK never emits query-tooltip for the view, and neither hovering nor tips
    // would work.
    gtk_widget_set_has_tooltip(m_view, TRUE);
    m_column = gtk_tree_view_column_new();
    GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
    gtk_tree_view_column_pack_start(m_column, icon, FALSE);
    gtk_tree_view_column_add_attribute(m_column, icon, "pixbuf", kIcon);
    m_text = gtk_cell_renderer_text_new();
    gtk_tree_view_column_pack_start(m_column, m_text, TRUE);
    gtk_tree_view_column_add_attribute(m_column, m_text, "text", kText);
    gtk_tree_view_append_column(view, m_column);
    gtk_tree_view_set_expander_column(view, m_column);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
    gtk_tree_selection_set_mode(selection, GTK_SELECTION_SINGLE);
    // GTK asks this function before it selects or unselects a row, which lets OnSelect refuse the
    // change.
    gtk_tree_selection_set_select_function(selection, &ShownTree::OnSelect, this, nullptr);
    gtk_widget_add_events(m_view, GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
    gtk_container_add(GTK_CONTAINER(Widget()), m_view);
    // Show sets the visibility of the outer widget alone, so the view inside has to be made
    // visible here.
    gtk_widget_show(m_view);
    Connect(m_view, "test-expand-row", G_CALLBACK(&ShownTree::OnTestExpand));
    Connect(m_view, "test-collapse-row", G_CALLBACK(&ShownTree::OnTestCollapse));
    Connect(m_view, "button-press-event", G_CALLBACK(&ShownTree::OnButton));
    Connect(m_view, "key-press-event", G_CALLBACK(&ShownTree::OnKey));
    Connect(m_view, "query-tooltip", G_CALLBACK(&ShownTree::OnQueryTip));
    Connect(m_view, "leave-notify-event", G_CALLBACK(&ShownTree::OnLeave));
    Connect(m_text, "edited", G_CALLBACK(&ShownTree::OnEdited));
    Connect(m_text, "editing-canceled", G_CALLBACK(&ShownTree::OnEditCancelled));
  }

  ~ShownTree() override {
    // The selection's function points at this object; the view may outlive it for a moment.
    gtk_tree_selection_set_select_function(gtk_tree_view_get_selection(GTK_TREE_VIEW(m_view)), nullptr, nullptr,
                                           nullptr);
    // Gives back the reference from gtk_tree_store_new; the view holds its own on its model.
    g_object_unref(m_store);
    for (const auto& [id, picture] : m_icons) {
      // A picture that could not be drawn is kept in the map as null.
      if (picture) {
        g_object_unref(picture);
      }
    }
  }

  // The keyboard focus belongs to the view, not to the scrolled window that Widget() returns.
  GtkWidget* FocusWidget() const override { return m_view; }

  void Inspect(ShownState& state) const override {
    ShownWindow::Inspect(state);
    AddShownRows(nullptr, 0, state.treeRows);
    GtkTreeIter iter;
    if (gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(m_view)), nullptr, &iter)) {
      state.treeSelection = ItemAt(&iter);
    }
    state.treeEditItem = m_editing;
    state.toolTip = m_tipShown;
  }

  // Finds an item's cell on the screen. It fails for an unknown item, for a view that is not
  // mapped and for a row hidden under a closed parent; rect is then left as it was.
  bool LocatePart(std::uint64_t item, ScreenRect& rect) const override {
    const auto found = m_iters.find(item);
    ScreenRect view;
    if (found == m_iters.end() || !ScreenRectOf(m_view, view)) {
      return false;
    }
    GtkTreeIter iter = found->second;
    GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(m_store), &iter);
    GdkRectangle cell{};
    gtk_tree_view_get_cell_area(GTK_TREE_VIEW(m_view), path, m_column, &cell);
    gtk_tree_path_free(path);
    if (cell.height == 0) {
      return false;  // under a closed item
    }
    int x = 0;
    int y = 0;
    // The cell area is relative to the view's inner window, so it is converted to the view's own
    // coordinates before the view's screen position is added. With the view at 100,200 and a
    // converted point of 20,10 the cell starts at 120,210.
    gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(m_view), cell.x, cell.y, &x, &y);
    rect = {view.x + x, view.y + y, cell.width, cell.height};
    return true;
  }

 protected:
  // The order matters: a refill drops the rows along with their expansion and selection, so these
  // are set again afterwards, and an edit can start only on a row that exists and is open to view.
  void Apply(const WindowSnapshot& snapshot) override {
    GtkTreeView* view = GTK_TREE_VIEW(m_view);
    // Comparing first spares the rows, their iterators and the scroll position when a snapshot
    // changes just the selection, expansion or tip. m_filled makes the first snapshot go through
    // Refill even if it has no items.
    if (!m_filled || !SameItems(snapshot.treeItems, m_items)) {
      Refill(snapshot.treeItems);
      m_items = snapshot.treeItems;
      m_filled = true;
    }
    // Parents come before their children, so an item opens after the item it sits in.
    for (const TreeNodeSnapshot& node : snapshot.treeItems) {
      GtkTreePath* path = PathOf(node.item);
      if (!path) {
        continue;
      }
      const bool shown = gtk_tree_view_row_expanded(view, path);
      if (node.expanded && !shown) {
        // FALSE opens this one level; deeper items have their own entries in the snapshot. The
        // call emits test-expand-row, which AskExpand lets pass because Applying() holds.
        gtk_tree_view_expand_row(view, path, FALSE);
      } else if (!node.expanded && shown) {
        gtk_tree_view_collapse_row(view, path);
      }
      gtk_tree_path_free(path);
    }
    GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
    // A selection id without a row, such as that of no item, clears the selection.
    if (const auto found = m_iters.find(snapshot.treeSelection); found != m_iters.end()) {
      GtkTreeIter iter = found->second;
      gtk_tree_selection_select_iter(selection, &iter);
    } else {
      gtk_tree_selection_unselect_all(selection);
    }
    ShowEdit(snapshot.treeEditItem);
    m_tip = snapshot.toolTip;
    // The tip arrives later than the hover that asked for it, while the mouse may be at rest.
    // Asking GTK to query again brings OnQueryTip back to show the new text.
    if (m_hovered != 0 && m_tip != m_tipShown) {
      gtk_widget_trigger_tooltip_query(m_view);
    }
  }

 private:
  // Returns 0 for the empty row that Refill puts under an item with unlisted children, which is
  // why callers treat 0 as no item.
  std::uint64_t ItemAt(GtkTreeIter* iter) const {
    guint64 item = 0;
    gtk_tree_model_get(GTK_TREE_MODEL(m_store), iter, kItem, &item, -1);
    return item;
  }

  // The path of an item in the store (free it), or null.
  GtkTreePath* PathOf(std::uint64_t item) const {
    const auto found = m_iters.find(item);
    if (found == m_iters.end()) {
      return nullptr;
    }
    GtkTreeIter iter = found->second;
    return gtk_tree_model_get_path(GTK_TREE_MODEL(m_store), &iter);
  }

  // Rebuilds the store in one pass. A parent has to come before its children: if 5 is followed by
  // 7 with parent 5, the lookup finds the row of 5 and puts 7 under it. An item whose parent is
  // not in the map yet goes to the top level.
  void Refill(const std::vector<TreeNodeSnapshot>& items) {
    gtk_tree_store_clear(m_store);
    // Clearing the store makes its iterators invalid, so the map must be emptied with it.
    m_iters.clear();
    for (std::size_t at = 0; at < items.size(); ++at) {
      const TreeNodeSnapshot& node = items[at];
      GtkTreeIter iter;
      const auto parent = m_iters.find(node.parent);
      // Position -1 appends, which keeps siblings in the snapshot's order. The store copies the
      // text and takes its own reference to the picture, so the temporary string may end with this
      // statement.
      gtk_tree_store_insert_with_values(m_store, &iter, parent == m_iters.end() ? nullptr : &parent->second, -1, kItem,
                                        static_cast<guint64>(node.item), kText, Common::ToUtf8(node.text).c_str(),
                                        kIcon, Icon(node.icon), -1);
      m_iters[node.item] = iter;
      // Looks just at the next entry, relying on a first child directly following its parent. For
      // 5 followed by 7 with parent 5 the children count as listed; for 5 followed by 8 with
      // another parent they do not.
      const bool childrenListed = at + 1 < items.size() && items[at + 1].parent == node.item;
      if (node.hasChildren && !childrenListed) {
        // Its children are listed when it first opens; the empty row shows the expander meanwhile.
        GtkTreeIter placeholder;
        gtk_tree_store_insert_with_values(m_store, &placeholder, &iter, -1, kItem, guint64{0}, -1);
      }
    }
  }

  // Returns a picture owned by m_icons, so the caller must not release it. Each id is drawn once
  // and then shared by the items that use it; id 0 means no icon.
  GdkPixbuf* Icon(int id) {
    if (id == 0) {
      return nullptr;
    }
    const auto found = m_icons.find(id);
    if (found != m_icons.end()) {
      return found->second;
    }
    GdkPixbuf* picture = nullptr;
    if (const std::shared_ptr<UiKit::Window> owner = LockWindow()) {
      picture = DrawIconPixbuf(owner->GetDesktop().GetResources(), id, kItemIconSize);
    }
    // Null is stored as well, so an id that gave no picture is not drawn again for the life of
    // this object.
    m_icons[id] = picture;
    return picture;
  }

  // Starts or ends the label edit when the snapshot's edit item changes. A repeated id returns at
  // once, so later snapshots do not restart the edit and lose what is being typed.
  void ShowEdit(std::uint64_t item) {
    if (item == m_editing) {
      return;
    }
    m_editing = item;
    GtkTreePath* path = PathOf(item);
    if (!path) {
      // The tree ended the edit itself: the field goes without telling it again.
      gtk_cell_area_stop_editing(gtk_cell_layout_get_area(GTK_CELL_LAYOUT(m_column)), TRUE);
      g_object_set(m_text, "editable", FALSE, nullptr);
      return;
    }
    // The label is editable just for the time of an edit; otherwise GTK could start one itself on
    // a click. It must be set before the cursor call, which starts editing only in an editable
    // cell.
    g_object_set(m_text, "editable", TRUE, nullptr);
    // The view takes the focus before the edit starts, because the entry that opens then needs to
    // keep it.
    gtk_widget_grab_focus(m_view);
    gtk_tree_view_set_cursor_on_cell(GTK_TREE_VIEW(m_view), path, m_column, m_text, TRUE);
    gtk_tree_path_free(path);
  }

  // Lists the rows under `parent` (null for the top level) depth first, going down only into open
  // ones. Each level indents by two spaces, so a row at depth 2 starts with four.
  void AddShownRows(GtkTreeIter* parent, int depth, std::vector<std::wstring>& rows) const {
    GtkTreeModel* model = GTK_TREE_MODEL(m_store);
    GtkTreeIter iter;
    for (bool more = gtk_tree_model_iter_children(model, &iter, parent); more;
         more = gtk_tree_model_iter_next(model, &iter)) {
      if (ItemAt(&iter) == 0) {
        continue;
      }
      // The model returns a copy of the text, which is freed below, or null if none was set.
      gchar* text = nullptr;
      gtk_tree_model_get(model, &iter, kText, &text, -1);
      rows.push_back(std::wstring(static_cast<std::size_t>(depth) * 2, L' ') + Common::FromUtf8(text ? text : ""));
      g_free(text);
      GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
      const bool open = gtk_tree_view_row_expanded(GTK_TREE_VIEW(m_view), path);
      gtk_tree_path_free(path);
      if (open) {
        AddShownRows(&iter, depth + 1, rows);
      }
    }
  }

  // The item at a point of the view's bin window, 0 for none; `onLabel`: the point is on its icon or
  // label, not on its expander or indentation.
  std::uint64_t ItemAtPoint(double x, double y, bool* onLabel = nullptr) const {
    GtkTreePath* path = nullptr;
    // Where there is no row, the function returns before it touches `onLabel`, so the caller has
    // to give it a starting value.
    if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(m_view), static_cast<int>(x), static_cast<int>(y), &path, nullptr,
                                       nullptr, nullptr)) {
      return 0;
    }
    GtkTreeIter iter;
    std::uint64_t item = 0;
    if (gtk_tree_model_get_iter(GTK_TREE_MODEL(m_store), &iter, path)) {
      item = ItemAt(&iter);
    }
    if (onLabel) {
      GdkRectangle cell{};
      // The cell area starts after the indentation and the expander. With cell.x at 36, a click at
      // 20 is on the expander and one at 40 on the icon or label.
      gtk_tree_view_get_cell_area(GTK_TREE_VIEW(m_view), path, m_column, &cell);
      *onLabel = x >= cell.x;
    }
    gtk_tree_path_free(path);
    return item;
  }

  // `selected` is the row's state before the change, so a false value means the row is about to be
  // selected. A key that would select a row posts that row as if clicked, and the change itself is
  // refused; for mouse clicks OnButton does the posting.
  static gboolean OnSelect(GtkTreeSelection*, GtkTreeModel*, GtkTreePath* path, gboolean selected, gpointer data) {
    auto* self = static_cast<ShownTree*>(data);
    HVX_ON_GTK_THREAD();
    if (self->Applying()) {
      return TRUE;
    }
    GtkTreeIter iter;
    if (!selected && IsKeyPress() && gtk_tree_model_get_iter(GTK_TREE_MODEL(self->m_store), &iter, path)) {
      if (const std::uint64_t item = self->ItemAt(&iter)) {
        self->PostInput({UiKit::kTreeClickInput, static_cast<std::uintptr_t>(item), 0});
      }
    }
    return FALSE;  // the tree's snapshot moves the selection
  }

  static gboolean OnTestExpand(GtkTreeView*, GtkTreeIter* iter, GtkTreePath*, ShownTree* self) {
    return self->AskExpand(iter, true);
  }
  static gboolean OnTestCollapse(GtkTreeView*, GtkTreeIter* iter, GtkTreePath*, ShownTree* self) {
    return self->AskExpand(iter, false);
  }
  // Answers for both test signals, where TRUE stops GTK from opening or closing the row. While a
  // snapshot is applied the change is the tree's own and passes; otherwise it is posted as a wish,
  // with 1 for expand and 0 for collapse.
  gboolean AskExpand(GtkTreeIter* iter, bool expand) {
    HVX_ON_GTK_THREAD();
    if (Applying()) {
      return FALSE;
    }
    PostInput({UiKit::kTreeExpandInput, static_cast<std::uintptr_t>(ItemAt(iter)), expand ? 1 : 0});
    return TRUE;  // the tree decides: the parent may refuse the first expand
  }

  // A click on an item's label selects it, a right click anywhere on the item tells the parent; a click
  // on the expander only opens or closes the item.
  static gboolean OnButton(GtkWidget*, GdkEventButton* event, ShownTree* self) {
    HVX_ON_GTK_THREAD();
    // A double click brings an extra event of another type besides its two presses; skipping it
    // keeps it from being posted as a further click.
    if (event->type != GDK_BUTTON_PRESS) {
      return FALSE;
    }
    bool onLabel = false;
    const std::uint64_t item = self->ItemAtPoint(event->x, event->y, &onLabel);
    if (event->button == GDK_BUTTON_SECONDARY) {
      if (item != 0) {
        self->PostInput({UiKit::kTreeRightClickInput, static_cast<std::uintptr_t>(item), 0});
      }
      // Stops GTK's own handling of the right button, also where there is no item.
      return TRUE;
    }
    if (event->button == GDK_BUTTON_PRIMARY && item != 0 && onLabel) {
      self->PostInput({UiKit::kTreeClickInput, static_cast<std::uintptr_t>(item), 0});
    }
    // GTK goes on with the press to take the focus and work the expander. The selection it
    // attempts is refused by OnSelect, so the click is not posted twice.
    return FALSE;
  }

  static gboolean OnKey(GtkWidget*, GdkEventKey* event, ShownTree* self) {
    HVX_ON_GTK_THREAD();
    // Uses the selection of the last snapshot shown. Without one, F2 passes on to GTK like other
    // keys.
    if (event->keyval != GDK_KEY_F2 || self->Last().treeSelection == 0) {
      return FALSE;
    }
    self->PostInput({UiKit::kTreeBeginEditInput, static_cast<std::uintptr_t>(self->Last().treeSelection), 0});
    return TRUE;
  }

  static void OnEdited(GtkCellRendererText*, gchar*, gchar* text, ShownTree* self) {
    HVX_ON_GTK_THREAD();
    // m_editing stays as it is: the next snapshot that names another edit item, or none, brings it
    // up to date through ShowEdit.
    g_object_set(self->m_text, "editable", FALSE, nullptr);
    if (!self->Applying()) {
      self->PostText(UiKit::kTreeEndEditInput, Common::FromUtf8(text ? text : ""));
    }
  }

  static void OnEditCancelled(GtkCellRenderer*, ShownTree* self) {
    HVX_ON_GTK_THREAD();
    g_object_set(self->m_text, "editable", FALSE, nullptr);
    if (!self->Applying()) {
      // Ends the edit with the same input as OnEdited, but posted without a text.
      self->PostInput({UiKit::kTreeEndEditInput, 0, 0});
    }
  }

  // The tip is the tree's: the item the mouse rests on is posted, and the tip its parent filled is shown
  // once the snapshot that holds it comes.
  static gboolean OnQueryTip(GtkWidget*, gint x, gint y, gboolean keyboard, GtkTooltip* tooltip, ShownTree* self) {
    HVX_ON_GTK_THREAD();
    GtkTreeModel* model = nullptr;
    GtkTreePath* path = nullptr;
    GtkTreeIter iter;
    std::uint64_t item = 0;
    // Turns x and y into the view's inner coordinates and, for the keyboard, uses the cursor row.
    // It sets the path, freed below, just when it finds a row.
    if (gtk_tree_view_get_tooltip_context(GTK_TREE_VIEW(self->m_view), &x, &y, keyboard, &model, &path, &iter)) {
      item = self->ItemAt(&iter);
    }
    gboolean show = FALSE;
    // Tips take two rounds. Moving from no item to item 7 sets m_hovered to 7, posts the hover and
    // shows nothing; when a snapshot brings a tip, Apply triggers a second query, which finds 7
    // unchanged and shows the text.
    if (item != self->m_hovered) {
      self->m_hovered = item;
      self->m_tipShown.clear();
      self->PostInput({UiKit::kTreeHoverInput, static_cast<std::uintptr_t>(item), 0});
    } else if (item != 0 && !self->m_tip.empty()) {
      gtk_tooltip_set_text(tooltip, Common::ToUtf8(self->m_tip).c_str());
      // Ties the tip to this row, so that GTK ends it when the mouse moves on to another.
      gtk_tree_view_set_tooltip_row(GTK_TREE_VIEW(self->m_view), tooltip, path);
      // Apply compares the next snapshot's tip with this one and queries again only if they
      // differ.
      self->m_tipShown = self->m_tip;
      show = TRUE;
    }
    if (path) {
      gtk_tree_path_free(path);
    }
    return show;
  }

  static gboolean OnLeave(GtkWidget*, GdkEventCrossing*, ShownTree* self) {
    HVX_ON_GTK_THREAD();
    // Leaving is posted once, and not at all if no item was hovered.
    if (self->m_hovered != 0) {
      self->m_hovered = 0;
      self->m_tipShown.clear();
      self->PostInput({UiKit::kTreeHoverInput, UiKit::kTreeRoot, 0});
    }
    return FALSE;
  }

  GtkWidget* m_view = nullptr;
  // Holds the reference from its creation until the destructor; the view, column and text renderer
  // belong to their containers.
  GtkTreeStore* m_store = nullptr;
  GtkTreeViewColumn* m_column = nullptr;
  GtkCellRenderer* m_text = nullptr;
  std::vector<TreeNodeSnapshot> m_items;  // as the store holds them
  bool m_filled = false;
  std::map<std::uint64_t, GtkTreeIter> m_iters;  // the store's iterators persist until it is refilled
  // Holds one reference to each picture that is not null, given back in the destructor.
  std::map<int, GdkPixbuf*> m_icons;
  // The edit item of the last snapshot applied, 0 for none.
  std::uint64_t m_editing = 0;
  std::uint64_t m_hovered = 0;
  std::wstring m_tip;       // the tree's tip in its last snapshot
  std::wstring m_tipShown;  // the tip given to the tooltip last, "" while none shows
};

}  // namespace

std::unique_ptr<ShownWindow> MakeShownTree(std::weak_ptr<UiKit::Window> window, const UiKit::WindowSnapshot& snapshot) {
  HVX_ON_GTK_THREAD();
  return std::make_unique<ShownTree>(std::move(window), snapshot);
}

}  // namespace UiGtk
