#include "ui/gtk/WebPageEngine.h"

#include "platform/SharedLibrary.h"
#include "ui/gtk/GtkThread.h"

namespace UiGtk {

namespace {

// WebKitUserContentInjectedFrames and WebKitUserScriptInjectionTime.
constexpr int kTopFrameOnly = 1;
constexpr int kAtDocumentStart = 0;

// Runs in the page before its own scripts. WebKit lets a page close its window while the window's history
// holds that page alone, and raises "close" then; once the page moved on, window.close() tells the view's
// handler instead.
std::string CloseScript() {
  return std::string(
             "(function () {\n"
             "  const close = window.close.bind(window);\n"
             "  window.close = function () {\n"
             "    if (window.history.length > 1) {\n"
             "      window.webkit.messageHandlers.") +
         WebPageEngine::kPageClosedHandler +
         ".postMessage('');\n"
         "    }\n"
         "    close();\n"
         "  };\n"
         "})();\n";
}

template <class Call>
void Find(const Platform::SharedLibrary& library, const char* name, Call& call, bool& complete) {
  call = Platform::SymbolAs<Call>(library.Symbol(name));
  complete = complete && call != nullptr;
}

}  // namespace

std::unique_ptr<WebPageEngine> WebPageEngine::Load(const std::string& library, std::string& error) {
  std::unique_ptr<Platform::SharedLibrary> loaded = Platform::LoadSharedLibrary(library, error);
  if (!loaded) {
    return nullptr;
  }
  Calls calls;
  bool complete = true;
  Find(*loaded, "webkit_web_context_new_ephemeral", calls.newContext, complete);
  Find(*loaded, "webkit_web_view_get_type", calls.viewType, complete);
  Find(*loaded, "webkit_user_content_manager_new", calls.newScripts, complete);
  Find(*loaded, "webkit_user_content_manager_register_script_message_handler", calls.registerHandler, complete);
  Find(*loaded, "webkit_user_script_new", calls.newScript, complete);
  Find(*loaded, "webkit_user_content_manager_add_script", calls.addScript, complete);
  Find(*loaded, "webkit_user_script_unref", calls.unrefScript, complete);
  Find(*loaded, "webkit_web_view_load_uri", calls.loadUri, complete);
  Find(*loaded, "webkit_web_view_get_title", calls.title, complete);
  // A library once loaded stays: its constructors ran, and its types, once registered with GObject, cannot
  // leave the process.
  Platform::KeepLoadedForGood(std::move(loaded));
  if (!complete) {
    error = library + " lacks the calls of a WebKit web view";
    return nullptr;
  }
  return std::unique_ptr<WebPageEngine>(new WebPageEngine(calls));
}

// A context left is the presenter's mistake; releasing it here, perhaps on another thread, would end the
// process, so it stays.
WebPageEngine::~WebPageEngine() = default;

WebPageEngine::View WebPageEngine::NewView() {
  HVX_ON_GTK_THREAD();
  if (!m_context) {
    m_context = m_calls.newContext();
  }
  GObject* scripts = m_calls.newScripts();
  m_calls.registerHandler(scripts, kPageClosedHandler);
  void* script = m_calls.newScript(CloseScript().c_str(), kTopFrameOnly, kAtDocumentStart, nullptr, nullptr);
  m_calls.addScript(scripts, script);
  m_calls.unrefScript(script);
  View view;
  view.widget =
      GTK_WIDGET(g_object_new(m_calls.viewType(), "web-context", m_context, "user-content-manager", scripts, nullptr));
  view.scripts = scripts;
  g_object_unref(scripts);  // the view keeps it
  return view;
}

void WebPageEngine::EndViews() {
  HVX_ON_GTK_THREAD();
  if (m_context) {
    g_object_unref(m_context);
    m_context = nullptr;
  }
}

void WebPageEngine::LoadUri(GtkWidget* view, const std::string& uri) const {
  HVX_ON_GTK_THREAD();
  m_calls.loadUri(view, uri.c_str());
}

std::string WebPageEngine::Title(GtkWidget* view) const {
  HVX_ON_GTK_THREAD();
  const gchar* title = m_calls.title(view);
  return title ? title : "";
}

}  // namespace UiGtk
