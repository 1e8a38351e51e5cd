#pragma once
// GNOME Files played in the test process: the extension loaded with GModule as the file manager loads it
// (once per process, through a type module of the harness), its provider asked with file-info objects of
// the harness, and the default main context iterated as the file manager's main loop runs.

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <glib-object.h>
#include <gmodule.h>
// The module's entry points are declared without C linkage.
extern "C" {
#include <nautilus-extension.h>
}

#include <gtest/gtest.h>

namespace NautilusTest {

// ---- a file as the file manager hands it to extensions ----

struct HvxTestFile {
  GObject parent;
  GFile* location;
  gboolean directory;
  std::vector<std::string>* emblems;
  int invalidations;
};
struct HvxTestFileClass {
  GObjectClass parent;
};

inline HvxTestFile* AsTestFile(NautilusFileInfo* file) { return reinterpret_cast<HvxTestFile*>(file); }

inline GType TestFileType() {
  static const GType type = [] {
    const GTypeInfo info = {
        sizeof(HvxTestFileClass),
        nullptr,
        nullptr,
        [](gpointer klass, gpointer) {
          G_OBJECT_CLASS(klass)->finalize = [](GObject* object) {
            auto* file = reinterpret_cast<HvxTestFile*>(object);
            g_object_unref(file->location);
            delete file->emblems;
            G_OBJECT_CLASS(g_type_class_peek(G_TYPE_OBJECT))->finalize(object);
          };
        },
        nullptr,
        nullptr,
        sizeof(HvxTestFile),
        0,
        nullptr,
        nullptr,
    };
    const GType registered = g_type_register_static(G_TYPE_OBJECT, "HvxTestFile", &info, GTypeFlags(0));
    const GInterfaceInfo fileInfo = {
        [](gpointer iface, gpointer) {
          auto* calls = static_cast<NautilusFileInfoInterface*>(iface);
          calls->is_gone = [](NautilusFileInfo*) -> gboolean { return FALSE; };
          calls->get_location = [](NautilusFileInfo* file) { return G_FILE(g_object_ref(AsTestFile(file)->location)); };
          calls->get_uri = [](NautilusFileInfo* file) { return g_file_get_uri(AsTestFile(file)->location); };
          calls->get_name = [](NautilusFileInfo* file) { return g_file_get_basename(AsTestFile(file)->location); };
          calls->is_directory = [](NautilusFileInfo* file) { return AsTestFile(file)->directory; };
          calls->get_file_type = [](NautilusFileInfo* file) {
            return AsTestFile(file)->directory ? G_FILE_TYPE_DIRECTORY : G_FILE_TYPE_REGULAR;
          };
          calls->add_emblem = [](NautilusFileInfo* file, const char* emblem) {
            AsTestFile(file)->emblems->push_back(emblem);
          };
          calls->invalidate_extension_info = [](NautilusFileInfo* file) { ++AsTestFile(file)->invalidations; };
        },
        nullptr, nullptr};
    g_type_add_interface_static(registered, NAUTILUS_TYPE_FILE_INFO, &fileInfo);
    return registered;
  }();
  return type;
}

// A file of the harness for `location` (a path, or a URI with "://"); the caller owns the reference.
inline NautilusFileInfo* NewTestFile(const std::string& location, bool directory) {
  auto* file = static_cast<HvxTestFile*>(g_object_new(TestFileType(), nullptr));
  file->location = location.find("://") != std::string::npos ? g_file_new_for_uri(location.c_str())
                                                             : g_file_new_for_path(location.c_str());
  file->directory = directory ? TRUE : FALSE;
  file->emblems = new std::vector<std::string>;
  return NAUTILUS_FILE_INFO(file);
}

// ---- the extension, loaded once per process ----

struct HvxTestTypeModule {
  GTypeModule parent;
};
struct HvxTestTypeModuleClass {
  GTypeModuleClass parent;
};

// The module's shutdown entry point, once the extension is loaded.
inline void (*&ShutdownEntryPoint())() {
  static void (*shutdown)() = nullptr;
  return shutdown;
}

// The provider object the file manager made of the extension's type.
inline GObject* LoadedProvider() {
  static GObject* const provider = [] {
    const GTypeInfo info = {
        sizeof(HvxTestTypeModuleClass),
        nullptr,
        nullptr,
        [](gpointer klass, gpointer) {
          G_TYPE_MODULE_CLASS(klass)->load = [](GTypeModule*) -> gboolean { return TRUE; };
          G_TYPE_MODULE_CLASS(klass)->unload = [](GTypeModule*) {};
        },
        nullptr,
        nullptr,
        sizeof(HvxTestTypeModule),
        0,
        nullptr,
        nullptr,
    };
    const GType moduleType = g_type_register_static(G_TYPE_TYPE_MODULE, "HvxTestTypeModule", &info, GTypeFlags(0));
    GModule* library = g_module_open(HVX_NAUTILUS_EXTENSION, G_MODULE_BIND_LOCAL);
    if (library == nullptr) {
      ADD_FAILURE() << g_module_error();
      return static_cast<GObject*>(nullptr);
    }
    void (*initialize)(GTypeModule*) = nullptr;
    void (*listTypes)(const GType**, int*) = nullptr;
    if (!g_module_symbol(library, "nautilus_module_initialize", reinterpret_cast<gpointer*>(&initialize)) ||
        !g_module_symbol(library, "nautilus_module_list_types", reinterpret_cast<gpointer*>(&listTypes))) {
      ADD_FAILURE() << g_module_error();
      return static_cast<GObject*>(nullptr);
    }
    if (!g_module_symbol(library, "nautilus_module_shutdown", reinterpret_cast<gpointer*>(&ShutdownEntryPoint()))) {
      ADD_FAILURE() << g_module_error();
      return static_cast<GObject*>(nullptr);
    }
    auto* module = G_TYPE_MODULE(g_object_new(moduleType, nullptr));
    g_type_module_use(module);
    initialize(module);
    const GType* types = nullptr;
    int count = 0;
    listTypes(&types, &count);
    if (count != 1) {
      ADD_FAILURE() << "the extension lists " << count << " types";
      return static_cast<GObject*>(nullptr);
    }
    return static_cast<GObject*>(g_object_new(types[0], nullptr));
  }();
  return provider;
}

// Shuts the extension down, as the file manager does when it ends, if it was loaded.
class ExtensionShutdown final : public ::testing::Environment {
 public:
  void TearDown() override {
    if (void (*shutdown)() = std::exchange(ShutdownEntryPoint(), nullptr)) {
      shutdown();
    }
  }
};

// Runs the file manager's main loop until `done` holds; false when it did not within 20 s.
inline bool IterateUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    if (!g_main_context_iteration(nullptr, FALSE)) {
      g_usleep(1000);
    }
  }
  return true;
}

