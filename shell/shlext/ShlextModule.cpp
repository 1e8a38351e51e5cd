#include "shell/shlext/ShlextModule.h"

#include <memory>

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
  const wchar_t* name;       // "HVXPlusSynced": program ids and description derive from it
  const wchar_t* clsid;      // as the scripts write it (some groups in lower case)
  const wchar_t* interface;  // the dual interface's name
  const wchar_t* iid;
  const wchar_t* overlayKey;  // under ShellIconOverlayIdentifiers; null for the folder menu
};

constexpr ClassInfo kClasses[] = {
    {103, L"HVXPlusShlExt", L"{63F226FD-9070-4026-AB30-3BDA40ECD1CC}", L"IHVXPlusShlExt",
     L"{D440DBB1-26B3-4CD2-8C79-B705FD6082FC}", nullptr},
    {203, L"HVXPlusSynced", L"{47FB7A37-6250-4e2f-B7BC-0D818534055A}", L"IHVXPlusSynced",
     L"{F4C6060E-3209-4B8A-991D-0103500D8BFE}", L"000HVXShlExtIconSynced"},
    {204, L"HVXPlusSyncing", L"{CC155816-1940-4C16-ACB0-E5E2EA6E3196}", L"IHVXPlusSyncing",
     L"{1EC2D611-4F4E-4FAB-B911-896E73CA8F68}", L"000HVXShlExtIconSyncing"},
    {205, L"HVXPlusError", L"{D53904FC-00A6-4f7a-84AD-54035C283741}", L"IHVXPlusError",
     L"{34834E54-DCEA-4F7D-9889-404766535479}", L"000HVXShlExtIconError"},
    {206, L"HVXPlusWarning", L"{54A6BD95-DD72-4e43-8A98-FF4380527CDB}", L"IHVXPlusWarning",
     L"{E55175A3-8AA7-43DA-8D6E-59BAA2EBC116}", L"000HVXShlExtIconWarning"},
    {207, L"HVXPlusCheckedOut", L"{5FE0E9E0-ADA8-4175-9B63-C79FE60E3E9C}", L"IHVXPlusCheckedOut",
     L"{644EB756-86E6-4166-8D75-3519278FF033}", L"000HVXShlExtIconCheckOut"},
    {215, L"HVXPlusRoot", L"{C58BC501-07F1-4F78-A321-2F3473B310C2}", L"IHVXPlusRoot",
     L"{F25ED296-66BD-4CAE-88D5-D6D891C2D7E4}", L"000HVXShlExtIconRoot"},
};

// The registration script of one class: its program ids and class key under HKEY_CLASSES_ROOT; the folder
// menu's handler key, or an overlay identifier's key under HKEY_LOCAL_MACHINE.
std::wstring ClassScript(const ClassInfo& info) {
  const std::wstring name = info.name;
  const std::wstring clsid = info.clsid;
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
  for (const ClassInfo& info : kClasses) {
    table.Script(info.script, ClassScript(info));
  }
  return table;
}

Com::TypeLibraryInfo TypeLibrary() {
  Com::TypeLibraryInfo library{kLibId, L"1.0", L"hvxshlext 1.0 Type Library", {}};
  for (const ClassInfo& info : kClasses) {
    library.dualInterfaces.push_back({info.iid, info.interface});
  }
  return library;
}

}  // namespace

Com::ComModule& ShlextModule() {
  static Com::ComModule module([] {
    Com::ModuleDefinition definition;
    definition.classes = {
        Com::ClassEntryOf<CHVXPlusShlExt>(kPlusShlExtClsid, 103),
        Com::ClassEntryOf<CHVXPlusSynced>(kSyncedClsid, 203),
        Com::ClassEntryOf<CHVXPlusSyncing>(kSyncingClsid, 204),
        Com::ClassEntryOf<CHVXPlusError>(kErrorClsid, 205),
        Com::ClassEntryOf<CHVXPlusWarning>(kWarningClsid, 206),
        Com::ClassEntryOf<CHVXPlusCheckedOut>(kCheckedOutClsid, 207),
        Com::ClassEntryOf<CHVXPlusRoot>(kRootClsid, 215),
    };
    definition.resources = Resources();
    definition.appId = kAppId;
    definition.appIdScript = kAppIdScript;
    definition.typeLibrary = TypeLibrary();
    return definition;
  }());
  return module;
}

const std::vector<std::wstring>& ApprovedClassIds() {
  static const std::vector<std::wstring> ids{kClasses[0].clsid, kClasses[1].clsid, kClasses[2].clsid,
                                             kClasses[3].clsid, kClasses[4].clsid, kClasses[5].clsid};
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
