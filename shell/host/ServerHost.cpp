/*
 * Turns a class id into a class factory: the registry gives the library's path, the library is
 * loaded or reused from a map keyed by that path, and its entry point makes the factory. Classes
 * that share a path share one loaded library, which stays in the map until FreeUnusedLibraries
 * gets it unloaded.
 */
#include "shell/host/ServerHost.h"

#include <stdexcept>

#include "platform/TextCodec.h"

namespace Host {

Com::HRESULT ServerHost::FindServer(const Com::CLSID& clsid, std::wstring* path) {
  const DWORD error = m_registry.ReadString(Com::ShellRoot::ClassesRoot,
                                            L"CLSID\\" + Com::FormatGuid(clsid) + L"\\InProcServer32", L"", path);
  // Error 2 is ERROR_FILE_NOT_FOUND, the registry's answer for a missing key or value.
  if (error == 2 || (error == 0 && path->empty())) {
    return REGDB_E_CLASSNOTREG;
  }
  return Com::HresultFromWin32(error);
}

Com::HRESULT ServerHost::GetClassFactory(const Com::CLSID& clsid, Com::IClassFactory** factory) {
  if (factory == nullptr) {
    return Com::E_POINTER;
  }
  *factory = nullptr;
  std::wstring widePath;
  if (Com::HRESULT hr = FindServer(clsid, &widePath); Com::Failed(hr)) {
    return hr;
  }
  const std::string path = Platform::FileNameToBytes(widePath);
  // Indexing creates an empty slot for a new path. A failed load must erase it again, since
  // FreeUnusedLibraries dereferences every entry.
  auto& library = m_libraries[path];
  if (!library || !library->IsLoaded()) {
    try {
      library = std::make_unique<ServerLibrary>(path);
    } catch (const std::runtime_error&) {
      m_libraries.erase(path);
      return CO_E_DLLNOTFOUND;
    }
  }
  if (library->GetClassObject() == nullptr) {
    return CO_E_ERRORINDLL;
  }
  void* object = nullptr;
  const Com::HRESULT hr = library->GetClassObject()(clsid, Com::IID_IClassFactory, &object);
  if (Com::Succeeded(hr)) {
    *factory = static_cast<Com::IClassFactory*>(object);
  }
  return hr;
}

std::size_t ServerHost::FreeUnusedLibraries() {
  for (auto it = m_libraries.begin(); it != m_libraries.end();) {
    it = it->second->TryUnload() ? m_libraries.erase(it) : std::next(it);
  }
  return m_libraries.size();
}

const ServerLibrary* ServerHost::Loaded(const std::string& path) const {
  const auto found = m_libraries.find(path);
  return found == m_libraries.end() ? nullptr : found->second.get();
}

}  // namespace Host
