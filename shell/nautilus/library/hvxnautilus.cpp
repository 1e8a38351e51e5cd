// The GNOME Files extension: one provider type that answers the file manager's info and menu questions
// through the bridge, and the three entry points the file manager looks up when it loads the module.

#include <memory>

#include <gio/gio.h>
#include <glib-object.h>
// The module's entry points are declared without C linkage.
extern "C" {
#include <nautilus-extension.h>
}

#include "shell/com/ShellSite.h"
#include "shell/nautilus/library/FileManagerBridge.h"

#define HVX_NAUTILUS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using NautilusExt::FileManagerBridge;

struct HvxProvider {
  GObject parent;
};
struct HvxProviderClass {
  GObjectClass parent;
};

GType g_providerType = 0;

// The bridge of the loaded module. Made after the process's shell site, so that at exit the bridge goes
// (its notices and its worker stopped) while the site still exists.
std::unique_ptr<FileManagerBridge>& Bridge() {
  Com::Site();
  static std::unique_ptr<FileManagerBridge> bridge;
  return bridge;
}
GObjectClass* g_parentClass = nullptr;

NautilusOperationResult UpdateFileInfo(NautilusInfoProvider* provider, NautilusFileInfo* file, GClosure* updateComplete,
                                       NautilusOperationHandle** handle) {
  FileManagerBridge* bridge = FileManagerBridge::Current();
  return bridge != nullptr ? bridge->UpdateFileInfo(provider, file, updateComplete, handle)
                           : NAUTILUS_OPERATION_COMPLETE;
}

void CancelUpdate(NautilusInfoProvider*, NautilusOperationHandle* handle) {
  if (FileManagerBridge* bridge = FileManagerBridge::Current()) {
    bridge->CancelUpdate(handle);
  }
}

GList* GetFileItems(NautilusMenuProvider*, GList* files) {
  FileManagerBridge* bridge = FileManagerBridge::Current();
  return bridge != nullptr ? bridge->FileItems(files) : nullptr;
}

GList* GetBackgroundItems(NautilusMenuProvider*, NautilusFileInfo* folder) {
  FileManagerBridge* bridge = FileManagerBridge::Current();
  return bridge != nullptr ? bridge->BackgroundItems(folder) : nullptr;
}

void InitInfoProvider(gpointer iface, gpointer) {
  auto* info = static_cast<NautilusInfoProviderInterface*>(iface);
  info->update_file_info = UpdateFileInfo;
  info->cancel_update = CancelUpdate;
}

void InitMenuProvider(gpointer iface, gpointer) {
  auto* menu = static_cast<NautilusMenuProviderInterface*>(iface);
  menu->get_file_items = GetFileItems;
  menu->get_background_items = GetBackgroundItems;
}

void FinalizeProvider(GObject* object) {
  if (FileManagerBridge* bridge = FileManagerBridge::Current()) {
    bridge->RemoveMenuProvider(NAUTILUS_MENU_PROVIDER(object));
  }
  g_parentClass->finalize(object);
}

void InitProviderClass(gpointer klass, gpointer) {
  g_parentClass = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
  G_OBJECT_CLASS(klass)->finalize = FinalizeProvider;
}

void InitProvider(GTypeInstance* instance, gpointer) {
  if (FileManagerBridge* bridge = FileManagerBridge::Current()) {
    bridge->AddMenuProvider(NAUTILUS_MENU_PROVIDER(instance));
  }
}

void RegisterProviderType(GTypeModule* module) {
  const GTypeInfo info = {
      sizeof(HvxProviderClass), nullptr, nullptr,      InitProviderClass, nullptr, nullptr,
      sizeof(HvxProvider),      0,       InitProvider, nullptr,
  };
  g_providerType = g_type_module_register_type(module, G_TYPE_OBJECT, "HvxNautilusProvider", &info, GTypeFlags(0));
  const GInterfaceInfo infoProvider = {InitInfoProvider, nullptr, nullptr};
  g_type_module_add_interface(module, g_providerType, NAUTILUS_TYPE_INFO_PROVIDER, &infoProvider);
  const GInterfaceInfo menuProvider = {InitMenuProvider, nullptr, nullptr};
  g_type_module_add_interface(module, g_providerType, NAUTILUS_TYPE_MENU_PROVIDER, &menuProvider);
}

}  // namespace

HVX_NAUTILUS_EXPORT void nautilus_module_initialize(GTypeModule* module) {
  RegisterProviderType(module);
  if (!Bridge()) {
    // The file manager's main thread, which calls the providers, runs the default context.
    Bridge() = std::make_unique<FileManagerBridge>(g_main_context_default());
  }
}

HVX_NAUTILUS_EXPORT void nautilus_module_shutdown() { Bridge().reset(); }

HVX_NAUTILUS_EXPORT void nautilus_module_list_types(const GType** types, int* count) {
  *types = &g_providerType;
  *count = 1;
}
