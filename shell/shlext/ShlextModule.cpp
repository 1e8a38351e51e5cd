#include "shell/shlext/ShlextModule.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/com/ChangeNotify.h"
#include "shell/com/ManagerStart.h"
#include "shell/shlext/OverlayIdentifiers.h"
#include "shell/shlext/PlusShlExt.h"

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

// A disc of `size` pixels in `color` with a white ring, transparent around it.
Com::IconImage Disc(int size, std::uint32_t color) {
  Com::IconImage image{size, size, std::vector<std::uint32_t>(static_cast<std::size_t>(size) * size, 0)};
  const double radius = size / 2.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double distance = std::hypot(x + 0.5 - radius, y + 0.5 - radius);
      if (distance <= radius) {
        image.pixels[static_cast<std::size_t>(y) * size + x] = distance > radius * 0.85 ? 0xFFFFFFFFu : color;
      }
    }
  }
  return image;
}

Com::IconGroup Group(std::initializer_list<int> sizes, std::uint32_t color) {
  Com::IconGroup group;
  for (int size : sizes) {
    group.images.push_back(Disc(size, color));
  }
  return group;
}

Com::ResourceTable Resources() {
  Com::ResourceTable table;
  table.String(Com::kProductNameString, L"HVX Dazozuvi")
      .String(Com::kServerProductNameString, L"HVX Quillon")
      .String(kMenuTitle, L"&HVX Dazozuvi")
      .String(kTwoWayItem, L"2 way &sync: with folder and HVX filespace...")
      .String(kRemoveItem, L"&Remove sync between local folder and HVX filespace")
      .String(kAddHelp, L"Syncronize folder to HVX filespace")
      .String(kRemoveHelp, L"Remove sync between local folder and HVX filespace")
      .String(kLimitReachedSuffix, L" (limit reached)")
      .String(kNotLocalItem, L"Only local folders can be synchronized to HVX")
      .String(kReadOnlyItem, L"Read-only organizations can not use 2 way sync")
      .String(kAccessDeniedSuffix, L" (access denied)")
      .String(kOneWayItem, L"1 way sync: HVX to &local only...")
      .String(kOneWayHelp, L"Sync only remote changes to the local folder");
  table.Script(kAppIdScript, kAppIdScriptText);
  for (const ClassInfo& info : Classes()) {
    table.Script(info.script, ClassScript(info));
  }
  // The overlays' groups are the lowest ids, in the order of the rows: a group's position is its icon index.
  for (const PathStates::OverlayState& row : PathStates::kOverlayStates) {
    Com::IconGroup group;
    for (int size : row.iconSizes) {
      if (size == 0) break;
      group.images.push_back(Disc(size, row.iconColour));
    }
    table.Icons(row.iconGroup, std::move(group));
  }
  const std::initializer_list<int> menuSizes{64, 48, 32, 24, 16};
  table.Icons(kServerMenuIcon, Group(menuSizes, 0xFF37474Fu)).Icons(kMenuIcon, Group(menuSizes, 0xFF0277BDu));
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
    std::unique_ptr<Platform::RegistryKey> approved;
    if (registry.OpenForSetting(Com::ShellRoot::LocalMachine, kApprovedKey, &approved) != 0) {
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
