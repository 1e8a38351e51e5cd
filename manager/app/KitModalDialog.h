#pragma once
// One of the manager's modal questions shown as a dialog of the window kit on the asking thread. The
// dialog is made when the question shows and goes when it is answered; an EndDialog of the manager from
// another thread ends the dialog's loop with that result.
//
// A question with an owner (ModalDialog::SetOwner) that is a window of the desktop is shown over it: the
// owner is disabled while the question runs, as an owned dialog's owner is, and enabled again after.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "manager/core/UserInterface.h"
#include "ui/kit/Dialog.h"

namespace UiKit {
class Desktop;
}

namespace HVXUi {

class KitModalDialog final : public ModalDialog {
 public:
  // Makes the dialog, owned by the calling thread, with the question's texts in it.
  using Factory = std::function<std::shared_ptr<UiKit::Dialog>(const std::vector<std::wstring>& texts)>;

  struct Options {
    // Where the owner is looked for; null: the question is shown over no window.
    UiKit::Desktop* desktop = nullptr;
    // Runs the dialog and returns its result; empty: its DoModal. For a dialog with a DoModal of its own.
    std::function<int(UiKit::Dialog&)> run;
    // The folder chooser's answer, read from the dialog after kIdOk.
    std::function<FolderChoice(const UiKit::Dialog&)> choice;
  };

  KitModalDialog(int id, std::vector<std::wstring> texts, Factory factory);
  KitModalDialog(int id, std::vector<std::wstring> texts, Factory factory, Options options);

 protected:
  int Show() override;
  void OnEndRequested(int result) override;

 private:
  int Run(UiKit::Dialog& window);

  const Factory m_factory;
  const Options m_options;
  std::mutex m_lock;
  std::shared_ptr<UiKit::Dialog> m_window;  // guarded by m_lock; while Show runs
};

}  // namespace HVXUi
