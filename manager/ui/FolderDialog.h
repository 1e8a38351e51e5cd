#pragma once
// The folder browse dialog: asks the person for a folder of the file system with the desktop's own folder
// chooser. Used once per choice: made, run, read.

#include <memory>
#include <string>

#include "ui/kit/Desktop.h"
#include "ui/kit/Window.h"

namespace ManagerUi {

// Only folders of the file system can be chosen (the one flag the callers pass).
inline constexpr unsigned kBrowseReturnOnlyFileSystemDirs = 0x1;

class CFolderDialog {
 public:
  // DoModal's answer when the chosen item is no folder of the file system.
  static constexpr int kNotAFolder = -1;

  // `initialFolder`: the folder the chooser starts in ("" or a folder that does not exist: the desktop's
  // choice). `owner` may be null. The desktop's chooser offers folders of the file system only, which is
  // all the one flag asks.
  CFolderDialog(UiKit::Desktop& desktop, std::wstring title, std::wstring initialFolder,
                std::shared_ptr<UiKit::Window> owner, unsigned flags = kBrowseReturnOnlyFileSystemDirs);

  // Shows the chooser, handling the calling thread's messages meanwhile: kResultOk with the folder chosen
  // (GetFolderPath), kResultCancel when the person cancelled, kNotAFolder when the choice is not an
  // existing folder of the file system.
  int DoModal();
  const std::wstring& GetFolderPath() const { return m_selectedFolder; }

 private:
  UiKit::Desktop& m_desktop;
  const std::wstring m_title;
  const std::wstring m_initialFolder;
  const std::shared_ptr<UiKit::Window> m_owner;
  std::wstring m_selectedFolder;
};

}  // namespace ManagerUi
