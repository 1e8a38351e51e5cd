#pragma once
// The kit's registrar: puts a namespace where its root's registration entries say it shows, and takes it
// away again. What the class itself needs (its class key with the server's path and its program id) is the
// framework's class registration (Com::RegisterServerClass), done before.
//
// Registering, for each entry in order (the class key is CLSID\{the root's namespace class id}):
//   a. the class key: InProcServer32 "ThreadingModel" = "Both"; ShellFolder "Attributes" (DWORD) = the
//      entry's attributes, "QueryForOverlay" and "WantsFORPARSING" = ""; the default value = the entry's
//      name; "InfoTip" = its info tip when it has one; DefaultIcon = "FILE,INDEX" when its icon index is
//      not -1;
//   b. a link scheme (location 7): HKCR\SCHEME with "ShellFolder" = {class id}, "URL Protocol" = "" and
//      Shell\Open\Command = explorer "%1"; a shell folder (locations 0 to 5): the key
//      Software\Microsoft\Windows\CurrentVersion\Dazozuvi\LOCATION\Namespace\{class id} of the machine (the
//      user with the per-user flag) with the entry's name; a file-system folder (6) names no folder to
//      show in, and fails here;
//   c. HKLM\Software\Microsoft\Windows\CurrentVersion\Shell Extensions\Approved "{class id}" = the name;
//   d. the change notice SHCNE_ASSOCCHANGED.
// Unregistering, for each entry: removes the class key's ShellFolder, InfoTip and DefaultIcon subkeys, the
// scheme's or the location's key, the approved value, and raises SHCNE_ASSOCCHANGED.
//
// A failure (a write the registry refuses) ends the steps of its entry only; the next entry is still done.
// Keys and values already gone are no failure of unregistering.

#include <cstddef>

#include "shell/com/ShellRegistry.h"
#include "shell/nsekit/Folder.h"

namespace NSEKit {

// Each returns how many entries were done without a failure.
std::size_t RegisterNamespace(Com::ShellRegistry& registry, CNSEFolder& root);
std::size_t UnregisterNamespace(Com::ShellRegistry& registry, CNSEFolder& root);

// The key of a shell folder's namespace extensions, under the machine's or the user's hive; empty for a
// location without one (6 and 7).
std::wstring NamespaceKey(NamespaceLocation location);

}  // namespace NSEKit
