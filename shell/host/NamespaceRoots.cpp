/*
 * Finds the namespaces registered with the host and converts between a class id and the item id of
 * its root. ComputerNamespaces collects the classes listed for the user and the machine, while
 * LinkSchemeNamespace goes from an address scheme to a class id and hands it to ClassNamespace.
 * All of them take the display name from NamespaceName, so a class is named alike whichever way it
 * was found. RootItemId and RootItemClass are inverses and must agree on the byte layout.
 */
#include "shell/host/NamespaceRoots.h"

#include <algorithm>

#include "shell/com/ShellFolder.h"

namespace Host {

namespace {

// The item's data is these two bytes plus a 16-byte class id, 18 in all; the item's own size field
// is not counted here.
constexpr std::uint8_t kRootItemKind[2] = {0x1F, 0x50};
constexpr std::size_t kRootItemData = 2 + 16;

std::wstring ComputerNamespacesKey() { return std::wstring(Com::kShellNamespacesKey) + L"\\MyComputer\\Namespace"; }

// The first non-empty name wins: the user's registration, then the machine's, then the class key.
// An empty default value counts as no name, so the search goes on.
std::wstring NamespaceName(Com::ShellRegistry& registry, const Com::CLSID& clsid) {
  const std::wstring id = Com::FormatGuid(clsid);
  std::wstring name;
  for (Com::ShellRoot root : {Com::ShellRoot::CurrentUser, Com::ShellRoot::LocalMachine}) {
    if (registry.ReadString(root, ComputerNamespacesKey() + L"\\" + id, L"", &name) == 0 && !name.empty()) {
      return name;
    }
  }
  registry.ReadString(Com::ShellRoot::ClassesRoot, L"CLSID\\" + id, L"", &name);
  return name;
}

}  // namespace

std::vector<NamespaceRoot> ComputerNamespaces(Com::ShellRegistry& registry) {
  std::vector<NamespaceRoot> roots;
  for (Com::ShellRoot root : {Com::ShellRoot::CurrentUser, Com::ShellRoot::LocalMachine}) {
    std::vector<std::wstring> keys;
    registry.EnumKeys(root, ComputerNamespacesKey(), &keys);
    for (const std::wstring& key : keys) {
      const std::optional<Com::CLSID> clsid = Com::ParseGuid(key);
      const bool known =
          clsid && std::any_of(roots.begin(), roots.end(), [&](const NamespaceRoot& r) { return r.clsid == *clsid; });
      if (clsid && !known) {
        roots.push_back({*clsid, NamespaceName(registry, *clsid)});
      }
    }
  }
  // Being stable, the sort leaves namespaces of equal name in the order they were found, the
  // user's before the machine's.
  std::stable_sort(roots.begin(), roots.end(),
                   [](const NamespaceRoot& a, const NamespaceRoot& b) { return a.name < b.name; });
  return roots;
}

std::optional<NamespaceRoot> LinkSchemeNamespace(Com::ShellRegistry& registry, const std::wstring& scheme) {
  std::wstring text;
  // A backslash would turn the scheme into a path to some deeper key, and an empty scheme would
  // read the root of the hive itself.
  if (scheme.empty() || scheme.find(L'\\') != std::wstring::npos ||
      registry.ReadString(Com::ShellRoot::ClassesRoot, scheme, L"ShellFolder", &text) != 0) {
    return std::nullopt;
  }
  const std::optional<Com::CLSID> clsid = Com::ParseGuid(text);
  return clsid ? ClassNamespace(registry, *clsid) : std::nullopt;
}

std::optional<NamespaceRoot> ClassNamespace(Com::ShellRegistry& registry, const Com::CLSID& clsid) {
  if (!registry.KeyExists(Com::ShellRoot::ClassesRoot, L"CLSID\\" + Com::FormatGuid(clsid))) {
    return std::nullopt;
  }
  return NamespaceRoot{clsid, NamespaceName(registry, clsid)};
}

Com::ItemIdList RootItemId(const Com::CLSID& clsid) {
  std::vector<std::uint8_t> data(std::begin(kRootItemKind), std::end(kRootItemKind));
  // Lowest byte first: a data1 of 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(clsid.data1 >> (8 * i)));
  for (int i = 0; i < 2; ++i) data.push_back(static_cast<std::uint8_t>(clsid.data2 >> (8 * i)));
  for (int i = 0; i < 2; ++i) data.push_back(static_cast<std::uint8_t>(clsid.data3 >> (8 * i)));
  data.insert(data.end(), clsid.data4.begin(), clsid.data4.end());
  return Com::ItemIdList::FromItemData(data);
}

std::optional<Com::CLSID> RootItemClass(const Com::ItemIdList& absolute) {
  if (absolute.IsEmpty()) {
    return std::nullopt;
  }
  const auto data = absolute.ItemData(0);
  if (data.size() != kRootItemData || data[0] != kRootItemKind[0] || data[1] != kRootItemKind[1]) {
    return std::nullopt;
  }
  Com::CLSID clsid;
  // Widening to 32 unsigned bits before the shifts keeps a high byte moved up by 24 out of a sign
  // bit.
  const auto at = [&data](std::size_t i) { return static_cast<std::uint32_t>(data[2 + i]); };
  clsid.data1 = at(0) | at(1) << 8 | at(2) << 16 | at(3) << 24;
  clsid.data2 = static_cast<std::uint16_t>(at(4) | at(5) << 8);
  clsid.data3 = static_cast<std::uint16_t>(at(6) | at(7) << 8);
  for (std::size_t i = 0; i < 8; ++i) clsid.data4[i] = data[10 + i];
  return clsid;
}

}  // namespace Host
