#include "ui/gtk/ShownTopLevel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "common/Text.h"
#include "ui/gtk/GtkThread.h"
#include "ui/gtk/IconPixbuf.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/DialogUnits.h"
#include "ui/kit/Styles.h"
#include "ui/kit/Window.h"

namespace UiGtk {

namespace Style = UiKit::Style;

ShownTopLevel::ShownTopLevel(std::weak_ptr<UiKit::Window> window, const UiKit::WindowSnapshot& snapshot,
                             const DialogUnits& units)
    : ShownTopLevel(std::move(window), snapshot, units, gtk_layout_new(nullptr, nullptr)) {
  // A layout, not a fixed box: it asks for the size it is given, never for the room its controls' texts
  // would like, so a long text cannot widen the window.
  m_fixed = gtk_bin_get_child(GTK_BIN(Widget()));
  Connect(m_fixed, "size-allocate", G_CALLBACK(&ShownTopLevel::OnBodySize));
  Connect(Widget(), "window-state-event", G_CALLBACK(&ShownTopLevel::OnWindowState));
}

ShownTopLevel::ShownTopLevel(std::weak_ptr<UiKit::Window> window, const UiKit::WindowSnapshot& snapshot,
                             const DialogUnits& units, GtkWidget* body)
    : ShownWindow(std::move(window), snapshot), m_units(units) {
  HVX_ON_GTK_THREAD();
  SetWidget(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_style_context_add_class(gtk_widget_get_style_context(Widget()), "hvx-window");
  gtk_container_add(GTK_CONTAINER(Widget()), body);
  gtk_widget_show(body);
  gtk_window_set_position(GTK_WINDOW(Widget()), GTK_WIN_POS_CENTER);
  Connect(Widget(), "delete-event", G_CALLBACK(&ShownTopLevel::OnDelete));
  Connect(Widget(), "key-press-event", G_CALLBACK(&ShownTopLevel::OnKey));
  Connect(Widget(), "realize", G_CALLBACK(&ShownTopLevel::OnRealize));
}

ShownTopLevel::~ShownTopLevel() {
  if (m_waitCursor) {
    g_object_unref(m_waitCursor);
  }
}

void ShownTopLevel::Inspect(ShownState& state) const {
  ShownWindow::Inspect(state);
  state.text =
      Common::FromUtf8(gtk_window_get_title(GTK_WINDOW(Widget())) ? gtk_window_get_title(GTK_WINDOW(Widget())) : "");
  state.focused = gtk_window_is_active(GTK_WINDOW(Widget()));
  GdkWindow* window = gtk_widget_get_window(Widget());
  state.waitCursor = window && m_waitCursor && gdk_window_get_cursor(window) == m_waitCursor;
  state.icon = m_iconName;
}

void ShownTopLevel::Apply(const UiKit::WindowSnapshot& snapshot) {
  GtkWindow* window = GTK_WINDOW(Widget());
  gtk_window_set_title(window, Common::ToUtf8(snapshot.text).c_str());
  gtk_window_set_resizable(window, (snapshot.style & Style::kSizingFrame) != 0);
  gtk_window_set_deletable(window, snapshot.style == 0 || (snapshot.style & Style::kSystemMenu) != 0);
  gtk_window_set_type_hint(
      window, (snapshot.style & Style::kModalFrame) ? GDK_WINDOW_TYPE_HINT_DIALOG : GDK_WINDOW_TYPE_HINT_NORMAL);
  ShowSize(snapshot);
  gtk_widget_set_sensitive(Widget(), snapshot.enabled);
  if ((snapshot.rect.x != 0 || snapshot.rect.y != 0) && !gtk_widget_get_mapped(Widget())) {
    // A hint: a window manager or compositor may place the window elsewhere.
    gtk_window_move(window, static_cast<int>(snapshot.rect.x * m_units.x),
                    static_cast<int>(snapshot.rect.y * m_units.y));
  }
  ShowIcon(snapshot.icon);
  if (m_busy != snapshot.waitCursor) {
    m_busy = snapshot.waitCursor;
    ShowCursor();
  }
  // Shown by Reveal, once the round of snapshots has placed the window's controls.
  m_showWanted = snapshot.visible && !gtk_widget_get_visible(Widget());
  if (!snapshot.visible && gtk_widget_get_visible(Widget())) {
    gtk_widget_hide(Widget());
  }
  m_presentWanted = snapshot.visible && (m_presentWanted || snapshot.activations > m_activations);
  m_activations = snapshot.activations;
}

// GTK places a window it centres when it first shows it, at the size it has then: shown before its
// controls (a sheet's pages, a dialog's fields), it would stay where a small window is centred and then
// grow past the screen's lower edge.
void ShownTopLevel::Reveal() {
  HVX_ON_GTK_THREAD();
  if (std::exchange(m_showWanted, false)) {
    gtk_widget_show(Widget());
  }
  if (std::exchange(m_presentWanted, false)) {
    gtk_window_present(GTK_WINDOW(Widget()));
  }
}

bool ShownTopLevel::PlaceChild(ShownWindow& child, int x, int y) {
  HVX_ON_GTK_THREAD();
  if (!m_fixed) {
    return false;
  }
  if (child.placed) {
    gtk_layout_move(GTK_LAYOUT(m_fixed), child.Widget(), x, y);
  } else {
    gtk_layout_put(GTK_LAYOUT(m_fixed), child.Widget(), x, y);
  }
  if (!m_hasSize) {
    RequestExtents();
  }
  return true;
}

void ShownTopLevel::RequestExtents() {
  int width = 0;
  int height = 0;
  GList* children = gtk_container_get_children(GTK_CONTAINER(m_fixed));
  for (GList* child = children; child; child = child->next) {
    GtkWidget* widget = GTK_WIDGET(child->data);
    int x = 0;
    int y = 0;
    gtk_container_child_get(GTK_CONTAINER(m_fixed), widget, "x", &x, "y", &y, nullptr);
    GtkRequisition natural;
    gtk_widget_get_preferred_size(widget, nullptr, &natural);
    width = std::max(width, x + natural.width);
    height = std::max(height, y + natural.height);
  }
  g_list_free(children);
  gtk_widget_set_size_request(m_fixed, std::max(width, 1), std::max(height, 1));
}

void ShownTopLevel::ShowSize(const UiKit::WindowSnapshot& snapshot) {
  m_sizable = (snapshot.style & Style::kSizingFrame) != 0;
  m_hasSize = snapshot.rect.cx > 0 && snapshot.rect.cy > 0;
  if (!m_fixed) {
    return;
  }
  if (!m_hasSize) {
    RequestExtents();
    return;
  }
  GtkWindow* window = GTK_WINDOW(Widget());
  const int width = static_cast<int>(snapshot.rect.cx * m_units.x);
  const int height = static_cast<int>(snapshot.rect.cy * m_units.y);
  if (!m_sizable) {
    gtk_widget_set_size_request(m_fixed, width, height);
    return;
  }
  // The person sizes it down to the minimum the window keeps (its own size while it names none).
  const bool hasMinimum = snapshot.minimumWidth > 0 && snapshot.minimumHeight > 0;
  gtk_widget_set_size_request(m_fixed, hasMinimum ? static_cast<int>(snapshot.minimumWidth * m_units.x) : width,
                              hasMinimum ? static_cast<int>(snapshot.minimumHeight * m_units.y) : height);
  if (!m_sized) {
    m_sized = true;
    gtk_window_set_default_size(window, width, height);
    return;
  }
  // The window's own new size: a size the person gave comes back rounded to whole dialog units, which
  // moves nothing.
  GtkAllocation shown;
  gtk_widget_get_allocation(m_fixed, &shown);
  const bool maximized = (m_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
  if (!maximized && gtk_widget_get_realized(m_fixed) &&
      (std::abs(shown.width - width) > m_units.x + 1 || std::abs(shown.height - height) > m_units.y + 1)) {
    gtk_window_resize(window, width, height);
  }
}

void ShownTopLevel::PostSize() {
  if (!m_sizable || !gtk_widget_get_realized(m_fixed)) {
    return;
  }
  GtkAllocation allocation;
  gtk_widget_get_allocation(m_fixed, &allocation);
  std::uintptr_t kind = UiKit::kSizeRestored;
  if (m_state & GDK_WINDOW_STATE_ICONIFIED) {
    kind = UiKit::kSizeMinimized;
  } else if (m_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) {
    kind = UiKit::kSizeMaximized;
  }
  // Logical pixels: the window's dialog units as the screen measures them, at the window's own scale.
  const int width = static_cast<int>(std::lround(allocation.width / m_units.x * UiKit::kLogicalPixelsPerUnitX));
  const int height = static_cast<int>(std::lround(allocation.height / m_units.y * UiKit::kLogicalPixelsPerUnitY));
  if (kind == m_postedKind && width == m_postedWidth && height == m_postedHeight) {
    return;
  }
  m_postedKind = kind;
  m_postedWidth = width;
  m_postedHeight = height;
  PostInput({UiKit::kSizeMessage, kind, UiKit::MakeSizeParam(width, height)});
}

void ShownTopLevel::OnBodySize(GtkWidget*, GdkRectangle*, ShownTopLevel* self) {
  HVX_ON_GTK_THREAD();
  self->PostSize();
}

gboolean ShownTopLevel::OnWindowState(GtkWidget*, GdkEventWindowState* event, ShownTopLevel* self) {
  HVX_ON_GTK_THREAD();
  self->m_state = event->new_window_state;
  self->PostSize();
  return FALSE;
}

void ShownTopLevel::ShowIcon(int icon) {
  if (icon == m_icon) {
    return;
  }
  m_icon = icon;
  m_iconName.clear();
  GtkWindow* window = GTK_WINDOW(Widget());
  const std::shared_ptr<UiKit::Window> owner = LockWindow();
  GdkPixbuf* picture = nullptr;
  if (icon != 0 && owner) {
    picture = DrawIconPixbuf(owner->GetDesktop().GetResources(), icon, kWindowIconSize, &m_iconName);
  }
  if (picture) {
    gtk_window_set_icon(window, picture);
    g_object_unref(picture);
    return;
  }
  gtk_window_set_icon(window, nullptr);
  if (icon != 0) {
    const char* name = StockIconName(icon);
    gtk_window_set_icon_name(window, name);
    m_iconName = name ? name : "";
  }
}

// The cursor belongs to the window's GdkWindow, which exists once the window is realized.
void ShownTopLevel::ShowCursor() {
  GdkWindow* window = gtk_widget_get_window(Widget());
  if (!window) {
    return;
  }
  if (m_busy && !m_waitCursor) {
    m_waitCursor = gdk_cursor_new_from_name(gdk_window_get_display(window), "wait");
    if (!m_waitCursor) {
      m_waitCursor = gdk_cursor_new_for_display(gdk_window_get_display(window), GDK_WATCH);
    }
  }
  gdk_window_set_cursor(window, m_busy ? m_waitCursor : nullptr);
}

void ShownTopLevel::OnRealize(GtkWidget*, ShownTopLevel* self) {
  HVX_ON_GTK_THREAD();
  self->ShowCursor();
}

gboolean ShownTopLevel::OnDelete(GtkWidget*, GdkEvent*, ShownTopLevel* self) {
  HVX_ON_GTK_THREAD();
  self->PostInput({UiKit::kCloseMessage, 0, 0});
  return TRUE;  // the window's thread decides whether it closes
}

gboolean ShownTopLevel::OnKey(GtkWidget*, GdkEventKey* event, ShownTopLevel* self) {
  HVX_ON_GTK_THREAD();
  std::uintptr_t key = 0;
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: key = UiKit::kKeyReturn; break;
    case GDK_KEY_Escape: key = UiKit::kKeyEscape; break;
    default: return FALSE;
  }
  // A label being edited in a tree takes its own Enter and Escape: they end the edit, not the dialog.
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(self->Widget()));
  if (focus && gtk_widget_get_parent(focus) && GTK_IS_TREE_VIEW(gtk_widget_get_parent(focus))) {
    return FALSE;
  }
  // So does a web page: Enter in one of its fields submits the page's form.
  if (focus && KeepsKeys(focus)) {
    return FALSE;
  }
  self->PostInput({UiKit::kKeyDownMessage, key, 0});
  return TRUE;
}

}  // namespace UiGtk
