#include "shell/shlext/ShlextModule.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/com/ChangeNotify.h"
#include "shell/com/ManagerStart.h"
#include "shell/shlext/OverlayIdentifiers.h"
#include "shell/shlext/PlusShlExt.h"
#include "shell/shlext/ShlextResources.h"

namespace Shlext {

namespace {

constexpr wchar_t kApprovedKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
constexpr wchar_t kApprovedData[] = L"HVXShlExt extension";
constexpr wchar_t kLibId[] = L"{BD8B657A-E47D-4CAC-A8B5-375C90871F02}";
constexpr wchar_t kAppId[] = L"{56C643DA-C002-4E26-B7B6-C9E844B14381}";

constexpr unsigned kAppIdScript = 101;

constexpr wchar_t kAppIdScriptText[] =
    LR"(HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s 'hvxshlext'
    'hvxshlext.DLL'
    {
      val AppID = s '%APPID%'
    }
  }
}
)";

// One class of the library as its registration names it.
struct ClassInfo {
  unsigned script;
  std::wstring name;       // "HVXPlusSynced": program ids and description derive from it
  std::wstring clsid;      // as the scripts write it (some groups in lower case)
  std::wstring interface;  // the dual interface's name
  std::wstring iid;
  const wchar_t* overlayKey;  // under ShellIconOverlayIdentifiers; null for the folder menu
  bool approved;
};

std::wstring Wide(const char* ascii) { return std::wstring(ascii, ascii + std::char_traits<char>::length(ascii)); }

// The folder menu, then the overlay identifiers in the order of their rows.
const std::vector<ClassInfo>& Classes() {
  static const std::vector<ClassInfo> classes = [] {
    std::vector<ClassInfo> list{{103, L"HVXPlusShlExt", L"{63F226FD-9070-4026-AB30-3BDA40ECD1CC}", L"IHVXPlusShlExt",
                                 L"{D440DBB1-26B3-4CD2-8C79-B705FD6082FC}", nullptr, true}};
    for (const PathStates::OverlayState& row : PathStates::kOverlayStates) {
      list.push_back({row.script, L"HVXPlus" + Wide(row.name), Wide(row.clsid), L"IHVXPlus" + Wide(row.name),
                      Wide(row.iid), row.key, row.approved});
    }
    return list;
  }();
  return classes;
}

// The registration script of one class: its program ids and class key under HKEY_CLASSES_ROOT; the folder
// menu's handler key, or an overlay identifier's key under HKEY_LOCAL_MACHINE.
std::wstring ClassScript(const ClassInfo& info) {
  const std::wstring& name = info.name;
  const std::wstring& clsid = info.clsid;
  const std::wstring description = name + L" Class";
  const std::wstring progId = L"hvxshlext." + name;
  std::wstring script = L"HKCR\n{\n";
  script += L"  " + progId + L".1 = s '" + description + L"'\n  {\n    CLSID = s '" + clsid + L"'\n  }\n";
  script += L"  " + progId + L" = s '" + description + L"'\n  {\n    CLSID = s '" + clsid + L"'\n    CurVer = s '" +
            progId + L".1'\n  }\n";
  script += L"  NoRemove CLSID\n  {\n    ForceRemove " + clsid + L" = s '" + description + L"'\n    {\n";
  script += L"      ProgID = s '" + progId + L".1'\n";
  script += L"      VersionIndependentProgID = s '" + progId + L"'\n";
  script += L"      ForceRemove 'Programmable'\n";
  script += L"      InprocServer32 = s '%MODULE%'\n      {\n        val ThreadingModel = s 'Apartment'\n      }\n";
  script += L"      'TypeLib' = s '" + std::wstring(kLibId) + L"'\n    }\n  }\n";
  if (info.overlayKey == nullptr) {
    script += L"  NoRemove Folder\n  {\n    NoRemove ShellEx\n    {\n      NoRemove ContextMenuHandlers\n      {\n";
    script += L"        ForceRemove HVXShlExt = s '" + clsid + L"'\n      }\n    }\n  }\n";
  }
  script += L"}\n";
  if (info.overlayKey != nullptr) {
    script += L"HKLM\n{\n  NoRemove SOFTWARE\n  {\n    NoRemove Microsoft\n    {\n      NoRemove Windows\n      {\n";
    script += L"        NoRemove CurrentVersion\n        {\n          NoRemove Dazozuvi\n          {\n";
    script += L"            NoRemove ShellIconOverlayIdentifiers\n            {\n";
    script += L"              ForceRemove '" + std::wstring(info.overlayKey) + L"' = s '" + clsid + L"'\n";
    script += L"            }\n          }\n        }\n      }\n    }\n  }\n}\n";
  }
  return script;
}

