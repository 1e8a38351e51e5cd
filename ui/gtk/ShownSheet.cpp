/*
 * Shows a property sheet as a notebook above a row of buttons, and a page as a fixed container.
 * Apply makes the tabs match the snapshot's items and gives each an empty box in m_areas;
 * PlaceChild packs a page into the box of its tab, or another child into the button row. A page
 * therefore needs its tab first and is refused until then. A tab the person clicks travels the
 * other way: the switch is stopped and posted as input, and a later snapshot selects the page.
 */
#include "ui/gtk/ShownSheet.h"

#include <algorithm>

#include "common/Text.h"
#include "ui/gtk/GtkThread.h"
#include "ui/gtk/ShownTopLevel.h"
#include "ui/kit/PropertySheet.h"

namespace UiGtk {

namespace {

using UiKit::WindowSnapshot;

class ShownSheet final : public ShownTopLevel {
 public:
  // Passing a body picks the base constructor that sets no m_fixed, so the base's size requests
  // and resizing are skipped and GTK sizes the window from its content.
  ShownSheet(std::weak_ptr<UiKit::Window> window, const WindowSnapshot& snapshot, const DialogUnits& units)
      : ShownTopLevel(std::move(window), snapshot, units, gtk_box_new(GTK_ORIENTATION_VERTICAL, 8)) {
    GtkWidget* body = gtk_bin_get_child(GTK_BIN(Widget()));
    gtk_container_set_border_width(GTK_CONTAINER(body), 8);
    m_notebook = gtk_notebook_new();
    gtk_notebook_set_scrollable(GTK_NOTEBOOK(m_notebook), TRUE);
    gtk_box_pack_start(GTK_BOX(body), m_notebook, TRUE, TRUE, 0);
    m_buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(m_buttons), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(m_buttons), 6);
    gtk_box_pack_start(GTK_BOX(body), m_buttons, FALSE, FALSE, 0);
    gtk_widget_show_all(body);
    Connect(m_notebook, "switch-page", G_CALLBACK(&ShownSheet::OnSwitchPage));
  }

  // The coordinates are ignored because boxes do the layout. A page's control id gives its tab:
  // with three tabs, kFirstPageId + 2 goes to index 2, while kFirstPageId + 3 returns false.
  bool PlaceChild(ShownWindow& child, int, int) override {
    HVX_ON_GTK_THREAD();
    if (child.Last().className == L"PropertyPage") {
      const int index = child.Last().controlId - UiKit::PropertySheet::kFirstPageId;
      if (index < 0 || index >= static_cast<int>(m_areas.size())) {
        return false;  // its tab comes with a later snapshot of the sheet
      }
      if (!child.placed) {
        gtk_box_pack_start(GTK_BOX(m_areas[index]), child.Widget(), TRUE, TRUE, 0);
      }
      return true;
    }
    if (!child.placed) {
      gtk_box_pack_start(GTK_BOX(m_buttons), child.Widget(), FALSE, FALSE, 0);
      // In the order the sheet made them: OK, Cancel, Apply.
      const std::vector<UiKit::WindowId>& order = Last().children;
      // The position is the number of packed buttons that come earlier in the sheet's order. With
      // OK and Apply packed and Cancel arriving, OK counts and Apply does not, so Cancel moves to
      // 1, between them. The new button has no id attached yet and does not count itself. A child
      // missing from the order goes after the buttons that are in it.
      const auto at = std::find(order.begin(), order.end(), child.Id());
      GList* packed = gtk_container_get_children(GTK_CONTAINER(m_buttons));
      int position = 0;
      for (GList* item = packed; item; item = item->next) {
        const auto* id = static_cast<const UiKit::WindowId*>(g_object_get_data(G_OBJECT(item->data), kIdKey));
        if (id && std::find(order.begin(), at, *id) != at) {
          ++position;
        }
      }
      g_list_free(packed);
      // The widget keeps its own copy of the id and deletes it when it goes away, so the loop
      // above never reads a stale one.
      g_object_set_data_full(G_OBJECT(child.Widget()), kIdKey, new UiKit::WindowId(child.Id()),
                             [](gpointer id) { delete static_cast<UiKit::WindowId*>(id); });
      gtk_box_reorder_child(GTK_BOX(m_buttons), child.Widget(), position);
    }
    return true;
  }

