/*
 * Maps the id of a question to an object that can ask it. Create picks a factory and, for the
 * folder chooser, special ways to run the dialog and read its choice, and hands them with the
 * texts to a KitModalDialog; the kit window itself is built only when the factory is called. An id
 * without a window, or a chooser without its service, yields an Answered object, which shows
 * nothing.
 */
#include "manager/app/ManagerQuestions.h"

#include "manager/app/KitModalDialog.h"
#include "manager/core/FileConflictTexts.h"
#include "manager/core/TerminalUserInterface.h"
#include "manager/ui/ConfirmDialogs.h"
#include "manager/ui/SelectFilespaceFolderDlg.h"
#include "manager/ui/SyncDialogs.h"
#include "ui/kit/Desktop.h"

namespace HVXUi {

namespace {

// A question no window asks: the terminal interface's answer.
class Answered final : public ModalDialog {
 public:
  using ModalDialog::ModalDialog;

 protected:
  // The id alone decides the answer; the texts play no part.
  int Show() override { return TerminalUserInterface::DefaultAnswer(GetId()); }
};

// Texts that do not read as a conflict leave the dialog without names, sizes and times rather than
// fail the question.
void ShowFileConflict(CHVXDlgFileExists& dialog, const std::vector<std::wstring>& texts) {
  const std::optional<FileConflict> conflict = FileConflict::Read(texts);
  if (!conflict) {
    return;
  }
  // An upload passes the source's name but not its size or time; the other kind passes the size
  // and time of both files, the existing one first.
  if (conflict->kind == FileConflict::kUpload) {
    dialog.SetUploadConflict(conflict->sourceName, conflict->existing.size, conflict->existing.time,
                             conflict->existingNameOrPath);
  } else {
    dialog.SetCopyConflict(conflict->existingNameOrPath, conflict->existing.size, conflict->existing.time,
                           conflict->source.size, conflict->source.time);
  }
}

}  // namespace

ManagerQuestions::ManagerQuestions(UiKit::Desktop& desktop, ChooserService chooserService, ShowTransfers showTransfers)
    : m_desktop(desktop), m_chooserService(std::move(chooserService)), m_showTransfers(std::move(showTransfers)) {}

std::shared_ptr<ModalDialog> ManagerQuestions::Create(int id, std::vector<std::wstring> texts) const {
  // The factories capture this reference and not `this`, so they stay usable after the
  // ManagerQuestions object is gone, as long as the desktop is there.
  UiKit::Desktop& desktop = m_desktop;
  KitModalDialog::Factory factory;
  KitModalDialog::Options options;
  options.desktop = &desktop;
  switch (id) {
    case kFileExistsDialog:
      factory = [&desktop](const std::vector<std::wstring>& shown) -> std::shared_ptr<UiKit::Dialog> {
        auto dialog = desktop.Create<CHVXDlgFileExists>(nullptr, 0);
        ShowFileConflict(*dialog, shown);
        return dialog;
      };
      break;
    case kFolderExistsDialog:
      factory = [&desktop](const std::vector<std::wstring>& shown) -> std::shared_ptr<UiKit::Dialog> {
        auto dialog = desktop.Create<CHVXDlgFolderExists>(nullptr, 0);
        // front() on an empty vector is undefined, so a question without texts gets an empty
        // folder name.
        dialog->SetFolderName(shown.empty() ? std::wstring() : shown.front());
        return dialog;
      };
      break;
    case kTransferExistsDialog:
      // `show` is a copy of the callback and may be empty; "Show transfers" then does nothing.
      factory = [&desktop, show = m_showTransfers](const std::vector<std::wstring>&) -> std::shared_ptr<UiKit::Dialog> {
        return desktop.Create<CHVXDlgTransferExists>(nullptr, 0, [show] {
          if (show) {
            show();
          }
        });
      };
      break;
    case kBreakSyncConfirmDialog:
      factory = [&desktop](const std::vector<std::wstring>&) -> std::shared_ptr<UiKit::Dialog> {
        return desktop.Create<ManagerUi::CHVXBreakSyncConfirmDlg>(nullptr, 0);
      };
      break;
    case kRestrictedPermissionsDialog:
      factory = [&desktop](const std::vector<std::wstring>&) -> std::shared_ptr<UiKit::Dialog> {
        return desktop.Create<ManagerUi::CHVXRestrictedPermissionsDlg>(nullptr, 0);
      };
      break;
    case kSelectFilespaceFolderDialog: {
      // Asked for once per question; the factory then shares ownership, so the service stays alive
      // for as long as the factory does.
      std::shared_ptr<IFolderChooserService> service = m_chooserService ? m_chooserService() : nullptr;
      if (!service) {
        return std::make_shared<Answered>(id, std::move(texts));
      }
      factory = [&desktop, service](const std::vector<std::wstring>& shown) -> std::shared_ptr<UiKit::Dialog> {
        return desktop.Create<ManagerUi::CHVXSelectFilespaceFolderDlg>(nullptr, 0, service,
                                                                       shown.empty() ? std::wstring() : shown.front());
      };
      // The chooser's own DoModal returns only once its listings have stopped.
      options.run = [](UiKit::Dialog& dialog) {
        return static_cast<ManagerUi::CHVXSelectFilespaceFolderDlg&>(dialog).DoModal();
      };
      options.choice = [](const UiKit::Dialog& dialog) {
        return static_cast<const ManagerUi::CHVXSelectFilespaceFolderDlg&>(dialog).GetFolderChoice();
      };
      break;
    }
    default: return std::make_shared<Answered>(id, std::move(texts));
  }
  return std::make_shared<KitModalDialog>(id, std::move(texts), std::move(factory), std::move(options));
}

}  // namespace HVXUi
