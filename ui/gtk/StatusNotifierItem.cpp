/*
 * Exports one object on D-Bus: its properties are answered from m_look and the strings given at
 * construction, and its method calls end in the owner's callbacks. Show stores the new look before
 * it signals, because most of the signals carry no value and a panel reads the property again
 * through OnProperty. Register is a separate step after construction; its answer comes back
 * through OnRegistered. GLib holds a bare `this` for the served object and for the pending call,
 * so the destructor has to end both while the members still exist.
 */
#include "ui/gtk/StatusNotifierItem.h"

#include <utility>

#include "ui/gtk/GtkThread.h"

namespace UiGtk {

namespace {

// Has to equal the interface name inside kIntrospection: signals go out under this name, while
// calls and property reads are matched against the XML.
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";

// GDBus checks incoming calls against this text, so a method or property not declared here is
// refused before it reaches OnMethod or OnProperty. A new property needs both an entry here and an
// answer of the same type in OnProperty.
constexpr char kIntrospection[] =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconThemePath' type='s' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionMovieName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/>"
    "</method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/>"
    "</method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/>"
    "<signal name='NewIcon'/>"
    "<signal name='NewAttentionIcon'/>"
    "<signal name='NewOverlayIcon'/>"
    "<signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

const char* StatusText(bool active) { return active ? "Active" : "Passive"; }

// The element type is spelled out because an empty array has no child to take it from. The result
// is a floating reference that its receiver takes over.
GVariant* NoPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Runs `click` when there is one.
void Run(const std::function<void()>& click) {
  // A callback may be left empty; calling an empty std::function would throw, here through GLib's
  // C frames.
  if (click) {
    click();
  }
}

}  // namespace

// "a-b" becomes "a_2db". The underscore is escaped too, as "_5f", so an "_" in the result starts
// an escape and "a_2db" as input gives "a_5f2db" instead of colliding.
std::string ObjectPathElement(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string element;
  for (const char c : text) {
    // char may be signed: a UTF-8 byte such as 0xC3 would then be negative, and the shift below
    // would index before kHex.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) {
      element += c;
    } else {
      element += '_';
      element += kHex[byte >> 4];
      element += kHex[byte & 0xF];
    }
  }
  // An object path element may not be empty. A lone "_" cannot come from other text, since an
  // escape has two digits after it.
  return element.empty() ? "_" : element;
}

StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, std::string path, std::string id,
                                       std::string iconThemePath, std::string menuPath, Clicks clicks, Look look)
    : m_bus(G_DBUS_CONNECTION(g_object_ref(bus))),
      m_path(std::move(path)),
      m_id(std::move(id)),
      m_iconThemePath(std::move(iconThemePath)),
      m_menuPath(std::move(menuPath)),
      m_clicks(std::move(clicks)),
      m_look(std::move(look)),
      m_cancel(g_cancellable_new()) {
  HVX_ON_GTK_THREAD();
  // No setter: the declared properties are all read-only.
  static const GDBusInterfaceVTable vtable = {
      &StatusNotifierItem::OnMethod, &StatusNotifierItem::OnProperty, nullptr, {}};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // The result is 0 when registering fails, for instance when this interface is already served at
  // the path; the object then lives on unserved and IsServed tells the owner. The registration
  // keeps its own reference to the interface description, so the node can be released below.
  m_registration =
      g_dbus_connection_register_object(m_bus, m_path.c_str(), node->interfaces[0], &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
}

StatusNotifierItem::~StatusNotifierItem() {
  HVX_ON_GTK_THREAD();
  // Cancelling does not drop the callback: OnRegistered still runs later from the main loop, with
  // a cancelled error and a pointer to an object that is gone by then.
  g_cancellable_cancel(m_cancel);
  g_object_unref(m_cancel);
  if (m_registration != 0) {
    // A panel that keeps asking a vanished object shows a broken icon: passive first, it hides it.
    if (m_look.active) {
      // Has to precede the unregistering below, while the object is still there for a panel that
      // reacts by asking. An item already passive has nothing new to say.
      Signal("NewStatus", g_variant_new("(s)", StatusText(false)));
    }
    g_dbus_connection_unregister_object(m_bus, m_registration);
  }
  g_object_unref(m_bus);
}

void StatusNotifierItem::Show(const Look& look) {
  HVX_ON_GTK_THREAD();
  // m_look is already the new look when the signals leave, so a panel that reads a property in
  // response gets the new value.
  const Look old = std::exchange(m_look, look);
  if (look.title != old.title) {
    Signal("NewTitle");
    // The tip is built from the title, so a change from "A" to "B" makes both stale.
    Signal("NewToolTip");
  }
  if (look.iconName != old.iconName) {
    Signal("NewIcon");
  }
  if (look.active != old.active) {
    // Unlike the other signals this one carries the new value itself.
    Signal("NewStatus", g_variant_new("(s)", StatusText(look.active)));
  }
}

// One request at a time: m_registered is a single slot, and an answer goes to whichever callback
// it holds when the answer arrives. With auto-start off, a desktop without a running watcher makes
// the call fail, and `done` gets false.
void StatusNotifierItem::Register(std::function<void(bool)> done) {
  HVX_ON_GTK_THREAD();
  m_registered = std::move(done);
  // The item is named by its path: the watcher takes the caller's bus name with it.
  g_dbus_connection_call(m_bus, kStatusNotifierWatcherName, kStatusNotifierWatcherPath, kStatusNotifierWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", m_path.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, m_cancel, &StatusNotifierItem::OnRegistered, this);
}

void StatusNotifierItem::OnRegistered(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply) {
    g_variant_unref(reply);
  }
  // The error has to be examined before `data` is touched: a cancelled call means the destructor
  // has run and `data` points to freed memory.
  const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error) {
    g_error_free(error);
  }
  if (cancelled) {
    return;  // the item is gone
  }
  HVX_ON_GTK_THREAD();
  auto* self = static_cast<StatusNotifierItem*>(data);
  if (self->m_registered) {
    // The reply was released above; only whether there was one still counts here.
    self->m_registered(reply != nullptr);
  }
}

