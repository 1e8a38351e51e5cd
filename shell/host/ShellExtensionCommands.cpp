/*
 * Runs shell extensions from the command line the way a shell would: one command asks the overlay
 * identifiers which icon each path gets, the other builds the context menu for a selection and can
 * invoke an item of it. Both read handler class ids from the registry, create the objects through
 * a ServerHost of their own and print the results. Each holds its extension objects in an inner
 * block, because they must be released before UnloadWhenIdle asks the libraries to go. The return
 * value is the process-style result: success, failure or wrong usage.
 */
#include "shell/host/ShellExtensionCommands.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/TextCodec.h"
#include "shell/com/ComRef.h"
#include "shell/com/DataObject.h"
#include "shell/com/DropFiles.h"
#include "shell/com/ShellExtensions.h"
#include "shell/com/TerminalUi.h"
#include "shell/host/CommandWords.h"
#include "shell/host/ServerHost.h"

namespace Host {

namespace {

constexpr int kSuccess = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// How long the host waits for the libraries' workers after a command before it gives up on unloading.
constexpr std::chrono::seconds kWorkerWait{60};

// An object of `clsid` asked for `Interface`, its library loaded through the class key; null on failure.
template <class Interface>
Com::ComRef<Interface> CreateObject(ServerHost& host, const Com::CLSID& clsid) {
  Com::ComRef<Com::IClassFactory> factory;
  Com::ComRef<Interface> object;
  if (Com::Succeeded(host.GetClassFactory(clsid, factory.Put()))) {
    // The HRESULT is dropped, so callers can tell a failure only by the null object.
    factory->CreateInstance(nullptr, Interface::kIid, reinterpret_cast<void**>(object.Put()));
  }
  return object;
}

// One usable overlay handler with the answers it gave at load time; key is its registry key name,
// which is also what the command prints for a match.
struct OverlayIdentifier {
  std::wstring key;
  Com::ComRef<Com::IShellIconOverlayIdentifier> object;
  std::wstring file;
  int index = 0;
  int priority = 0;
};

// The identifiers a shell loads: in key order, those whose class loads and names its image.
std::vector<OverlayIdentifier> LoadOverlayIdentifiers(Com::ShellRegistry& registry, ServerHost& host) {
  std::vector<std::wstring> keys;
  registry.EnumKeys(Com::ShellRoot::LocalMachine, kOverlayIdentifiersKey, &keys);
  // Only the first keys in enumeration order count, so an identifier further down is not even
  // loaded.
  if (keys.size() > kMaxOverlayIdentifiers) {
    keys.resize(kMaxOverlayIdentifiers);
  }
  std::vector<OverlayIdentifier> identifiers;
  for (const std::wstring& key : keys) {
    std::wstring text;
    registry.ReadString(Com::ShellRoot::LocalMachine, std::wstring(kOverlayIdentifiersKey) + L"\\" + key, L"", &text);
    const std::optional<Com::CLSID> clsid = Com::ParseGuid(text);
    // A key whose default value is no class id is passed over without ending the scan, like the
    // later failures in this loop.
    if (!clsid) {
      continue;
    }
    OverlayIdentifier identifier{key, CreateObject<Com::IShellIconOverlayIdentifier>(host, *clsid), {}, 0, 0};
    if (!identifier.object) {
      continue;
    }
    // The size is passed in characters, not bytes, and the zero fill leaves the text terminated
    // when the handler writes less than the whole buffer.
    std::vector<wchar_t> file(4096, L'\0');
    Com::DWORD flags = 0;
    if (Com::Failed(
            identifier.object->GetOverlayInfo(file.data(), static_cast<int>(file.size()), &identifier.index, &flags)) ||
        (flags & Com::ISIOI_ICONFILE) == 0) {
      continue;
    }
    // The index means something only when the handler sets this flag; otherwise the file's first
    // image is taken.
    if ((flags & Com::ISIOI_ICONINDEX) == 0) {
      identifier.index = 0;
    }
    identifier.file = file.data();
    if (Com::Failed(identifier.object->GetPriority(&identifier.priority))) {
      // Priorities run from 0, the highest, to 100, the lowest, so a handler that cannot state its
      // own yields to the others.
      identifier.priority = 100;
    }
    identifiers.push_back(std::move(identifier));
  }
  return identifiers;
}

// Waits until every loaded library may unload, then unloads them. False when one stayed busy.
bool UnloadWhenIdle(ServerHost& host) {
  // A steady clock keeps the wait right if the system time is changed. The libraries are asked at
  // least once before the deadline is looked at.
  const auto deadline = std::chrono::steady_clock::now() + kWorkerWait;
  while (host.FreeUnusedLibraries() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

int RunOverlaysCommand(const std::vector<std::string>& arguments, Com::ShellRegistry& registry, std::ostream& out,
                       std::ostream& err) {
  if (arguments.size() < 2) {
    err << "usage: hvxshell overlays PATH...\n";
    return kUsage;
  }
  ServerHost host(registry);
  int result = kSuccess;
  {
    // These references end with the block. Were they still held at UnloadWhenIdle, a library that
    // counts its live objects would refuse to unload until the wait ran out.
    const std::vector<OverlayIdentifier> identifiers = LoadOverlayIdentifiers(registry, host);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      const std::wstring path = Platform::FileNameFromBytes(arguments[i]);
      const OverlayIdentifier* chosen = nullptr;
      std::optional<Com::HRESULT> failure;
      for (const OverlayIdentifier& identifier : identifiers) {
        // A lower number wins and a tie goes to the earlier key. With priorities 10, 5 and 5 all
        // claiming the path, the second replaces the first and the third is not asked.
        if (chosen != nullptr && identifier.priority >= chosen->priority) {
          continue;
        }
        const Com::HRESULT hr = identifier.object->IsMemberOf(path.c_str(), 0);
        if (hr == Com::S_OK) {
          chosen = &identifier;
        } else if (Com::Failed(hr) && !failure) {
          // Only the first failure is kept, and it is reported only when no identifier claims the
          // path.
          failure = hr;
        }
      }
      // A path is any bytes: printed escaped, so that nothing in it acts on the terminal.
      out << PrintableName(path) << ": ";
      if (chosen == nullptr && failure) {
        // An identifier could not tell (a manager that did not answer): "none" would be a guess.
        out << "no answer\n";
        err << "hvxshell: no answer about " << PrintableName(path) << ": " << Com::HresultText(*failure)
            << (*failure == Com::E_TIMEOUT ? " (the manager did not answer in time)" : "") << "\n";
        result = kFailed;
      } else if (chosen == nullptr) {
        out << "none\n";
      } else {
        out << PrintableName(chosen->key) << ", icon " << chosen->index << " of " << PrintableName(chosen->file)
            << "\n";
      }
    }
  }
  if (!UnloadWhenIdle(host)) {
    err << "hvxshell: a library stayed busy\n";
    result = kFailed;
  }
  return result;
}

int RunContextMenuCommand(const std::vector<std::string>& arguments, Com::ShellRegistry& registry, std::ostream& out,
                          std::ostream& err) {
  std::vector<std::wstring> paths;
  Com::UINT flags = Com::CMF_NORMAL;
  std::optional<Com::UINT> invoke;
  bool allFolders = true;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--default-only") {
      flags |= Com::CMF_DEFAULTONLY;
    } else if (argument == "--invoke" && i + 1 < arguments.size()) {
      // stoul throws one exception type for text that is no number and another for a value out of
      // range; both derive from std::exception.
      try {
        invoke = static_cast<Com::UINT>(std::stoul(arguments[++i]));
      } catch (const std::exception&) {
        err << "hvxshell: not a command number: " << PrintableName(Platform::FileNameFromBytes(arguments[i])) << "\n";
        return kUsage;
      }
    } else {
      std::error_code error;
      const auto status = std::filesystem::status(argument, error);
      if (!std::filesystem::exists(status)) {
        err << "hvxshell: no such file or folder: " << PrintableName(Platform::FileNameFromBytes(argument)) << "\n";
        return kUsage;
      }
      // A single file among the paths makes this false for good, and the handlers registered for
      // files are then used for the whole selection.
      allFolders = allFolders && std::filesystem::is_directory(status);
      paths.push_back(Platform::FileNameFromBytes(argument));
    }
  }
  if (paths.empty()) {
    err << "usage: hvxshell ctx PATH... [--default-only] [--invoke N]\n";
    return kUsage;
  }

