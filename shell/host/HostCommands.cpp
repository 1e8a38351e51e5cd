/*
 * Runs one hvxshell command: it picks a handler by the first word and the argument count, and the
 * handler's return value becomes the exit code. The library commands go through CallLibrary, which
 * loads the library, runs a callback on it and turns the HRESULT into a code. When such a command
 * succeeds, RunHostCommand also brings the desktop's link scheme entries in line with the
 * registry. Dumping a key and recording the install folder touch no library and skip that step.
 * Results go to `out`, diagnostics to `err`.
 */
#include "shell/host/HostCommands.h"

#include <functional>
#include <memory>
#include <stdexcept>

#include "ipc/RegistryAccessor.h"
#include "ipc/RegistryValues.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "shell/com/ManagerStart.h"
#include "shell/com/RegistryDump.h"
#include "shell/host/LinkSchemeEntries.h"
#include "shell/host/ServerLibrary.h"

namespace Host {

namespace {

constexpr int kSuccess = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Also names watch, browse, overlays and ctx, for which RunHostCommand has no branch: handed to
// it, they end in this text and kUsage.
constexpr char kUsageText[] =
    "usage: hvxshell register LIB\n"
    "       hvxshell unregister LIB\n"
    "       hvxshell install [COMMANDLINE] LIB\n"
    "       hvxshell regdump KEY\n"
    "       hvxshell install-folder [--remove] DIR\n"
    "       hvxshell watch [CLSID...]\n"
    "       hvxshell browse [--answers FILE] [ADDRESS]\n"
    "       hvxshell overlays PATH...\n"
    "       hvxshell ctx PATH... [--default-only] [--invoke N]\n";

// Loads `path`, runs `call` on it and reports its result under `entryName`.
int CallLibrary(const std::string& path, const char* entryName,
                const std::function<Com::HRESULT(const ServerLibrary&, bool* exported)>& call, std::ostream& out,
                std::ostream& err) {
  // Declared outside the try block so that only loading is guarded: a runtime_error thrown by
  // `call` is not reported as a load failure. The library stays loaded until this function
  // returns.
  std::unique_ptr<ServerLibrary> library;
  try {
    library = std::make_unique<ServerLibrary>(path);
  } catch (const std::runtime_error& error) {
    err << "hvxshell: cannot load " << path << ": " << error.what() << "\n";
    return kUsage;
  }
  // The callback clears this when the entry point is missing; the HRESULT it returns in that case
  // is dropped, and the result is kUsage rather than kFailed.
  bool exported = true;
  const Com::HRESULT hr = call(*library, &exported);
  if (!exported) {
    err << "hvxshell: " << path << " exports no " << entryName << "\n";
    return kUsage;
  }
  out << entryName << ": " << Com::HresultText(hr) << "\n";
  return Com::Succeeded(hr) ? kSuccess : kFailed;
}

int RegisterCommand(const std::string& path, bool install, std::ostream& out, std::ostream& err) {
  const char* entry = install ? Com::kDllRegisterServer : Com::kDllUnregisterServer;
  return CallLibrary(
      path, entry,
      [install](const ServerLibrary& library, bool* exported) {
        auto function = install ? library.RegisterServer() : library.UnregisterServer();
        *exported = function != nullptr;
        // E_FAIL only fills the return value here, since CallLibrary looks at `*exported` first.
        return function != nullptr ? function() : Com::E_FAIL;
      },
      out, err);
}

int InstallCommand(const std::string& commandLine, const std::string& path, std::ostream& out, std::ostream& err) {
  // The callback holds this string by reference, which works because CallLibrary runs it before
  // returning.
  const std::wstring wide = Platform::DecodeUtf8Lenient(commandLine);
  return CallLibrary(
      path, Com::kDllInstall,
      [&wide](const ServerLibrary& library, bool* exported) {
        *exported = library.Install() != nullptr;
        // The 1 is the TRUE of DllInstall's first parameter, meaning install; no command here
        // passes 0.
        return *exported ? library.Install()(1, wide.c_str()) : Com::E_FAIL;
      },
      out, err);
}

int RegdumpCommand(const std::string& key, Com::ShellRegistry& registry, std::ostream& out, std::ostream& err) {
  Com::ShellRoot root = Com::ShellRoot::ClassesRoot;
  std::wstring path;
  if (!Com::ParseShellKey(Platform::DecodeUtf8Lenient(key), &root, &path)) {
    err << "hvxshell: not a key of HKCR, HKLM or HKCU: " << key << "\n";
    return kUsage;
  }
  // The dump is collected whole before anything is printed, so a failure leaves no partial listing
  // on `out`.
  std::vector<std::wstring> lines;
  const DWORD error = Com::DumpKey(registry, root, path, &lines);
  // Error 2 is the system's "file not found" code, which here means that the key does not exist.
  if (error == 2) {
    err << "hvxshell: no key " << key << "\n";
    return kFailed;
  }
  if (error != 0) {
    err << "hvxshell: cannot read " << key << ": error " << error << "\n";
    return kFailed;
  }
  for (const std::wstring& line : lines) {
    out << Platform::EncodeUtf8(line) << "\n";
  }
  return kSuccess;
}

// Records DIR, which must hold the manager program, as the machine's installation folder of the manager
// (the shell libraries start the manager from there); with `remove`, forgets it when it names DIR.
int InstallFolderCommand(const std::string& dir, bool remove, std::ostream& out, std::ostream& err) {
  const std::wstring folder = Platform::FileNameFromBytes(dir);
  if (folder.empty() || folder.front() != L'/') {
    err << "hvxshell: not an absolute folder: " << dir << "\n";
    return kUsage;
  }
  // Removal comes before the check for the manager program, so a folder can still be forgotten
  // after the program has gone from it.
  if (remove) {
    try {
      const std::shared_ptr<IRegistryAccessor> registry = CRegistryAccessor::instance();
      // The comparison is on exact text: with "/opt/m" recorded, "--remove /opt/m/" keeps the
      // record. Either way the command succeeds.
      if (registry->ReadMachineString(RegistryValues::kInstallDir) == folder) {
        registry->DeleteMachineValue(RegistryValues::kInstallDir);
        out << "install folder: forgotten\n";
      } else {
        out << "install folder: names another folder, kept\n";
      }
    } catch (const ExRegistryError& error) {
      // A value that is not there is the state removal wants, so it counts as success; any other
      // registry error fails.
      if (error.GetError() != Platform::kErrorFileNotFound) {
        err << "hvxshell: cannot change the install folder: error " << error.GetError() << "\n";
        return kFailed;
      }
      out << "install folder: none\n";
    }
    return kSuccess;
  }
  if (!Com::HoldsManagerProgram(folder)) {
    err << "hvxshell: " << dir << " holds no " << Platform::EncodeUtf8(Com::kManagerProgramName) << "\n";
    return kFailed;
  }
  try {
    CRegistryAccessor::instance()->WriteMachineString(RegistryValues::kInstallDir, folder);
  } catch (const ExRegistryError& error) {
    err << "hvxshell: cannot record the install folder (the machine's settings need root): error " << error.GetError()
        << "\n";
    return kFailed;
  }
  out << "install folder: " << dir << "\n";
  return kSuccess;
}

}  // namespace

int RunHostCommand(const std::vector<std::string>& arguments, Com::ShellRegistry& registry, std::ostream& out,
                   std::ostream& err) {
  const std::string command = arguments.empty() ? std::string() : arguments[0];
  const std::size_t count = arguments.size();
  // What a registration changed, the desktop learns too.
  const auto syncDesktop = [&](int result) {
    // A failed command returns its own code and leaves the desktop entries alone. A successful one
    // still becomes kFailed when the entries cannot be brought in line.
    if (result == kSuccess && !SyncLinkSchemeEntries(registry, out, err)) {
      return kFailed;
    }
    return result;
  };
  if ((command == "register" || command == "unregister") && count == 2) {
    return syncDesktop(RegisterCommand(arguments[1], command == "register", out, err));
  }
  if (command == "install" && (count == 2 || count == 3)) {
    return syncDesktop(count == 2 ? InstallCommand("", arguments[1], out, err)
                                  : InstallCommand(arguments[1], arguments[2], out, err));
  }
  if (command == "regdump" && count == 2) {
    return RegdumpCommand(arguments[1], registry, out, err);
  }
  // With two words the second is the folder even if it reads "--remove"; InstallFolderCommand then
  // refuses it because it does not start with "/".
  if (command == "install-folder" && (count == 2 || (count == 3 && arguments[1] == "--remove"))) {
    return InstallFolderCommand(arguments.back(), count == 3, out, err);
  }
  err << kUsageText;
  return kUsage;
}

}  // namespace Host
