// A test server registered the way the shell extension is: an approved-extensions value, an application
// id script, a class script with a machine key, a type library, and DllInstall with per-user mode.

#include <cmath>

#include "ipc/RegistryPrimitives.h"
#include "shell/com/Exports.h"
#include "shell/com/Module.h"
#include "shell/host/tests/servers/Messenger.h"

namespace {

// The macro holds the id without braces, and adjacent literals are joined by the compiler. The
// approved value and the class script use the same macro, so a library's registration cannot name
// a different class than the one it serves.
constexpr Com::CLSID kClsid = Com::GuidLiteral("{" HVX_TEST_SERVER_CLSID "}");
constexpr wchar_t kApprovedKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
constexpr wchar_t kApprovedValue[] = L"{" HVX_TEST_SERVER_CLSID "}";

// As in ATL registrar scripts, NoRemove marks a key shared with other programs, which
// unregistering must leave in place, and %APPID% is filled in when the script runs.
constexpr wchar_t kAppIdScript[] =
    LR"(HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s 'hvxtestserver'
    'hvxtestserver.DLL'
    {
      val AppID = s '%APPID%'
    }
  }
}
)";

// The class id's text appears in lower-case groups where the script writes it so.
constexpr wchar_t kClassScript[] = LR"(HKCR
{
  hvxtestserver.Messenger.1 = s 'Messenger Class'
  {
    CLSID = s '{)" HVX_TEST_SERVER_CLSID LR"(}'
  }
  hvxtestserver.Messenger = s 'Messenger Class'
  {
    CLSID = s '{)" HVX_TEST_SERVER_CLSID LR"(}'
    CurVer = s 'hvxtestserver.Messenger.1'
  }
  NoRemove CLSID
  {
    ForceRemove {)" HVX_TEST_SERVER_CLSID LR"(} = s 'Messenger Class'
    {
      ProgID = s 'hvxtestserver.Messenger.1'
      VersionIndependentProgID = s 'hvxtestserver.Messenger'
      ForceRemove 'Programmable'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
      'TypeLib' = s '{BD8B657A-E47D-4CAC-A8B5-375C90871F02}'
    }
  }
}
HKLM
{
  NoRemove SOFTWARE
  {
    NoRemove Microsoft
    {
      NoRemove Windows
      {
        NoRemove CurrentVersion
        {
          NoRemove Dazozuvi
          {
            NoRemove ShellIconOverlayIdentifiers
            {
              ForceRemove '000HVXTestIcon' = s '{)" HVX_TEST_SERVER_CLSID LR"(}'
            }
          }
        }
      }
    }
  }
}
)";

// A disc of `size` pixels in `color`, transparent around it.
Com::IconImage Disc(int size, std::uint32_t color) {
  // Every pixel starts as 0, which is transparent, so the loops write only those inside the
  // circle. Rows follow each other from y = 0.
  Com::IconImage image{size, size, std::vector<std::uint32_t>(static_cast<std::size_t>(size * size), 0)};
  const double radius = size / 2.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // The 0.5 measures from the middle of the pixel. For size 16 the radius is 8: pixel (0, 0)
      // lies about 10.6 from the centre and stays clear, while (0, 7) lies about 7.5 away and is
      // coloured.
      if (std::hypot(x + 0.5 - radius, y + 0.5 - radius) <= radius) {
        image.pixels[static_cast<std::size_t>(y * size + x)] = color;
      }
    }
  }
  return image;
}

Com::ComModule& Module() {
  // Built on the first call and kept as the one module of this library. Initialization of a local
  // static is thread-safe, so the exports may reach it from any thread.
  static Com::ComModule module([] {
    Com::ModuleDefinition definition;
    // 103 is the number of the class script added below; the framework server, which has no
    // script, passes 0.
    definition.classes = {Com::ClassEntryOf<CTestMessenger>(kClsid, 103)};
    // Strings and scripts are numbered separately: 101 is both the text the tests load and the
    // application id script.
    definition.resources.String(2001, L"HVX Dazozuvi")
        .String(2031, L"HVX Quillon")
        .String(101, L"&HVX Dazozuvi")
        .Script(101, kAppIdScript)
        .Script(103, kClassScript)
        .Icons(208, Com::IconGroup{{Disc(48, 0xFF2E7D32u), Disc(16, 0xFF2E7D32u)}})
        .Icons(214, Com::IconGroup{{Disc(128, 0xFF1565C0u)}});
    definition.appId = L"{56C643DA-C002-4E26-B7B6-C9E844B14381}";
    definition.appIdScript = 101;
    // These ids are repeated elsewhere and must change together: the library's id is the TypeLib
    // value in the class script, and the interface's id is ITestMessenger::kIid.
    definition.typeLibrary = Com::TypeLibraryInfo{L"{BD8B657A-E47D-4CAC-A8B5-375C90871F02}",
                                                  L"1.0",
                                                  L"hvxtestserver 1.0 Type Library",
                                                  {{L"{8E4C2F4A-53B1-4C0E-9D6A-2B7F1E0C9A31}", L"ITestMessenger"}}};
    return definition;
  }());
  return module;
}

// Writes the approved value before the module registers its scripts and classes, so a refused key
// ends the registration before the module has written anything.
Com::HRESULT RegisterServer() {
  std::unique_ptr<Platform::RegistryKey> approved;
  if (Module().Registry().OpenForSetting(Com::ShellRoot::LocalMachine, kApprovedKey, &approved) != 0) {
    return Com::E_ACCESSDENIED;
  }
  // SetValue takes raw bytes and a byte count, so the text is first encoded in the form a stored
  // string has.
  const std::vector<std::uint8_t> data = EncodeStoredString(L"HVXTest extension");
  if (approved->SetValue(kApprovedValue, Platform::kRegSz, data.data(), static_cast<Com::DWORD>(data.size())) != 0) {
    return Com::E_ACCESSDENIED;
  }
  // Closes the key before the module starts its own registry work.
  approved.reset();
  return Module().RegisterServer();
}

// A missing approved key or value does not stop the removal: the result of DeleteValue is ignored,
// and only the module's own result is returned.
Com::HRESULT UnregisterServer() {
  std::unique_ptr<Platform::RegistryKey> approved;
  if (Module().Registry().OpenForSetting(Com::ShellRoot::LocalMachine, kApprovedKey, &approved) == 0) {
    approved->DeleteValue(kApprovedValue);
  }
  return Module().UnregisterServer();
}

}  // namespace

// Messenger.cpp is compiled into each server library and reaches that library's string table
// through this function.
Com::ComModule& TestServerModule() { return Module(); }

// Supplies DllGetClassObject and DllCanUnloadNow; the registration entry points are written out
// below.
HVX_COM_MODULE_EXPORTS(Module)

HVX_COM_EXPORT Com::HRESULT DllRegisterServer() {
  return Com::Guarded([] { return RegisterServer(); });
}

HVX_COM_EXPORT Com::HRESULT DllUnregisterServer() {
  return Com::Guarded([] { return UnregisterServer(); });
}

HVX_COM_EXPORT Com::HRESULT DllInstall(Com::BOOL install, const wchar_t* commandLine) {
  return Com::Guarded([&] {
    // BOOL is an integer, so any value other than 0 means install. Both functions are handed over
    // so that installing with a command line runs the same steps as the plain entry points.
    return Com::InstallServer(Module().Registry(), install != 0, commandLine, RegisterServer, UnregisterServer);
  });
}
