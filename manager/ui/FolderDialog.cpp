#include "manager/ui/FolderDialog.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "common/Text.h"
#include "ui/kit/Choosers.h"

namespace ManagerUi {

namespace {

// An absolute path naming a folder (or a link to one) that exists. Any bytes but "/" and NUL may name it.
bool IsFileSystemFolder(const std::wstring& path) {
  if (path.empty() || path.front() != L'/') {
    return false;
  }
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::path(Common::ToFileNameBytes(path)), error);
}

}  // namespace

CFolderDialog::CFolderDialog(UiKit::Desktop& desktop, std::wstring title, std::wstring initialFolder,
                             std::shared_ptr<UiKit::Window> owner, unsigned /*flags*/)
    : m_desktop(desktop),
      m_title(std::move(title)),
      m_initialFolder(std::move(initialFolder)),
      m_owner(std::move(owner)) {}

int CFolderDialog::DoModal() {
  // A start folder that is gone leaves the chooser where the desktop would open it.
  const std::wstring start = IsFileSystemFolder(m_initialFolder) ? m_initialFolder : std::wstring();
  const UiKit::WindowId owner = m_owner ? m_owner->GetTopLevel()->GetId() : UiKit::kNoWindowId;
  const std::optional<std::wstring> chosen = UiKit::ChooseFolder(m_desktop, owner, m_title, start);
  if (!chosen) {
    return UiKit::kResultCancel;
  }
  if (!IsFileSystemFolder(*chosen)) {
    return kNotAFolder;
  }
  m_selectedFolder = *chosen;
  return UiKit::kResultOk;
}

}  // namespace ManagerUi
