#pragma once
// Where the host finds namespaces, and how it names their roots.
//
// The Computer folder shows each namespace registered under kShellNamespacesKey\MyComputer\Namespace of
// the user's hive and of the machine's (a key named by the class id, its default value the namespace's
// name). An address "SCHEME://..." belongs to the namespace whose class HKCR\SCHEME names in its
// "ShellFolder" value.
//
// The root of a namespace lies in the Computer folder under an item id of the host's own: 20 bytes, its
// size, the bytes 1F 50 and the class id in its binary form (Data1, Data2 and Data3 little-endian, then
// Data4). Every absolute id list of a namespace starts with it; what follows is the namespace's.

#include <optional>
#include <string>
#include <vector>

#include "shell/com/Guid.h"
#include "shell/com/IdList.h"
#include "shell/com/ShellRegistry.h"

namespace Host {

struct NamespaceRoot {
  Com::CLSID clsid;
  std::wstring name;
};

// The namespaces of the Computer folder, by name (a class registered for both the user and the machine
// once, with the user's name).
std::vector<NamespaceRoot> ComputerNamespaces(Com::ShellRegistry& registry);
// The namespace that handles addresses of `scheme`, named as the Computer folder names it (else by its
// class key's default value); nothing when no class is registered for the scheme.
std::optional<NamespaceRoot> LinkSchemeNamespace(Com::ShellRegistry& registry, const std::wstring& scheme);
// The namespace of a class id, named as above; nothing when the class has no class key.
std::optional<NamespaceRoot> ClassNamespace(Com::ShellRegistry& registry, const Com::CLSID& clsid);

// The host's item id of the root of the namespace `clsid`.
Com::ItemIdList RootItemId(const Com::CLSID& clsid);
// The class of the root item that starts `absolute`; nothing when it starts with anything else.
std::optional<Com::CLSID> RootItemClass(const Com::ItemIdList& absolute);

}  // namespace Host
