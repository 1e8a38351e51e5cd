#pragma once
// The tray's icons as files: a panel shows an icon it finds by name in a folder, so each icon the program
// draws is written once per run as "<name>.png" into a folder of the user's cache.
//
// One thread at a time (the GTK thread).

#include <map>
#include <string>

#include "ui/kit/Resources.h"

namespace UiGtk {

class TrayIconFiles {
 public:
  // The side of the square the icons are drawn in, in pixels: panels scale it down to their size.
  static constexpr int kIconSize = 48;

  // The icons go to `folder` (file-name bytes), made a private folder when it is missing.
  explicit TrayIconFiles(std::string folder) : m_folder(std::move(folder)) {}
  // "<the user's cache folder>/HVX/tray-icons"; "" when the user has no cache folder.
  static std::string DefaultFolder();

  const std::string& Folder() const { return m_folder; }
  // The name the panel finds icon `id` of `resources` by, its file written first when this run has not
  // written it yet; "" when the resources have no such icon or the file could not be written.
  std::string NameOf(const UiKit::Resources& resources, int id);

 private:
  bool Write(const UiKit::IconRecipe& recipe, const std::string& name);

  const std::string m_folder;
  std::map<int, std::string> m_written;  // icon id -> name
};

}  // namespace UiGtk