// A null destination broadcasts the signal. Floating `parameters` are consumed by the call, and
// null stands for a signal without arguments. A failed emission is not reported.
void StatusNotifierItem::Signal(const char* name, GVariant* parameters) {
  g_dbus_connection_emit_signal(m_bus, nullptr, m_path.c_str(), kItemInterface, name, parameters, nullptr);
}

void StatusNotifierItem::OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                  GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  HVX_ON_GTK_THREAD();
  auto* self = static_cast<StatusNotifierItem*>(data);
  // Copied because answering gives up the invocation, which owns the method's name.
  const std::string name = method;
  // Answered first: what a click starts may take long, and the panel waits for the answer.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "Activate") {
    Run(self->m_clicks.activate);
  } else if (name == "SecondaryActivate") {
    Run(self->m_clicks.secondaryActivate);
  } else if (name == "ContextMenu") {
    Run(self->m_clicks.contextMenu);
  }
  // Scroll: the icon takes no wheel.
}

// GDBus takes over the floating value returned. Its type has to be the one kIntrospection declares
// for the property.
GVariant* StatusNotifierItem::OnProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                         const gchar* property, GError**, gpointer data) {
  HVX_ON_GTK_THREAD();
  const auto* self = static_cast<StatusNotifierItem*>(data);
  const std::string name = property;
  if (name == "Category") {
    return g_variant_new_string("ApplicationStatus");
  }
  if (name == "Id") {
    return g_variant_new_string(self->m_id.c_str());
  }
  if (name == "Title") {
    return g_variant_new_string(self->m_look.title.c_str());
  }
  if (name == "Status") {
    return g_variant_new_string(StatusText(self->m_look.active));
  }
  if (name == "WindowId") {
    return g_variant_new_int32(0);
  }
  if (name == "IconThemePath") {
    return g_variant_new_string(self->m_iconThemePath.c_str());
  }
  if (name == "Menu") {
    return g_variant_new_object_path(self->m_menuPath.c_str());
  }
  if (name == "ItemIsMenu") {
    // A click is the owner's own action; the menu comes with the other button.
    return g_variant_new_boolean(FALSE);
  }
  if (name == "IconName") {
    return g_variant_new_string(self->m_look.iconName.c_str());
  }
  if (name == "ToolTip") {
    // The fields follow the declared order (sa(iiay)ss), with the title as the third; the tuple
    // takes over the floating children.
    GVariant* fields[] = {g_variant_new_string(""), NoPixmaps(), g_variant_new_string(self->m_look.title.c_str()),
                          g_variant_new_string("")};
    return g_variant_new_tuple(fields, 4);
  }
  // No pixels are sent, so a panel has to find the picture by IconName in IconThemePath.
  if (name == "IconPixmap" || name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
    return NoPixmaps();
  }
  // This answer fits only properties declared as strings; one of another type needs its own branch
  // above.
  return g_variant_new_string("");  // the overlay and attention icons and the movie: none
}

}  // namespace UiGtk
