/*
 * The common part of the shown windows: it owns a GTK widget, applies snapshots to it and posts
 * input back to the window it stands for. A subclass hands over its widget with SetWidget and its
 * signals with Connect, and the destructor undoes both. Show runs the subclass's Apply with
 * m_applying set, so that handlers can tell its changes from the person's. Helpers for label
 * texts, colours, key handling and screen positions follow.
 */
#include "ui/gtk/ShownWindow.h"

#include <algorithm>
#include <cstdio>

#include "common/Text.h"
#include "ui/gtk/GtkThread.h"
#include "ui/kit/Window.h"

namespace UiGtk {

ShownWindow::ShownWindow(std::weak_ptr<UiKit::Window> window, const UiKit::WindowSnapshot& snapshot)
    : m_window(std::move(window)), m_id(snapshot.id), m_parent(snapshot.parent) {}

ShownWindow::~ShownWindow() {
  HVX_ON_GTK_THREAD();
  // Handlers go before the widget is destroyed, so none runs on this half-ended object. An
  // instance connected several times is listed as often: the first pass removes its handlers, and
  // each pass gives back one reference.
  for (GObject* instance : m_connected) {
    g_signal_handlers_disconnect_by_data(instance, this);
    g_object_unref(instance);
  }
  if (m_widget) {
    gtk_widget_destroy(m_widget);
    g_object_unref(m_widget);
  }
}

void ShownWindow::SetWidget(GtkWidget* widget) {
  m_widget = widget;
  // Takes over the floating reference of a new widget, which keeps it alive even when its
  // container lets go of it.
  g_object_ref_sink(widget);
}

void ShownWindow::Connect(gpointer instance, const char* signal, GCallback handler) {
  g_signal_connect(instance, signal, handler, this);
  m_connected.push_back(G_OBJECT(g_object_ref(instance)));
}

bool ShownWindow::PlaceChild(ShownWindow& child, int x, int y) {
  HVX_ON_GTK_THREAD();
  if (!Container()) {
    return false;
  }
  if (GTK_IS_LAYOUT(Container())) {
    // A child already in the container may only be moved, since putting it in again would fail;
    // `placed` is read here, not set.
    if (child.placed) {
      gtk_layout_move(GTK_LAYOUT(Container()), child.Widget(), x, y);
    } else {
      gtk_layout_put(GTK_LAYOUT(Container()), child.Widget(), x, y);
    }
  } else if (child.placed) {
    gtk_fixed_move(GTK_FIXED(Container()), child.Widget(), x, y);
  } else {
    gtk_fixed_put(GTK_FIXED(Container()), child.Widget(), x, y);
  }
  return true;
}

void ShownWindow::Show(const std::shared_ptr<const UiKit::WindowSnapshot>& snapshot) {
  HVX_ON_GTK_THREAD();
  m_applying = true;
  Apply(*snapshot);
  // A window without a parent does not get its visibility and sensitivity here.
  if (snapshot->parent != UiKit::kNoWindowId) {
    gtk_widget_set_visible(m_widget, snapshot->visible);
    gtk_widget_set_sensitive(m_widget, snapshot->enabled);
  }
  m_applying = false;
  // Stored last, so that during Apply the former snapshot is still the last one.
  m_last = snapshot;
}

void ShownWindow::Inspect(ShownState& state) const {
  HVX_ON_GTK_THREAD();
  state.version = Version();
  state.visible = gtk_widget_get_visible(m_widget);
  state.sensitive = gtk_widget_get_sensitive(m_widget);
  state.focused = gtk_widget_has_focus(FocusWidget());
}

void ShownWindow::PostInput(const UiKit::Message& message) const {
  // Input for a window that no longer exists is dropped.
  if (const std::shared_ptr<UiKit::Window> window = m_window.lock()) {
    window->Post(message);
  }
}

void ShownWindow::PostText(unsigned message, std::wstring text) const {
  if (const std::shared_ptr<UiKit::Window> window = m_window.lock()) {
    window->PostText(message, std::move(text));
  }
}

// Turns & mnemonics into GTK's underscore form: "A&&B_C &D" becomes "A&B__C _D".
std::string ToMnemonic(const std::wstring& text) {
  std::wstring converted;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'_') {
      converted += L"__";
    } else if (text[i] == L'&' && i + 1 < text.size() && text[i + 1] == L'&') {
      converted += L'&';
      ++i;
    } else if (text[i] == L'&') {
      converted += L'_';
    } else {
      converted += text[i];
    }
  }
  return Common::ToUtf8(converted);
}

std::string ColourName(UiKit::Colour colour) {
  // Room for #, six digits and the closing zero; the mask below keeps the number to six digits.
  char name[8];
  std::snprintf(name, sizeof name, "#%06x", colour & 0xFFFFFFU);
  return name;
}

namespace {
constexpr const char* kKeepsKeys = "hvx-keeps-keys";
}  // namespace

void KeepKeysInWidget(GtkWidget* widget) {
  HVX_ON_GTK_THREAD();
  g_object_set_data(G_OBJECT(widget), kKeepsKeys, GINT_TO_POINTER(1));
}

bool KeepsKeys(GtkWidget* focus) {
  HVX_ON_GTK_THREAD();
  // Looks through the ancestors too, so a focus deep inside a marked widget counts; null gives
  // false.
  for (GtkWidget* widget = focus; widget; widget = gtk_widget_get_parent(widget)) {
    if (g_object_get_data(G_OBJECT(widget), kKeepsKeys)) {
      return true;
    }
  }
  return false;
}

bool ScreenRectOf(GtkWidget* widget, ScreenRect& rect) {
  HVX_ON_GTK_THREAD();
  if (!gtk_widget_get_mapped(widget)) {
    return false;
  }
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  GdkWindow* window = gtk_widget_get_window(top);
  if (!window) {
    return false;
  }
  int originX = 0;
  int originY = 0;
  // The top-level's origin plus the widget's offset in it: 100,50 and 10,20 give 110,70.
  gdk_window_get_origin(window, &originX, &originY);
  int x = 0;
  int y = 0;
  if (widget != top && !gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y)) {
    return false;
  }
  rect = {originX + x, originY + y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
  return true;
}

}  // namespace UiGtk
