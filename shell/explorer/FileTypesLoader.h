#pragma once
// The kinds of document the "&New" menu of a folder view offers, read once per process.
//
// From the classes root, as the desktop's own "New" menu reads it: every extension key (".txt") with a
// "ShellNew" key (directly, or found depth first among its subkeys) whose content is "NullFile" (an empty
// file), "Data" (these bytes) or "FileName" (a copy of that template from the Templates folder); ".lnk" and
// extensions without a program id are left out. A type is offered only when its program id's key gives a
// display name; the types are then in the order in which the program id keys were met, and of several
// extensions with one program id only the first is offered.
//
// From the user's Templates folder, as the file managers of this desktop read it (XDG_TEMPLATES_DIR of
// user-dirs.dirs, else ~/Templates): every file there that is not hidden is a type of its own after those
// of the registry, in name order, named by its file name without the extension and copied when chosen
// ("Report.odt" offers "Report" of extension ".odt"). Folders in it are not offered.
//
// A type's extension is also the verb of its menu item.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/com/ShellRegistry.h"

namespace Explorer {

struct FileType {
  std::wstring extension;                                 // ".txt"; empty for a template file without one
  std::wstring name;                                      // the display name the menu shows
  std::shared_ptr<const std::vector<std::uint8_t>> data;  // the new file's content; null: empty
  std::size_t dataSize = 0;
  std::wstring templatePath;  // a file to copy instead, or empty
};

class FileTypesLoader {
 public:
  // `templateFolders`: the user's Templates folder first, then the machine's, for the registry's
  // "FileName" values; only the first is listed for template files of its own. Loads at once.
  FileTypesLoader(Com::ShellRegistry& registry, std::vector<std::wstring> templateFolders);

  // The process's loader, made (and loaded) on first use: the registry as the shell sees it and the
  // user's Templates folder. Any thread.
  static std::shared_ptr<FileTypesLoader> Instance();

  const std::vector<std::shared_ptr<FileType>>& Types() const { return m_types; }

 private:
  void LoadFromRegistry(Com::ShellRegistry& registry);
  void AddType(Com::ShellRegistry& registry, const std::wstring& extension, const std::wstring& shellNew);
  void ApplyDisplayNames(Com::ShellRegistry& registry);
  void LoadTemplateFiles();
  std::wstring FindTemplateFile(const std::wstring& fileName) const;

  const std::vector<std::wstring> m_templateFolders;
  std::vector<std::shared_ptr<FileType>> m_types;
};

// The user's Templates folder: XDG_TEMPLATES_DIR in $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Templates;
// empty when there is no home.
std::wstring UserTemplatesFolder();

}  // namespace Explorer
