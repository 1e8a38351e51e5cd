#pragma once
// The web engine that shows pages inside the presenter's windows: WebKitGTK (WebKit2GTK 4.1), loaded when
// first needed rather than linked, so that the program runs on a desktop without it (its pages then open in
// the person's browser). Only the few calls used are declared here, in the form the library exports them
// for C; the view is a GtkWidget, and its signals ("close") are GObject's.
//
// The library stays loaded for the rest of the process once loaded: its types stay registered with GObject.
// The engine's calls run on the GTK thread (checked). WebKit takes the first thread that uses it for its
// main thread and ends the process when an object of its own is released on another, so the views share a
// web context of the engine's own, which the GTK thread releases (EndViews), never WebKit's default
// context, which the process's exit would release on the program's main thread.
//
// The context is ephemeral: WebKit keeps no cache, cookies or other site data on disk, where a page's
// address, which may carry the person's login ticket, would stay.
//
// A page's window.close() raises the view's "close" signal only while the view has shown that one page
// (or a script opened the window); after the page moved on (a form sent, a link followed) WebKit ignores
// it. The service's page closes its window when it is done, usually after such a step, so each view also
// runs a script of its own in the page's top frame that tells the view's script handler
// (kPageClosedHandler) when such a page calls window.close().

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace UiGtk {

class WebPageEngine {
 public:
  // The library's name as the system's loader finds it (Debian 12: libwebkit2gtk-4.1-0).
  static constexpr const char* kWebKitLibrary = "libwebkit2gtk-4.1.so.0";

  // Loads `library`; null, with the loader's text in `error`, where it is missing or lacks one of the calls.
  // Any thread.
  static std::unique_ptr<WebPageEngine> Load(const std::string& library, std::string& error);
  ~WebPageEngine();
  WebPageEngine(const WebPageEngine&) = delete;
  WebPageEngine& operator=(const WebPageEngine&) = delete;

  // The script message a view's pages send when they close their window: the view's content manager
  // (View::scripts) raises "script-message-received::" kPageClosedHandler.
  static constexpr const char* kPageClosedHandler = "hvxPageClosed";

  struct View {
    GtkWidget* widget = nullptr;  // a floating reference
    GObject* scripts = nullptr;   // the view's content manager, which the view keeps
  };
  // A new view that shows no page yet.
  View NewView();
  // Releases the views' web context, once every view is destroyed: the presenter's end. A later view
  // makes a new one.
  void EndViews();
  // Sends the view to `uri`.
  void LoadUri(GtkWidget* view, const std::string& uri) const;
  // The title of the page the view shows, "" while it has none.
  std::string Title(GtkWidget* view) const;

 private:
  // The calls, as the library exports them for C.
  struct Calls {
    GObject* (*newContext)() = nullptr;                             // webkit_web_context_new
    GType (*viewType)() = nullptr;                                  // webkit_web_view_get_type
    GObject* (*newScripts)() = nullptr;                             // webkit_user_content_manager_new
    gboolean (*registerHandler)(GObject*, const gchar*) = nullptr;  // ..._register_script_message_handler
    void* (*newScript)(const gchar*, int, int, const gchar* const*, const gchar* const*) = nullptr;  // user script
    void (*addScript)(GObject*, void*) = nullptr;  // webkit_user_content_manager_add_script
    void (*unrefScript)(void*) = nullptr;          // webkit_user_script_unref
    void (*loadUri)(GtkWidget*, const gchar*) = nullptr;
    const gchar* (*title)(GtkWidget*) = nullptr;
  };

  explicit WebPageEngine(const Calls& calls) : m_calls(calls) {}

  const Calls m_calls;
  GObject* m_context = nullptr;  // GTK thread only
};

}  // namespace UiGtk
