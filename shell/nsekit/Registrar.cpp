/*
 * Writes and removes the registry keys that make a namespace show in the shell. Both public
 * functions hand their steps to ForEachEntry, which asks the root for its class id and entries and
 * counts the entries whose steps ran through. Inside the steps a failed registry call becomes an
 * exception, which ends that entry alone. Nothing is rolled back: what an entry wrote before it
 * failed stays.
 */
#include "shell/nsekit/Registrar.h"

#include <stdexcept>

namespace NSEKit {

namespace {

constexpr wchar_t kApprovedKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
constexpr Com::DWORD kErrorFileNotFound = 2;

// A registry write that failed: ends the steps of its entry.
struct EntryFailed {};

void Check(Com::DWORD error) {
  if (error != 0) {
    throw EntryFailed();
  }
}

// Unregistering: what is already gone is what was asked for.
void CheckRemoved(Com::DWORD error) {
  // Several entries need this as well: they share one class key, so the second finds subkeys that
  // the first has already removed.
  if (error != kErrorFileNotFound) {
    Check(error);
  }
}

Com::ShellRoot LocationRoot(const RegistrationEntry& entry) {
  return entry.perUser ? Com::ShellRoot::CurrentUser : Com::ShellRoot::LocalMachine;
}

void NotifyAssociationsChanged() { Com::SHChangeNotify(Com::SHCNE_ASSOCCHANGED, Com::SHCNF_IDLIST, nullptr, nullptr); }

// Runs `steps` for each entry; a failure of one entry's steps skips the rest of that entry.
template <class Steps>
std::size_t ForEachEntry(CNSEFolder& root, Steps steps) {
  Com::CLSID clsid;
  std::vector<RegistrationEntry> entries;
  // A result of 0 also stands for a root that fails or throws when asked; no steps have run by
  // then.
  try {
    if (Com::Failed(root.GetNamespaceCLSID(&clsid))) {
      return 0;
    }
    root.GetRegistrationEntries(entries);
  } catch (...) {
    return 0;
  }
  const std::wstring text = Com::FormatGuid(clsid);
  std::size_t done = 0;
  for (const RegistrationEntry& entry : entries) {
    try {
      steps(entry, text, L"CLSID\\" + text);
      // Reached only when no step threw: of three entries whose second fails, the result is 2.
      ++done;
    } catch (...) {
      // The next entry is registered all the same.
    }
  }
  return done;
}

}  // namespace

std::wstring NamespaceKey(NamespaceLocation location) {
  static const wchar_t* const kNames[] = {
      L"MyComputer",    L"Desktop", L"ControlPanel", L"NetworkNeighborhood", L"NetworkNeighborhood\\EntireNetwork",
      L"RemoteComputer"};
  const auto index = static_cast<std::size_t>(location);
  // The six names cover locations 0 to 5; a negative value wraps to a huge index and is refused
  // here too.
  if (index >= std::size(kNames)) {
    return {};
  }
  return std::wstring(Com::kShellNamespacesKey) + L"\\" + kNames[index] + L"\\Namespace";
}

std::size_t RegisterNamespace(Com::ShellRegistry& registry, CNSEFolder& root) {
  return ForEachEntry(
      root, [&registry](const RegistrationEntry& entry, const std::wstring& clsid, const std::wstring& classKey) {
        constexpr Com::ShellRoot kClasses = Com::ShellRoot::ClassesRoot;
        Check(registry.SetString(kClasses, classKey + L"\\InProcServer32", L"ThreadingModel", L"Both"));
        Check(registry.SetDword(kClasses, classKey + L"\\ShellFolder", L"Attributes", entry.attributes));
        Check(registry.SetString(kClasses, classKey + L"\\ShellFolder", L"QueryForOverlay", L""));
        Check(registry.SetString(kClasses, classKey + L"\\ShellFolder", L"WantsFORPARSING", L""));
        // The entries of a root write this same class key, so with several of them the name and
        // attributes written last stand.
        Check(registry.SetString(kClasses, classKey, L"", entry.name));
        if (!entry.infoTip.empty()) {
          Check(registry.SetString(kClasses, classKey, L"InfoTip", entry.infoTip));
        }
        // Only -1 means no icon. Other negative values are written as they are: file a.dll with
        // index -5 gives "a.dll,-5".
        if (entry.iconIndex != -1) {
          Check(registry.SetString(kClasses, classKey + L"\\DefaultIcon", L"",
                                   entry.iconFile + L"," + std::to_wstring(entry.iconIndex)));
        }

        if (entry.location == NamespaceLocation::UrlProtocol) {
          if (entry.linkScheme.empty()) {
            throw EntryFailed();
          }
          Check(registry.SetString(kClasses, entry.linkScheme, L"ShellFolder", clsid));
          Check(registry.SetString(kClasses, entry.linkScheme, L"URL Protocol", L""));
          Check(registry.SetString(kClasses, entry.linkScheme + L"\\Shell\\Open\\Command", L"", L"explorer \"%1\""));
        } else {
          const std::wstring key = NamespaceKey(entry.location);
          // Location 6 ends here, after its class key was written but before the approval and the
          // change notice.
          if (key.empty()) {
            throw EntryFailed();
          }
          // The per-user flag moves this key alone; the approval below goes to the machine's hive
          // either way.
          Check(registry.SetString(LocationRoot(entry), key + L"\\" + clsid, L"", entry.name));
        }

        Check(registry.SetString(Com::ShellRoot::LocalMachine, kApprovedKey, clsid, entry.name));
        // Comes last, so that the shell hears of the change when the entry's keys are all in
        // place.
        NotifyAssociationsChanged();
      });
}

std::size_t UnregisterNamespace(Com::ShellRegistry& registry, CNSEFolder& root) {
  return ForEachEntry(
      root, [&registry](const RegistrationEntry& entry, const std::wstring& clsid, const std::wstring& classKey) {
        constexpr Com::ShellRoot kClasses = Com::ShellRoot::ClassesRoot;
        for (const wchar_t* subkey : {L"ShellFolder", L"InfoTip", L"DefaultIcon"}) {
          CheckRemoved(registry.DeleteTree(kClasses, classKey + L"\\" + subkey));
        }
        if (entry.location == NamespaceLocation::UrlProtocol) {
          // Without this test the path below would be empty and name the classes root itself
          // instead of one scheme.
          if (entry.linkScheme.empty()) {
            throw EntryFailed();
          }
          CheckRemoved(registry.DeleteTree(kClasses, entry.linkScheme));
        } else {
          const std::wstring key = NamespaceKey(entry.location);
          // An empty key would leave a path of only a backslash and the class id, which is not a
          // location's key.
          if (key.empty()) {
            throw EntryFailed();
          }
          CheckRemoved(registry.DeleteTree(LocationRoot(entry), key + L"\\" + clsid));
        }
        CheckRemoved(registry.DeleteValue(Com::ShellRoot::LocalMachine, kApprovedKey, clsid));
        NotifyAssociationsChanged();
      });
}

}  // namespace NSEKit
