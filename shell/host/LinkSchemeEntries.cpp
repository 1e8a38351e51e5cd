/*
 * Keeps the user's desktop entries for link schemes equal to what the registry declares.
 * SyncLinkSchemeEntries reads the schemes from HKCR, deletes entries of its own naming pattern
 * that no scheme wants, then rewrites one entry per scheme. The text comes from
 * LinkSchemeEntryText, which quotes the launcher's path through ExecArgument, and reaches the disk
 * through a temporary file and a rename.
 */
#include "shell/host/LinkSchemeEntries.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/KnownFolders.h"
#include "platform/Module.h"
#include "platform/TextCodec.h"

namespace Host {

namespace {

namespace fs = std::filesystem;

// Prefix and suffix together mark a file as belonging to this code: the cleanup in
// SyncLinkSchemeEntries deletes files that match both and are not wanted. Changing either one
// would orphan the entries already written.
constexpr char kEntryPrefix[] = "hvxshell-";
constexpr char kEntrySuffix[] = ".desktop";
constexpr char kLauncherName[] = "hvxlaunch";

// Accepts ASCII only, and no "/", ";" or line break, so an accepted name can go into a file name
// and into the MimeType list without escaping.
bool IsSchemeName(const std::wstring& scheme) {
  const auto letter = [](wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); };
  if (scheme.empty() || !letter(scheme.front())) {
    return false;
  }
  for (wchar_t c : scheme) {
    if (!letter(c) && !(c >= L'0' && c <= L'9') && c != L'+' && c != L'-' && c != L'.') {
      return false;
    }
  }
  return true;
}

std::string Lower(const std::wstring& scheme) {
  std::string text = Platform::EncodeUtf8(scheme);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// The schemes HKCR names as link schemes of a namespace.
std::vector<std::wstring> RegisteredSchemes(Com::ShellRegistry& registry) {
  std::vector<std::wstring> keys;
  registry.EnumKeys(Com::ShellRoot::ClassesRoot, L"", &keys);
  std::vector<std::wstring> schemes;
  for (const std::wstring& key : keys) {
    // Serves both reads: "URL Protocol" only has to exist and may be empty, while "ShellFolder" is
    // read last and must hold text.
    std::wstring text;
    if (IsSchemeName(key) && registry.ReadString(Com::ShellRoot::ClassesRoot, key, L"URL Protocol", &text) == 0 &&
        registry.ReadString(Com::ShellRoot::ClassesRoot, key, L"ShellFolder", &text) == 0 && !text.empty()) {
      schemes.push_back(key);
    }
  }
  return schemes;
}

// A path as one argument of Exec. A path without the characters the desktop entry rules reserve stands as
// it is (so openers that split Exec at blanks find it too); any other is quoted: inside the quotes ", `, $
// and \ take a backslash. "%" is written "%%" either way, and the value's own escape doubles every
// backslash.
std::string ExecArgument(const std::string& path) {
  // For example, /opt/my app/50% has a blank and becomes "/opt/my app/50%%" with the quotes, while
  // /opt/app stays as it is.
  const bool plain = path.find_first_of(" \t\"'\\><~|&;$*?#()`") == std::string::npos;
  std::string argument = plain ? "" : "\"";
  for (char c : path) {
    if (!plain && (c == '"' || c == '`' || c == '$' || c == '\\')) {
      argument += '\\';
    }
    argument += c == '%' ? std::string("%%") : std::string(1, c);
  }
  if (!plain) {
    argument += '"';
  }
  // This second pass must follow the quoting, because it also doubles the backslashes added there:
  // a "$" in the path becomes \$ first and \\$ in the file.
  std::string value;
  for (char c : argument) {
    value += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  return value;
}

// Writes beside the target and renames over it, so a reader finds either the old entry or the
// complete new one.
bool WriteAtomically(const fs::path& file, const std::string& text) {
  const fs::path part = file.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open shows up here too, since the stream keeps its failed state. The enclosing
    // block closes the file before the rename.
    if (!out.flush()) {
      return false;
    }
  }
  std::error_code error;
  fs::rename(part, file, error);
  if (error) {
    fs::remove(part, error);
    return false;
  }
  return true;
}

}  // namespace

std::string LinkSchemeEntryName(const std::wstring& scheme) { return kEntryPrefix + Lower(scheme) + kEntrySuffix; }

bool LinkSchemeEntryText(const std::wstring& scheme, const std::string& launcher, std::string* text) {
  // A line break in the path would end the Exec line and start another key. `*text` is left
  // untouched on refusal.
  if (launcher.find_first_of("\r\n") != std::string::npos || !IsSchemeName(scheme)) {
    return false;
  }
  const std::string name = Platform::EncodeUtf8(scheme);
  *text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=" +
      name +
      " links\n"
      "Comment=Opens " +
      name +
      ":// links in hvxshell\n"
      "Exec=" +
      ExecArgument(launcher) +
      " %u\n"
      "Terminal=true\n"
      "NoDisplay=true\n"
      "MimeType=x-scheme-handler/" +
      Lower(scheme) + ";" + (Lower(scheme) != name ? "x-scheme-handler/" + name + ";" : "") + "\n";
  return true;
}

bool SyncLinkSchemeEntries(Com::ShellRegistry& registry, std::ostream& out, std::ostream& err) {
  const std::vector<std::wstring> schemes = RegisteredSchemes(registry);
  std::wstring data;
  if (Platform::GetKnownFolderPath(Platform::KnownFolder::UserData, false, data) != 0) {
    // Without a home there is no entry to remove either.
    if (!schemes.empty()) {
      err << "hvxshell: no data folder for the desktop entries of link schemes\n";
    }
    // With no schemes registered, a missing data folder is no failure; otherwise entries that are
    // needed cannot be written.
    return schemes.empty();
  }
  const fs::path applications = fs::path(Platform::FileNameToBytes(data)) / "applications";
  const fs::path launcher =
      fs::path(Platform::FileNameToBytes(Platform::GetModuleFileName())).parent_path() / kLauncherName;
  bool done = true;

  std::vector<std::string> wanted;
  for (const std::wstring& scheme : schemes) {
    wanted.push_back(LinkSchemeEntryName(scheme));
  }
  std::error_code error;
  // If the folder does not exist, the iterator reports that through `error` and equals the end, so
  // the loop is skipped.
  for (const fs::directory_entry& entry : fs::directory_iterator(applications, error)) {
    const std::string name = entry.path().filename().string();
    const bool ours = name.starts_with(kEntryPrefix) && name.ends_with(kEntrySuffix);
    if (ours && std::find(wanted.begin(), wanted.end(), name) == wanted.end()) {
      std::error_code removeError;
      // remove returns false without an error when the file is already gone, which is the wanted
      // result; only a real error counts.
      if (!fs::remove(entry.path(), removeError) && removeError) {
        err << "hvxshell: cannot remove " << entry.path().string() << ": " << removeError.message() << "\n";
        done = false;
      }
    }
  }

  // The folder is made only when there is something to put in it.
  if (!schemes.empty() && Platform::CreatePrivateFolder(Platform::FileNameFromBytes(applications.string())) != 0) {
    err << "hvxshell: cannot make " << applications.string() << "\n";
    return false;
  }
  for (const std::wstring& scheme : schemes) {
    const fs::path file = applications / LinkSchemeEntryName(scheme);
    std::string text;
    // One entry that fails does not stop the others; it only turns the final result to false.
    if (!LinkSchemeEntryText(scheme, launcher.string(), &text) || !WriteAtomically(file, text)) {
      err << "hvxshell: cannot write " << file.string() << "\n";
      done = false;
      continue;
    }
    out << "link scheme " << Platform::EncodeUtf8(scheme) << ": " << file.string() << "\n";
  }
  return done;
}

}  // namespace Host