  ServerHost host(registry);
  int result = kSuccess;
  {
    // The selection is passed to the handlers as a data object holding a file list, the same form
    // a shell gives them.
    Com::ComRef<Com::DataObject> selection = Com::DataObject::Create();
    Com::SetDropFiles(selection.Get(), paths);
    // A handler owns the command ids from first up to, but not including, first + count; help
    // texts and invocation both rely on these ranges not overlapping.
    struct Handler {
      Com::ComRef<Com::IContextMenu> menu;
      Com::UINT first = 0;
      Com::UINT count = 0;
    };
    std::vector<Handler> handlers;
    Com::MenuModel menu;
    const std::wstring handlersKey = std::wstring(allFolders ? L"Folder" : L"*") + L"\\ShellEx\\ContextMenuHandlers";
    std::vector<std::wstring> names;
    registry.EnumKeys(Com::ShellRoot::ClassesRoot, handlersKey, &names);
    // Ids start at 1 because 0 means that nothing was chosen in a popup menu.
    Com::UINT next = 1;
    for (const std::wstring& name : names) {
      std::wstring text;
      registry.ReadString(Com::ShellRoot::ClassesRoot, handlersKey + L"\\" + name, L"", &text);
      const std::optional<Com::CLSID> clsid = Com::ParseGuid(text);
      if (!clsid) {
        continue;
      }
      // The menu interface is asked of this same object, since it is the one that was told the
      // selection. A handler that fails at either step is left out silently.
      auto init = CreateObject<Com::IShellExtInit>(host, *clsid);
      Com::ComRef<Com::IContextMenu> contextMenu;
      if (!init || Com::Failed(init->Initialize(nullptr, selection.Get(), nullptr)) ||
          Com::Failed(init->QueryInterface(Com::IContextMenu::kIid, reinterpret_cast<void**>(contextMenu.Put())))) {
        continue;
      }
      // Each handler appends at the end of the shared menu, with ids from next up to 0x7FFF.
      const Com::HRESULT hr =
          contextMenu->QueryContextMenu(&menu, static_cast<Com::UINT>(menu.ItemCount()), next, 0x7FFF, flags);
      if (Com::Failed(hr)) {
        // Its items are missing from the menu: say so, rather than show a menu that looks whole.
        err << "hvxshell: the menu handler " << PrintableName(name) << " failed: " << Com::HresultText(hr)
            << (hr == Com::E_TIMEOUT ? " (the manager did not answer in time)" : "") << "\n";
        result = kFailed;
        continue;
      }
      // On success the low 16 bits hold the largest id offset used plus one. A result of 3 with
      // next at 1 reserves ids 1 to 3, and the following handler starts at 4.
      const auto count = static_cast<Com::UINT>(hr & 0xFFFF);
      handlers.push_back({std::move(contextMenu), next, count});
      next += count;
    }

    if (menu.ItemCount() == 0) {
      out << "(no items)\n";
    } else {
      out << Com::MenuText(menu, "");
      for (const Handler& handler : handlers) {
        // Handlers know their commands by offset from their first id, so the offset is passed and
        // the full id printed. Offsets without a help text are skipped.
        for (Com::UINT offset = 0; offset < handler.count; ++offset) {
          char help[1024] = {};
          if (Com::Succeeded(handler.menu->GetCommandString(offset, Com::GCS_HELPTEXTA, nullptr, help, sizeof help))) {
            out << "help " << handler.first + offset << ": " << help << "\n";
          }
        }
      }
    }

    if (invoke) {
      const Handler* target = nullptr;
      for (const Handler& handler : handlers) {
        if (*invoke >= handler.first && *invoke < handler.first + handler.count) {
          target = &handler;
        }
      }
      // Lying in a handler's range is not enough: the range may have gaps, and a grayed item must
      // not run.
      const Com::MenuModel::Item* item = menu.FindCommandDeep(*invoke);
      if (target == nullptr || item == nullptr || item->grayed) {
        err << "hvxshell: no command " << *invoke << " to run\n";
        result = kUsage;
      } else {
        Com::CMINVOKECOMMANDINFO command;
        // The handler expects its own offset in place of a verb: id 5 in a range that starts at 4
        // becomes offset 1.
        command.verb = Com::CommandOffsetVerb(*invoke - target->first);
        const Com::HRESULT hr = target->menu->InvokeCommand(&command);
        out << "InvokeCommand " << *invoke << ": " << Com::HresultText(hr) << "\n";
        if (Com::Failed(hr)) {
          result = kFailed;
        }
      }
    }
  }
  if (!UnloadWhenIdle(host)) {
    err << "hvxshell: a library stayed busy\n";
    result = kFailed;
  }
  return result;
}

}  // namespace Host