Com::ResourceTable Resources() {
  Com::ResourceTable table = ShlextResources();
  table.Script(kAppIdScript, kAppIdScriptText);
  for (const ClassInfo& info : Classes()) {
    table.Script(info.script, ClassScript(info));
  }
  return table;
}

Com::TypeLibraryInfo TypeLibrary() {
  Com::TypeLibraryInfo library{kLibId, L"1.0", L"hvxshlext 1.0 Type Library", {}};
  for (const ClassInfo& info : Classes()) {
    library.dualInterfaces.push_back({info.iid, info.interface});
  }
  return library;
}

}  // namespace

Com::ComModule& ShlextModule() {
  static Com::ComModule module([] {
    Com::ModuleDefinition definition;
    definition.classes = {Com::ClassEntryOf<CHVXPlusShlExt>(kPlusShlExtClsid, 103)};
    [&]<std::size_t... Row>(std::index_sequence<Row...>) {
      (definition.classes.push_back(
           Com::ClassEntryOf<CHVXOverlayIdentifier<Row>>(kOverlayClsid<Row>, PathStates::kOverlayStates[Row].script)),
       ...);
    }
    (std::make_index_sequence<PathStates::kOverlayStates.size()>());
    definition.resources = Resources();
    definition.appId = kAppId;
    definition.appIdScript = kAppIdScript;
    definition.typeLibrary = TypeLibrary();
    return definition;
  }());
  return module;
}

const std::vector<std::wstring>& ApprovedClassIds() {
  static const std::vector<std::wstring> ids = [] {
    std::vector<std::wstring> list;
    for (const ClassInfo& info : Classes()) {
      if (info.approved) list.push_back(info.clsid);
    }
    return list;
  }();
  return ids;
}

Com::HRESULT RegisterShlext() {
  Com::ComModule& module = ShlextModule();
  Com::ShellRegistry& registry = module.Registry();
  {
    // The key is made when it is missing: a machine's hives start empty here, and only a user who may
    // write the machine's settings gets this far (anyone else is refused at the key).
    if (registry.CreateKey(Com::ShellRoot::LocalMachine, kApprovedKey) != 0) {
      return Com::E_ACCESSDENIED;
    }
    for (const std::wstring& clsid : ApprovedClassIds()) {
      if (registry.SetString(Com::ShellRoot::LocalMachine, kApprovedKey, clsid, kApprovedData) != 0) {
        return Com::E_ACCESSDENIED;
      }
    }
  }
  const Com::HRESULT hr = module.RegisterServer();
  Com::SHChangeNotify(Com::SHCNE_ASSOCCHANGED, Com::SHCNF_IDLIST, nullptr, nullptr);
  if (Com::Succeeded(hr)) {
    // The folder menu's commands start the manager when none runs: installing the library says where it is.
    Com::RecordInstallFolder(Com::InstallFolderCandidates(Com::ModuleFileName(), HVX_MANAGER_FROM_LIBRARY));
  }
  return hr;
}

Com::HRESULT UnregisterShlext() {
  Com::ComModule& module = ShlextModule();
  Com::ShellRegistry& registry = module.Registry();
  std::unique_ptr<Platform::RegistryKey> approved;
  if (registry.OpenForSetting(Com::ShellRoot::LocalMachine, kApprovedKey, &approved) == 0) {
    approved.reset();
    for (const std::wstring& clsid : ApprovedClassIds()) {
      registry.DeleteValue(Com::ShellRoot::LocalMachine, kApprovedKey, clsid);
    }
  }
  return module.UnregisterServer();
}

}  // namespace Shlext
