#pragma once
// The desktop's side of the link schemes of the namespaces this shell hosts.
//
// A namespace registers its link scheme in the registry (HKCR\SCHEME with the values "URL Protocol" and
// "ShellFolder", the namespace's class); the desktop, though, opens a link "SCHEME://..." with the
// application whose desktop entry names x-scheme-handler/SCHEME. So after each registration and
// unregistration hvxshell brings the user's desktop entries in line with the registry: one entry
// "hvxshell-<scheme in lower case>.desktop" in the user's applications folder ($XDG_DATA_HOME/applications)
// for each scheme registered there, and none for a scheme that is not.
//
// An entry starts hvxlaunch from hvxshell's own folder with the link as its one argument: the desktop
// splits Exec itself and runs no shell, the program's path is quoted and escaped as the desktop entry
// rules ask, and the link is the field code %u. Scheme names other than those RFC 3986 allows (a letter,
// then letters, digits, "+", "-" and ".") get no entry.

#include <ostream>
#include <string>

#include "shell/com/ShellRegistry.h"

namespace Host {

// The file name of the desktop entry of a link scheme.
std::string LinkSchemeEntryName(const std::wstring& scheme);

// The desktop entry's text for `scheme`, starting `launcher` (an absolute path). False when the path
// cannot stand in a desktop entry (it holds a line break).
bool LinkSchemeEntryText(const std::wstring& scheme, const std::string& launcher, std::string* text);

// Writes the entries of the schemes registered in HKCR and removes those of schemes no longer there,
// starting the launcher beside this program. Prints "link scheme SCHEME: FILE" for each entry written and
// a line on `err` for each that cannot be written. False when one could not be written or removed.
bool SyncLinkSchemeEntries(Com::ShellRegistry& registry, std::ostream& out, std::ostream& err);

}  // namespace Host
