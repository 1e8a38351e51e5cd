/*
 * Serves class factories from a library's object map and writes or removes its registration.
 * Registration and removal both go through the one ShellRegistry that Registry() creates and fill
 * in the scripts with GetReplacements. InstallServer chooses the registry mode first and then runs
 * the callbacks it was given, so those must use the same registry object for the mode to take
 * effect.
 */
#include "shell/com/Module.h"

#include <cwchar>

#include "ipc/Edition.h"
#include "platform/Module.h"

namespace Com {

ComModule::ComModule(ModuleDefinition definition) : m_definition(std::move(definition)) {}

HRESULT ComModule::GetClassObject(const CLSID& clsid, const IID& iid, void** object) const {
  if (object == nullptr) {
    return E_POINTER;
  }
  *object = nullptr;
  for (const ClassEntry& entry : m_definition.classes) {
    if (entry.clsid == clsid) {
      return entry.factory().QueryInterface(iid, object);
    }
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ComModule::CanUnloadNow() const { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

ShellRegistry& ComModule::Registry() {
  // call_once lets several threads ask first while only one creates the object. Later calls return
  // the same one, so a mode set on it stays in force.
  std::call_once(m_registryOnce, [this] { m_registry = std::make_unique<ShellRegistry>(ShellRegistry::Default()); });
  return *m_registry;
}

Replacements ComModule::GetReplacements() const {
  Replacements replacements{{L"MODULE", ModuleFileName()}};
  if (!m_definition.appId.empty()) {
    replacements[L"APPID"] = m_definition.appId;
  }
  return replacements;
}

HRESULT ComModule::RegisterServer() {
  ShellRegistry& registry = Registry();
  const Replacements replacements = GetReplacements();
  std::vector<unsigned> scripts;
  if (m_definition.appIdScript != 0) {
    scripts.push_back(m_definition.appIdScript);
  }
  for (const ClassEntry& entry : m_definition.classes) {
    if (entry.registryScript != 0) {
      scripts.push_back(entry.registryScript);
    }
  }
  // The first failure returns at once and leaves the scripts already registered in place; undoing
  // them is left to the caller, as InstallServer does.
  for (unsigned id : scripts) {
    const std::optional<std::wstring> script = m_definition.resources.LoadScript(id);
    if (!script) {
      return E_UNEXPECTED;  // the object map names a script the library does not carry
    }
    if (HRESULT hr = RegisterScript(registry, *script, replacements); Failed(hr)) {
      return hr;
    }
  }
  if (m_definition.typeLibrary) {
    return RegisterTypeLibrary(registry, *m_definition.typeLibrary, ModuleFileName());
  }
  return S_OK;
}

HRESULT ComModule::UnregisterServer() {
  ShellRegistry& registry = Registry();
  const Replacements replacements = GetReplacements();
  HRESULT result = S_OK;
  auto keepFirst = [&](HRESULT hr) {
    // Only the first failure is kept; later steps still run, so one bad script does not leave the
    // other entries behind.
    if (Failed(hr) && Succeeded(result)) {
      result = hr;
    }
  };
  auto unregister = [&](unsigned id) {
    const std::optional<std::wstring> script = m_definition.resources.LoadScript(id);
    keepFirst(script ? UnregisterScript(registry, *script, replacements) : E_UNEXPECTED);
  };
  for (const ClassEntry& entry : m_definition.classes) {
    if (entry.registryScript != 0) {
      unregister(entry.registryScript);
    }
  }
  if (m_definition.typeLibrary) {
    keepFirst(UnregisterTypeLibrary(registry, *m_definition.typeLibrary));
  }
  // The application id goes last, the reverse of RegisterServer, where it comes first.
  if (m_definition.appIdScript != 0) {
    unregister(m_definition.appIdScript);
  }
  return result;
}

std::wstring ComModule::LoadString(unsigned id) const {
  return m_definition.resources.LoadString(id, IsQuillonEdition());
}

HRESULT InstallServer(ShellRegistry& registry, bool install, const wchar_t* commandLine,
                      const std::function<HRESULT()>& register_, const std::function<HRESULT()>& unregister) {
  // The exact length keeps "users" from matching and bounds the loop's four reads. Only A to Z are
  // folded, by adding 32: 'U' (85) becomes 'u' (117), so "USER" matches.
  if (commandLine != nullptr && std::wcslen(commandLine) == 4) {
    bool user = true;
    for (int i = 0; i < 4; ++i) {
      const wchar_t c = commandLine[i];
      const wchar_t lower = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c;
      user = user && lower == L"user"[i];
    }
    if (user) {
      registry.SetPerUser(true);
    }
  }
  if (!install) {
    return unregister();
  }
  const HRESULT hr = register_();
  if (Failed(hr)) {
    // Removes what a partly completed registration wrote. Its own result is ignored so that the
    // caller sees the original failure.
    unregister();
  }
  return hr;
}

std::wstring ModuleFileName() { return Platform::GetModuleFileName(); }

DWORD CopyModuleFileName(wchar_t* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) {
    return 0;
  }
  const std::wstring path = ModuleFileName();
  if (path.empty()) {
    buffer[0] = L'\0';
    return 0;
  }
  // The comparison is strict because the NUL needs a place. The path "/a/b" has 4 characters: size
  // 5 holds it and returns 4, while size 4 stores "/a/" and returns 4 as well.
  if (path.size() < size) {
    std::wmemcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
  }
  std::wmemcpy(buffer, path.c_str(), size - 1);
  buffer[size - 1] = L'\0';
  return size;
}

}  // namespace Com