  // Titles and selection are read back from the notebook rather than the snapshot, so they tell
  // what is really shown; the selection is -1 without tabs.
  void Inspect(ShownState& state) const override {
    ShownTopLevel::Inspect(state);
    for (GtkWidget* area : m_areas) {
      const char* title = gtk_notebook_get_tab_label_text(GTK_NOTEBOOK(m_notebook), area);
      state.items.push_back(Common::FromUtf8(title ? title : ""));
    }
    state.selection = gtk_notebook_get_current_page(GTK_NOTEBOOK(m_notebook));
  }

  bool LocatePart(std::uint64_t part, ScreenRect& rect) const override {
    if (part >= m_areas.size()) {
      return false;
    }
    GtkWidget* tab = gtk_notebook_get_tab_label(GTK_NOTEBOOK(m_notebook), m_areas[part]);
    return tab && ScreenRectOf(tab, rect);
  }

 protected:
  void Apply(const WindowSnapshot& snapshot) override {
    GtkNotebook* notebook = GTK_NOTEBOOK(m_notebook);
    // Tabs leave from the end, so an index keeps meaning the same tab in m_areas and in the
    // notebook.
    while (m_areas.size() > snapshot.items.size()) {
      gtk_notebook_remove_page(notebook, static_cast<int>(m_areas.size()) - 1);
      m_areas.pop_back();
    }
    for (std::size_t index = 0; index < snapshot.items.size(); ++index) {
      if (index == m_areas.size()) {
        // The tab's area holds the page once it is made; until then it stays empty.
        GtkWidget* area = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_container_set_border_width(GTK_CONTAINER(area), 6);
        gtk_widget_show(area);
        gtk_notebook_append_page(notebook, area, nullptr);
        m_areas.push_back(area);
      }
      gtk_notebook_set_tab_label_text(notebook, m_areas[index], Common::ToUtf8(snapshot.items[index]).c_str());
    }
    // Runs after the tabs are made, so a new tab can be selected at once. A selection outside the
    // tabs leaves the current page open.
    if (snapshot.selection >= 0 && snapshot.selection < static_cast<int>(m_areas.size())) {
      gtk_notebook_set_current_page(notebook, snapshot.selection);
    }
    ShownTopLevel::Apply(snapshot);
  }

 private:
  static constexpr const char* kIdKey = "hvx-window-id";

  // GTK changes the page in the signal's default handler, which runs after this one, so stopping
  // the emission keeps the old tab. Switches made while a snapshot is applied must pass, or the
  // sheet could not change its own page.
  static void OnSwitchPage(GtkNotebook* notebook, GtkWidget*, guint index, ShownSheet* self) {
    HVX_ON_GTK_THREAD();
    if (self->Applying()) {
      return;
    }
    // The sheet decides: the open page may refuse to be left, and then the tab stays.
    g_signal_stop_emission_by_name(notebook, "switch-page");
    self->PostInput({UiKit::kSheetTabInput, index, 0});
  }

  GtkWidget* m_notebook = nullptr;
  GtkWidget* m_buttons = nullptr;
  std::vector<GtkWidget*> m_areas;  // one per tab, in the notebook's order
};

// A page of a sheet: its controls where its template placed them.
class ShownPage final : public ShownWindow {
 public:
  ShownPage(std::weak_ptr<UiKit::Window> window, const WindowSnapshot& snapshot)
      : ShownWindow(std::move(window), snapshot) {
    SetWidget(gtk_fixed_new());
  }

  GtkWidget* Container() const override { return Widget(); }

 protected:
  // A page's own snapshot changes nothing on its widget here; the tab titles come from the sheet's
  // items.
  void Apply(const WindowSnapshot&) override {}
};

}  // namespace

std::unique_ptr<ShownWindow> MakeShownSheet(std::weak_ptr<UiKit::Window> window, const UiKit::WindowSnapshot& snapshot,
                                            const DialogUnits& units) {
  HVX_ON_GTK_THREAD();
  return std::make_unique<ShownSheet>(std::move(window), snapshot, units);
}

std::unique_ptr<ShownWindow> MakeShownPage(std::weak_ptr<UiKit::Window> window, const UiKit::WindowSnapshot& snapshot) {
  HVX_ON_GTK_THREAD();
  return std::make_unique<ShownPage>(std::move(window), snapshot);
}

}  // namespace UiGtk
