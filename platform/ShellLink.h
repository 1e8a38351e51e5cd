#pragma once
// Shortcuts that start a program: the stand-in for a shell link saved in the Startup folder.
//
// A shortcut here is a desktop entry file (the freedesktop.org "Desktop Entry" format), which the desktop
// session runs at login when it lies in the Startup known folder (KnownFolders.h) under the name
// `<name>` + kShellLinkExtension. Its text, UTF-8, one key per line:
//   [Desktop Entry]
//   Type=Application
//   Name=<description>
//   Exec=<target path as one quoted argument>
//   Exec=env <"NAME=value" ...> <target path>   (with an environment: env(1) sets it, then runs the target)
//   Path=<working directory>        (only when one is given)
// Values follow the format's escapes (backslash, tab, newline and carriage return, and a space at either
// end of a value); Exec quotes the target (and each variable) in double quotes with '"', '`', '$' and '\'
// escaped and '%' doubled, so any path is run as it stands, never split or expanded.

#include <string>
#include <vector>

#include "platform/Types.h"

namespace Platform {

inline constexpr wchar_t kShellLinkExtension[] = L".desktop";

struct ShellLink {
  std::wstring targetPath;        // the program started, absolute
  std::wstring workingDirectory;  // the folder it starts in; empty: the session's choice
  std::wstring description;       // the name the desktop shows for it
  // Variables the program starts with, each "NAME=value" (NAME without '=' and not empty).
  std::vector<std::wstring> environment = {};
};

// The entry's text for `link`. Returns 123 (invalid name) and leaves `text` alone when a field holds
// what the format cannot carry: a control character other than tab, line feed and carriage return, a
// NUL, or a character that is not valid UTF-8 (a file name byte kept as U+DC80..U+DCFF); also for a
// variable without a name; else 0.
DWORD FormatShellLink(const ShellLink& link, std::string& text);

// Saves `link` as the file `path`, replacing what is there (a symbolic link at `path` is replaced, never
// followed). The text is written to a new file beside it and moved over `path`, so a session starting
// meanwhile finds the old entry or the new one, never a part. The file's folder and its missing parents
// are created (mode 0700). The file gets mode 0644: it holds nothing private. Returns 0, 123 as
// FormatShellLink does (nothing is written then), or the Win32 error of the failed step. Any thread.
DWORD SaveShellLink(const ShellLink& link, const std::wstring& path);

}  // namespace Platform