// ---- the file manager's questions ----

// One update of a file's info: its result at once, and the completion when it comes later.
class InfoUpdate {
 public:
  InfoUpdate(GObject* provider, NautilusFileInfo* file) {
    m_closure = g_cclosure_new(G_CALLBACK(+[](NautilusInfoProvider*, NautilusOperationHandle* handle,
                                              NautilusOperationResult result, gpointer data) {
                                 auto* update = static_cast<InfoUpdate*>(data);
                                 ++update->m_completions;
                                 update->m_completedHandle = handle;
                                 update->m_completedResult = result;
                               }),
                               this, nullptr);
    g_closure_set_marshal(m_closure, g_cclosure_marshal_generic);
    g_closure_ref(m_closure);
    g_closure_sink(m_closure);
    m_result = nautilus_info_provider_update_file_info(NAUTILUS_INFO_PROVIDER(provider), file, m_closure, &m_handle);
  }
  ~InfoUpdate() {
    g_closure_invalidate(m_closure);
    g_closure_unref(m_closure);
  }
  InfoUpdate(const InfoUpdate&) = delete;
  InfoUpdate& operator=(const InfoUpdate&) = delete;

  NautilusOperationResult Result() const { return m_result; }
  NautilusOperationHandle* Handle() const { return m_handle; }
  int Completions() const { return m_completions; }
  // Waits (running the main loop) for the completion; checks that it names the handle given at first.
  bool WaitForCompletion() {
    if (!IterateUntil([this] { return m_completions > 0; })) {
      return false;
    }
    EXPECT_EQ(m_completedHandle, m_handle);
    EXPECT_EQ(m_completedResult, NAUTILUS_OPERATION_COMPLETE);
    return true;
  }

 private:
  GClosure* m_closure = nullptr;
  NautilusOperationHandle* m_handle = nullptr;
  NautilusOperationResult m_result = NAUTILUS_OPERATION_FAILED;
  int m_completions = 0;
  NautilusOperationHandle* m_completedHandle = nullptr;
  NautilusOperationResult m_completedResult = NAUTILUS_OPERATION_FAILED;
};

// A menu item as a person sees it: "LABEL" (greyed: "LABEL [greyed]"), submenus indented below it.
struct MenuLine {
  std::string text;
  std::string tip;
  NautilusMenuItem* item;  // borrowed from the list the lines were read from
};

inline void ReadMenu(GList* items, const std::string& indent, std::vector<MenuLine>* lines) {
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = NAUTILUS_MENU_ITEM(at->data);
    char* label = nullptr;
    char* tip = nullptr;
    gboolean sensitive = TRUE;
    NautilusMenu* submenu = nullptr;
    g_object_get(item, "label", &label, "tip", &tip, "sensitive", &sensitive, "menu", &submenu, nullptr);
    lines->push_back(
        {indent + (label != nullptr ? label : "") + (sensitive ? "" : " [greyed]"), tip != nullptr ? tip : "", item});
    g_free(label);
    g_free(tip);
    if (submenu != nullptr) {
      GList* subitems = nautilus_menu_get_items(submenu);
      ReadMenu(subitems, indent + "  ", lines);
      // The submenu keeps its items alive while the list of the caller keeps the top item.
      nautilus_menu_item_list_free(subitems);
      g_object_unref(submenu);
    }
  }
}

}  // namespace NautilusTest
